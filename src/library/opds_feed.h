// The library as an OPDS 1.2 catalog: Atom acquisition feeds of the books
// (all of them, page by page, or those a search finds) and the OpenSearch
// description of its search. Written with libxml2's writer; book texts pass
// through XmlText first, so no byte of a book can break the XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_catalog.h"

namespace ebook::library {

inline constexpr size_t kOpdsPageSize = 50;

// Text as XML 1.0 may hold it: UTF-8, characters XML forbids (controls
// other than tab and line ends, U+FFFE, U+FFFF) and bytes that are not UTF-8
// each become U+FFFD.
std::string XmlText(std::string_view utf8);

struct FeedRequest {
  std::string root;                 // the url root ("" or "/books")
  std::string query;                // UTF-8; empty: the whole library
  size_t page = 1;                  // from 1
  int64_t now_seconds = 0;          // the feed's "updated" when it lists nothing
  std::set<std::string> text_hits;  // books (by ID) whose pages hold the query, found as well
};

// An acquisition feed of `cards` (every book, or those the query finds; the
// caller chooses). Damaged books are left out.
std::string OpdsFeed(const Catalog::Cards& cards, const FeedRequest& request);
// The OpenSearch description of /opds/search.
std::string OpenSearchDescription(std::string_view root);

// Whether a book's title or author holds every word of the query (letter
// case of ASCII ignored).
bool MatchesQuery(const BookCard& card, std::string_view query_utf8);

}  // namespace ebook::library
