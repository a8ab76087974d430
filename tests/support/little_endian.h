// Little-endian integers as bytes, for files and streams built by hand.
#pragma once

#include <cstdint>
#include <string>

namespace ebook::test {

inline std::string Le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string Le32(int32_t v) { return Le32(static_cast<uint32_t>(v)); }

}  // namespace ebook::test
