// Pictures a book may hold, known by their first bytes and never by their
// names: PNG, JPEG, GIF, BMP (by the reader's bitmap rule) and ICO are
// decoded, bounded in pixels and in work; SVG is text (sanitised as pages
// are); anything else is not a picture here. The EPUB carries PNG, JPEG,
// GIF and SVG as they are and the others converted to PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ebook::epub {

enum class PictureFormat { kNone, kPng, kJpeg, kGif, kBmp, kIco, kSvg };

// The format the bytes' signature names (for kBmp: the "BM" signature only;
// whether the bitmap is sound is the decoder's to say).
PictureFormat PictureFormatOf(std::string_view bytes);

// The core media type the bytes really are ("image/png", "image/jpeg",
// "image/gif", "image/svg+xml"), or empty.
std::string_view CorePictureType(std::string_view bytes);

// Whether the name's extension is that of a picture (any letter case): such
// an entry is looked at as a picture, and left out when its bytes are none.
bool HasPictureExtension(std::string_view name);

// Decoded pixels, rows top down, `channels` bytes a pixel.
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<unsigned char> data;
};

// No decoded picture holds more pixels than this (64 MiB of RGBA).
inline constexpr uint64_t kMostPicturePixels = uint64_t{16} << 20;
// A JPEG of more scans than this is refused: each scan walks every pixel again.
inline constexpr size_t kMostJpegScans = 100;

// The picture's pixels (`channels` 3 or 4, or 0 for the picture's own), or
// nullopt with `reason` set: not PNG, JPEG, GIF, BMP or ICO by its bytes,
// damaged, or larger than kMostPicturePixels or than its bytes can describe.
std::optional<Pixels> DecodePicture(std::string_view bytes, int channels, std::string& reason);

// The picture as PNG (a BMP or ICO, say), or nullopt with `reason` set.
std::optional<std::string> ConvertToPng(std::string_view bytes, std::string& reason);

}  // namespace ebook::epub
