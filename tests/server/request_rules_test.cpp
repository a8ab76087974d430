// Rules the server applies to a request before any route: how much of a
// head it takes, and which browser requests for book entries it serves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/request_head.h"
#include "server/request_rules.h"

namespace ebook::server {
namespace {

// Limits are kept small so each bound shows in a short string. A request or header line may hold
// max_line_bytes before its line end: "GET /" plus 11 letters plus " H/1" is 20 bytes and passes,
// while 16 letters make 21 and fail before any line end arrives. head_bytes counts through the
// blank line that ends the head: "GET / HTTP/1.1\r\nHost: a\r\n\r\n" is 16 + 9 + 2 = 27.
TEST(RequestHeadTest, HeadsAreJudgedAsSoonAsTheirBytesShowIt) {
  RequestLimits limits;
  limits.max_line_bytes = 20;
  limits.max_header_lines = 3;
  limits.max_head_bytes = 60;
  // head_bytes is compared only for kComplete cases, so it stays 0 wherever the head is refused or
  // still arriving.
  struct Case {
    std::string what;
    std::string received;
    HeadVerdict verdict;
    size_t head_bytes = 0;
  };
  // A fourth header line is refused as soon as it ends, without waiting for the blank line. Three
  // lines are accepted: 9 + 3 × 6 + 2 = 29 bytes.
  const std::vector<Case> cases = {
      {"nothing yet", "", HeadVerdict::kIncomplete},
      {"a request line still arriving", "GET / HT", HeadVerdict::kIncomplete},
      {"a whole head with CR LF", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadVerdict::kComplete, 27},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n", HeadVerdict::kComplete, 24},
      {"the next request's bytes stay outside", "GET / HTTP/1.1\r\n\r\nGET /x", HeadVerdict::kComplete, 18},
      {"a line of exactly the bound", "GET /" + std::string(11, 'a') + " H/1\r\n\r\n", HeadVerdict::kComplete, 24},
      {"a request line past the bound, unfinished", "GET /" + std::string(16, 'a'), HeadVerdict::kUriTooLong},
      {"a request line past the bound, finished", "GET /" + std::string(16, 'a') + "\r\n\r\n",
       HeadVerdict::kUriTooLong},
      {"a header line past the bound, unfinished", "GET / H\r\nX: " + std::string(18, 'v'),
       HeadVerdict::kHeadersTooLarge},
      {"as many header lines as allowed", "GET / H\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", HeadVerdict::kComplete, 29},
      {"one header line too many", "GET / H\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", HeadVerdict::kHeadersTooLarge},
      {"the whole head past its bound",
       "GET / H\r\n" + std::string(3, 'x') + std::string(18, 'h') + "\r\n" + std::string(19, 'h') + "\r\n" +
           std::string(19, 'h') + "\r\n",
       HeadVerdict::kHeadersTooLarge},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's description, since all cases share one test.
    SCOPED_TRACE(c.what);
    const HeadCheck check = CheckRequestHead(c.received, limits);
    EXPECT_EQ(check.verdict, c.verdict);
    // The head's length matters only for a finished head: the bytes after it belong to the next
    // pipelined request and must be left for it.
    if (c.verdict == HeadVerdict::kComplete) EXPECT_EQ(check.head_bytes, c.head_bytes);
  }
}

// The three strings stand for the browser's Sec-Fetch-Site, Sec-Fetch-Mode and Sec-Fetch-Dest
// values. All empty means a client that sends none of them, which is served as is. A top-level
// navigation to a document is redirected to the viewer from any site. Other requests from outside
// the origin are refused, and that includes same-site ones such as another port of the same host.
TEST(RequestRulesTest, BrowserRequestsForBookEntries) {
  struct Case {
    std::string what, site, mode, dest;
    DirectEntryAccess access;
  };
  const std::vector<Case> cases = {
      {"a tool or script (no Sec-Fetch headers)", "", "", "", DirectEntryAccess::kServe},
      {"the address typed in a browser", "none", "navigate", "document", DirectEntryAccess::kShowInViewer},
      {"a link followed from another site", "cross-site", "navigate", "document", DirectEntryAccess::kShowInViewer},
      {"another site's picture", "cross-site", "no-cors", "image", DirectEntryAccess::kRefuse},
      {"another port of this machine's script", "same-site", "no-cors", "script", DirectEntryAccess::kRefuse},
      {"another site's frame", "cross-site", "navigate", "iframe", DirectEntryAccess::kRefuse},
      {"another site's fetch", "cross-site", "cors", "empty", DirectEntryAccess::kRefuse},
      {"the viewer's own request", "same-origin", "no-cors", "image", DirectEntryAccess::kServe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecideDirectEntryAccess(c.site, c.mode, c.dest), c.access);
  }
}

// The entry name is placed after "/#". Existing percent escapes and the query are kept as written.
// Space, double quote, "<", CR, LF and a byte outside ASCII become %XX with upper-case hex, so
// none of them can end or break a Location header.
TEST(RequestRulesTest, ViewerAddressesKeepEscapesAndEscapeWhatCannotStandInAHeader) {
  EXPECT_EQ(ViewerAddressFor("INDEX.HTM"), "/#INDEX.HTM");
  EXPECT_EQ(ViewerAddressFor("a/%D6%D0.htm?x=1"), "/#a/%D6%D0.htm?x=1");
  EXPECT_EQ(ViewerAddressFor("a b\"<\r\n\xD6"), "/#a%20b%22%3C%0D%0A%D6");
}

// A key is 32 lower-case hex characters, and two calls in a row give different keys.
TEST(RequestRulesTest, PageKeysAreLongAndNew) {
  const std::string a = NewPageKey(), b = NewPageKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ebook::server
