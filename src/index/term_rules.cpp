/*
 * Holds the rules shared by indexing and querying. MakeTermGenerator and AddPageText index with
 * English stemming of every word and CJK n-grams; the title is weighted, and when positions are
 * kept, a gap separates it from the body. ReadQuery splits typed text into CJK runs, which
 * RunQuery turns into phrases of their pairs, and other text, which goes to Xapian's query parser.
 * It then ANDs all the parts. QueryWords and IsCjk split text the same way for snippets and phrase
 * checks.
 */
#include "index/term_rules.h"

#include <vector>

namespace ebook::index {

namespace {

Xapian::Stem Stemmer() { return Xapian::Stem("english"); }

// A run of CJK characters (lowered as the term generator lowers them).
Xapian::Query RunQuery(const std::vector<unsigned>& run) {
  const auto text = [&](size_t from, size_t n) {
    std::string out;
    for (size_t i = from; i < from + n; ++i) Xapian::Unicode::append_utf8(out, Xapian::Unicode::tolower(run[i]));
    return out;
  };
  if (run.size() == 1) return Xapian::Query(text(0, 1));
  if (run.size() == 2) return Xapian::Query(text(0, 2));
  std::vector<Xapian::Query> pairs;
  for (size_t i = 0; i + 1 < run.size(); ++i) pairs.emplace_back(text(i, 2));
  // The n-1 pairs of a run of n stand two apart, so the window of 2n-3 is exactly their span: for
  // four characters, the pairs sit at p, p+2 and p+4, which is five positions.
  return Xapian::Query(Xapian::Query::OP_PHRASE, pairs.begin(), pairs.end(), 2 * run.size() - 3);
}

}  // namespace

bool IsCjk(unsigned p) {
  return (p >= 0x2E80 && p <= 0x2EFF) || (p >= 0x3000 && p <= 0x9FFF) || (p >= 0xA700 && p <= 0xA71F) ||
         (p >= 0xAC00 && p <= 0xD7AF) || (p >= 0xF900 && p <= 0xFAFF) || (p >= 0xFE30 && p <= 0xFE4F) ||
         (p >= 0xFF00 && p <= 0xFFEF) || (p >= 0x20000 && p <= 0x2A6DF) || (p >= 0x2F800 && p <= 0x2FA1F);
}

std::vector<std::string> QueryWords(std::string_view typed) {
  // Starts with one empty word; the current word is closed only once it has text, and a trailing
  // empty word is popped, so no word returned is empty.
  std::vector<std::string> words(1);
  bool cjk = false;
  for (Xapian::Utf8Iterator it(typed.data(), typed.size()), end; it != end; ++it) {
    const unsigned c = *it;
    const bool word_char = Xapian::Unicode::is_wordchar(c);
    const bool this_cjk = word_char && IsCjk(c);
    // A non-word character, or a change between CJK and other word characters even with no space,
    // closes the current word: "abc" followed by a CJK run gives two words.
    if (!words.back().empty() && (!word_char || this_cjk != cjk)) words.emplace_back();
    if (word_char) Xapian::Unicode::append_utf8(words.back(), Xapian::Unicode::tolower(c));
    cjk = this_cjk;
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

void AddPageText(Xapian::TermGenerator& terms, const std::string& title, const std::string& body, bool positions) {
  if (positions) {
    terms.index_text(title, kTitleWeight);
    terms.increase_termpos(kGapBetweenParts);
    terms.index_text(body);
  } else {
    terms.index_text_without_positions(title, kTitleWeight);
    terms.index_text_without_positions(body);
  }
}

Xapian::TermGenerator MakeTermGenerator() {
  Xapian::TermGenerator terms;
  terms.set_stemmer(Stemmer());
  terms.set_stemming_strategy(Xapian::TermGenerator::STEM_ALL);
  terms.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
  return terms;
}

Xapian::Query ReadQuery(std::string_view typed) {
  Xapian::QueryParser parser;
  parser.set_stemmer(Stemmer());
  parser.set_stemming_strategy(Xapian::QueryParser::STEM_ALL);
  parser.set_default_op(Xapian::Query::OP_AND);
  std::vector<Xapian::Query> parts;
  std::string words;  // text other than CJK characters, read by the parser
  bool quoted = false;
  const auto flush_words = [&] {
    // Text of nothing but blanks and quotes is never sent to the parser.
    if (words.find_first_not_of(" \t\r\n\"") != std::string::npos) {
      // The quote characters were kept out of `words`, so quoted text is wrapped again to make the
      // parser read it as a phrase.
      const std::string text = quoted ? "\"" + words + "\"" : words;
      try {
        Xapian::Query q = parser.parse_query(text, Xapian::QueryParser::FLAG_PHRASE);
        if (!q.empty()) parts.push_back(q);
      } catch (const Xapian::QueryParserError&) {
        // Text the parser cannot read holds no word to look for.
      }
    }
    words.clear();
  };
  std::vector<unsigned> run;
  const auto flush_run = [&] {
    if (!run.empty()) parts.push_back(RunQuery(run));
    run.clear();
  };
  for (Xapian::Utf8Iterator it(typed.data(), typed.size()), end; it != end; ++it) {
    const unsigned c = *it;
    if (IsCjk(c) && Xapian::Unicode::is_wordchar(c)) {
      flush_words();
      run.push_back(c);
      continue;
    }
    flush_run();
    if (c == '"') {
      flush_words();
      // Each quote closes the text before it; an unclosed quote leaves the rest of the text
      // quoted. A CJK run inside quotes does not change `quoted`.
      quoted = !quoted;
      continue;
    }
    Xapian::Unicode::append_utf8(words, c);
  }
  flush_run();
  flush_words();
  if (parts.empty()) return Xapian::Query();
  return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
}

}  // namespace ebook::index
