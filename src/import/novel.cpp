#include "import/novel.h"

#include <algorithm>
#include <array>
#include <optional>

#include "import/text_encoding.h"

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

bool IsBlankLine(std::string_view line);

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
// width as wrapped prose is. Told one line at a time.
class VerseBlock {
 public:
  void Add(std::string_view line) {
    const std::string_view t = TrimmedLine(line);
    const size_t width = CharCount(t);
    if (width > kMaxVerseChars) prose_ = true;
    if (lines_ > 0) {
      ++widths_[std::min(last_width_, kMaxVerseChars)];
      ++compared_;
      if (((last_ >= 'a' && last_ <= 'z') || (last_ >= 'A' && last_ <= 'Z') || last_ == ',' || last_ == '-') &&
          !t.empty() && t[0] >= 'a' && t[0] <= 'z')
        prose_ = true;
    }
    ++lines_;
    last_width_ = width;
    last_ = t.empty() ? ' ' : t.back();
  }

  bool IsVerse() const {
    if (lines_ < 2 || prose_) return false;
    size_t same = 0;
    for (size_t width = 16; width <= kMaxVerseChars; ++width) same = std::max(same, widths_[width]);
    return compared_ < 3 || same * 5 < compared_ * 4;
  }

 private:
  size_t lines_ = 0, compared_ = 0, last_width_ = 0;
  char last_ = ' ';
  bool prose_ = false;
  std::array<size_t, kMaxVerseChars + 1> widths_{};  // of every line but the last
};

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

