// Which of the pages an index without positions names hold a query's
// phrases. The index matches a phrase wherever all its words stand; the
// page's own text tells whether they stand in order.
#pragma once

#include <xapian.h>

#include <string>
#include <string_view>
#include <vector>

namespace ebook::index {

class PhraseCheck {
 public:
  // `typed` is the text a reader typed, `query` what ReadQuery made of it.
  PhraseCheck(std::string_view typed, Xapian::Query query);

  // Whether the query has a phrase at all: without one every page the
  // index names matches.
  bool needed() const { return needed_; }

  // Whether a page the index matched (its title and text, as indexed) holds
  // every phrase of the query.
  bool Holds(const std::string& title, const std::string& body) const;

 private:
  Xapian::Query query_;
  bool needed_ = false;
  // A run of CJK characters is a phrase of its pairs, which stand in order
  // exactly where the run stands in the text: the lowered text is searched
  // for it. Words in quotes are checked by the positions of the page's terms.
  std::vector<std::string> runs_;
  bool quoted_ = false;
};

// Text lowered as the term generator lowers it.
std::string LoweredText(std::string_view utf8);

}  // namespace ebook::index
