// HTTP rules of the book server, request by request through a real loopback
// server: status and headers for pages, names, hosts, methods, validators,
// ranges, charsets, link rewriting and a damaged entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/inflate.h"
#include "server/page_rules.h"
#include "server/web_assets.h"
#include "server_fixture.h"

namespace ebook::server::test {
namespace {

// Stands in an expected header's value to mean the header must not be sent at all. A header whose
// real value is this text therefore cannot be expected.
constexpr const char* kAbsent = "<absent>";

// One row of RequestTable: the request to send and what its answer must show.
struct Case {
  std::string what;
  std::string method;
  std::string target;
  httplib::Headers headers;
  int status;
  std::map<std::string, std::string> expect_headers;  // value, or kAbsent
  std::string body_has;                               // empty: not checked
  std::string body_lacks;                             // empty: not checked
};

// Every test of this suite shares one server, built once in SetUpTestSuite and freed in
// TearDownTestSuite. Tests that need other options start a ServedBook of their own.
class ServerHttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { served_ = new ServedBook(FixtureBook()); }
  static void TearDownTestSuite() {
    delete served_;
    served_ = nullptr;
  }

  // The request is built by hand so any method, target and headers can be sent. The fixture's
  // client does not URL-encode, so escapes such as %2e%2e and %2F reach the server exactly as
  // written here.
  static httplib::Result Send(const std::string& method, const std::string& target,
                              const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = headers;
    // POST and PUT carry a small body, so the 405 answer is checked for a request that really has
    // one.
    if (method == "POST" || method == "PUT") req.body = "x=1";
    return served_->Client()->send(req);
  }

  static ServedBook* served_;
};
ServedBook* ServerHttpTest::served_ = nullptr;

// Book pages are sandboxed in an origin of their own: whatever their policy
// spells, no directive lets a page load from or send to anything else, or
// leave its sandbox.
TEST_F(ServerHttpTest, BookPagesReachNothingBeyondTheViewersOrigin) {
  // Splits the policy on ";", takes each part's first word as the directive name and the remaining
  // words as its sources. Empty parts, such as one after a trailing ";", are skipped.
  const httplib::Result res = Send("GET", "/ebook/INDEX.HTM", {});
  ASSERT_TRUE(res);
  const std::string policy = res->get_header_value("Content-Security-Policy");
  std::map<std::string, std::vector<std::string>> directives;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    if (!(words >> name)) continue;
    auto& sources = directives[name];
    for (std::string source; words >> source;) sources.push_back(source);
  }
  ASSERT_TRUE(directives.count("default-src")) << policy;
  using Sources = std::vector<std::string>;
  // Scripts (the pages' own and the bridge) and dialogs (print, alert):
  // never the origin, top navigation, windows, forms or downloads.
  EXPECT_EQ(directives["sandbox"], (Sources{"allow-scripts", "allow-modals"}));
  // Each source in every directive except sandbox must be one of a few keywords, none of which
  // names another host or scheme.
  for (const auto& [name, sources] : directives) {
    if (name == "sandbox") continue;
    for (const std::string& source : sources)
      EXPECT_TRUE(source == "'self'" || source == "'none'" || source == "data:" || source == "'unsafe-inline'" ||
                  source == "'block'")
          << name << " allows " << source;
  }
  // Nothing sent anywhere, no plug-ins.
  for (const char* closed : {"connect-src", "object-src", "form-action"})
    EXPECT_EQ(directives[closed], Sources{"'none'"}) << closed;
  // base-uri stays on the origin, so a <base> tag cannot send relative links elsewhere.
  EXPECT_EQ(directives["base-uri"], Sources{"'self'"});
  // No peer-to-peer connections, where the browser knows the directive.
  EXPECT_EQ(directives["webrtc"], Sources{"'block'"});
}

