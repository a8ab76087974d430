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

// One line of the text that is not blank, with what is known of it. Blank
// lines are not kept (a text of blank lines costs nothing): a line knows
// whether blank lines came before it.
struct Line {
  std::string_view text;  // without its line end
  bool blank_before = false;
  HeadingKind heading = HeadingKind::kNone;
  bool bare_candidate = false;  // short, alone between blank lines
  bool verse = false;           // a line of a block of verse
};

bool IsBlankLine(std::string_view line);

std::vector<Line> LinesOf(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  bool blank_before = false;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (IsBlankLine(line)) {
      blank_before = true;
    } else {
      lines.push_back({line, blank_before});
      blank_before = false;
    }
    if (end == text.size()) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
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

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool IsIndented(std::string_view t) {
  return !t.empty() && (t[0] == ' ' || t[0] == '\t' || t.substr(0, 3) == "\xE3\x80\x80");
}

// A sentence's or clause's close at a line's end: a wrapped line goes on.
bool EndsClosed(std::string_view line) {
  const auto chars = CodePoints(TrimmedLine(line.substr(line.size() > 64 ? line.size() - 64 : 0)), 64);
  static constexpr std::u32string_view kCloses = U"。！？!?.…”」』）)\"'";
  return chars && !chars->empty() && kCloses.find(chars->back()) != std::u32string_view::npos;
}

// Lines longer than this are no verse.
constexpr size_t kMaxVerseChars = 32;

// Whether a block of lines (between blank lines or headings) is verse:
// two lines at least, all short, none running on into the next as wrapped
// prose does (a Latin word cut before a lower-case one), and not cut to one
// width as wrapped prose is.
bool IsVerse(const std::vector<Line>& lines, size_t begin, size_t end) {
  if (end - begin < 2) return false;
  std::vector<size_t> widths;
  for (size_t i = begin; i < end; ++i) {
    const std::string_view t = TrimmedLine(lines[i].text);
    const size_t width = CharCount(t);
    if (width > kMaxVerseChars) return false;
    if (i + 1 < end) {
      widths.push_back(width);
      const std::string_view next = TrimmedLine(lines[i + 1].text);
      const char last = t.empty() ? ' ' : t.back();
      if (((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || last == ',' || last == '-') &&
          !next.empty() && next[0] >= 'a' && next[0] <= 'z')
        return false;
    }
  }
  std::sort(widths.begin(), widths.end());
  size_t same = 0;
  for (size_t i = 0, run = 0; i < widths.size(); ++i) {
    run = (i > 0 && widths[i] == widths[i - 1]) ? run + 1 : 1;
    if (widths[i] >= 16) same = std::max(same, run);
  }
  return widths.size() < 3 || same * 5 < widths.size() * 4;
}

// Whether lines are wrapped text whose blank-line blocks are the paragraphs
// (each line a paragraph otherwise): most blocks of prose have several
// lines, and almost no line is indented.
bool IsWrapped(const std::vector<Line>& lines) {
  size_t blocks = 0, long_blocks = 0, nonblank = 0, indented = 0, in_block = 0;
  auto close = [&] {
    if (in_block) ++blocks, long_blocks += in_block > 1;
    in_block = 0;
  };
  for (const Line& line : lines) {
    if (line.blank_before || line.heading != HeadingKind::kNone) close();
    if (line.heading != HeadingKind::kNone || line.verse) continue;
    ++nonblank;
    ++in_block;
    indented += IsIndented(line.text);
  }
  close();
  return blocks > 0 && long_blocks * 2 > blocks && indented * 10 < nonblank;
}

// The width lines are cut to, when the text is cut so: the length most
// long lines reach (90 in 100 lines are no longer).
size_t WrapWidth(const std::vector<Line>& lines) {
  std::vector<size_t> count(257, 0);
  for (const Line& line : lines) ++count[std::min<size_t>(CharCount(TrimmedLine(line.text)), 256)];
  size_t seen = 0;
  for (size_t width = 0; width < count.size(); ++width)
    if ((seen += count[width]) * 10 >= lines.size() * 9) return width;
  return 256;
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

// An ordinal alone (其一, 二, （三）, 4.): a poem's parts, never a chapter.
bool IsOrdinal(std::u32string_view s) {
  if (!s.empty() && (s.front() == U'（' || s.front() == U'(')) s.remove_prefix(1);
  if (!s.empty() && (s.back() == U'）' || s.back() == U')' || s.back() == U'.' || s.back() == U'、'))
    s.remove_suffix(1);
  if (!s.empty() && s.front() == U'其') s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char32_t c) { return IsNumeral(c) || IsRomanDigit(c); });
}

// Marks short lines alone between blank lines as headings when the book has
// no other headings and enough of them, spread over the text, confirm it:
// a heading stands alone, is followed by text, and is no ordinal.
size_t ConfirmBareHeadings(std::vector<Line>& lines, const std::vector<bool>& taken) {
  size_t candidates = 0, nonblank = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    Line& line = lines[i];
    if (taken[i]) continue;
    ++nonblank;
    const bool alone = line.blank_before && i + 1 < lines.size() && lines[i + 1].blank_before;
    if (!alone && !(i == 0 && lines.size() > 1 && lines[1].blank_before)) continue;
    const std::string_view trimmed = TrimmedLine(line.text);
    const auto chars = CodePoints(trimmed, kMaxBareHeadingChars + 1);
    if (!chars || chars->empty() || chars->size() > kMaxBareHeadingChars || EndsSentence(*chars) || IsOrdinal(*chars))
      continue;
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
  return confirmed ? candidates : 0;
}

std::string Quoted(std::string_view line) {
  const auto chars = CodePoints(TrimmedLine(line), 41);
  std::string shown(TrimmedLine(line).substr(0, 120));
  if (!chars) {
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "...";
  }
  return "\"" + shown + "\"";
}

}  // namespace

