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

}  // namespace
}  // namespace ebook::server
