// Windows bitmap files (BMP) built byte by byte, for every test that gives a
// book or a window a picture: the headers alone, a file filled with one byte,
// a 24-bit picture of given pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
inline size_t BmpRowBytes(int32_t width, uint16_t bits) {
  return (static_cast<size_t>(width) * bits + 31) / 32 * 4;
}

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

}  // namespace ebook::test
