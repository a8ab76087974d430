// A fingerprint of a book's bytes: what tells one book (or one version of a
// book) from another, for the EPUB's identifier and the server's entity tags.
// Computed in one pass, a piece at a time, so a book read in pieces gets the
// same fingerprint as one held whole.
#pragma once

#include <cstdint>
#include <string_view>

namespace ebook {

struct BookFingerprint {
  uint64_t fnv = 0;  // FNV-1a over 64-bit words, then the last bytes
  uint32_t crc = 0;  // CRC-32
  uint64_t size = 0;
  bool operator==(const BookFingerprint&) const = default;
};

class FingerprintHasher {
 public:
  // Pieces in order; every piece but the last a multiple of 8 bytes long.
  void Add(std::string_view piece);
  BookFingerprint Finish() const;

 private:
  uint64_t fnv_ = 0xcbf29ce484222325ull;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  unsigned char tail_[8] = {};
  size_t tail_size_ = 0;
};

BookFingerprint FingerprintOf(std::string_view bytes);

}  // namespace ebook
