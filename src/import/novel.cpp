#include "import/novel.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ebook {

namespace {

// Headings are short: a longer line is text.
constexpr size_t kMaxHeadingChars = 40;
// Lines alone between blank lines up to this long may be headings.
constexpr size_t kMaxBareHeadingChars = 20;

// The code points of a short line (lines longer than `max` are not decoded:
// nullopt). Bytes that are not UTF-8 count as one character each.
std::optional<std::u32string> CodePoints(std::string_view s, size_t max) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    if (out.size() >= max) return std::nullopt;
    const auto b = static_cast<unsigned char>(s[i]);
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (size_t k = 1; k < length; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += c;
    i += length;
  }
  return out;
}

bool IsBlankChar(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000' || c == U'\u00A0' || c == U'\f'; }

std::u32string_view TrimmedChars(std::u32string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

bool IsChineseNumeral(char32_t c) {
  static constexpr std::u32string_view kNumerals = U"零〇一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟";
  return kNumerals.find(c) != std::u32string_view::npos;
}
bool IsDigit(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'); }
bool IsNumeral(char32_t c) { return IsChineseNumeral(c) || IsDigit(c); }

// After a heading's marker: the end, or a blank or mark before its title.
bool IsTitleSeparator(char32_t c) {
  static constexpr std::u32string_view kMarks = U" \t\u3000:：·、.．-—_（(【[「《";
  return kMarks.find(c) != std::u32string_view::npos;
}

// A sentence's end: a line ending so is text, not a heading.
bool EndsSentence(std::u32string_view s) {
  static constexpr std::u32string_view kEnds = U"。，,；;！!？?…”」』\"'：:、";
  return !s.empty() && kEnds.find(s.back()) != std::u32string_view::npos;
}

bool StartsWithNoCase(std::u32string_view s, std::u32string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char32_t c = s[i];
    if (c >= U'A' && c <= U'Z') c += 0x20;
    if (c != word[i]) return false;
  }
  return true;
}

bool IsRomanDigit(char32_t c) {
  static constexpr std::u32string_view kRoman = U"IVXLCDMivxlcdm";
  return kRoman.find(c) != std::u32string_view::npos;
}

// "Chapter 7", "CHAPTER XII: The Storm", "Prologue", "Epilogue".
bool IsEnglishHeading(std::u32string_view s) {
  for (std::u32string_view word : {U"prologue", U"epilogue"})
    if (StartsWithNoCase(s, word) && (s.size() == word.size() || IsTitleSeparator(s[word.size()]))) return true;
  if (!StartsWithNoCase(s, U"chapter")) return false;
  size_t i = 7;
  if (i >= s.size() || !IsBlankChar(s[i])) return false;
  while (i < s.size() && IsBlankChar(s[i])) ++i;
  const size_t number = i;
  if (i < s.size() && IsDigit(s[i]))
    while (i < s.size() && IsDigit(s[i])) ++i;
  else
    while (i < s.size() && IsRomanDigit(s[i])) ++i;
  return i > number && (i == s.size() || IsTitleSeparator(s[i]));
}

HeadingKind HeadingOfChars(std::u32string_view s) {
  if (s.empty() || s.size() > kMaxHeadingChars || EndsSentence(s)) return HeadingKind::kNone;
  // 第 numeral unit [title]
  if (s[0] == U'第') {
    size_t i = 1;
    while (i < s.size() && IsNumeral(s[i])) ++i;
    if (i == 1) return HeadingKind::kNone;
    while (i < s.size() && IsBlankChar(s[i])) ++i;
    if (i >= s.size()) return HeadingKind::kNone;
    static constexpr std::u32string_view kChapterUnits = U"章回节集";
    static constexpr std::u32string_view kVolumeUnits = U"卷部篇";
    const char32_t unit = s[i];
    const std::u32string_view rest = s.substr(i + 1);
    if (!rest.empty() && (rest[0] == U'合' || rest[0] == U'分' || rest[0] == U'门')) return HeadingKind::kNone;
    if (kChapterUnits.find(unit) != std::u32string_view::npos) return HeadingKind::kChapter;
    if (kVolumeUnits.find(unit) != std::u32string_view::npos) return HeadingKind::kVolume;
    return HeadingKind::kNone;
  }
  // 卷三, 卷之一 初入江湖
  if (s[0] == U'卷') {
    size_t i = 1;
    if (i < s.size() && s[i] == U'之') ++i;
    const size_t number = i;
    while (i < s.size() && IsNumeral(s[i])) ++i;
    if (i > number && (i == s.size() || IsTitleSeparator(s[i]))) return HeadingKind::kVolume;
    return HeadingKind::kNone;
  }
  // 序, 楔子, 后记, 番外一 ...
  struct Word {
    std::u32string_view word;
    HeadingKind kind;
  };
  static constexpr std::array<Word, 9> kWords = {{{U"序言", HeadingKind::kChapter},
                                                  {U"序章", HeadingKind::kChapter},
                                                  {U"序", HeadingKind::kChapter},
                                                  {U"前言", HeadingKind::kChapter},
                                                  {U"楔子", HeadingKind::kChapter},
                                                  {U"引子", HeadingKind::kChapter},
                                                  {U"尾声", HeadingKind::kChapter},
                                                  {U"后记", HeadingKind::kClosing},
                                                  {U"番外", HeadingKind::kChapter}}};
  for (const Word& w : kWords) {
    if (s.substr(0, w.word.size()) != w.word) continue;
    const std::u32string_view rest = s.substr(w.word.size());
    if (rest.empty() || IsTitleSeparator(rest[0])) return w.kind;
    if (w.word == U"番外" && (IsNumeral(rest[0]) || rest[0] == U'篇')) return w.kind;
    return HeadingKind::kNone;
  }
  return IsEnglishHeading(s) ? HeadingKind::kChapter : HeadingKind::kNone;
}

// One line of the text with what is known of it.
struct Line {
  std::string_view text;  // without its line end
  bool blank = false;
  HeadingKind heading = HeadingKind::kNone;
  bool bare_candidate = false;  // short, alone between blank lines
};

std::vector<Line> LinesOf(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back({text.substr(start, end - start)});
    if (end == text.size()) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    if (start == text.size()) break;
  }
  return lines;
}

std::string_view TrimmedLine(std::string_view line) {
  // Blanks: ASCII, U+3000 (E3 80 80), U+00A0 (C2 A0).
  auto blank_at_front = [&](size_t& n) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '\f')) return n = 1, true;
    if (line.substr(0, 3) == "\xE3\x80\x80") return n = 3, true;
    if (line.substr(0, 2) == "\xC2\xA0") return n = 2, true;
    return false;
  };
  auto blank_at_back = [&](size_t& n) {
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\f')) return n = 1, true;
    if (line.size() >= 3 && line.substr(line.size() - 3) == "\xE3\x80\x80") return n = 3, true;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\xC2\xA0") return n = 2, true;
    return false;
  };
  for (size_t n = 0; blank_at_front(n);) line.remove_prefix(n);
  for (size_t n = 0; blank_at_back(n);) line.remove_suffix(n);
  return line;
}

