// Little-endian integers read from bytes known to hold them (the caller has
// checked the length): the file formats of Windows pictures and books.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ebook {

inline uint16_t U16At(std::string_view b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t U32At(std::string_view b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace ebook
