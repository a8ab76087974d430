// A read-only in-memory stream: how an entry's bytes reach the loaders of
// pictures and contents (the reader's EntryToStream puts them at position 0).
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

namespace ebook {

class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  // Reads up to `count` bytes; returns how many were read.
  size_t Read(void* buffer, size_t count) {
    size_t n = std::min(count, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }
  // A 32-bit signed little-endian integer; false (and nothing consumed) when
  // fewer than four bytes are left.
  bool ReadInt32(int32_t& value) {
    if (data_.size() - position_ < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + position_);
    value = static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    position_ += 4;
    return true;
  }
  size_t position() const { return position_; }
  size_t remaining() const { return data_.size() - position_; }
  size_t size() const { return data_.size(); }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t position_ = 0;
};

inline void EntryToStream(std::string bytes, MemoryStream& stream) { stream = MemoryStream(std::move(bytes)); }

}  // namespace ebook
