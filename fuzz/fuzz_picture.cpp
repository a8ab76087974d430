// Pictures on any bytes: decoded within the pixel bound, or refused with a
// reason; never a crash, a hang or more memory than the bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "epub/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string reason;
  const std::optional<ebook::epub::Pixels> pixels = ebook::epub::DecodePicture(bytes, 0, reason);
  if (pixels) {
    if (uint64_t(pixels->width) * uint64_t(pixels->height) > ebook::epub::kMostPicturePixels) __builtin_trap();
    if (pixels->data.size() != size_t(pixels->width) * pixels->height * pixels->channels) __builtin_trap();
  } else if (reason.empty()) {
    __builtin_trap();
  }
  return 0;
}