TEST_F(ServerHttpTest, RequestTable) {
  // The type expected for book pages that declare no charset of their own.
  const std::string html = "text/html; charset=gbk";
  const std::vector<Case> cases = {
      {"a page without a declared charset is GBK",
       "GET",
       "/ebook/INDEX.HTM",
       {},
       200,
       {{"Content-Type", html},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Access-Control-Allow-Origin", kAbsent}},
       "moon river"},
      {"names are looked up in any letter case",
       "GET",
       "/ebook/index.htm",
       {},
       200,
       {{"Content-Type", html}},
       "moon river"},
      {"a declared charset goes into the header",
       "GET",
       "/ebook/UTF8.HTM",
       {},
       200,
       {{"Content-Type", "text/html; charset=utf-8"}},
       "moon"},
      {"plain text is GBK too",
       "GET",
       "/ebook/NOTES.TXT",
       {},
       200,
       {{"Content-Type", "text/plain; charset=gbk"}},
       "plain moon"},
      {"pictures have their type and no charset",
       "GET",
       "/ebook/PIC.PNG",
       {},
       200,
       {{"Content-Type", "image/png"}, {"Content-Length", "308"}}},
      {"book pages are sandboxed, and sent as stored to clients that are not browsers",
       "GET",
       "/ebook/INDEX.HTM",
       {},
       200,
       {{"Content-Security-Policy", std::string(kPagePolicy)}},
       "<html><head><title>Home",
       "<script>"},
      {"so is every entry", "GET", "/ebook/PIC.PNG", {}, 200, {{"Content-Security-Policy", std::string(kPagePolicy)}}},
      {"and every error page there",
       "GET",
       "/ebook/NOPE.HTM",
       {},
       404,
       {{"Content-Security-Policy", std::string(kPagePolicy)}}},
      {"absolute book links become server paths",
       "GET",
       "/ebook/LINKS.HTM",
       {},
       200,
       {},
       "<a href=\"/ebook/INDEX.HTM\">a</a> <a href=\"/ebook/X.HTM\">b</a>",
       "ebook:/"},
      {"a name escaped as UTF-8", "GET", "/ebook/" + kChineseUtf8Escaped + ".HTM", {}, 200, {}, "river"},
      {"a name escaped as GBK", "GET", "/ebook/" + kChineseGbkEscaped + ".HTM", {}, 200, {}, "river"},
      {"a blank escaped", "GET", "/ebook/A%20B.HTM", {}, 200, {}, "blank"},
      {"an absent name", "GET", "/ebook/NOPE.HTM", {}, 404, {{"Content-Type", "text/html; charset=utf-8"}}},
      {"the empty name", "GET", "/ebook/", {}, 404, {}},
      {"dot segments are part of the name, never a path", "GET", "/ebook/../INDEX.HTM", {}, 404, {}},
      {"escaped dot segments too", "GET", "/ebook/%2e%2e/%2e%2e/etc/passwd", {}, 404, {}},
      {"an escaped separator is not decoded", "GET", "/ebook/x%2FINDEX.HTM", {}, 404, {}},
      {"a path outside the book", "GET", "/etc/passwd", {}, 404, {}},
      {"a foreign Host is refused", "GET", "/ebook/INDEX.HTM", {{"Host", "attacker.example"}}, 403, {}, "", "moon"},
      {"a foreign Host with our port", "GET", "/", {{"Host", "attacker.example:8080"}}, 403, {}},
      {"localhost is ours", "GET", "/ebook/INDEX.HTM", {{"Host", "localhost:1"}}, 200, {}, "moon"},
      {"the IPv6 loopback is ours", "GET", "/ebook/INDEX.HTM", {{"Host", "[::1]:1"}}, 200, {}, "moon"},
      {"POST is not served", "POST", "/ebook/INDEX.HTM", {}, 405, {{"Allow", "GET, HEAD"}}},
      {"PUT is not served", "PUT", "/api/book", {}, 405, {{"Allow", "GET, HEAD"}}},
      {"OPTIONS gets no CORS answer",
       "OPTIONS",
       "/api/book",
       {{"Origin", "http://attacker.example"}},
       405,
       {{"Access-Control-Allow-Origin", kAbsent}}},
      {"a damaged entry gives zlib's message", "GET", "/ebook/BAD.HTM", {}, 500, {}, "data error"},
      {"a single range",
       "GET",
       "/ebook/NOTES.TXT",
       {{"Range", "bytes=6-9"}},
       206,
       {{"Content-Range", "bytes 6-9/10"}},
       "moon"},
      {"a range past the end",
       "GET",
       "/ebook/NOTES.TXT",
       {{"Range", "bytes=50-60"}},
       416,
       {{"Content-Range", "bytes */10"}}},
      {"a range cut at the end of the page",
       "GET",
       "/ebook/NOTES.TXT",
       {{"Range", "bytes=6-100"}},
       206,
       {{"Content-Range", "bytes 6-9/10"}, {"Content-Length", "4"}},
       "moon"},
      {"the last bytes",
       "GET",
       "/ebook/NOTES.TXT",
       {{"Range", "bytes=-4"}},
       206,
       {{"Content-Range", "bytes 6-9/10"}},
       "moon"},
      {"a range of a rewritten page counts its rewritten bytes",
       "GET",
       "/ebook/LINKS.HTM",
       {{"Range", "bytes=9-25"}},
       206,
       {{"Content-Range", "bytes 9-25/61"}},
       "/ebook/INDEX.HTM"},
      {"a range in many pieces gets the whole page",
       "GET",
       "/ebook/NOTES.TXT",
       {{"Range", "bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,0-0,1-1,2-2,3-3,4-4,5-5,6-6"}},
       200,
       {{"Content-Range", kAbsent}},
       "plain moon"},
      {"text is compressed when accepted",
       "GET",
       "/ebook/INDEX.HTM",
       {{"Accept-Encoding", "gzip"}},
       200,
       {{"Content-Encoding", "gzip"}}},
      {"pictures are not compressed",
       "GET",
       "/ebook/PIC.PNG",
       {{"Accept-Encoding", "gzip"}},
       200,
       {{"Content-Encoding", kAbsent}}},
      {"the viewer",
       "GET",
       "/",
       {},
       200,
       {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Security-Policy", std::string(kViewerPolicy)}},
       "<!DOCTYPE html>"},
  };
  // The trace names the case, method and target, since every row runs in this one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.method + " " + c.target);
    const httplib::Result res = Send(c.method, c.target, c.headers);
    // A transport failure prints httplib's error, not just a missing result.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    for (const auto& [name, value] : c.expect_headers) {
      // kAbsent asks for the header's absence. Any other value must match exactly.
      if (value == kAbsent)
        EXPECT_FALSE(res->has_header(name.c_str())) << name;
      else
        EXPECT_EQ(res->get_header_value(name.c_str()), value) << name;
    }
    // These two rules are checked on every answer, errors and 405s included, whatever the row
    // expects.
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    // An empty body_has or body_lacks means that side is not checked.
    if (!c.body_has.empty()) EXPECT_NE(res->body.find(c.body_has), std::string::npos) << res->body;
    if (!c.body_lacks.empty()) EXPECT_EQ(res->body.find(c.body_lacks), std::string::npos) << res->body;
  }
}

