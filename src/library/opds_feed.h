// The library as an OPDS 1.2 catalog: a navigation feed at its start (all
// books, the newest, by author, by language), Atom acquisition feeds of the
// books (all of them page by page, the newest first, one author's, one
// language's, or those a search finds), the OpenSearch description of its
// search, and the covers drawn for books without a picture. Written with libxml2's writer; book texts pass
// through XmlCharacters first, so no byte of a book can break the XML.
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

// A file's modification time in seconds since the Unix epoch.
int64_t SecondsOf(const FileIdentity& identity);

// Which books an acquisition feed lists.
enum class Shelf { kAll, kNewest, kAuthor, kLanguage };

struct FeedRequest {
  std::string root;   // the url root ("" or "/books")
  std::string query;  // UTF-8; empty: the whole shelf
  Shelf shelf = Shelf::kAll;
  std::string value;                // the author (UTF-8) or the language ("zh", "en") of the shelf
  size_t page = 1;                  // from 1
  int64_t now_seconds = 0;          // the feed's "updated" when it lists nothing
  std::set<std::string> text_hits;  // books (by ID) whose pages hold the query, found as well
};

// An acquisition feed of `cards` (every book, or those the query finds; the
// caller chooses). Damaged books are left out.
std::string OpdsFeed(const Catalog::Cards& cards, const FeedRequest& request);
// A navigation feed: "catalog" (the start: every shelf), "authors" (a feed
// of each author's books) or "languages"; empty when `which` is none of them.
std::string OpdsNavigation(const Catalog::Cards& cards, std::string_view root, std::string_view which,
                           int64_t now_seconds);
// The language of a book's texts as far as its title, author and about text
// tell: "zh" when they hold Chinese characters, else "en".
std::string_view BookLanguage(const BookCard& card);
// A cover for a book without a picture, as SVG: its title and author on a
// colour of its own (from its id), the title broken into short lines.
std::string DrawnCoverSvg(const BookCard& card);
// The OpenSearch description of /opds/search.
std::string OpenSearchDescription(std::string_view root);

// Whether a book's title or author holds every word of the query (letter
// case of ASCII ignored).
bool MatchesQuery(const BookCard& card, std::string_view query_utf8);

}  // namespace ebook::library
