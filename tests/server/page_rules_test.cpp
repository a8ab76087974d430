// The page rules without a server: charset declarations, types, validators and
// page addresses that decode back to their names.
#include <gtest/gtest.h>

#include <string>

#include "server/book_api.h"
#include "server/page_rules.h"

namespace ebook::server {
namespace {

TEST(PageRulesTest, CharsetDeclarationIsLookedForInTheFirstKilobyte) {
  const struct {
    std::string content;
    bool declares;
  } cases[] = {
      {"<meta charset=\"utf-8\">", true},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET = big5\">", true},
      {"<p>the charset of this page</p>", false},
      {std::string(1000, ' ') + "<meta charset=utf-8>", true},
      {std::string(1020, ' ') + "<meta charset=utf-8>", false},  // begins inside, "=" beyond 1,024
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeclaresCharset(c.content), c.declares) << c.content.substr(0, 80);
  EXPECT_EQ(ContentTypeFor("A.HTML", "x"), "text/html; charset=gbk");
  EXPECT_EQ(ContentTypeFor("A.JPG", "x"), "image/jpeg");
  EXPECT_EQ(ContentTypeFor("A.KEVU", "x"), "application/octet-stream");
  // A GBK character whose second byte is "\" does not end the extension.
  EXPECT_EQ(MediaTypeFor("DIR\xD5\\.TXT"), "text/plain");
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
      "INDEX.HTM", "\xD6\xD0\xCE\xC4.HTM", "A B/C.HTM",
      "\xB0\xA1\x80.HTM",  // not GBK text: sent as its own bytes
      "DIR\xD5\\.TXT",
  };
  for (const std::string& name : names) EXPECT_EQ(EntryNameFromTarget(PageHref(name)), name) << name;
}

TEST(PageRulesTest, RewritingTouchesOnlyBookAddresses) {
  EXPECT_EQ(RewriteBookLinks("http://ebook/a http://Ebook/b http://ebooks/c http://e"),
            "/ebook/a /ebook/b http://ebooks/c http://e");
}

// A HEAD answer gives the length of the rewritten page without making it.
TEST(PageRulesTest, RewrittenSizeIsTheSizeOfTheRewrittenPage) {
  for (const std::string html : {"", "no links", "http://ebook/", "http://ebook/http://EBOOK/x",
                                 "http://ebookhttp://ebook/ http://ebooks/ http://e", "xhttp://ebook/a/http://ebook/"})
    EXPECT_EQ(RewrittenSize(html), RewriteBookLinks(html).size()) << html;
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