// The viewer's frame loads pages from the prefix /api/book names: each HTML
// page there carries the bridge, its book links lead to the same prefix, and
// HEAD knows its length as sent.
TEST_F(ServerHttpTest, PagesForTheFrameCarryTheBridge) {
  // The page prefix is read from the "pages" field of /api/book. 9 skips the `"pages":"` text, and
  // the prefix runs to the next quote.
  const std::string book = Send("GET", "/api/book")->body;
  const size_t at = book.find("\"pages\":\"");
  ASSERT_NE(at, std::string::npos) << book;
  const size_t from = at + 9;
  const std::string pages = book.substr(from, book.find('"', from) - from);
  ASSERT_EQ(pages.substr(0, 6), "/book/");
  // The bridge script as a page must begin with it, wrapped in a script tag.
  const std::string bridge = "<script>" + std::string(PageBridge()) + "</script>";

  const httplib::Result links = Send("GET", pages + "LINKS.HTM");
  ASSERT_TRUE(links);
  // Book links are rewritten to the frame's prefix, not to /ebook/, and the bridge comes before
  // the page's own bytes.
  EXPECT_EQ(links->body, bridge + "<a href=\"" + pages + "INDEX.HTM\">a</a> <a href=\"" + pages + "X.HTM\">b</a>");
  EXPECT_EQ(links->get_header_value("Content-Security-Policy"), kPagePolicy);
  const httplib::Result head = Send("HEAD", pages + "LINKS.HTM");
  ASSERT_TRUE(head);
  // HEAD's length counts the bridge as well, because it equals the GET body's size.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(links->body.size()));

  const httplib::Result utf8 = Send("GET", pages + "UTF8.HTM");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // A page that declares UTF-8 keeps its charset in the header and still starts with the bridge.
  EXPECT_EQ(utf8->body.substr(0, bridge.size()), bridge);
  const httplib::Result text = Send("GET", pages + "NOTES.TXT");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->body, "plain moon");  // text has no bridge: it could not run
  // A prefix with a key the server did not give answers 404, still under the page policy.
  const httplib::Result wrong_key = Send("GET", "/book/0123/INDEX.HTM");
  ASSERT_TRUE(wrong_key);
  EXPECT_EQ(wrong_key->status, 404);
  EXPECT_EQ(wrong_key->get_header_value("Content-Security-Policy"), kPagePolicy);
}

