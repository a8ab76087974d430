#include "import/cover_picture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <stb/stb_image_write.h>

#include "epub/picture.h"

namespace ebook {

namespace {

// Scales RGB pixels down by averaging the source pixels each target pixel covers.
std::vector<unsigned char> ScaledDown(const unsigned char* rgb, int width, int height, int out_width, int out_height) {
  std::vector<unsigned char> out(size_t(out_width) * out_height * 3);
  for (int y = 0; y < out_height; ++y) {
    const int y0 = int(int64_t(y) * height / out_height),
              y1 = std::max(y0 + 1, int(int64_t(y + 1) * height / out_height));
    for (int x = 0; x < out_width; ++x) {
      const int x0 = int(int64_t(x) * width / out_width),
                x1 = std::max(x0 + 1, int(int64_t(x + 1) * width / out_width));
      uint64_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += rgb[(size_t(sy) * width + sx) * 3 + c];
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      for (int c = 0; c < 3; ++c) out[(size_t(y) * out_width + x) * 3 + c] = static_cast<unsigned char>(sum[c] / n);
    }
  }
  return out;
}

void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::string CoverAsLogo(std::string_view picture, std::string& reason) {
  if (picture.empty() || picture.size() > (size_t{64} << 20)) {
    reason = "no picture that can be decoded";
    return {};
  }
  std::string why;
  const std::optional<epub::Pixels> rgb = epub::DecodePicture(picture, 3, why);
  if (!rgb) {
    reason = "a picture that cannot be decoded: " + why;
    return {};
  }
  const int width = rgb->width, height = rgb->height;
  const int out_height = std::min(height, kLogoHeight);
  const int out_width = std::max(1, static_cast<int>(int64_t(width) * out_height / height));
  const std::vector<unsigned char> scaled = ScaledDown(rgb->data.data(), width, height, out_width, out_height);
  std::string bmp;
  if (!stbi_write_bmp_to_func(AppendBytes, &bmp, out_width, out_height, 3, scaled.data())) {
    reason = "the picture cannot be written as a BMP";
    return {};
  }
  return bmp;
}

}  // namespace ebook