// A paragraph's text: its full-width indentation kept, other blanks around it dropped.
std::string ParagraphText(std::string_view line) {
  size_t lead = 0;
  while (line.substr(lead, 3) == "\xE3\x80\x80") lead += 3;
  const std::string_view rest = TrimmedLine(line.substr(lead));
  std::string text;
  text.reserve(lead + rest.size());
  return text.append(line.substr(0, lead)).append(rest);
}

bool IsBlankLine(std::string_view line) { return TrimmedLine(line).empty(); }

std::optional<std::string> AuthorOf(std::string_view line);

// A title line: short, no heading, no sentence, no author; 《》 around it dropped.
std::optional<std::string> TitleOf(std::string_view line) {
  if (AuthorOf(line)) return std::nullopt;
  const std::string trimmed(TrimmedLine(line.substr(0, std::min<size_t>(line.size(), 400))));
  const auto chars = CodePoints(trimmed, 30);
  if (!chars || chars->empty() || EndsSentence(*chars) || HeadingOfChars(*chars) != HeadingKind::kNone)
    return std::nullopt;
  if (trimmed.rfind("《", 0) == 0 && trimmed.size() > 6 && trimmed.substr(trimmed.size() - 3) == "》")
    return trimmed.substr(3, trimmed.size() - 6);
  return trimmed;
}

std::optional<std::string> AuthorOf(std::string_view line) {
  if (line.size() > 400) return std::nullopt;
  const std::string_view trimmed = TrimmedLine(line);
  for (std::string_view mark : {"作者：", "作者:", "作者 "})
    if (trimmed.rfind(mark, 0) == 0) {
      std::string author(TrimmedLine(trimmed.substr(mark.size())));
      if (!author.empty() && author.size() <= 100) return author;
    }
  return std::nullopt;
}

// Whether lines are wrapped text whose blank-line blocks are the paragraphs
// (each line a paragraph otherwise): most blocks have several lines, and
// almost no line is indented.
bool IsWrapped(const std::vector<Line>& lines) {
  size_t blocks = 0, long_blocks = 0, nonblank = 0, indented = 0, in_block = 0;
  for (const Line& line : lines) {
    if (line.blank || line.heading != HeadingKind::kNone) {
      if (in_block) ++blocks, long_blocks += in_block > 1;
      in_block = 0;
      continue;
    }
    ++nonblank;
    ++in_block;
    const std::string_view t = line.text;
    if (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t.substr(0, 3) == "\xE3\x80\x80")) ++indented;
  }
  if (in_block) ++blocks, long_blocks += in_block > 1;
  return blocks > 0 && long_blocks * 2 > blocks && indented * 10 < nonblank;
}