// Covers a rewritten page, a picture and an absent page, each with and without gzip. Headers must
// match in both directions, except Date, which may differ between the two answers.
TEST_F(ServerHttpTest, HeadHasTheHeadersOfGetAndNoBody) {
  for (const std::string target : {"/ebook/INDEX.HTM", "/ebook/LINKS.HTM", "/ebook/PIC.PNG", "/ebook/NOPE.HTM"}) {
    for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"Accept-Encoding", "gzip"}}}) {
      SCOPED_TRACE(target + (headers.empty() ? "" : " gzip"));
      const httplib::Result get = Send("GET", target, headers);
      const httplib::Result head = Send("HEAD", target, headers);
      ASSERT_TRUE(get && head);
      EXPECT_EQ(head->status, get->status);
      EXPECT_TRUE(head->body.empty());
      for (const auto& [name, value] : get->headers)
        if (name != "Date") EXPECT_EQ(head->get_header_value(name.c_str()), value) << name;
      for (const auto& [name, value] : head->headers)
        EXPECT_TRUE(get->has_header(name.c_str())) << name << ": " << value;
    }
  }
}

TEST_F(ServerHttpTest, EntityTagRevalidates) {
  const httplib::Result first = Send("GET", "/ebook/INDEX.HTM");
  ASSERT_TRUE(first);
  const std::string etag = first->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  EXPECT_NE(Send("GET", "/ebook/UTF8.HTM")->get_header_value("ETag"), etag) << "another page, another tag";

  // If-None-Match with a list matches when any listed tag is the page's. The 304 repeats the tag
  // and the page policy but sends no body.
  const httplib::Result again = Send("GET", "/ebook/INDEX.HTM", {{"If-None-Match", "\"x\", " + etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  EXPECT_EQ(again->get_header_value("ETag"), etag);
  EXPECT_EQ(again->get_header_value("Content-Security-Policy"), kPagePolicy);
  // A tag that is not the page's gives the full page again.
  EXPECT_EQ(Send("GET", "/ebook/INDEX.HTM", {{"If-None-Match", "\"other\""}})->status, 200);
  EXPECT_EQ(Send("HEAD", "/ebook/INDEX.HTM", {{"If-None-Match", etag}})->status, 304);
}

// The shell's files, from the one list of them: each served at its name with
// its type and the tag of its content, 304 once the browser holds it; the
// list's other files only by their own routes, and the list itself not at all.
TEST_F(ServerHttpTest, ShellFilesComeFromTheirListWithContentTags) {
  struct Case {
    const char* target;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/reader.js", 200, "text/javascript; charset=utf-8"},
      {"/i18n.js", 200, "text/javascript; charset=utf-8"},
      {"/theme.css", 200, "text/css; charset=utf-8"},
      {"/manifest.webmanifest", 200, "application/manifest+json"},
      {"/icon.svg", 200, "image/svg+xml"},
      {"/page_bridge.js", 404, nullptr},  // carried by the pages only
      {"/b1.bmp", 404, nullptr},
      {"/assets.list", 404, nullptr},
      {"/head.html", 404, nullptr},  // a part of the pages, not a file of its own
  };
  for (const Case& c : cases) {
    const httplib::Result first = Send("GET", c.target);
    ASSERT_TRUE(first) << c.target;
    EXPECT_EQ(first->status, c.status) << c.target;
    if (c.status != 200) continue;
    EXPECT_EQ(first->get_header_value("Content-Type"), c.type) << c.target;
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache") << c.target;
    EXPECT_EQ(first->get_header_value("Content-Security-Policy"), kViewerPolicy) << c.target;
    const std::string etag = first->get_header_value("ETag");
    // "/" is served from index.html. Every other target names its asset without the leading "/",
    // and the ETag must be that asset's tag.
    EXPECT_EQ(etag, FindWebAsset(std::string_view(c.target).size() == 1 ? "index.html" : c.target + 1).tag);
    const httplib::Result again = Send("GET", c.target, {{"If-None-Match", etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304) << c.target;
    EXPECT_TRUE(again->body.empty());
  }
  // Two different files have different tags, which a content-based tag requires.
  EXPECT_NE(FindWebAsset("reader.js").tag, FindWebAsset("i18n.js").tag);
}

// The pages' common head is put in place when they are embedded: each page
// begins with it whole, and no include line is left for the browser.
TEST(WebAssetsTest, PagesBeginWithTheirSharedHead) {
  // Both pages must start with the expanded shared head. The include directive must be gone from
  // the embedded text.
  for (const char* name : {"index.html", "library.html"}) {
    const std::string_view page = FindWebAsset(name).data;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">")) << name;
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"theme.css\">\n<title>"), std::string_view::npos) << name;
    EXPECT_EQ(page.find("<!--#include"), std::string_view::npos) << name;
  }
}

// Alternating a failing entry with a good one shows a 500 leaves nothing behind that spoils the
// next request.
TEST_F(ServerHttpTest, DamagedEntryLeavesTheServerServing) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Send("GET", "/ebook/BAD.HTM")->status, 500);
    EXPECT_EQ(Send("GET", "/ebook/INDEX.HTM")->status, 200);
  }
}

