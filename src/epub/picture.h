// Pictures carried into the EPUB: the core media types (PNG, JPEG, GIF, SVG)
// as they are, anything else (the BMPs of old books and of the reader's own
// logo and splash) converted to PNG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ebook::epub {

// The core media type the bytes really are ("image/png", "image/jpeg",
// "image/gif", "image/svg+xml"), or empty.
std::string_view CorePictureType(std::string_view bytes);

// Whether the name's extension is that of a picture (any letter case).
bool HasPictureExtension(std::string_view name);

// The picture as PNG (any type the decoder reads: BMP, TGA, PSD, PNM ...), or
// nullopt with `reason` set. A picture whose size would need more memory than
// its bytes justify is refused without being decoded.
std::optional<std::string> ConvertToPng(std::string_view bytes, std::string& reason);

}  // namespace ebook::epub
