// How text becomes terms, the same when a page is indexed and when a query is
// read: CJK characters as single characters and pairs, other words lowered and
// stemmed (English), with no prefix (the terms of the book and of the stored
// bytes have prefixes of capitals, which lowered words never start with).
//
// Within a run of CJK characters the positions alternate: a character, the
// pair it starts, the next character, ... so the pairs of one run stand two
// apart. A query's run of CJK characters is therefore the phrase of its pairs
// within a window that only consecutive pairs of one run fit: it finds the run
// wherever it stands in the text, and nowhere else.
//
// The index keeps no positions (they would make most of it): there a phrase
// matches the pages holding all its terms, and the page's own text, read
// again with positions, tells which of those hold the phrase.
#pragma once

#include <xapian.h>

#include <string>
#include <string_view>
#include <vector>

namespace ebook::index {

inline constexpr Xapian::termcount kTitleWeight = 5;      // a word in the title counts as five in the text
inline constexpr Xapian::termpos kGapBetweenParts = 100;  // no phrase spans the title and the text

Xapian::TermGenerator MakeTermGenerator();

// The query for text a reader typed (UTF-8): every word, and every run of CJK
// characters, must be on the page; text in double quotes is a phrase. An
// empty query (no word in the text) matches nothing.
Xapian::Query ReadQuery(std::string_view typed);

// The words of the text as a snippet marks them: its runs of CJK characters
// and its other words, lowered.
std::vector<std::string> QueryWords(std::string_view typed);

// Puts a page's title and text into the generator's document, with the
// words' positions or without them.
void AddPageText(Xapian::TermGenerator& terms, const std::string& title, const std::string& body, bool positions);

// Whether Xapian's n-gram rules count the code point as a CJK character.
bool IsCjk(unsigned code_point);

}  // namespace ebook::index