// Alternates a text page and a picture over one kept connection, so each answer's length must be
// exact for the next to be read.
TEST_F(ServerHttpTest, KeepAliveServesManyRequestsOnOneConnection) {
  auto client = served_->Client();
  client->set_keep_alive(true);
  for (int i = 0; i < 50; ++i) {
    const httplib::Result res = client->Get(i % 2 ? "/ebook/INDEX.HTM" : "/ebook/PIC.PNG");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
  }
}

// HEAD and revalidation need the stored record only: a page damaged after
// its first kilobyte fails a GET, but its HEAD and its 304 are answered.
// A HEAD gives the length once a GET has inflated the page, even when the
// page was not kept.
TEST(ServerPageTest, HeadAndRevalidationNeverInflateThePage) {
  std::string damaged = DeflateContent("<title>late</title>" + std::string(100000, 'a'), 0);  // stored blocks
  // Cutting 10 bytes off the end leaves the first blocks readable, so inflating fails only near
  // the end of the page.
  damaged.resize(damaged.size() - 10);
  ServerOptions options;
  options.cache_bytes = 0;  // nothing kept
  ServedBook served(
      ebook::test::BookOf({{"INDEX.HTM", "<title>t</title>moon"}}) + MakeRecordFromStored("LATE.HTM", damaged),
      options);
  auto client = served.Client();
  // The GET must inflate the whole page and so fails.
  EXPECT_EQ(client->Get("/ebook/LATE.HTM")->status, 500);
  const httplib::Result head = client->Head("/ebook/LATE.HTM");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Type"), "text/html; charset=gbk");
  EXPECT_FALSE(head->has_header("Content-Length")) << "not known without inflating it";
  const std::string etag = head->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  // A matching tag gives 304 for GET as well, without inflating, and the lower-case name in the
  // next line gets the same tag.
  EXPECT_EQ(client->Get("/ebook/LATE.HTM", {{"If-None-Match", etag}})->status, 304);
  EXPECT_EQ(client->Head("/ebook/late.htm", {{"If-None-Match", etag}})->status, 304);

  // With nothing kept, the length is known only after a GET has inflated the page once. The HEAD
  // after it gives that length even though the content itself was not kept.
  EXPECT_FALSE(client->Head("/ebook/INDEX.HTM")->has_header("Content-Length"));
  const httplib::Result get = client->Get("/ebook/INDEX.HTM");
  ASSERT_TRUE(get);
  EXPECT_EQ(client->Head("/ebook/INDEX.HTM")->get_header_value("Content-Length"), std::to_string(get->body.size()));
}