// A short line that may be a heading when it stands alone: no sentence,
// no ordinal (其一, 二, （三）, 4.: a poem's parts), no quotation.
bool IsBareHeadingText(std::string_view line) {
  const auto chars = CodePoints(TrimmedLine(line), kMaxBareHeadingChars + 1);
  if (!chars || chars->empty() || chars->size() > kMaxBareHeadingChars || EndsSentence(*chars) || IsOrdinal(*chars))
    return false;
  static constexpr std::u32string_view kQuotes = U"“「『\"'‘（(—-*=#";
  return kQuotes.find(chars->front()) == std::u32string_view::npos;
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

namespace {

// A line that is not blank, with what its neighbours tell. Blank lines are
// not handed on (a text of blank lines costs nothing): a line knows whether
// blank lines came before and after it.
struct Line {
  std::string_view text;  // without its line end
  size_t index = 0;       // among the lines that are not blank
  bool blank_before = false;
  bool blank_after = false;  // blank lines, then another line, follow
};

// Hands on each line once the next one is seen.
void ForEachLine(const LineWalk& walk, const std::function<void(const Line&)>& each) {
  std::string held;
  Line line;
  bool have = false, blank = false;
  size_t count = 0;
  walk([&](std::string_view text) {
    if (IsBlankLine(text)) {
      blank = true;
      return;
    }
    if (have) {
      line.text = held;
      line.blank_after = blank;
      each(line);
    }
    held.assign(text);
    line = {{}, count++, blank, false};
    have = true;
    blank = false;
  });
  if (have) {
    line.text = held;
    each(line);
  }
}

// Short lines alone between blank lines (or the first line, before a blank
// one) may be headings.
bool IsBareHeading(const Line& line) {
  return line.blank_after && (line.blank_before || line.index == 0) && IsBareHeadingText(line.text);
}

// What a line is as a heading by its words alone.
HeadingKind WordHeading(std::string_view line) {
  return line.size() <= 4 * kMaxHeadingChars + 64 ? HeadingOf(line) : HeadingKind::kNone;
}

bool IsTaken(const NovelPlan& plan, size_t index) {
  return std::find(plan.taken.begin(), plan.taken.end(), index) != plan.taken.end();
}

HeadingKind FinalHeading(const NovelPlan& plan, const Line& line) {
  if (IsTaken(plan, line.index)) return HeadingKind::kNone;
  if (plan.bare_headings && IsBareHeading(line)) return HeadingKind::kChapter;
  return WordHeading(line.text);
}

// Blocks of lines between blank lines and headings. A block's body is its
// lines after its heading and after the title and author lines that open
// it: verse is decided for a body.
class Blocks {
 public:
  // The line's block (counted from 0) and whether the line is of its body.
  size_t Next(const Line& line, HeadingKind heading, bool taken, bool& in_body) {
    if (line.index == 0 || line.blank_before || heading != HeadingKind::kNone) {
      ++block_;
      in_body_ = heading == HeadingKind::kNone && !taken;
    } else if (!in_body_ && !taken) {
      in_body_ = true;
    }
    in_body = in_body_;
    return block_;
  }

 private:
  size_t block_ = static_cast<size_t>(-1);
  bool in_body_ = false;
};

// Whether lines are wrapped text whose blank-line blocks are the paragraphs
// (each line a paragraph otherwise): most blocks of prose have several
// lines, and almost no line is indented. Told a block at a time; the lines
// of verse do not count.
struct WrapCount {
  size_t blocks = 0, long_blocks = 0, nonblank = 0, indented = 0;
  void AddBlock(size_t lines, size_t indented_lines) {
    blocks += lines > 0;
    long_blocks += lines > 1;
    nonblank += lines;
    indented += indented_lines;
  }
  bool Wrapped() const { return blocks > 0 && long_blocks * 2 > blocks && indented * 10 < nonblank; }
};

// The width lines are cut to, when the text is cut so: the length most
// long lines reach (90 in 100 lines are no longer).
size_t WrapWidth(const std::vector<size_t>& count, size_t lines) {
  size_t seen = 0;
  for (size_t width = 0; width < count.size(); ++width)
    if ((seen += count[width]) * 10 >= lines * 9) return width;
  return 256;
}

// The first walk: headings by their words, the title and author at the
// head, short lines that may be headings, the lines' widths.
void PlanHead(const LineWalk& walk, NovelPlan& plan, std::vector<size_t>& widths, size_t& lines) {
  struct Head {
    std::string text;  // its first bytes: enough to judge a title or an author
    HeadingKind heading;
    bool bare;
  };
  std::vector<Head> head;
  size_t headings = 0, author_lines = 0, bare_after_head = 0;
  widths.assign(257, 0);
  lines = 0;
  ForEachLine(walk, [&](const Line& line) {
    ++lines;
    HeadingKind heading = HeadingKind::kNone;
    if (line.text.size() <= 4 * kMaxHeadingChars + 64) {
      heading = HeadingOf(line.text);
      headings += heading != HeadingKind::kNone;
      author_lines += AuthorOf(line.text).has_value();
    }
    const bool bare = IsBareHeading(line);
    if (line.index < 5)
      head.push_back({std::string(line.text.substr(0, 401)), heading, bare});
    else
      bare_after_head += bare;
    ++widths[std::min<size_t>(CharCount(TrimmedLine(line.text)), 256)];
  });

  // A text with several author lines is a collection: they are its pieces' authors.
  const bool collection = author_lines > 1;
  if (collection)
    plan.decisions.push_back(std::to_string(author_lines) +
                             " author lines: a collection, its pieces' authors stay in the text");
  if (!head.empty() && head[0].heading == HeadingKind::kNone &&
      !(collection && head.size() > 1 && AuthorOf(head[1].text))) {
    if (auto title = TitleOf(head[0].text)) {
      plan.title = *title;
      plan.taken.push_back(0);
      plan.decisions.push_back("title from line 1: " + Quoted(head[0].text));
    }
  }
  for (size_t i = 0; !collection && i < head.size() && head[i].heading == HeadingKind::kNone; ++i)
    if (auto author = AuthorOf(head[i].text)) {
      plan.author = *author;
      plan.taken.push_back(i);
      plan.decisions.push_back("author from the head: " + Quoted(head[i].text));
      break;
    }
  if (headings < 2) {
    // Three at least, and chapters of four lines of text or more on average.
    size_t bare = bare_after_head;
    for (size_t i = 0; i < head.size(); ++i) bare += head[i].bare && !IsTaken(plan, i);
    const size_t nonblank = lines - plan.taken.size();
    plan.bare_headings = bare >= 3 && nonblank >= bare * 5;
    if (plan.bare_headings)
      plan.decisions.push_back(std::to_string(bare) +
                               " short lines alone between blank lines, evenly spread: taken as chapter headings");
  } else {
    plan.decisions.push_back(std::to_string(headings) + " heading lines by their words (第…章, 卷…, Chapter …)");
  }
}

// The second walk: the parts, the blocks of verse, how paragraphs run.
void PlanBlocks(const LineWalk& walk, NovelPlan& plan, const std::vector<size_t>& widths, size_t lines) {
  Blocks blocks;
  VerseBlock verse;
  WrapCount wrap;
  size_t block = static_cast<size_t>(-1), verse_blocks = 0;
  size_t counted = 0, counted_indented = 0, body = 0, body_indented = 0;  // the block's lines, for WrapCount
  auto close = [&] {
    if (block == static_cast<size_t>(-1)) return;
    const bool is_verse = verse.IsVerse();
    plan.verse.push_back(is_verse);
    verse_blocks += is_verse;
    wrap.AddBlock(counted + (is_verse ? 0 : body), counted_indented + (is_verse ? 0 : body_indented));
    verse = VerseBlock();
    counted = counted_indented = body = body_indented = 0;
  };
  ForEachLine(walk, [&](const Line& line) {
    const bool taken = IsTaken(plan, line.index);
    const HeadingKind heading = FinalHeading(plan, line);
    bool in_body = false;
    if (const size_t now = blocks.Next(line, heading, taken, in_body); now != block) {
      close();
      block = now;
    }
    if (heading != HeadingKind::kNone) {
      ++plan.parts;
      return;
    }
    const bool indented = IsIndented(line.text);
    if (in_body) {
      verse.Add(line.text);
      ++body;
      body_indented += indented;
    } else {
      ++counted;
      counted_indented += indented;
    }
  });
  close();
  plan.parts = std::min(plan.parts, kMaxNovelParts);
  if (verse_blocks) plan.decisions.push_back(std::to_string(verse_blocks) + " block(s) of short lines kept as verse");
  plan.wrapped = wrap.Wrapped();
  plan.width = WrapWidth(widths, lines);
  // Without blank lines between paragraphs, a line cut at the text's width
  // without closing punctuation goes on in the next one when that one is
  // not indented.
  plan.cut = !plan.wrapped && plan.width >= 20;
  if (plan.wrapped) plan.decisions.push_back("paragraphs are separated by blank lines: the lines of each joined");
}

// The paragraph being read, handed on when the next begins, and in pieces
// of at most `most` bytes as it grows.
class OpenParagraph {
 public:
  OpenParagraph(NovelSink& sink, size_t most) : sink_(sink), most_(most) {}

  void Start(std::string text) {
    Close();
    text_ = std::move(text);
    open_ = true;
    HandOnPieces();
  }
  void Join(std::string_view line) {
    JoinWrapped(text_, line);
    HandOnPieces();
  }
  void Close() {
    if (open_) sink_.Paragraph(std::move(text_));
    text_ = std::string();
    open_ = false;
  }

 private:
  void HandOnPieces() {
    while (text_.size() > most_) {
      size_t end = most_;
      while (end > 0 && (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) --end;
      if (end == 0) end = most_;
      sink_.Paragraph(text_.substr(0, end));
      text_.erase(0, end);
    }
  }

  NovelSink& sink_;
  const size_t most_;
  std::string text_;
  bool open_ = false;
};

// Keeps the parts and paragraphs whole (a text held whole).
class HeldNovel final : public NovelSink {
 public:
  explicit HeldNovel(Novel& novel) : novel_(novel) {}
  void Part(NovelPart&& part) override { novel_.parts.push_back(std::move(part)); }
  void Paragraph(std::string&& text) override {
    (novel_.parts.empty() ? novel_.front : novel_.parts.back().paragraphs).push_back(std::move(text));
  }

 private:
  Novel& novel_;
};

}  // namespace

HeadingKind HeadingOf(std::string_view line) {
  const auto chars = CodePoints(TrimmedLine(line), kMaxHeadingChars + 1);
  return chars ? HeadingOfChars(TrimmedChars(*chars)) : HeadingKind::kNone;
}

NovelPlan PlanNovel(const LineWalk& walk) {
  NovelPlan plan;
  std::vector<size_t> widths;
  size_t lines = 0;
  PlanHead(walk, plan, widths, lines);
  PlanBlocks(walk, plan, widths, lines);
  return plan;
}

void SplitNovel(const LineWalk& walk, NovelPlan& plan, NovelSink& sink, size_t most_paragraph_bytes) {
  Blocks blocks;
  OpenParagraph paragraph(sink, most_paragraph_bytes);
  size_t parts = 0, volume = static_cast<size_t>(-1), ignored = 0, joined = 0;
  bool in_paragraph = false;  // a paragraph is open that the next line may go on
  ForEachLine(walk, [&](const Line& line) {
    const bool taken = IsTaken(plan, line.index);
    const HeadingKind heading = FinalHeading(plan, line);
    bool in_body = false;
    const size_t block = blocks.Next(line, heading, taken, in_body);
    if (taken) return;
    const bool verse = in_body && block < plan.verse.size() && plan.verse[block];
    if (line.blank_before) in_paragraph = false;
    if (heading != HeadingKind::kNone) {
      if (parts < kMaxNovelParts) {
        paragraph.Close();
        NovelPart part;
        part.heading = std::string(TrimmedLine(line.text));
        if (heading == HeadingKind::kVolume) {
          part.volume = true;
          volume = parts;
        } else if (heading == HeadingKind::kClosing) {
          volume = static_cast<size_t>(-1);
        } else {
          part.volume_index = volume;
        }
        sink.Part(std::move(part));
        ++parts;
        in_paragraph = false;
        return;
      }
      ++ignored;
    }
    if (in_paragraph && !verse && (plan.wrapped || !IsIndented(line.text))) {
      paragraph.Join(line.text);
      ++joined;
    } else {
      paragraph.Start(plan.wrapped ? std::string(TrimmedLine(line.text)) : ParagraphText(line.text));
    }
    in_paragraph = !verse && (plan.wrapped || (plan.cut && CharCount(TrimmedLine(line.text)) * 4 >= plan.width * 3 &&
                                               !EndsClosed(line.text)));
  });
  paragraph.Close();
  if (joined && !plan.wrapped)
    plan.decisions.push_back("lines cut at " + std::to_string(plan.width) +
                             " characters without closing punctuation: " + std::to_string(joined) +
                             " joined to the line before");
  else if (joined)
    plan.decisions.push_back(std::to_string(joined) + " line(s) joined to the line before");
  if (ignored)
    plan.notes.push_back(std::to_string(ignored) + " heading line(s) past the first " + std::to_string(kMaxNovelParts) +
                         " are kept as text of the chapter before them");
}

Novel SplitNovel(std::string_view text) {
  const LineWalk walk = [&](const LineVisitor& each) { ForEachLineOf(text, each); };
  NovelPlan plan = PlanNovel(walk);
  Novel novel;
  HeldNovel held(novel);
  SplitNovel(walk, plan, held);
  novel.title = std::move(plan.title);
  novel.author = std::move(plan.author);
  novel.notes = std::move(plan.notes);
  novel.decisions = std::move(plan.decisions);
  return novel;
}

}  // namespace ebook
