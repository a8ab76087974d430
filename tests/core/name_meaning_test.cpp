// The one table of what a name means, and the parts of the core that answer
// from it.
#include "core/name_meaning.h"

#include <gtest/gtest.h>

#include <string>

#include "core/search.h"

namespace ebook {
namespace {

TEST(NameMeaningTest, ExtensionsInAnyCaseGiveKindTypeAndCharset) {
  const struct {
    std::string name;
    NameKind kind;
    std::string media_type, charset;
  } cases[] = {
      {"INDEX.HTM", NameKind::kPage, "text/html", "gbk"},
      {"index.html", NameKind::kPage, "text/html", "gbk"},
      // An EPUB's pages, a server-side include's and their capitals: pages
      // that a browser renders, never octet-stream.
      {"OEBPS/ch1.xhtml", NameKind::kPage, "text/html", "gbk"},
      {"CH1.XHTML", NameKind::kPage, "text/html", "gbk"},
      {"a.Xht", NameKind::kPage, "text/html", "gbk"},
      {"A.SHTML", NameKind::kPage, "text/html", "gbk"},
      {"README.TXT", NameKind::kText, "text/plain", "gbk"},
      {"s/style.CSS", NameKind::kStyleSheet, "text/css", ""},
      {"a.js", NameKind::kScript, "text/javascript", ""},
      {"P.JPG", NameKind::kPicture, "image/jpeg", ""},
      {"p.svg", NameKind::kPicture, "image/svg+xml", ""},
      {"f.woff2", NameKind::kFont, "font/woff2", ""},
      {"m.MID", NameKind::kAudio, "audio/midi", ""},
      {"CONTENTS.KEVU", NameKind::kUnknown, "application/octet-stream", ""},
      {"NODOT", NameKind::kUnknown, "application/octet-stream", ""},
      {"A.HTMX", NameKind::kUnknown, "application/octet-stream", ""},
      {"A.", NameKind::kUnknown, "application/octet-stream", ""},
      // Only the last "." counts; a folder's dot is no extension.
      {"A.HTM.BAK", NameKind::kUnknown, "application/octet-stream", ""},
      {"BOOK.HTM/PAGE", NameKind::kUnknown, "application/octet-stream", ""},
      {"A.HTM\\PAGE", NameKind::kUnknown, "application/octet-stream", ""},
      // GBK and UTF-8 names: a multi-byte character never holds a ".".
      {"\xB5\xDA\xC8\xFD\xD5\xC2.xhtml", NameKind::kPage, "text/html", "gbk"},
      {"DIR\xD5\\.TXT", NameKind::kText, "text/plain", "gbk"},
      {"\xE7\xAB\xA0.xhtml", NameKind::kPage, "text/html", "gbk"},  // 章 in UTF-8: A0 before the dot
  };
  for (const auto& c : cases) {
    const NameMeaning& m = MeaningOf(c.name);
    EXPECT_EQ(m.kind, c.kind) << c.name;
    EXPECT_EQ(m.media_type, c.media_type) << c.name;
    EXPECT_EQ(m.default_charset, c.charset) << c.name;
    EXPECT_EQ(m.IsPage(), c.kind == NameKind::kPage) << c.name;
    EXPECT_EQ(m.IsText(), c.kind == NameKind::kPage || c.kind == NameKind::kText) << c.name;
  }
}

// The reader's search walks exactly the table's pages and texts, as the
// packer stores their names (in capitals).
TEST(NameMeaningTest, SearchWalksTheTablesPagesAndTexts) {
  const char* const names[] = {"A.HTM", "A.HTML", "A.XHTML", "A.XHT", "A.SHTML", "A.HTA", "A.TXT", "A.CSS",
                               "A.JS",  "A.JPG",  "A.SVG",   "A.XML", "A.KEVU",  "A",     "A.PDF"};
  for (const std::string name : names) EXPECT_EQ(IsSearchedPage(name), MeaningOf(name).IsText()) << name;
}

}  // namespace
}  // namespace ebook
