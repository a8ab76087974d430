#include "core/page_sketch.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/text.h"

namespace ebook {

namespace {

// Bits of a sketch: the page's size rounded up to a power of two, within
// bounds that keep a tiny page's sketch useful and the hash's shift valid.
constexpr size_t kMinBits = 512;
constexpr size_t kMaxBits = size_t{1} << 30;

size_t BitsFor(size_t content_size) { return std::bit_ceil(std::clamp(content_size, kMinBits, kMaxBits)); }

// Pairs and triples get different keys (a triple carries a bit above its 24
// bits), so that a pair never stands in for a triple. Multiplying by an odd
// constant spreads the keys; the top bits of the product choose the bit.
inline uint32_t Hash(uint32_t key) { return key * 0x9E3779B1u; }
inline uint32_t PairKey(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
inline uint32_t TripleKey(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{1} << 24;
}

// Eight bytes of value 0 or 1 (the first in the lowest byte) as eight bits:
// the product places byte j at bit 56 + j and nothing else there.
static_assert(std::endian::native == std::endian::little);
inline uint64_t PackEightFlags(const unsigned char* flags) {
  uint64_t x;
  std::memcpy(&x, flags, 8);
  return (x * 0x0102040810204080ull) >> 56;
}

}  // namespace

PageSketch::Query::Query(std::string_view lowered_query) {
  const auto* q = reinterpret_cast<const unsigned char*>(lowered_query.data());
  if (lowered_query.size() == 2) hashes_.push_back(Hash(PairKey(q)));
  for (size_t i = 0; i + 3 <= lowered_query.size(); ++i) hashes_.push_back(Hash(TripleKey(q + i)));
}

size_t PageSketch::BytesFor(size_t content_size) { return BitsFor(content_size) / 8; }

PageSketch::PageSketch(std::string_view content) {
  const size_t nbits = BitsFor(content.size());
  shift_ = 32 - std::countr_zero(nbits);
  // One byte per bit while the groups are entered: plain stores run several
  // times faster than setting bits in place, whose reads wait on the stores
  // before them. The bytes are packed into bits at the end.
  std::vector<unsigned char> flags(nbits);
  unsigned char* f = flags.data();
  const int shift = shift_;

  // The page is lowered a block at a time; a block also holds the two bytes
  // after it, so that the groups starting at its last bytes are complete.
  constexpr size_t kBlock = 4096;
  unsigned char low[kBlock + 2];
  for (size_t at = 0; at < content.size(); at += kBlock) {
    const size_t starts = std::min(kBlock, content.size() - at);
    const size_t len = std::min(kBlock + 2, content.size() - at);
    for (size_t i = 0; i < len; ++i) low[i] = static_cast<unsigned char>(LowerByte(content[at + i]));
    size_t i = 0;
    for (; i < starts && i + 3 <= len; ++i) {
      f[Hash(PairKey(low + i)) >> shift] = 1;
      f[Hash(TripleKey(low + i)) >> shift] = 1;
    }
    for (; i < starts && i + 2 <= len; ++i) f[Hash(PairKey(low + i)) >> shift] = 1;
  }

  bits_.assign(nbits / 64, 0);
  for (size_t w = 0; w < bits_.size(); ++w) {
    uint64_t word = 0;
    for (size_t b = 0; b < 8; ++b) word |= PackEightFlags(f + w * 64 + b * 8) << (b * 8);
    bits_[w] = word;
  }
}

bool PageSketch::MayContain(const Query& query) const {
  if (bits_.empty()) return true;
  for (uint32_t h : query.hashes_) {
    const uint32_t bit = h >> shift_;
    if (!(bits_[bit >> 6] >> (bit & 63) & 1)) return false;
  }
  return true;
}

}  // namespace ebook
