#include "epub/picture.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/bitmap_file.h"
#include "core/little_endian.h"
#include "core/text.h"

// stb_image built here with only the decoders a book's pictures need: the
// others (HDR, PSD, TGA, PIC, PNM), where its known endless loops and
// overflows lie, are not compiled at all, so no bytes can reach them. The
// header is Debian's with our fixes applied by the build (third_party/stb:
// the JPEG DC overflow and Huffman bounds of stb's later releases). Its
// memory goes through an allocator bounded for the picture being decoded: a
// damaged compressed stream that would inflate without end (stb 2.27 reads
// zeros past a cut-short PNG's data) fails at the bound instead.
namespace ebook::epub {
namespace {
thread_local size_t t_most_block = 0;  // 0: no picture being decoded
void* BoundedMalloc(size_t n) { return t_most_block && n > t_most_block ? nullptr : std::malloc(n); }
void* BoundedRealloc(void* p, size_t n) { return t_most_block && n > t_most_block ? nullptr : std::realloc(p, n); }
}  // namespace
}  // namespace ebook::epub
#define STBI_MALLOC(n) ebook::epub::BoundedMalloc(n)
#define STBI_REALLOC(p, n) ebook::epub::BoundedRealloc(p, n)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 32768
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
// Under the sanitizers stb's own code is left to AddressSanitizer: its
// known undefined behaviour (a null pointer with a length of 0 to memcpy,
// shifts of negative values) is not ours to report, and the one overflow it
// had on our formats (a JPEG table of more than 256 codes) is refused before
// it is reached (JpegTablesSound) as well as inside the fixed header.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("undefined"))), apply_to = function)
#endif
#include "stb_image_fixed.h"  // Debian's stb_image.h with third_party/stb's fixes
#if defined(__clang__)
#pragma clang attribute pop
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
extern "C" {
#include <stb/stb_image_write.h>
}