// While the in-flight budget is held by a page a client is slow to read,
// another page that needs it waits its bounded time and gets 503 with
// Retry-After; once the slow client goes, the page is served.
TEST(ServerPageTest, PagesBeyondTheInflightBudgetGetBusyThenServed) {
  ServerOptions options;
  options.cache_bytes = 0;
  // BIG.TXT is 32 MiB against a 1 MiB budget, so while it is being sent no other page can reserve
  // anything.
  options.inflight_bytes = size_t{1} << 20;  // every page here takes all of it
  options.inflight_wait_ms = 100;
  ServedBook served(ebook::test::BookOf({{"BIG.TXT", std::string(size_t{32} << 20, 'a')}, {"SMALL.TXT", "small"}}),
                    options);
  // Stays until LetGo, holding the budget the server reserved for BIG.TXT.
  StalledClient slow(served, "/ebook/BIG.TXT");
  // SMALL.TXT waits its 100 ms for budget, then gets 503 with Retry-After 1.
  const httplib::Result busy = served.Client()->Get("/ebook/SMALL.TXT");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
  slow.LetGo();
  // Retried for up to about two seconds, because the budget comes back only once the stalled
  // answer has ended.
  EXPECT_EQ(StatusOnceServed([&] { return served.Client()->Get("/ebook/SMALL.TXT"); }), 200);
}

TEST(ServerHostTest, ListeningOnEveryAddressAcceptsAddressesButNotNames) {
  ServerOptions options;
  // Listening on every address, so a Host naming any IP literal, with or without a port, is
  // accepted.
  options.bind = "0.0.0.0";
  ServedBook served(FixtureBook(), options);
  const auto status = [&](const std::string& host) {
    httplib::Request req;
    req.method = "GET";
    req.path = "/ebook/INDEX.HTM";
    req.headers = {{"Host", host}};
    return served.Client()->send(req)->status;
  };
  EXPECT_EQ(status("192.168.1.20:8080"), 200);
  EXPECT_EQ(status("127.0.0.1"), 200);
  EXPECT_EQ(status("rebound.attacker.example:8080"), 403);
  // A name that begins like an address is still a name and is refused.
  EXPECT_EQ(status("1.2.3.4.example"), 403);
}

TEST(ServerPortTest, AnotherServerOnTheSamePortIsAnError) {
  ServedBook first(FixtureBook());
  ServerOptions options;
  // The first server was started on port 0, so this is the port it was actually given.
  options.port = first.port();
  BookServer second(BookImage(FixtureBook()), options);
  // Start throws rather than returning a port it cannot listen on.
  EXPECT_THROW(second.Start(), std::runtime_error);
}

}  // namespace
}  // namespace ebook::server::test
