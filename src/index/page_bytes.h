// The stored bytes of a page as the exact walk compares them (capitals A-Z
// lowered, markup and all), kept in the index as terms: every distinct byte
// and every distinct pair of neighbouring bytes. A page that holds a query
// holds each of its pairs, so the pages whose terms include them all are the
// only ones an exact walk can find it on; the walk then reads those alone.
#pragma once

#include <xapian.h>

#include <string_view>

namespace ebook::index {

// Marks a page whose bytes the index does not hold (it could not be read when
// the index was made): it is always one the exact walk reads.
inline constexpr std::string_view kWalkTerm = "XWALK";

// Adds the page's byte terms to `doc` (boolean terms: no positions, no weight).
void AddByteTerms(std::string_view stored, Xapian::Document& doc);

// The pages that may hold `lowered` (a query as the walk uses it: GBK bytes,
// capitals lowered), pages marked with kWalkTerm among them. Empty for an
// empty query.
Xapian::Query MayHoldQuery(std::string_view lowered);

}  // namespace ebook::index
