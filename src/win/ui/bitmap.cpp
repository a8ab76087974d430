#include "win/ui/bitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ebook::ui {
namespace {

constexpr int kMaxSide = 32768;
constexpr size_t kFileHeader = 14;

uint32_t Read16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A BITMAPINFO with room for 256 colours or three bit masks.
struct Info {
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
};

}  // namespace

Bitmap::~Bitmap() {
  if (handle_) DeleteObject(handle_);
}

Bitmap::Bitmap(Bitmap&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      bits_(std::exchange(other.bits_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    if (handle_) DeleteObject(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    bits_ = std::exchange(other.bits_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

void Bitmap::Allocate(int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  handle_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!handle_ || !bits) throw InvalidBitmap();
  bits_ = static_cast<uint32_t*>(bits);
  width_ = width;
  height_ = height;
}

Bitmap Bitmap::FromBytes(std::string_view bytes) {
  Bitmap result;
  if (bytes.empty()) return result;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  if (n < kFileHeader + 12 || p[0] != 'B' || p[1] != 'M') throw InvalidBitmap();
  const size_t offset = Read32(p + 10);
  const size_t header_size = Read32(p + 14);
  if (header_size > n - kFileHeader) throw InvalidBitmap();

  Info info;
  int64_t width = 0, height = 0;
  uint32_t bpp = 0, compression = BI_RGB, colors_used = 0;
  size_t table_at = kFileHeader + header_size;
  size_t entry_size = 4;
  if (header_size == 12) {  // BITMAPCOREHEADER
    width = Read16(p + 18);
    height = static_cast<int16_t>(Read16(p + 20));
    bpp = Read16(p + 24);
    entry_size = 3;
  } else if (header_size >= 40) {
    width = static_cast<int32_t>(Read32(p + 18));
    height = static_cast<int32_t>(Read32(p + 22));
    bpp = Read16(p + 28);
    compression = Read32(p + 30);
    colors_used = Read32(p + 46);
    if (compression == BI_BITFIELDS) {
      if (kFileHeader + 40 + 12 > n) throw InvalidBitmap();
      const uint8_t* masks = p + kFileHeader + 40;
      if (header_size == 40) {  // the three masks follow the header
        if (table_at + 12 > n) throw InvalidBitmap();
        table_at += 12;
      }
      std::memcpy(info.colors, masks, 12);
    }
  } else {
    throw InvalidBitmap();
  }

  const int64_t rows = height < 0 ? -height : height;
  if (width <= 0 || rows == 0 || width > kMaxSide || rows > kMaxSide) throw InvalidBitmap();
  const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
  switch (compression) {
    case BI_RGB:
      if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) throw InvalidBitmap();
      break;
    case BI_BITFIELDS:
      if (bpp != 16 && bpp != 32) throw InvalidBitmap();
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (bpp != (compression == BI_RLE8 ? 8u : 4u) || height < 0) throw InvalidBitmap();
      break;
    default:
      throw InvalidBitmap();
  }

  uint32_t table_entries = 0;
  if (bpp <= 8) {
    const uint32_t full = 1u << bpp;
    table_entries = (colors_used == 0 || colors_used > full) ? full : colors_used;
    if (table_at > n || (n - table_at) / entry_size < table_entries) throw InvalidBitmap();
    for (uint32_t i = 0; i < table_entries; ++i) {
      const uint8_t* e = p + table_at + i * entry_size;
      info.colors[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
  }

  if (offset > n) throw InvalidBitmap();
  std::string pixels(bytes.substr(offset));
  if (rle) {
    pixels.append("\0\0\0\1", 4);  // an end of line and an end of bitmap after whatever the file holds
  } else {
    const uint64_t stride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    if (stride * static_cast<uint64_t>(rows) > pixels.size()) throw InvalidBitmap();
  }

  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = static_cast<LONG>(width);
  info.header.biHeight = static_cast<LONG>(height);
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bpp);
  info.header.biCompression = compression;
  info.header.biSizeImage = rle ? static_cast<DWORD>(pixels.size()) : 0;
  info.header.biClrUsed = table_entries;

  result.Allocate(static_cast<int>(width), static_cast<int>(rows));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, result.handle_);
  const int copied = StretchDIBits(dc, 0, 0, result.width_, result.height_, 0, 0, result.width_, result.height_,
                                   pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (copied == 0 || copied == static_cast<int>(GDI_ERROR)) throw InvalidBitmap();
  GdiFlush();
  return result;
}

Bitmap Bitmap::Stretched(int width, int height) const {
  Bitmap result;
  if (Empty() || width <= 0 || height <= 0) return result;
  result.Allocate(width, height);
  for (int y = 0; y < height; ++y) {
    const int from_y = static_cast<int>(static_cast<int64_t>(y) * height_ / height);
    for (int x = 0; x < width; ++x) {
      const int from_x = static_cast<int>(static_cast<int64_t>(x) * width_ / width);
      result.bits_[static_cast<size_t>(y) * width + x] = bits_[static_cast<size_t>(from_y) * width_ + from_x];
    }
  }
  return result;
}

Bitmap Bitmap::FromPixels(int width, int height, const std::vector<COLORREF>& pixels) {
  Bitmap result;
  if (width <= 0 || height <= 0) return result;
  result.Allocate(width, height);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    const COLORREF c = i < pixels.size() ? pixels[i] : 0;
    result.bits_[i] = (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
                      GetBValue(c);
  }
  return result;
}

Bitmap Bitmap::FromPattern(std::initializer_list<std::string_view> rows, const std::map<char, COLORREF>& palette) {
  int width = 0;
  for (auto row : rows) width = std::max(width, static_cast<int>(row.size()));
  std::vector<COLORREF> pixels;
  for (auto row : rows) {
    for (int x = 0; x < width; ++x) {
      auto it = x < static_cast<int>(row.size()) ? palette.find(row[static_cast<size_t>(x)]) : palette.end();
      pixels.push_back(it == palette.end() ? RGB(0, 0, 0) : it->second);
    }
  }
  return FromPixels(width, static_cast<int>(rows.size()), pixels);
}

COLORREF Bitmap::Pixel(int x, int y) const {
  if (!bits_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  GdiFlush();
  const uint32_t v = bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void Bitmap::DrawTransparent(HDC dc, int x, int y, COLORREF transparent) const {
  DrawTransparent(dc, x, y, width_, height_, transparent);
}

void Bitmap::DrawTransparent(HDC dc, int x, int y, int width, int height, COLORREF transparent) const {
  if (Empty()) return;
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old_src = SelectObject(src, handle_);
  // Mask: 1 where the picture has the transparent colour.
  HBITMAP mask = CreateBitmap(width_, height_, 1, 1, nullptr);
  HDC mdc = CreateCompatibleDC(dc);
  HGDIOBJ old_mask = SelectObject(mdc, mask);
  SetBkColor(src, transparent);
  BitBlt(mdc, 0, 0, width_, height_, src, 0, 0, SRCCOPY);
  // dest ^= src; dest &= (transparent ? all : none); dest ^= src.
  const COLORREF old_bk = SetBkColor(dc, RGB(255, 255, 255));
  const COLORREF old_text = SetTextColor(dc, RGB(0, 0, 0));
  const int old_mode = SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, x, y, width, height, src, 0, 0, width_, height_, SRCINVERT);
  StretchBlt(dc, x, y, width, height, mdc, 0, 0, width_, height_, SRCAND);
  StretchBlt(dc, x, y, width, height, src, 0, 0, width_, height_, SRCINVERT);
  SetStretchBltMode(dc, old_mode);
  SetBkColor(dc, old_bk);
  SetTextColor(dc, old_text);
  SelectObject(mdc, old_mask);
  DeleteDC(mdc);
  DeleteObject(mask);
  SelectObject(src, old_src);
  DeleteDC(src);
}

void Bitmap::DrawStretched(HDC dc, const RECT& dest) const {
  if (Empty()) return;
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, handle_);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, src, 0, 0, width_, height_,
             SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
}

}  // namespace ebook::ui