// Joins a wrapped line to the paragraph: a blank between Latin words, none
// between Chinese characters.
void JoinWrapped(std::string& paragraph, std::string_view line) {
  const std::string_view text = TrimmedLine(line);
  if (!paragraph.empty() && !text.empty() && static_cast<unsigned char>(paragraph.back()) < 0x80 &&
      static_cast<unsigned char>(text[0]) < 0x80)
    paragraph += ' ';
  paragraph += text;
}

// Marks short lines alone between blank lines as headings when the book has
// no other headings and enough of them, spread over the text, confirm it.
void ConfirmBareHeadings(std::vector<Line>& lines, const std::vector<bool>& taken) {
  size_t candidates = 0, nonblank = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    Line& line = lines[i];
    if (line.blank || taken[i]) continue;
    ++nonblank;
    const bool alone = (i == 0 || lines[i - 1].blank) && (i + 1 == lines.size() || lines[i + 1].blank);
    if (!alone) continue;
    const std::string_view trimmed = TrimmedLine(line.text);
    const auto chars = CodePoints(trimmed, kMaxBareHeadingChars + 1);
    if (!chars || chars->empty() || chars->size() > kMaxBareHeadingChars || EndsSentence(*chars)) continue;
    static constexpr std::u32string_view kQuotes = U"“「『\"'‘（(—-*=#";
    if (kQuotes.find(chars->front()) != std::u32string_view::npos) continue;
    line.bare_candidate = true;
    ++candidates;
  }
  // Three at least, and chapters of four lines of text or more on average.
  const bool confirmed = candidates >= 3 && nonblank >= candidates * 5;
  for (Line& line : lines)
    if (line.bare_candidate) {
      if (confirmed) line.heading = HeadingKind::kChapter;
      line.bare_candidate = false;
    }
}

}  // namespace

HeadingKind HeadingOf(std::string_view line) {
  const auto chars = CodePoints(TrimmedLine(line), kMaxHeadingChars + 1);
  return chars ? HeadingOfChars(TrimmedChars(*chars)) : HeadingKind::kNone;
}

Novel SplitNovel(std::string_view text) {
  Novel novel;
  std::vector<Line> lines = LinesOf(text);
  size_t headings = 0;
  for (Line& line : lines) {
    line.blank = IsBlankLine(line.text);
    if (!line.blank && line.text.size() <= 4 * kMaxHeadingChars + 64) {
      line.heading = HeadingOf(line.text);
      headings += line.heading != HeadingKind::kNone;
    }
  }
  // The title and author lines at the top, before any heading.
  size_t first = 0;
  while (first < lines.size() && lines[first].blank) ++first;
  std::vector<bool> taken(lines.size(), false);
  if (first < lines.size() && lines[first].heading == HeadingKind::kNone) {
    if (auto title = TitleOf(lines[first].text)) {
      novel.title = *title;
      taken[first] = true;
    }
  }
  for (size_t i = first, seen = 0; i < lines.size() && seen < 20 && lines[i].heading == HeadingKind::kNone; ++i) {
    if (lines[i].blank) continue;
    ++seen;
    if (auto author = AuthorOf(lines[i].text)) {
      novel.author = *author;
      taken[i] = true;
      break;
    }
  }
  if (headings < 2) ConfirmBareHeadings(lines, taken);

  const bool wrapped = IsWrapped(lines);
  std::vector<std::string>* paragraphs = &novel.front;
  size_t volume = static_cast<size_t>(-1);
  size_t ignored = 0;
  bool in_paragraph = false;  // a wrapped paragraph is open
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (taken[i]) continue;
    if (line.heading != HeadingKind::kNone) {
      if (novel.parts.size() < kMaxNovelParts) {
        NovelPart part;
        part.heading = std::string(TrimmedLine(line.text));
        if (line.heading == HeadingKind::kVolume) {
          part.volume = true;
          volume = novel.parts.size();
        } else if (line.heading == HeadingKind::kClosing) {
          volume = static_cast<size_t>(-1);
        } else {
          part.volume_index = volume;
        }
        novel.parts.push_back(std::move(part));
        paragraphs = &novel.parts.back().paragraphs;
        in_paragraph = false;
        continue;
      }
      ++ignored;
    }
    if (line.blank) {
      in_paragraph = false;
      continue;
    }
    if (wrapped && in_paragraph)
      JoinWrapped(paragraphs->back(), line.text);
    else
      paragraphs->push_back(wrapped ? std::string(TrimmedLine(line.text)) : ParagraphText(line.text));
    in_paragraph = wrapped;
  }
  if (ignored)
    novel.notes.push_back(std::to_string(ignored) + " heading line(s) past the first " +
                          std::to_string(kMaxNovelParts) + " are kept as text of the chapter before them");
  return novel;
}

}  // namespace ebook
