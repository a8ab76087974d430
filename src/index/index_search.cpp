#include "index/index_search.h"

#include <algorithm>

#include "core/search.h"
#include "index/book_index.h"
#include "index/page_bytes.h"
#include "index/phrase_check.h"
#include "index/term_rules.h"

namespace ebook::index {

namespace {

constexpr const char* kMarkStart = "\x01";
constexpr const char* kMarkEnd = "\x02";
constexpr size_t kSnippetBytes = 240;
// Candidates of a phrase read and checked for one answer, beyond four times
// the results asked for: a phrase of common words cannot make a search read
// every page of the library.
constexpr size_t kMostPhraseChecks = 1000;

Snippet SplitMarked(const std::string& marked) {
  Snippet out;
  size_t at = 0;
  while (at < marked.size()) {
    const size_t start = marked.find(kMarkStart, at);
    if (start != at) out.emplace_back(marked.substr(at, start - at), false);
    if (start == std::string::npos) break;
    const size_t end = marked.find(kMarkEnd, start);
    out.emplace_back(marked.substr(start + 1, end == std::string::npos ? end : end - start - 1), true);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Steps back or forward to a character's first byte.
size_t CharStart(std::string_view text, size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

IndexSearcher::IndexSearcher(const std::vector<std::filesystem::path>& indexes) : count_(indexes.size()) {
  for (size_t i = 0; i < indexes.size(); ++i) {
    try {
      const Xapian::Database one(indexes[i].string());
      complete_.push_back(one.get_metadata(kCompleteKey) == "1");
      last_docid_.push_back(one.get_lastdocid());
      db_.add_database(one);
      opened_.push_back(i);
    } catch (const Xapian::Error&) {
      failed_.push_back(i);
    }
  }
}

IndexAnswer IndexSearcher::Search(const std::string& typed, size_t offset, size_t count, const PageTextSource& text_of,
                                  const std::string& author) {
  IndexAnswer answer;
  const Xapian::Query text_query = ReadQuery(typed);
  Xapian::Query query = text_query;
  if (!author.empty() && !query.empty()) {
    const std::string term = BookTerm(kAuthorPrefix, author);
    query = term.empty() ? Xapian::Query() : Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(term));
  }
  if (query.empty() || opened_.empty()) {
    answer.estimated = false;
    return answer;
  }
  // The snippet is cut around the first of the query's words in the text,
  // as typed; Xapian's own (which marks stems too, but no CJK n-grams)
  // when the text has only other forms of them.
  const std::vector<std::string> words = QueryWords(typed);
  Xapian::MSet mset;
  // The results hold references into the shared database, counted without
  // locks: they are let go under the lock, as they were made, however the
  // search ends.
  struct LetGoUnderLock {
    std::mutex& mutex;
    Xapian::MSet& mset;
    ~LetGoUnderLock() {
      std::lock_guard lock(mutex);
      mset = Xapian::MSet();
    }
  } let_go{mutex_, mset};
  const auto add_snippet = [&](IndexHit& hit, const std::string& text) {
    hit.snippet = PlainSnippet(text, words, kSnippetBytes);
    if (hit.snippet.empty() && !text.empty()) {
      std::lock_guard lock(mutex_);
      hit.snippet =
          SplitMarked(mset.snippet(text, kSnippetBytes, Xapian::Stem("english"), 0, kMarkStart, kMarkEnd, "…"));
    }
  };
  // A phrase matches every page holding its terms here: those are read and
  // checked, in the order of rank, until the page asked for is full. Without
  // the pages' text the answer is those candidates.
  const PhraseCheck phrases(typed, text_query);
  const bool check = text_of && phrases.needed();
  const size_t shards = opened_.size();
  const size_t most_checked = kMostPhraseChecks + 4 * (offset + count);
  size_t from = check ? 0 : offset, checked = 0, matched = 0;
  uint64_t candidates = 0;
  bool exhausted = false;
  while (answer.hits.size() < count && !exhausted && checked < most_checked) {
    const size_t batch = check ? std::max<size_t>(count, 50) : count;
    std::vector<IndexHit> found;
    {
      std::lock_guard lock(mutex_);
      Xapian::Enquire enquire(db_);
      enquire.set_query(query);
      enquire.set_weighting_scheme(Xapian::BM25Weight());
      // Counting as far as the page asked for makes the total exact when
      // the matches end before it.
      mset = enquire.get_mset(from, batch, from + batch);
      candidates = mset.get_matches_estimated();
      answer.estimated = mset.get_matches_lower_bound() != mset.get_matches_upper_bound();
      exhausted = !check || mset.size() < batch;
      for (auto it = mset.begin(); it != mset.end(); ++it) {
        const Xapian::Document doc = it.get_document();
        IndexHit hit;
        hit.book = opened_[(*it - 1) % shards];
        hit.entry = doc.get_value(kEntryValue);
        hit.title = doc.get_value(kTitleValue);
        hit.weight = it.get_weight();
        found.push_back(std::move(hit));
      }
    }
    from += batch;
    // The pages are read from the books with the searcher free for others.
    for (IndexHit& hit : found) {
      if (!text_of) {
        answer.hits.push_back(std::move(hit));
        continue;
      }
      if (answer.hits.size() == count || (check && checked == most_checked)) {
        exhausted = false;
        break;
      }
      const std::string text = text_of(hit.book, hit.entry);
      if (check && !phrases.Holds(hit.title, text)) {
        ++checked;
        continue;
      }
      checked += check;
      if (check && matched++ < offset) continue;
      add_snippet(hit, text);
      answer.hits.push_back(std::move(hit));
    }
  }
  answer.total = candidates;
  if (check) {
    // What was checked tells how many of the candidates left hold the phrase.
    const uint64_t left = candidates > checked ? candidates - checked : 0;
    answer.total = exhausted ? matched : matched + (checked ? left * matched / checked : left);
    answer.estimated = !exhausted;
  }
  return answer;
}

std::vector<size_t> IndexSearcher::BooksMatching(const std::string& typed, size_t most_pages) {
  std::vector<size_t> books;
  const Xapian::Query query = ReadQuery(typed);
  if (query.empty() || opened_.empty()) return books;
  std::lock_guard lock(mutex_);
  Xapian::Enquire enquire(db_);
  enquire.set_query(query);
  const Xapian::MSet mset = enquire.get_mset(0, most_pages);
  for (auto it = mset.begin(); it != mset.end(); ++it) books.push_back(opened_[(*it - 1) % opened_.size()]);
  std::sort(books.begin(), books.end());
  books.erase(std::unique(books.begin(), books.end()), books.end());
  return books;
}

std::vector<std::optional<std::set<std::string>>> IndexSearcher::PagesThatMayHold(std::string_view lowered) {
  std::vector<std::optional<std::set<std::string>>> pages(count_);
  const size_t shards = opened_.size();
  for (size_t n = 0; n < shards; ++n)
    if (complete_[n]) pages[opened_[n]].emplace();
  const Xapian::Query query = MayHoldQuery(lowered);
  if (query.empty() || shards == 0) return pages;
  std::lock_guard lock(mutex_);
  Xapian::Enquire enquire(db_);
  enquire.set_query(query);
  enquire.set_weighting_scheme(Xapian::BoolWeight());
  enquire.set_docid_order(Xapian::Enquire::ASCENDING);
  const Xapian::MSet mset = enquire.get_mset(0, db_.get_doccount());
  for (auto it = mset.begin(); it != mset.end(); ++it) {
    // The documents of one index stand `shards` apart in the combined one.
    const size_t n = (*it - 1) % shards;
    std::optional<std::set<std::string>>& names = pages[opened_[n]];
    if (!names) continue;
    const ByteBlock block = BlockOf((*it - 1) / shards + 1, last_docid_[n]);
    for (Xapian::docid local = block.first; local <= block.last; ++local)
      names->insert(db_.get_document((local - 1) * shards + n + 1).get_value(kEntryValue));
  }
  return pages;
}

Snippet PlainSnippet(std::string_view text, const std::vector<std::string>& needles, size_t length) {
  // The first place any needle stands, and the needle.
  size_t at = std::string_view::npos, size = 0;
  for (const std::string& needle : needles) {
    const size_t found = needle.empty() ? std::string_view::npos : FindLowered(text, needle);
    if (found < at) at = found, size = needle.size();
  }
  if (at == std::string_view::npos) return {};
  const size_t side = length > size ? (length - size) / 2 : 0;
  const size_t from = CharStart(text, at > side ? at - side : 0);
  const size_t to = CharStart(text, std::min(text.size(), at + size + side));
  const std::string_view window = text.substr(from, to - from);
  Snippet out;
  std::string plain = from > 0 ? "…" : "";
  for (size_t i = 0; i < window.size();) {
    size_t matched = 0;
    for (const std::string& needle : needles)
      if (!needle.empty() && FindLowered(window.substr(i, needle.size()), needle) == 0)
        matched = std::max(matched, needle.size());
    if (!matched) {
      plain += window[i++];
      continue;
    }
    if (!plain.empty()) out.emplace_back(std::move(plain), false);
    plain.clear();
    out.emplace_back(std::string(window.substr(i, matched)), true);
    i += matched;
  }
  if (to < text.size()) plain += "…";
  if (!plain.empty()) out.emplace_back(std::move(plain), false);
  return out;
}

}  // namespace ebook::index
