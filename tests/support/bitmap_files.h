// Windows bitmap files (BMP) built byte by byte, for every test that gives a
// book or a window a picture: the headers alone, a file filled with one byte,
// a 24-bit picture of given pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/little_endian.h"

namespace ebook::test {

// The 14-byte file header and a 40-byte information header (one plane, no
// compression) for `colours` colour-table entries and `data_size` bytes of
// pixel data, which follow the table.
inline std::string BmpHeaders(int32_t width, int32_t height, uint16_t bits, uint32_t colours = 0,
                              size_t data_size = 0) {
  const uint32_t offset = 14 + 40 + colours * 4;
  return "BM" + Le32(offset + static_cast<uint32_t>(data_size)) + Le32(0) + Le32(offset) + Le32(40) +
         Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) + Le16(bits) + Le32(0) +
         Le32(static_cast<uint32_t>(data_size)) + Le32(2835) + Le32(2835) + Le32(colours) + Le32(0);
}

// The bytes of a row of `width` pixels of `bits` each, padded to four bytes.
inline size_t BmpRowBytes(int32_t width, uint16_t bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// A bitmap file whose pixel data (and colour table, for 8 bits or fewer) are
// all `fill`.
inline std::string BmpFile(int32_t width, int32_t height, uint16_t bits = 24, char fill = '\x40') {
  const uint32_t colours = bits <= 8 ? 1u << bits : 0;
  const size_t data = BmpRowBytes(width, bits) * static_cast<size_t>(height < 0 ? -height : height);
  return BmpHeaders(width, height, bits, colours, data) + std::string(colours * 4 + data, fill);
}

// A 24-bit bottom-up bitmap file; `colour(x, y)` gives each pixel (y from the
// top) as a COLORREF: red in the low byte, then green, then blue.
inline std::string Bmp24(int32_t width, int32_t height, const std::function<uint32_t(int x, int y)>& colour) {
  const size_t stride = BmpRowBytes(width, 24);
  std::string data;
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      row += {static_cast<char>(c >> 16 & 0xFF), static_cast<char>(c >> 8 & 0xFF), static_cast<char>(c & 0xFF)};
    }
    row.resize(stride, '\0');
    data += row;
  }
  return BmpHeaders(width, height, 24, 0, data.size()) + data;
}

// `bytes` with `with` written over it at `at`.
inline std::string Patched(std::string bytes, size_t at, const std::string& with) {
  return bytes.replace(at, with.size(), with);
}

// Where the fields of a file with a 40-byte information header lie.
namespace bmp_field {
inline constexpr size_t kPixelOffsetAt = 10, kHeaderSizeAt = 14, kWidthAt = 18, kHeightAt = 22, kPlanesAt = 26,
                        kBitsAt = 28, kCompressionAt = 30;
}  // namespace bmp_field

// A sound run-length encoded (RLE8) file, 4 x 2, with a full colour table.
inline std::string Rle8File() {
  return Patched(BmpHeaders(4, 2, 8, 256, 4), bmp_field::kCompressionAt, Le32(1)) + std::string(1024, '\0') +
         std::string("\0\0\0\1", 4);
}

struct BitmapCase {
  const char* what;
  std::string bytes;
  const char* refused_before_by;  // "check" (and pack) or "the loader" (the reader's drawing)
};

// The files that the checker of pack and check and the reader's picture
// loader once judged differently. One rule refuses them all now.
inline std::vector<BitmapCase> FormerBitmapDisagreements() {
  using namespace bmp_field;
  const std::string base = BmpFile(4, 2, 24);
  const std::string rle8 = Rle8File();
  return {
      {"no colour plane", Patched(base, kPlanesAt, Le16(0)), "check"},
      {"two colour planes", Patched(base, kPlanesAt, Le16(2)), "check"},
      {"wider than 32,768 pixels", BmpFile(32769, 1, 1), "the loader"},
      {"more than 32,768 rows, top-down", BmpFile(1, -32769, 1), "the loader"},
      {"an information header of 41 bytes", Patched(base + "x", kHeaderSizeAt, Le32(41)), "check"},
      {"an information header of 200 bytes", Patched(base + std::string(200, 'x'), kHeaderSizeAt, Le32(200)), "check"},
      {"run-length encoded, top-down", Patched(rle8, kHeightAt, Le32(-2)), "the loader"},
      {"run-length encoding of 4 bits with 8 bits per pixel", Patched(rle8, kCompressionAt, Le32(2)), "the loader"},
      {"bit fields of 24 bits", Patched(base, kCompressionAt, Le32(3)), "the loader"},
      {"alpha bit fields", Patched(BmpFile(4, 2, 32), kCompressionAt, Le32(6)), "the loader"},
      {"a colour table cut short", BmpHeaders(1, 1, 8, 0, 4) + std::string(4, '\0'), "the loader"},
      {"pixel data inside the headers", Patched(base, kPixelOffsetAt, Le32(20)), "check"},
  };
}

}  // namespace ebook::test
