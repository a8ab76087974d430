// The novel importer: encodings found from the bytes, headings, volumes,
// paragraphs, title and author, and the pages and contents made of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/charsets.h"
#include "codec/gbk.h"
#include "import/imported_book.h"
#include "import/novel.h"
#include "import/novel_book.h"
#include "import/source_bytes.h"
#include "import/text_encoding.h"
#include "core/contents_outline.h"

namespace ebook {
namespace {

std::string Gbk(const std::string& utf8) {
  std::string gbk;
  EXPECT_TRUE(Utf8ToGbkStrict(utf8, gbk));
  return gbk;
}

std::string Utf16(const std::string& ascii_or_cjk, bool big_endian) {
  // The few characters used below, as UTF-16 code units.
  std::u16string units;
  for (size_t i = 0; i < ascii_or_cjk.size();) {
    const auto b = static_cast<unsigned char>(ascii_or_cjk[i]);
    char16_t c;
    if (b < 0x80) {
      c = b;
      i += 1;
    } else {
      c = static_cast<char16_t>(((b & 0x0F) << 12) | ((ascii_or_cjk[i + 1] & 0x3F) << 6) |
                                (ascii_or_cjk[i + 2] & 0x3F));
      i += 3;
    }
    units += c;
  }
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : units) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

TEST(NovelEncoding, FoundFromTheBytes) {
  const std::string text = "第一章 春\n江水\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* encoding;
    bool noted;
  };
  const std::vector<Case> cases = {
      {"UTF-8", text, "UTF-8", false},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + text, "UTF-8", false},
      {"UTF-16LE", Utf16(text, false), "UTF-16LE", false},
      {"UTF-16BE", Utf16(text, true), "UTF-16BE", false},
      {"GBK", Gbk(text), "GB18030", false},
      // A GBK text whose first bytes happen to be valid UTF-8 as well.
      {"GBK, UTF-8 at first", "ab\xC2\xA0" + Gbk(text), "GB18030", false},
      {"valid in none", Gbk(text) + "\xFF\xFF", "GB18030", true},
  };
  for (const Case& c : cases) {
    const DecodedText decoded = DecodeNovelText(c.bytes);
    EXPECT_EQ(decoded.encoding, c.encoding) << c.what;
    EXPECT_NE(decoded.utf8.find("第一章 春\n江水"), std::string::npos) << c.what;
    EXPECT_EQ(!decoded.notes.empty(), c.noted) << c.what;
  }
  // A bad sequence becomes U+FFFD, the rest is kept.
  EXPECT_EQ(DecodeNovelText(Gbk("春") + "\xFF" + Gbk("江")).utf8, "春\xEF\xBF\xBD江");
  // The encoding given wins; an unknown one is an error.
  EXPECT_EQ(DecodeNovelText(Gbk("春江"), "utf-8").utf8, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(DecodeNovelText("\xB4\xBA", "big5").encoding, "Big5");
  EXPECT_THROW(DecodeNovelText("abc", "no-such-charset"), ImportError);
}

// The text is read a piece (1 MiB) at a time: a character, a surrogate
// pair or a CR LF lying across a piece's edge must come out as it does
// from the text decoded whole.
TEST(NovelEncoding, PiecesDecodeAsTheWholeDoes) {
  constexpr size_t kEdge = size_t{1} << 20;
  struct Case {
    const char* what;
    const char* forced;
    std::string unit;  // repeated across the edge: a line whose characters straddle it
    size_t step = 1;   // the code unit
  };
  const std::vector<Case> cases = {
      {"UTF-8, three-byte characters", "", "春江花月夜\n"},
      {"UTF-8, four bytes, CR LF", "", "\xF0\xA0\x80\x80x\r\n"},
      {"GB18030, two and four bytes", "gb18030", Gbk("春江") + "\x81\x30\x81\x30" + "\r\n"},
      {"GB18030, no line end near the edge", "gb18030", Gbk("春江花月夜")},
      {"Big5", "big5", "\xAC\x4B\xA6\xBF\r"},
      {"UTF-16LE, a surrogate pair", "utf-16le", std::string("\x40\xD8\x00\xDC\x0A\x00", 6), 2},
      {"UTF-16BE, CR LF", "utf-16be", std::string("\x6C\x5F\x00\x0D\x00\x0A", 6), 2},
  };
  for (const Case& c : cases) {
    for (size_t shift = 0; shift < c.unit.size(); shift += c.step) {
      std::string bytes(shift, 'a');
      while (bytes.size() < kEdge + 3 * c.unit.size()) bytes += c.unit;
      const std::string where = std::string(c.what) + ", shifted " + std::to_string(shift);
      const HeldBytes source(bytes);
      const TextEncoding encoding = FindTextEncoding(source, c.forced);
      const std::string decoded = DecodeToUtf8(bytes, encoding.encoding);  // the text decoded whole
      std::vector<std::string> whole, pieces;
      ForEachLineOf(decoded, [&](std::string_view l) { whole.emplace_back(l); });
      const size_t bad = DecodeTextLines(source, encoding, [&](std::string_view l) { pieces.emplace_back(l); });
      size_t replaced = 0;
      for (size_t at = decoded.find("\xEF\xBF\xBD"); at != std::string::npos; at = decoded.find("\xEF\xBF\xBD", at + 3))
        ++replaced;
      EXPECT_EQ(bad, replaced) << where;
      ASSERT_EQ(pieces.size(), whole.size()) << where;
      EXPECT_TRUE(pieces == whole) << where;
    }
  }
}

TEST(NovelHeadings, WhatALineIs) {
  struct Case {
    const char* line;
    HeadingKind kind;
  };
  const std::vector<Case> cases = {
      {"第一章", HeadingKind::kChapter},
      {"第十二章 风起云涌", HeadingKind::kChapter},
      {"　　第3回：夜宴", HeadingKind::kChapter},
      {"第１２３节", HeadingKind::kChapter},
      {"第二十集", HeadingKind::kChapter},
      {"第一卷 初入江湖", HeadingKind::kVolume},
      {"第二部", HeadingKind::kVolume},
      {"第三篇 归来", HeadingKind::kVolume},
      {"卷三", HeadingKind::kVolume},
      {"卷之一 少年", HeadingKind::kVolume},
      {"序", HeadingKind::kChapter},
      {"序言", HeadingKind::kChapter},
      {"楔子 雨夜", HeadingKind::kChapter},
      {"引子", HeadingKind::kChapter},
      {"前言", HeadingKind::kChapter},
      {"尾声", HeadingKind::kChapter},
      {"番外一 春游", HeadingKind::kChapter},
      {"后记", HeadingKind::kClosing},
      {"Chapter 3", HeadingKind::kChapter},
      {"CHAPTER XII: The Storm", HeadingKind::kChapter},
      {"Prologue", HeadingKind::kChapter},
      // Text, not headings.
      {"第二天他回来了。", HeadingKind::kNone},
      {"第一回合他就输了", HeadingKind::kNone},
      {"第一章说的是他如何离家，第二章说的是他如何回来，都写得很长很长很长很长很长很长很长很长", HeadingKind::kNone},
      {"序列号", HeadingKind::kNone},
      {"后记得他", HeadingKind::kNone},
      {"卷起袖子", HeadingKind::kNone},
      {"Chapters of my life", HeadingKind::kNone},
      {"Chapter and verse", HeadingKind::kNone},
      {"第章", HeadingKind::kNone},
      {"", HeadingKind::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadingOf(c.line), c.kind) << c.line;
}

// The outline of a split novel: "V:" volumes, "C:" chapters, chapters of a
// volume indented.
std::string Shape(const Novel& novel) {
  std::string out;
  for (const NovelPart& p : novel.parts)
    out += std::string(p.volume ? "V:" : p.volume_index == static_cast<size_t>(-1) ? "C:" : "  C:") + p.heading + "\n";
  return out;
}

TEST(NovelSplit, VolumesChaptersAndFrontMatter) {
  const Novel novel = SplitNovel(
      "《春江》\r\n作者：张三\r\n\r\n这是一段前言文字。\r\n\r\n序\r\n序的正文。\r\n第一卷 春\r\n卷首语。\r\n"
      "第一章 江\r\n　　江水流。\r\n　　江风吹。\r\n第二章 月\r\n月亮升。\r\n第二卷 秋\r\n第三章 叶\r\n落叶。\r\n"
      "后记\r\n写完了。\r\n");
  EXPECT_EQ(novel.title, "春江");
  EXPECT_EQ(novel.author, "张三");
  EXPECT_EQ(novel.front, std::vector<std::string>{"这是一段前言文字。"});
  EXPECT_EQ(Shape(novel), "C:序\nV:第一卷 春\n  C:第一章 江\n  C:第二章 月\nV:第二卷 秋\n  C:第三章 叶\nC:后记\n");
  EXPECT_EQ(novel.parts[1].paragraphs, std::vector<std::string>{"卷首语。"});
  // Full-width indentation is kept; each line a paragraph.
  EXPECT_EQ(novel.parts[2].paragraphs, (std::vector<std::string>{"　　江水流。", "　　江风吹。"}));
  EXPECT_EQ(novel.parts[6].paragraphs, std::vector<std::string>{"写完了。"});
}

TEST(NovelSplit, BareHeadingsOnlyWhenTheBookConfirmsThem) {
  auto chapter = [](const std::string& heading) {
    return "\n" + heading + "\n\n他走了很远的路。\n路上下着雨。\n天黑了。\n他找到一家客栈。\n";
  };
  const Novel marked = SplitNovel("书名\n" + chapter("出发") + chapter("客栈") + chapter("归来"));
  EXPECT_EQ(Shape(marked), "C:出发\nC:客栈\nC:归来\n");
  EXPECT_EQ(marked.title, "书名");
  // Two are not enough to confirm the pattern.
  EXPECT_EQ(Shape(SplitNovel("书名\n" + chapter("出发") + chapter("客栈"))), "");
  // Short lines everywhere (a poem, dialogue) are no chapters.
  EXPECT_EQ(Shape(SplitNovel("诗\n\n春眠\n\n不觉晓\n\n处处\n\n闻啼鸟\n\n夜来\n\n风雨声\n")), "");
  // With real headings present, a bare line stays text.
  EXPECT_EQ(Shape(SplitNovel(chapter("第一章") + chapter("出发") + chapter("第二章") + chapter("客栈"))),
            "C:第一章\nC:第二章\n");
}

TEST(NovelSplit, WrappedParagraphsAreJoined) {
  const Novel novel = SplitNovel(
      "Chapter 1\n\nIt was a dark and\nstormy night.\n\nThe rain fell in\ntorrents.\n\nChapter 2\n\nMorning came\nat "
      "last.\n");
  ASSERT_EQ(novel.parts.size(), 2u);
  EXPECT_EQ(novel.parts[0].paragraphs,
            (std::vector<std::string>{"It was a dark and stormy night.", "The rain fell in torrents."}));
  EXPECT_EQ(novel.parts[1].paragraphs, std::vector<std::string>{"Morning came at last."});
}

TEST(NovelSplit, VerseStaysLinesCutProseIsJoinedOrdinalsAreNoChapters) {
  // A collection: several author lines, none the book's; verse keeps its lines.
  const Novel poems = SplitNovel(
      "唐诗\n\n静夜思\n作者：李白\n床前明月光，\n疑是地上霜。\n\n春晓\n作者：孟浩然\n春眠不觉晓，\n处处闻啼鸟。\n");
  EXPECT_EQ(poems.title, "唐诗");
  EXPECT_EQ(poems.author, "");
  EXPECT_EQ(poems.front, (std::vector<std::string>{"静夜思", "作者：李白", "床前明月光，", "疑是地上霜。", "春晓",
                                                   "作者：孟浩然", "春眠不觉晓，", "处处闻啼鸟。"}));
  // 其一, 其二 ... alone between blank lines are a poem's parts, not chapters.
  std::string parts = "秋浦歌\n";
  for (const char* n : {"其一", "其二", "其三", "其四"})
    parts += std::string("\n") + n + "\n\n秋浦长似秋，萧条使人愁。\n客愁不可度，行上东大楼。\n";
  EXPECT_EQ(Shape(SplitNovel(parts)), "");
  // Prose cut at 70 columns, paragraphs indented: lines that end without
  // closing punctuation go on in the next unless it is indented.
  const std::string line(66, 'x');
  const Novel prose = SplitNovel("Chapter 1\n    " + line + "\n" + line + "\nend.\n    " + line + " and\n" + line +
                                 ".\nShort line alone.\n");
  ASSERT_EQ(prose.parts.size(), 1u);
  EXPECT_EQ(prose.parts[0].paragraphs,
            (std::vector<std::string>{line + " " + line + " end.", line + " and " + line + ".", "Short line alone."}));
}

TEST(NovelSplit, HeadingsPastTheBoundStayText) {
  std::string text;
  for (size_t i = 0; i < kMaxNovelParts + 5; ++i) text += "第" + std::to_string(i + 1) + "章\n";
  const Novel novel = SplitNovel(text);
  EXPECT_EQ(novel.parts.size(), kMaxNovelParts);
  EXPECT_EQ(novel.parts.back().paragraphs.size(), 5u);
  ASSERT_EQ(novel.notes.size(), 1u);
}

TEST(NovelBook, PagesLinksAndContents) {
  NovelOptions options;
  options.fallback_title = "file";
  const ImportedBook book = ImportNovel(
      std::string(
          "作者：李四\n\n第一卷 春\n第一章 江\n江水𠀀流 <b>&\n第二章 月\n月亮。\n第二卷 秋\n第三章 叶\n落叶。\n"),
      options);
  EXPECT_EQ(book.title, "file");
  EXPECT_EQ(book.author, "李四");
  EXPECT_EQ(book.home, "index.htm");
  EXPECT_EQ(book.chapters, 3u);
  ASSERT_EQ(book.pages, 6u);
  EXPECT_EQ(FormatOutline(book.contents),
            "file\tindex.htm\n第一卷 春\tv001.htm\n  第一章 江\tc001.htm\n  第二章 月\tc002.htm\n第二卷 "
            "秋\tv002.htm\n  第三章 叶\tc003.htm\n");
  std::vector<std::string> names;
  for (const ImportedFile& f : book.files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"index.htm", "v001.htm", "c001.htm", "c002.htm", "v002.htm", "c003.htm"}));
  const std::string page = GbkToUtf8Lossy(book.files[2].bytes);
  // GBK lacks U+20000: a numeric reference; markup in the text is escaped.
  EXPECT_NE(page.find("<p>江水&#131072;流 &lt;b&gt;&amp;</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("charset=gb2312"), std::string::npos);
  EXPECT_NE(page.find("<h2>第一章 江</h2>"), std::string::npos);
  EXPECT_NE(page.find("href=\"v001.htm\">上一页"), std::string::npos);
  EXPECT_NE(page.find("href=\"c002.htm\">下一页"), std::string::npos);
  EXPECT_NE(page.find("href=\"index.htm\">目录"), std::string::npos);
  // The last page has no next; a volume's page lists its chapters.
  EXPECT_EQ(GbkToUtf8Lossy(book.files[5].bytes).find("下一页"), std::string::npos);
  EXPECT_NE(GbkToUtf8Lossy(book.files[1].bytes).find("href=\"c002.htm\">第二章 月</a>"), std::string::npos);
  // --title and --author win.
  options.title = "春秋";
  options.author = "王五";
  const ImportedBook named = ImportNovel(Gbk("作者：李四\n第一章\n正文\n"), options);
  EXPECT_EQ(named.title, "春秋");
  EXPECT_EQ(named.author, "王五");
}

// Pages handed on as they are made are the pages a held import keeps: the
// home page and a volume's page, which wait for the contents, included.
TEST(NovelBook, PagesHandedOnAsMadeAreThePagesKept) {
  std::string text = "书名\n作者：某人\n" + std::string(3u << 20, 'f') + "\n";  // a front of two pages
  for (int v = 1; v <= 2; ++v) {
    text += "第" + std::to_string(v) + "卷 卷名\n卷首语。\n";
    for (int c = 1; c <= 3; ++c) text += "第" + std::to_string(c) + "章 章名\n正文。\n";
  }
  text += "第九章 长\n" + std::string(5u << 20, 'l') + "\n后记\n完。\n";  // a chapter of three pages
  const ImportedBook held = ImportNovel(text, {});
  std::vector<ImportedFile> handed;
  const ImportedBook streamed = ImportNovel(HeldBytes(text), {}, {}, [&](std::string_view name, std::string&& bytes) {
    handed.push_back({std::string(name), std::move(bytes)});
  });
  ASSERT_EQ(streamed.files.size(), held.files.size());
  ASSERT_EQ(handed.size(), held.files.size());  // each page once
  for (size_t i = 0; i < held.files.size(); ++i) {
    EXPECT_TRUE(streamed.files[i].written && streamed.files[i].bytes.empty()) << i;
    EXPECT_EQ(streamed.files[i].name, held.files[i].name);
    const auto it =
        std::find_if(handed.begin(), handed.end(), [&](const ImportedFile& f) { return f.name == held.files[i].name; });
    ASSERT_NE(it, handed.end()) << held.files[i].name;
    EXPECT_TRUE(it->bytes == held.files[i].bytes) << held.files[i].name;
  }
  std::vector<std::string> names;
  for (const ImportedFile& f : held.files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"index.htm", "index-2.htm", "v001.htm", "c001.htm", "c002.htm", "c003.htm",
                                             "v002.htm", "c004.htm", "c005.htm", "c006.htm", "c007.htm", "c007-2.htm",
                                             "c007-3.htm", "c008.htm"}));
  EXPECT_EQ(FormatOutline(streamed.contents), FormatOutline(held.contents));
  EXPECT_EQ(streamed.notes, held.notes);
  // The home page's last piece lists the contents; the volume's its chapters.
  const std::string home = GbkToUtf8Lossy(held.files[1].bytes);
  EXPECT_NE(home.find("href=\"c008.htm\">后记</a>"), std::string::npos);
  EXPECT_NE(home.find("href=\"v001.htm\">下一页"), std::string::npos);
  const std::string volume = GbkToUtf8Lossy(held.files[6].bytes);
  EXPECT_NE(volume.find("href=\"c006.htm\">第3章 章名</a>"), std::string::npos);
  EXPECT_EQ(volume.find("<li><a href=\"c003.htm\""), std::string::npos);
}

}  // namespace
}  // namespace ebook
