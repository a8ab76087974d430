// The stored bytes of a page as the exact walk compares them (capitals A-Z
// lowered, markup and all), kept in the index as terms: every distinct byte
// and every distinct pair of neighbouring bytes. A page that holds a query
// holds each of its pairs, so the pages whose terms include them all are the
// only ones an exact walk can find it on; the walk then reads those alone.
//
// Pages share these terms in blocks of consecutive documents: the last
// document of a block carries the terms of all its pages, and an exact walk
// reads the block whole. Most pairs stand on most pages, so a block costs
// little more than one page would.
#pragma once

#include <xapian.h>

#include <bitset>
#include <memory>
#include <string_view>

namespace ebook::index {

// Marks a page whose bytes the index does not hold (it could not be read when
// the index was made): it is always one the exact walk reads.
inline constexpr std::string_view kWalkTerm = "XWALK";

inline constexpr Xapian::docid kPagesPerByteBlock = 8;

// The documents (numbered from 1 in one book's index, `last` the highest) of
// the block the document `docid` belongs to.
struct ByteBlock {
  Xapian::docid first = 0, last = 0;
};
ByteBlock BlockOf(Xapian::docid docid, Xapian::docid last);

// The byte terms of the pages of one block.
class ByteTerms {
 public:
  ByteTerms();
  void AddPage(std::string_view stored);
  // Adds the terms gathered to `doc` (boolean terms: no positions, no
  // weight) and starts a new block.
  void MoveTo(Xapian::Document& doc);

 private:
  std::bitset<256> bytes_;
  std::unique_ptr<std::bitset<65536>> pairs_;
};

// The pages that may hold `lowered` (a query as the walk uses it: GBK bytes,
// capitals lowered), pages marked with kWalkTerm among them. Empty for an
// empty query.
Xapian::Query MayHoldQuery(std::string_view lowered);

}  // namespace ebook::index
