/*
 * Hashes bytes into a 64-bit FNV-style value, a zlib CRC-32 and a byte count; Add folds pieces in
 * order, and Finish folds the leftover tail bytes.
 */
#include "core/book_fingerprint.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ebook {

void FingerprintHasher::Add(std::string_view piece) {
  // One multiplication per eight bytes, not per byte.
  size_t at = 0;
  for (; at + 8 <= piece.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, piece.data() + at, 8);
    fnv_ = (fnv_ ^ word) * 0x100000001b3ull;
  }
  // Each call replaces the kept tail, so only the last piece may leave bytes over.
  tail_size_ = piece.size() - at;
  std::memcpy(tail_, piece.data() + at, tail_size_);
  // CRC gets at most 2^30 bytes per call, so each length fits zlib's uInt.
  for (size_t from = 0; from < piece.size(); from += 1u << 30) {
    const size_t n = std::min<size_t>(piece.size() - from, 1u << 30);
    crc_ =
        static_cast<uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(piece.data() + from), static_cast<uInt>(n)));
  }
  size_ += piece.size();
}

BookFingerprint FingerprintHasher::Finish() const {
  uint64_t fnv = fnv_;
  // Folds the tail byte by byte on a copy, so Finish leaves the hasher unchanged.
  for (size_t i = 0; i < tail_size_; ++i) fnv = (fnv ^ tail_[i]) * 0x100000001b3ull;
  return {fnv, crc_, size_};
}

BookFingerprint FingerprintOf(std::string_view bytes) {
  FingerprintHasher hasher;
  hasher.Add(bytes);
  return hasher.Finish();
}

}  // namespace ebook