HeadingKind HeadingOf(std::string_view line) {
  const auto chars = CodePoints(TrimmedLine(line), kMaxHeadingChars + 1);
  return chars ? HeadingOfChars(TrimmedChars(*chars)) : HeadingKind::kNone;
}

Novel SplitNovel(std::string_view text) {
  Novel novel;
  std::vector<Line> lines = LinesOf(text);
  size_t headings = 0, author_lines = 0;
  for (Line& line : lines) {
    if (line.text.size() <= 4 * kMaxHeadingChars + 64) {
      line.heading = HeadingOf(line.text);
      headings += line.heading != HeadingKind::kNone;
      author_lines += AuthorOf(line.text).has_value();
    }
  }
  // The title and author: at the head, before any heading. A text with
  // several author lines is a collection: they are its pieces' authors.
  std::vector<bool> taken(lines.size(), false);
  const bool collection = author_lines > 1;
  if (collection)
    novel.decisions.push_back(std::to_string(author_lines) +
                              " author lines: a collection, its pieces' authors stay in the text");
  if (!lines.empty() && lines[0].heading == HeadingKind::kNone &&
      !(collection && lines.size() > 1 && AuthorOf(lines[1].text))) {
    if (auto title = TitleOf(lines[0].text)) {
      novel.title = *title;
      taken[0] = true;
      novel.decisions.push_back("title from line 1: " + Quoted(lines[0].text));
    }
  }
  for (size_t i = 0; !collection && i < lines.size() && i < 5 && lines[i].heading == HeadingKind::kNone; ++i)
    if (auto author = AuthorOf(lines[i].text)) {
      novel.author = *author;
      taken[i] = true;
      novel.decisions.push_back("author from the head: " + Quoted(lines[i].text));
      break;
    }
  if (headings < 2) {
    if (const size_t bare = ConfirmBareHeadings(lines, taken))
      novel.decisions.push_back(std::to_string(bare) +
                                " short lines alone between blank lines, evenly spread: taken as chapter headings");
  } else {
    novel.decisions.push_back(std::to_string(headings) + " heading lines by their words (第…章, 卷…, Chapter …)");
  }

  // Blocks of verse keep their lines.
  size_t verse_blocks = 0;
  for (size_t begin = 0; begin < lines.size();) {
    size_t end = begin + 1;
    while (end < lines.size() && !lines[end].blank_before && lines[end].heading == HeadingKind::kNone) ++end;
    const size_t from = begin + (lines[begin].heading != HeadingKind::kNone || taken[begin]);
    size_t body = from;
    while (body < end && taken[body]) ++body;
    if (IsVerse(lines, body, end)) {
      ++verse_blocks;
      for (size_t i = body; i < end; ++i) lines[i].verse = true;
    }
    begin = end;
  }
  if (verse_blocks) novel.decisions.push_back(std::to_string(verse_blocks) + " block(s) of short lines kept as verse");

  const bool wrapped = IsWrapped(lines);
  const size_t width = WrapWidth(lines);
  // Without blank lines between paragraphs, a line cut at the text's width
  // without closing punctuation goes on in the next one when that one is
  // not indented.
  const bool cut = !wrapped && width >= 20;
  if (wrapped) novel.decisions.push_back("paragraphs are separated by blank lines: the lines of each joined");
  std::vector<std::string>* paragraphs = &novel.front;
  size_t volume = static_cast<size_t>(-1);
  size_t ignored = 0, joined = 0;
  bool in_paragraph = false;  // a paragraph is open that the next line may go on
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (taken[i]) continue;
    if (line.blank_before) in_paragraph = false;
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
    if (in_paragraph && !line.verse && (wrapped || !IsIndented(line.text))) {
      JoinWrapped(paragraphs->back(), line.text);
      ++joined;
    } else {
      paragraphs->push_back(wrapped ? std::string(TrimmedLine(line.text)) : ParagraphText(line.text));
    }
    in_paragraph = !line.verse &&
                   (wrapped || (cut && CharCount(TrimmedLine(line.text)) * 4 >= width * 3 && !EndsClosed(line.text)));
  }
  if (joined && !wrapped)
    novel.decisions.push_back("lines cut at " + std::to_string(width) + " characters without closing punctuation: " +
                              std::to_string(joined) + " joined to the line before");
  else if (joined)
    novel.decisions.push_back(std::to_string(joined) + " line(s) joined to the line before");
  if (ignored)
    novel.notes.push_back(std::to_string(ignored) + " heading line(s) past the first " +
                          std::to_string(kMaxNovelParts) + " are kept as text of the chapter before them");
  return novel;
}

}  // namespace ebook
