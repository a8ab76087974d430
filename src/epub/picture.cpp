#include "epub/picture.h"

#include <array>
#include <cstdint>
#include <memory>

#include "core/inflate.h"
#include "core/text.h"

extern "C" {
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
}

namespace ebook::epub {

std::string_view CorePictureType(std::string_view bytes) {
  if (bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return "image/gif";
  const std::string head = LowerAscii(bytes.substr(0, 512));
  if (head.find("<svg") != std::string::npos) return "image/svg+xml";
  return {};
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

namespace {
void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}
struct FreeImage {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};
}  // namespace

std::optional<std::string> ConvertToPng(std::string_view bytes, std::string& reason) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    reason = "picture too large";
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
    reason = "not a picture the converter reads";
    return std::nullopt;
  }
  // The pixels must fit the inflation bound, and the picture's own bytes must
  // be able to describe them (one bit per pixel at the least, whatever a
  // compression could do): a header claiming gigapixels is not decoded.
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (width <= 0 || height <= 0 || pixels * 4 > kMaxInflatedSize || pixels > uint64_t(bytes.size()) * 64) {
    reason = "picture dimensions " + std::to_string(width) + "x" + std::to_string(height) + " out of bounds";
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, FreeImage> pixels_data(
      stbi_load_from_memory(data, size, &width, &height, &channels, 0));
  if (!pixels_data) {
    reason = std::string("picture cannot be decoded (") + (stbi_failure_reason() ? stbi_failure_reason() : "?") + ")";
    return std::nullopt;
  }
  std::string png;
  if (!stbi_write_png_to_func(AppendBytes, &png, width, height, channels, pixels_data.get(), width * channels)) {
    reason = "PNG cannot be written";
    return std::nullopt;
  }
  return png;
}

}  // namespace ebook::epub
