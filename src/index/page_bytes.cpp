/*
 * Builds and queries the byte terms the header describes. ByteTerms gathers one bit for each
 * lowered byte and one for each neighbouring pair over the pages of a block. MoveTo writes the set
 * bits as "K" terms onto the block's document and clears them for the next block. MayHoldQuery
 * asks for every distinct pair of a query (or its one byte when it has only one), or else the walk
 * marker.
 */
#include "index/page_bytes.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ebook::index {

namespace {

// "K" then the byte or the pair itself: one term of 2 or 3 bytes each.
std::string ByteTerm(unsigned char a) { return std::string("K") + static_cast<char>(a); }
std::string PairTerm(unsigned char a, unsigned char b) {
  return std::string("K") + static_cast<char>(a) + static_cast<char>(b);
}

// Only ASCII A-Z is lowered; every byte above 0x7F, GBK lead and trail bytes alike, passes through
// unchanged.
unsigned char Lowered(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 0x20) : u;
}

}  // namespace

ByteBlock BlockOf(Xapian::docid docid, Xapian::docid last) {
  // Blocks start at 1, 9, 17 and so on: docid 11 gives (10 / 8) * 8 + 1 = 9, so its block is 9 to
  // 16, ended early at `last`.
  const Xapian::docid first = (docid - 1) / kPagesPerByteBlock * kPagesPerByteBlock + 1;
  return {first, std::min(last, first + kPagesPerByteBlock - 1)};
}

ByteTerms::ByteTerms() : pairs_(std::make_unique<std::bitset<65536>>()) {}

void ByteTerms::AddPage(std::string_view stored) {
  unsigned char previous = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    const unsigned char c = Lowered(stored[i]);
    bytes_.set(c);
    // The earlier byte takes the high eight bits; `previous` starts afresh with each call, so no
    // pair spans two pages.
    if (i > 0) pairs_->set(previous << 8 | c);
    previous = c;
  }
}

void ByteTerms::MoveTo(Xapian::Document& doc) {
  for (unsigned b = 0; b < 256; ++b)
    if (bytes_.test(b)) doc.add_boolean_term(ByteTerm(static_cast<unsigned char>(b)));
  for (unsigned p = 0; p < 65536; ++p)
    if (pairs_->test(p))
      doc.add_boolean_term(PairTerm(static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)));
  bytes_.reset();
  pairs_->reset();
}

Xapian::Query MayHoldQuery(std::string_view lowered) {
  if (lowered.empty()) return Xapian::Query();
  std::vector<Xapian::Query> parts;
  if (lowered.size() == 1) {
    parts.emplace_back(ByteTerm(static_cast<unsigned char>(lowered[0])));
  } else {
    std::bitset<65536> seen;
    for (size_t i = 0; i + 1 < lowered.size(); ++i) {
      const auto a = static_cast<unsigned char>(lowered[i]), b = static_cast<unsigned char>(lowered[i + 1]);
      // A pair that repeats in the query enters the AND only once.
      if (!seen.test(a << 8 | b)) parts.emplace_back(PairTerm(a, b));
      seen.set(a << 8 | b);
    }
  }
  return Xapian::Query(Xapian::Query::OP_OR, Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end()),
                       Xapian::Query(std::string(kWalkTerm)));
}

}  // namespace ebook::index
