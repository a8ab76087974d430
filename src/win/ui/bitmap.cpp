/*
 * Holds every picture as a top-down 32-bit DIB section whose pixel memory the object reads and
 * writes directly. FromBytes takes offsets and sizes from the core's layout parser, rebuilds a
 * BITMAPINFO from them and has GDI decode the source pixels into a fresh section. FromPixels and
 * FromPattern fill that memory themselves. A move hands the section over and leaves the source
 * empty, and the destructor deletes the section. Drawing selects the section into temporary memory
 * DCs, then restores and frees them before returning.
 */
#include "win/ui/bitmap.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/bitmap_file.h"

namespace ebook::ui {
namespace {

// A BITMAPINFO with room for 256 colours or three bit masks.
struct Info {
  BITMAPINFOHEADER header{};
  // GDI reads this struct as a BITMAPINFO because the colour table follows the header directly.
  // 256 entries cover the largest palette of an 8-bit picture. With BI_BITFIELDS, the first three
  // entries hold the masks instead.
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
  // Without this check, self-assignment would delete the section it is about to take over.
  if (this != &other) {
    if (handle_) DeleteObject(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    bits_ = std::exchange(other.bits_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
  }
  return *this;
}

// Creates a top-down 32-bit section with no colour table, reachable through bits_ until the handle
// is deleted. Throws InvalidBitmap when GDI refuses. In this file it is called only on a freshly
// constructed, empty result.
void Bitmap::Allocate(int width, int height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top row, so pixel (x, y) sits at bits_[y * width + x].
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

// Empty input returns the empty bitmap without consulting the parser. Otherwise the source is
// drawn once, at 1:1 size, into a new 32-bit section. GDI therefore does the palette lookup, mask
// decoding and RLE expansion, and the result is 32-bit whatever the file's depth.
Bitmap Bitmap::FromBytes(std::string_view bytes) {
  Bitmap result;
  if (bytes.empty()) return result;
  // Which bytes are a picture is the core's rule, the one pack and check apply.
  const std::optional<BitmapLayout> layout = ReadBitmapLayout(bytes);
  if (!layout) throw InvalidBitmap();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const int64_t width = layout->width;
  // The layout gives a positive height plus a direction flag. Negating the height restores the
  // sign GDI uses to mark a top-down source: height 10 with top_down set gives -10.
  const int64_t height = layout->top_down ? -int64_t{layout->height} : int64_t{layout->height};
  const uint32_t bpp = layout->bits;
  const uint32_t compression = layout->compression;
  const uint32_t table_entries = layout->palette_size;
  const bool rle = compression == BI_RLE8 || compression == BI_RLE4;

  Info info;
  // The three 4-byte masks go right after the header, in the first colour slots, which is where
  // GDI looks for them.
  if (compression == BI_BITFIELDS) std::memcpy(info.colors, p + layout->masks_at, 12);
  // The stride comes from the layout rather than being assumed. Each entry's first three bytes
  // fill blue, green and red, and the reserved byte is zeroed.
  for (uint32_t i = 0; i < table_entries; ++i) {
    const uint8_t* e = p + layout->palette_at + i * layout->palette_entry;
    info.colors[i] = RGBQUAD{e[0], e[1], e[2], 0};
  }
  // The pixel data is copied so that the RLE terminator can be appended without touching the
  // caller's bytes.
  std::string pixels(bytes.substr(layout->pixels_at));
  if (rle) pixels.append("\0\0\0\1", 4);  // an end of line and an end of bitmap after whatever the file holds

  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = static_cast<LONG>(width);
  info.header.biHeight = static_cast<LONG>(height);
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bpp);
  info.header.biCompression = compression;
  // An RLE source needs its compressed byte count here. For uncompressed data, 0 lets GDI derive
  // the size from the width, height and bit count.
  info.header.biSizeImage = rle ? static_cast<DWORD>(pixels.size()) : 0;
  info.header.biClrUsed = table_entries;

  // The destination always uses the absolute height, whatever the row order of the source.
  result.Allocate(layout->width, layout->height);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, result.handle_);
  // StretchDIBits returns the number of scan lines copied. Zero or GDI_ERROR means GDI rejected
  // the data; the DC is released first, and the throw then destroys the half-made result.
  const int copied = StretchDIBits(dc, 0, 0, result.width_, result.height_, 0, 0, result.width_, result.height_,
                                   pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (copied == 0 || copied == static_cast<int>(GDI_ERROR)) throw InvalidBitmap();
  // Makes sure GDI's drawing has reached the section memory before anyone reads bits_ directly.
  GdiFlush();
  return result;
}

// Uses nearest neighbour: each target pixel takes the source pixel at the floor of its
// proportional position. Shrinking width 4 to 2 takes columns 0*4/2 = 0 and 1*4/2 = 2; growing 2
// to 4 takes columns 0, 0, 1, 1. An empty source or a non-positive size gives the empty bitmap.
Bitmap Bitmap::Stretched(int width, int height) const {
  Bitmap result;
  if (Empty() || width <= 0 || height <= 0) return result;
  result.Allocate(width, height);
  for (int y = 0; y < height; ++y) {
    // The 64-bit product keeps y * height_ from overflowing before the division.
    const int from_y = static_cast<int>(static_cast<int64_t>(y) * height_ / height);
    for (int x = 0; x < width; ++x) {
      const int from_x = static_cast<int>(static_cast<int64_t>(x) * width_ / width);
      result.bits_[static_cast<size_t>(y) * width + x] = bits_[static_cast<size_t>(from_y) * width_ + from_x];
    }
  }
  return result;
}

// Reorders each COLORREF (0x00BBGGRR) into the section's 0x00RRGGBB. Positions beyond the end of
// the vector become black, and extra entries are ignored. Non-positive sizes give the empty
// bitmap.
Bitmap Bitmap::FromPixels(int width, int height, const std::vector<COLORREF>& pixels) {
  Bitmap result;
  if (width <= 0 || height <= 0) return result;
  result.Allocate(width, height);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    const COLORREF c = i < pixels.size() ? pixels[i] : 0;
    result.bits_[i] =
        (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  }
  return result;
}

// The width is the longest row. Shorter rows are padded with black, as are characters missing from
// the palette: rows "ab" and "c" give a 2 x 2 picture whose bottom-right pixel is black. No rows,
// or only empty ones, give the empty bitmap.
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

// Returns 0 (black) for an empty bitmap or coordinates outside the picture. It flushes first, so
// pending GDI drawing into the section is visible.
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
  // Copying colour to monochrome turns pixels equal to the source DC's background colour into 1
  // (white) and all others into 0, which builds the mask.
  SetBkColor(src, transparent);
  BitBlt(mdc, 0, 0, width_, height_, src, 0, 0, SRCCOPY);
  // dest ^= src; dest &= (transparent ? all : none); dest ^= src.
  const COLORREF old_bk = SetBkColor(dc, RGB(255, 255, 255));
  const COLORREF old_text = SetTextColor(dc, RGB(0, 0, 0));
  // COLORONCOLOR drops or repeats pixels instead of blending, so the mask stays aligned with the
  // picture when stretched.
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

// An empty bitmap draws nothing. Stretching repeats or drops pixels (COLORONCOLOR), and that mode
// stays set on `dc` afterwards.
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
