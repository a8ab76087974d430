/*
 * Decides whether a page that the position-less index matched really holds the query's phrases.
 * The constructor notes whether the parsed query has a phrase or near operator, whether the typed
 * text has a double quote, and which typed CJK runs have three or more characters. Holds then
 * either indexes the page again with positions and runs the query on it, or looks for each long
 * run in the lowered title and text.
 */
#include "index/phrase_check.h"

#include "index/term_rules.h"

namespace ebook::index {

namespace {

bool HasPhrase(const Xapian::Query& query) {
  const auto type = query.get_type();
  if (type == Xapian::Query::OP_PHRASE || type == Xapian::Query::OP_NEAR) return true;
  for (size_t i = 0; i < query.get_num_subqueries(); ++i)
    if (HasPhrase(query.get_subquery(i))) return true;
  return false;
}

size_t CodePoints(std::string_view utf8) {
  size_t count = 0;
  for (Xapian::Utf8Iterator it(utf8.data(), utf8.size()), end; it != end; ++it) ++count;
  return count;
}

// Whether the page's terms, with their positions, match the query.
bool MatchesWithPositions(const Xapian::Query& query, const std::string& title, const std::string& body) {
  // A throwaway in-memory database holds only this page, indexed with positions by the same rules
  // as the real index, so phrase operators can be tested.
  Xapian::WritableDatabase page(std::string(), Xapian::DB_BACKEND_INMEMORY);
  Xapian::Document doc;
  Xapian::TermGenerator terms = MakeTermGenerator();
  terms.set_document(doc);
  AddPageText(terms, title, body, true);
  page.add_document(doc);
  Xapian::Enquire enquire(page);
  enquire.set_query(query);
  // Only whether the page matches at all matters, so no ranking is computed.
  enquire.set_weighting_scheme(Xapian::BoolWeight());
  return !enquire.get_mset(0, 1).empty();
}

}  // namespace

std::string LoweredText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (Xapian::Utf8Iterator it(utf8.data(), utf8.size()), end; it != end; ++it)
    Xapian::Unicode::append_utf8(out, Xapian::Unicode::tolower(*it));
  return out;
}

PhraseCheck::PhraseCheck(std::string_view typed, Xapian::Query query) : query_(std::move(query)) {
  needed_ = HasPhrase(query_);
  quoted_ = typed.find('"') != std::string_view::npos;
  for (std::string& word : QueryWords(typed)) {
    Xapian::Utf8Iterator first(word.data(), word.size());
    // ReadQuery makes a run of one or two characters a single term, which the index match already
    // proves; only longer runs are phrases.
    if (IsCjk(*first) && CodePoints(word) >= 3) runs_.push_back(std::move(word));
  }
}

bool PhraseCheck::Holds(const std::string& title, const std::string& body) const {
  if (!needed_) return true;
  // With any quote in the text, the whole query is checked by positions, and that check covers its
  // CJK runs too.
  if (quoted_) return MatchesWithPositions(query_, title, body);
  // No phrase spans the title and the text.
  const std::string lowered_title = LoweredText(title), lowered_body = LoweredText(body);
  for (const std::string& run : runs_)
    if (lowered_title.find(run) == std::string::npos && lowered_body.find(run) == std::string::npos) return false;
  return true;
}

}  // namespace ebook::index