namespace ebook::epub {
namespace {

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool IsPngSignature(std::string_view b) { return b.substr(0, 8) == "\x89PNG\r\n\x1A\n"; }

// An icon directory: reserved 0, type 1, at least one entry, all whole.
bool IsIcoDirectory(std::string_view b) {
  if (b.size() < 6 + 16 || U16At(b, 0) != 0 || U16At(b, 2) != 1) return false;
  const size_t count = U16At(b, 4);
  return count > 0 && b.size() >= 6 + 16 * count;
}

// The largest image of an icon as a file of its own: a PNG as it is stored,
// a device-independent bitmap given the file header it lacks and its real
// height (the stored one counts the transparency mask's rows too).
std::optional<std::string> LargestIconImage(std::string_view b, std::string& reason) {
  const size_t count = U16At(b, 4);
  size_t best = count;
  uint64_t best_area = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    const uint64_t w = static_cast<unsigned char>(b[at]) ? static_cast<unsigned char>(b[at]) : 256;
    const uint64_t h = static_cast<unsigned char>(b[at + 1]) ? static_cast<unsigned char>(b[at + 1]) : 256;
    const uint32_t size = U32At(b, at + 8), offset = U32At(b, at + 12);
    if (offset > b.size() || size > b.size() - offset || size < 40) continue;
    if (w * h > best_area) {
      best = i;
      best_area = w * h;
    }
  }
  if (best == count) {
    reason = "an icon whose images lie outside its file";
    return std::nullopt;
  }
  const std::string_view image = b.substr(U32At(b, 6 + 16 * best + 12), U32At(b, 6 + 16 * best + 8));
  if (IsPngSignature(image)) return std::string(image);
  const uint32_t header = U32At(image, 0);
  if (header != 40 && header != 108 && header != 124) {
    reason = "an icon image that is neither PNG nor a bitmap";
    return std::nullopt;
  }
  const auto stored_height = static_cast<int32_t>(U32At(image, 8));
  const uint16_t bits = U16At(image, 14);
  uint32_t colours = U32At(image, 32);
  if (bits <= 8 && colours == 0) colours = uint32_t{1} << bits;
  std::string bmp = "BM";
  PutU32(bmp, static_cast<uint32_t>(14 + image.size()));
  PutU32(bmp, 0);
  PutU32(bmp, static_cast<uint32_t>(14 + header + (bits <= 8 ? 4 * uint64_t(colours) : 0)));
  bmp.append(image);
  const int32_t height = stored_height / 2;
  std::memcpy(bmp.data() + 14 + 8, &height, 4);  // little-endian, as every target is
  return bmp;
}

// How many scans a JPEG holds: every start-of-scan marker (a 0xFF in the
// coded data is always followed by 0x00, so the byte pair cannot be data).
size_t JpegScans(std::string_view b) {
  size_t scans = 0;
  for (size_t at = b.find("\xFF\xDA"); at != std::string_view::npos; at = b.find("\xFF\xDA", at + 2)) ++scans;
  return scans;
}

// Whether every Huffman table of a JPEG (each "FF C4" segment: a class and
// number byte, 16 counts, then that many values, repeated) holds at most 256
// codes within its segment. A 0xFF in coded data is followed by 0x00 or a
// restart marker, so the byte pair is always a segment.
bool JpegTablesSound(std::string_view b) {
  for (size_t at = b.find("\xFF\xC4"); at != std::string_view::npos; at = b.find("\xFF\xC4", at + 2)) {
    if (at + 4 > b.size()) return false;
    const size_t length = size_t(static_cast<unsigned char>(b[at + 2])) << 8 | static_cast<unsigned char>(b[at + 3]);
    if (length < 2 || at + 2 + length > b.size()) return false;
    for (size_t t = at + 4, end = at + 2 + length; t < end;) {
      if (t + 17 > end) return false;
      size_t codes = 0;
      for (size_t i = 1; i <= 16; ++i) codes += static_cast<unsigned char>(b[t + i]);
      if (codes > 256) return false;
      t += 17 + codes;
    }
  }
  return true;
}

struct FreeImage {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

PictureFormat PictureFormatOf(std::string_view b) {
  if (IsPngSignature(b)) return PictureFormat::kPng;
  if (b.substr(0, 3) == "\xFF\xD8\xFF") return PictureFormat::kJpeg;
  if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") return PictureFormat::kGif;
  if (b.substr(0, 2) == "BM") return PictureFormat::kBmp;
  if (IsIcoDirectory(b)) return PictureFormat::kIco;
  const std::string head = LowerAscii(b.substr(0, 512));
  if (head.find("<svg") != std::string::npos) return PictureFormat::kSvg;
  return PictureFormat::kNone;
}

std::string_view CorePictureType(std::string_view bytes) {
  switch (PictureFormatOf(bytes)) {
    case PictureFormat::kPng: return "image/png";
    case PictureFormat::kJpeg: return "image/jpeg";
    case PictureFormat::kGif: return "image/gif";
    case PictureFormat::kSvg: return "image/svg+xml";
    default: return {};
  }
}

bool HasPictureExtension(std::string_view name) {
  static constexpr std::array<std::string_view, 17> kExtensions = {".bmp", ".dib", ".png",  ".jpg", ".jpeg", ".jpe",
                                                                   ".gif", ".svg", ".ico",  ".tga", ".pnm",  ".ppm",
                                                                   ".pgm", ".psd", ".webp", ".tif", ".tiff"};
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = LowerAscii(name.substr(dot));
  for (std::string_view known : kExtensions)
    if (ext == known) return true;
  return false;
}

std::optional<Pixels> DecodePicture(std::string_view bytes, int channels, std::string& reason) {
  std::string icon_image;
  switch (PictureFormatOf(bytes)) {
    case PictureFormat::kPng:
    case PictureFormat::kGif: break;
    case PictureFormat::kJpeg:
      if (JpegScans(bytes) > kMostJpegScans) {
        reason = "a JPEG of more than " + std::to_string(kMostJpegScans) + " scans";
        return std::nullopt;
      }
      if (!JpegTablesSound(bytes)) {
        reason = "a JPEG whose code tables are damaged";
        return std::nullopt;
      }
      break;
    case PictureFormat::kBmp: break;
    case PictureFormat::kIco: {
      // The icon's largest image, a PNG or a bitmap, decoded as such.
      std::optional<std::string> image = LargestIconImage(bytes, reason);
      if (!image) return std::nullopt;
      icon_image = std::move(*image);
      bytes = icon_image;
      break;
    }
    default: reason = "not a PNG, JPEG, GIF, BMP or ICO picture by its bytes"; return std::nullopt;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    reason = "picture too large";
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, own = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &own)) {
    reason = std::string("picture cannot be read (") + (stbi_failure_reason() ? stbi_failure_reason() : "?") + ")";
    return std::nullopt;
  }
  // The pixels must fit the bound, and the picture's own bytes must be able
  // to describe them (whatever a compression could do, a few bytes do not
  // honestly describe gigapixels): a header claiming more is not decoded.
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (width <= 0 || height <= 0 || pixels > kMostPicturePixels || pixels > uint64_t(bytes.size()) * 1024) {
    reason = "picture dimensions " + std::to_string(width) + "x" + std::to_string(height) + " out of bounds";
    return std::nullopt;
  }
  // A bitmap is decoded only when it passes the reader's own rule.
  if (std::string problem = PictureFormatOf(bytes) == PictureFormat::kBmp ? BitmapProblem(bytes) : std::string();
      !problem.empty()) {
    reason = "not a sound bitmap: " + problem;
    return std::nullopt;
  }
  // No block larger than the picture's pixels at 16 bits a channel and
  // four channels, with a filter byte a row and a margin, is allocated.
  t_most_block = static_cast<size_t>(pixels * 8 + uint64_t(height) + (uint64_t{1} << 20));
  std::unique_ptr<unsigned char, FreeImage> decoded(stbi_load_from_memory(data, size, &width, &height, &own, channels));
  t_most_block = 0;
  if (!decoded) {
    reason = std::string("picture cannot be decoded (") + (stbi_failure_reason() ? stbi_failure_reason() : "?") + ")";
    return std::nullopt;
  }
  Pixels out;
  out.width = width;
  out.height = height;
  out.channels = channels ? channels : own;
  out.data.assign(decoded.get(), decoded.get() + size_t(width) * size_t(height) * size_t(out.channels));
  return out;
}

std::optional<std::string> ConvertToPng(std::string_view bytes, std::string& reason) {
  const std::optional<Pixels> pixels = DecodePicture(bytes, 0, reason);
  if (!pixels) return std::nullopt;
  std::string png;
  if (!stbi_write_png_to_func(AppendBytes, &png, pixels->width, pixels->height, pixels->channels, pixels->data.data(),
                              pixels->width * pixels->channels)) {
    reason = "PNG cannot be written";
    return std::nullopt;
  }
  return png;
}

}  // namespace ebook::epub
