// The page rules without a server: charset declarations, types, validators and
// page addresses that decode back to their names.
#include <gtest/gtest.h>

#include <string>

#include "server/book_api.h"
#include "core/name_meaning.h"
#include "core/search.h"
#include "server/page_rules.h"
#include "server/web_assets.h"

namespace ebook::server {
namespace {

TEST(PageRulesTest, DeclaredCharsetIsLookedForInTheFirstKilobyteAndSentInTheHeader) {
  const struct {
    std::string content;
    std::string declared;
  } cases[] = {
      {"<meta charset=\"utf-8\">", "utf-8"},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET = Big5\">", "big5"},
      {"<meta charset='gb2312'>", "gb2312"},
      {"<meta charset=shift_jis>", "shift_jis"},
      {"<p>the charset of this page</p>", ""},
      {std::string(1000, ' ') + "<meta charset=utf-8>", "utf-8"},
      {std::string(1020, ' ') + "<meta charset=utf-8>", ""},  // begins inside, "=" beyond 1,024
      {"", ""},
      // Only a token reaches the header: nothing that could end it or add to it.
      {"<meta charset=\"utf-8\r\nSet-Cookie: a=b\">", "utf-8"},
      {"<meta charset=\"; text/plain\">", ""},
      {"<meta charset=\"\">", ""},
      // As a browser reads a meta element: its UTF-16 is UTF-8.
      {"<meta charset=\"UTF-16LE\">", "utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaredCharset(c.content), c.declared) << c.content.substr(0, 80);
  EXPECT_EQ(ContentTypeFor("A.HTML", "x"), "text/html; charset=gbk");
  EXPECT_EQ(ContentTypeFor("A.HTM", "<meta charset=\"UTF-8\">"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("A.TXT", "charset=big5"), "text/plain; charset=big5");
  EXPECT_EQ(ContentTypeFor("A.JPG", "<meta charset=utf-8>"), "image/jpeg");
  EXPECT_EQ(ContentTypeFor("A.KEVU", "x"), "application/octet-stream");
  // A GBK character whose second byte is "\" does not end the extension.
  EXPECT_EQ(ContentTypeFor("DIR\xD5\\.TXT", "x"), "text/plain; charset=gbk");
}

// Every entry is typed from the one name table: pages of any extension it
// knows go out as HTML with the book's charset, so a browser renders them.
TEST(PageRulesTest, ContentTypeAnswersFromTheNameTable) {
  for (const std::string name :
       {"A.HTM", "a.xhtml", "B.XHT", "C.SHTML", "D.TXT", "E.CSS", "F.PNG", "G.WOFF", "H.KEVU"}) {
    const NameMeaning& m = MeaningOf(name);
    const std::string expected = m.IsText() ? std::string(m.media_type) + "; charset=" + std::string(m.default_charset)
                                            : std::string(m.media_type);
    EXPECT_EQ(ContentTypeFor(name, "<p>x</p>"), expected) << name;
  }
  EXPECT_EQ(ContentTypeFor("CH1.XHTML", "<p>x</p>"), "text/html; charset=gbk");
}

TEST(PageRulesTest, IfNoneMatchComparesWeaklyInALists) {
  const std::string tag = "W/\"a-1\"";
  EXPECT_TRUE(IfNoneMatchHits(tag, tag));
  EXPECT_TRUE(IfNoneMatchHits("\"a-1\"", tag));
  EXPECT_TRUE(IfNoneMatchHits("\"b\", W/\"a-1\"", tag));
  EXPECT_TRUE(IfNoneMatchHits("*", tag));
  EXPECT_FALSE(IfNoneMatchHits("", tag));
  EXPECT_FALSE(IfNoneMatchHits("\"a-12\"", tag));
  EXPECT_FALSE(IfNoneMatchHits(",,", tag));
}

TEST(PageRulesTest, PageAddressesDecodeBackToTheirNames) {
  const std::string names[] = {
      "INDEX.HTM",        "\xD6\xD0\xCE\xC4.HTM", "A B/C.HTM",
      "\xB0\xA1\x80.HTM",  // not GBK text: sent as its own bytes
      "DIR\xD5\\.TXT",
  };
  for (const std::string& name : names) EXPECT_EQ(EntryNameFromTarget(PageHref(name)), name) << name;
}

TEST(PageRulesTest, RewritingTouchesOnlyBookAddresses) {
  EXPECT_EQ(RewriteBookLinks("http://ebook/a http://Ebook/b http://ebooks/c http://e"),
            "/ebook/a /ebook/b http://ebooks/c http://e");
}

TEST(PageRulesTest, PageScriptGoesAfterALeadingDoctypeElseFirst) {
  const std::string s = "<script>B</script>";
  const struct {
    std::string page;
    std::string sent;
  } cases[] = {
      {"<!DOCTYPE html><title>t</title>", "<!DOCTYPE html>" + s + "<title>t</title>"},
      {"<!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<p>",
       "<!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">" + s + "\n<p>"},
      // Before the doctype, the page would fall into quirks mode.
      {"\xEF\xBB\xBF <!-- made by hand -->\r\n<?xml version=\"1.0\"?><!DOCTYPE html><p>",
       "\xEF\xBB\xBF <!-- made by hand -->\r\n<?xml version=\"1.0\"?><!DOCTYPE html>" + s + "<p>"},
      {"<html><head><meta charset=\"gbk\">", s + "<html><head><meta charset=\"gbk\">"},
      {"\xEF\xBB\xBF<html>", "\xEF\xBB\xBF" + s + "<html>"},
      {"<p>a doctype later <!DOCTYPE html>", s + "<p>a doctype later <!DOCTYPE html>"},
      {"<!-- never closed <!DOCTYPE html>", s + "<!-- never closed <!DOCTYPE html>"},
      {"<!DOCTYPE html", s + "<!DOCTYPE html"},
      {"", s},
      // ASCII bytes inside UTF-16 would break the page: it goes as it is.
      {std::string("\xFF\xFE<\0h\0", 6), std::string("\xFF\xFE<\0h\0", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(InsertPageScript(c.page, "B"), c.sent) << c.page;
}

TEST(PageRulesTest, PagesAreSandboxedWithScriptsAndModalsOnly) {
  // First, so no other directive can come before it; no allow-same-origin
  // (the page would share the viewer's origin), no navigation, popups,
  // downloads or forms.
  EXPECT_EQ(kPagePolicy.substr(0, kPagePolicy.find(';') + 1), "sandbox allow-scripts allow-modals;");
  // Pages in a frameset are framed by a sandboxed page, which 'self' refuses.
  EXPECT_EQ(kPagePolicy.find("frame-ancestors"), std::string_view::npos);
  EXPECT_EQ(kViewerPolicy.find("sandbox"), std::string_view::npos);
}

TEST(PageRulesTest, TheBridgeFitsInAnyPage) {
  const std::string_view bridge = PageBridge();
  ASSERT_NE(bridge.find("addEventListener('message'"), std::string_view::npos);
  // Any charset a page declares reads it alike, and nothing in it ends the
  // script element early.
  for (char c : bridge) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(static_cast<unsigned char>(c));
  EXPECT_EQ(FindLowered(bridge, "</script"), std::string_view::npos);
  EXPECT_EQ(bridge.find("<!--"), std::string_view::npos);
  const std::string page = PrepareHtmlPage("<!DOCTYPE html><a href=\"http://ebook/A.HTM\">a</a>");
  EXPECT_EQ(page, "<!DOCTYPE html><script>" + std::string(bridge) + "</script><a href=\"/ebook/A.HTM\">a</a>");
  EXPECT_EQ(PrepareHtmlPage("<a href=\"http://ebook/A.HTM\">", "/book/k/"),
            "<script>" + std::string(bridge) + "</script><a href=\"/book/k/A.HTM\">");
}

// A HEAD answer gives the length of the page as sent without making it.
TEST(PageRulesTest, PreparedSizeIsTheSizeOfThePageAsSent) {
  for (const std::string html : {"", "no links", "http://ebook/", "http://ebook/http://EBOOK/x",
                                 "http://ebookhttp://ebook/ http://ebooks/ http://e", "xhttp://ebook/a/http://ebook/",
                                 "\xFF\xFEhttp://ebook/"}) {
    for (const std::string_view prefix : {std::string_view("/ebook/"), std::string_view("/book/0123456789abcdef/")}) {
      EXPECT_EQ(PreparedSize(ShapeOf(html), prefix), PrepareHtmlPage(html, prefix).size()) << html << " " << prefix;
      EXPECT_EQ(PreparedSize(ShapeOf(html), prefix, false), RewriteBookLinks(html, prefix).size()) << html;
    }
  }
}

TEST(PageRulesTest, RangesAreFittedToTheBody) {
  struct Case {
    const char* what;
    ByteRanges ranges;
    size_t size;
    RangeAnswer answer;
    ByteRanges fitted;
  } cases[] = {
      {"no ranges", {}, 10, RangeAnswer::kWhole, {}},
      {"within the body", {{2, 5}}, 10, RangeAnswer::kPartial, {{2, 5}}},
      {"cut at the end", {{6, 100}}, 10, RangeAnswer::kPartial, {{6, 9}}},
      {"open end", {{3, -1}}, 10, RangeAnswer::kPartial, {{3, 9}}},
      {"the last bytes", {{-1, 4}}, 10, RangeAnswer::kPartial, {{6, 9}}},
      {"more last bytes than there are", {{-1, 40}}, 10, RangeAnswer::kPartial, {{0, 9}}},
      {"the last no bytes", {{-1, 0}}, 10, RangeAnswer::kUnsatisfiable, {}},
      {"past the end", {{10, 12}}, 10, RangeAnswer::kUnsatisfiable, {}},
      {"one in, one past the end", {{0, 0}, {50, 60}}, 10, RangeAnswer::kPartial, {{0, 0}}},
      {"an empty body", {{0, 5}}, 0, RangeAnswer::kUnsatisfiable, {}},
      {"last bytes of an empty body", {{-1, 5}}, 0, RangeAnswer::kUnsatisfiable, {}},
      {"backwards", {{5, 2}}, 10, RangeAnswer::kUnsatisfiable, {}},
      {"too many pieces: the whole body", ByteRanges(kMostRanges + 1, {0, 0}), 10, RangeAnswer::kWhole, {}},
      {"as many pieces as served", ByteRanges(kMostRanges, {0, 0}), 10, RangeAnswer::kPartial,
       ByteRanges(kMostRanges, {0, 0})},
  };
  for (Case& c : cases) {
    EXPECT_EQ(FitRanges(c.ranges, c.size), c.answer) << c.what;
    EXPECT_EQ(c.ranges, c.fitted) << c.what;
  }
}

}  // namespace
}  // namespace ebook::server
