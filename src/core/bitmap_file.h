// Windows bitmap files (BMP): the one rule for which bytes are a picture the
// reader draws. `pack` and `check` refuse a book whose control pictures break
// it, the reader's picture loader draws only what passes it, and the server
// serves a book's own picture only when it passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ebook {

// The compressions a bitmap may use (the BI_* values of the information header).
enum BitmapCompression : uint32_t {
  kBitmapRgb = 0,        // uncompressed rows
  kBitmapRle8 = 1,       // run-length encoded, 8 bits per pixel
  kBitmapRle4 = 2,       // run-length encoded, 4 bits per pixel
  kBitmapBitFields = 3,  // uncompressed 16 or 32 bits, with three colour masks
};

// Where the parts of a sound bitmap file lie, and its size.
struct BitmapLayout {
  uint32_t header_size = 0;  // 12 (core header), 40, 52, 56, 64, 108 or 124
  int32_t width = 0;         // 1 to kMaxBitmapSide
  int32_t height = 0;        // rows, 1 to kMaxBitmapSide
  bool top_down = false;     // the header's height was negative
  uint32_t bits = 0;         // per pixel: 1, 4, 8, 16, 24 or 32
  uint32_t compression = kBitmapRgb;
  size_t masks_at = 0;         // with kBitmapBitFields: the three 32-bit colour masks
  size_t palette_at = 0;       // the colour table
  uint32_t palette_size = 0;   // entries of the colour table (bits <= 8), all within the file
  uint32_t palette_entry = 4;  // bytes per entry: 3 after a core header, else 4
  size_t pixels_at = 0;        // the pixel data, up to the end of the file
};

// No side of a bitmap is longer than this many pixels.
inline constexpr int32_t kMaxBitmapSide = 32768;

// The layout of `bytes` as a bitmap file, or nullopt with `problem` saying
// why it is none (when `problem` is given). The rule:
// - the "BM" signature and a core (12), information (40), V2 (52), V3 (56),
//   OS/2 (64), V4 (108) or V5 (124) header, whole within the file;
// - a width and a number of rows from 1 to kMaxBitmapSide, one colour plane;
// - uncompressed 1, 4, 8, 16, 24 or 32 bits; bit fields of 16 or 32 bits with
//   their masks in the file; RLE8 of 8 bits or RLE4 of 4 bits, bottom-up only;
// - a colour table (bits <= 8) of the entries it announces, at most 2^bits,
//   within the file;
// - pixel data that begin after the headers, within the file, and for
//   uncompressed rows hold every row.
std::optional<BitmapLayout> ReadBitmapLayout(std::string_view bytes, std::string* problem = nullptr);

// Why `bytes` is not a bitmap file by that rule, or empty when it is one.
std::string BitmapProblem(std::string_view bytes);

}  // namespace ebook
