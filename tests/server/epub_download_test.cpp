// The book as an EPUB at /book.epub: the download's name from the title, the
// route's answers (the book's EPUB, validators, ranges, HEAD, hosts), one
// making for any number of requests, its folder removed with the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/book_image.h"
#include "epub/epub_book.h"
#include "server/epub_download.h"
#include "raw_client.h"
#include "server_fixture.h"

namespace ebook::server::test {
namespace {

namespace fs = std::filesystem;

TEST(EpubDispositionTest, NamesFromTitles) {
  struct Case {
    std::string what;
    std::string title_gbk;
    std::string ascii;    // filename=
    std::string escaped;  // filename*=UTF-8''
  };
  // Each case gives a GBK title, the expected ASCII filename= value and the percent-escaped UTF-8
  // filename* value; an empty escaped field skips that last check.
  const std::vector<Case> cases = {
      {"a Chinese title", kChineseGbk, "book.epub", kChineseUtf8Escaped + ".epub"},
      {"Latin and Chinese", "Moon " + kChineseGbk, "Moon __.epub", "Moon%20" + kChineseUtf8Escaped + ".epub"},
      {"quotes, a backslash and what file names may not hold", "say \"hi\" \\ a/b:c*?<>|", "say _hi_ _ a_b_c_____.epub",
       "say%20_hi_%20_%20a_b_c_____.epub"},
      {"control bytes left out", "A\r\nB\x01\x1b[31m\x7f", "AB[31m.epub", "AB%5B31m.epub"},
      {"invalid GBK as U+FFFD",
       "\xff\xff"
       "ab\x81",
       "__ab_.epub", "%EF%BF%BD%EF%BF%BDab%EF%BF%BD.epub"},
      {"RFC 5987's attr-chars as they are", "a!#$&+-.^_`|~z", "a!#$&+-.^_`_~z.epub", "a!#$&+-.^_`_~z.epub"},
      {"percent and other specials escaped", "50% (x);y=z,'", "50_ (x);y=z,'.epub",
       "50%25%20%28x%29%3By%3Dz%2C%27.epub"},
      {"blanks and dots at the ends trimmed", "  .. name ..  ", "name.epub", "name.epub"},
      {"an empty title", "", "book.epub", "book.epub"},
      {"nothing left but dots", " ... ", "book.epub", "book.epub"},
      {"a long title cut", std::string(400, 'a'), std::string(150, 'a') + ".epub", std::string(150, 'a') + ".epub"},
      {"cut at whole characters", "a" + std::string(200, '\xd6'), "a" + std::string(49, '_') + ".epub", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string value = EpubDisposition(c.title_gbk);
    // Every byte of the header value must be printable ASCII, whatever bytes the title held.
    for (char ch : value) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b < 0x7f) << "byte " << int(b) << " in " << value;
    }
    const std::string start = "attachment; filename=\"" + c.ascii + "\"; filename*=UTF-8''";
    EXPECT_EQ(value.substr(0, start.size()), start) << value;
    // std::min keeps substr from throwing when the value is shorter than the expected start.
    if (!c.escaped.empty()) EXPECT_EQ(value.substr(std::min(start.size(), value.size())), c.escaped) << value;
  }
}

// The system's temporary folder, pointed at a folder of the test's own while
// it lives.
class OwnTemporaryFolder {
 public:
  OwnTemporaryFolder() {
    // The folder name takes a number from std::rand, and Point makes the temporary folder variable
    // lead to it so the server's files land where Files can see them.
    path_ = fs::temp_directory_path() / ("epub-download-test-" + std::to_string(std::rand()));
    fs::create_directories(path_);
    Point(path_.string());
  }
  // The saved value is put back first; the error_code form of remove_all keeps the destructor from
  // throwing.
  ~OwnTemporaryFolder() {
    Point(old_);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Every file below it, as paths relative to it.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    // Only regular files are listed, with / as separator on every platform.
    for (const auto& e : fs::recursive_directory_iterator(path_))
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), path_).generic_string());
    return files;
  }

 private:
#ifdef _WIN32
  static constexpr const char* kVariable = "TMP";
  void Point(const std::string& to) { _putenv_s(kVariable, to.c_str()); }
#else
  static constexpr const char* kVariable = "TMPDIR";
  void Point(const std::string& to) {
    if (to.empty())
      unsetenv(kVariable);
    else
      setenv(kVariable, to.c_str(), 1);
  }
#endif
  // Member initializers run before the constructor body, so the old value is read before Point
  // changes it.
  std::string old_ = std::getenv(kVariable) ? std::getenv(kVariable) : "";
  fs::path path_;
};

// The EPUB the epub library writes for `image`, as the tool would.
std::string EpubOf(const std::string& image) {
  const BookImage book{std::string(image)};
  // A tmpfile disappears on fclose, so nothing of it stays on disk.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (!file) return {};
  epub::EpubOptions options;
  // The modified time comes from the book, so these bytes can equal the served EPUB byte for byte.
  options.modified = epub::ModifiedTime(book);
  epub::WriteEpub(book, file, options, [](const epub::EpubNote&) {});
  std::string bytes;
  // The file position is at the end after writing; rewind before reading it back.
  std::rewind(file);
  char piece[4096];
  for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) bytes.append(piece, got);
  std::fclose(file);
  return bytes;
}

httplib::Result Get(const ServedBook& served, const std::string& method, const httplib::Headers& headers = {}) {
  httplib::Request req;
  req.method = method;
  // Each call makes its own client, so the six requests sent at once below do not share a
  // connection.
  req.path = std::string(kEpubDownloadPath);
  req.headers = headers;
  return served.Client()->send(req);
}

TEST(EpubDownloadTest, ServesTheBooksEpubOnceWithValidatorsAndRanges) {
  const OwnTemporaryFolder temporary;
  const std::string image = FixtureBook();
  const std::string expected = EpubOf(image);
  // A zip's first local header is 30 bytes, so "mimetype" right after it means that entry comes
  // first.
  ASSERT_EQ(expected.substr(0, 4), "PK\x03\x04");
  ASSERT_EQ(expected.substr(30, 8), "mimetype");
  {
    ServedBook served(image);
    // Requests at once, before anything was made: all wait for one making.
    std::vector<std::future<httplib::Result>> at_once;
    // All six start before any EPUB exists; each must get the same bytes and the same ETag.
    for (int i = 0; i < 6; ++i) at_once.push_back(std::async(std::launch::async, [&] { return Get(served, "GET"); }));
    std::string etag;
    for (auto& f : at_once) {
      const httplib::Result res = f.get();
      ASSERT_TRUE(res) << httplib::to_string(res.error());
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, expected);
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/epub+zip");
      EXPECT_EQ(res->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
      EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
      if (etag.empty()) etag = res->get_header_value("ETag");
      EXPECT_EQ(res->get_header_value("ETag"), etag);
    }
    ASSERT_FALSE(etag.empty());
    // The header as it goes out (httplib's client decodes escapes in values).
    RawConnection raw(served.port());
    // A raw connection shows the Content-Disposition header exactly as it is sent.
    ASSERT_TRUE(raw.Send("HEAD /book.epub HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_NE(
        raw.Read(std::chrono::seconds(5)).find("\r\nContent-Disposition: " + EpubDisposition(kChineseGbk) + "\r\n"),
        std::string::npos);
    const std::vector<std::string> files = temporary.Files();
    // One file after six requests and a HEAD shows the EPUB was made once.
    ASSERT_EQ(files.size(), 1u) << "made more than once";
    EXPECT_EQ(fs::path(files[0]).filename().string(), "book-1.epub");

    const httplib::Result revalidated = Get(served, "GET", {{"If-None-Match", etag}});
    ASSERT_TRUE(revalidated);
    EXPECT_EQ(revalidated->status, 304);
    EXPECT_TRUE(revalidated->body.empty());
    EXPECT_EQ(Get(served, "GET", {{"If-None-Match", "\"other\""}})->status, 200);

    const httplib::Result piece = Get(served, "GET", {{"Range", "bytes=30-37"}});
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->status, 206);
    EXPECT_EQ(piece->body, expected.substr(30, 8));
    EXPECT_EQ(piece->get_header_value("Content-Range"), "bytes 30-37/" + std::to_string(expected.size()));
    // The last 22 bytes are the zip's end record when the archive has no comment.
    const httplib::Result tail = Get(served, "GET", {{"Range", "bytes=-22"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->body, expected.substr(expected.size() - 22)) << "the zip's end record";
    // A range starting at the length is unsatisfiable, so the answer is 416.
    const httplib::Result outside = Get(served, "GET", {{"Range", "bytes=" + std::to_string(expected.size()) + "-"}});
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 416);

    const httplib::Result head = Get(served, "HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(head->get_header_value("ETag"), etag);

    // A foreign Host is refused with 403 and no zip body, and no second file is made.
    const httplib::Result other_host = Get(served, "GET", {{"Host", "evil.example:8080"}});
    ASSERT_TRUE(other_host);
    EXPECT_EQ(other_host->status, 403);
    EXPECT_NE(other_host->body.substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(temporary.Files().size(), 1u);
  }
  // Once the server is destroyed its folder must be gone, leaving the test folder empty.
  EXPECT_TRUE(temporary.Files().empty()) << "the server's folder outlived it";
  EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// The making holds its share of the in-flight budget: while a slow client
// holds all of it, the EPUB is answered 503 and nothing is made; once the
// budget is free, it is made.
TEST(EpubDownloadTest, WaitsForTheMemoryBudget) {
  const OwnTemporaryFolder temporary;
  ServerOptions options;
  options.cache_bytes = 0;
  // 1 MiB of budget against an 8 MiB text means the stalled page and the making each need all of
  // it.
  options.inflight_bytes = size_t{1} << 20;  // the page and the making each take all of it
  options.inflight_wait_ms = 100;
  ServedBook served(ebook::test::BookOf({{"BIG.TXT", std::string(size_t{8} << 20, 'a')}}), options);
  // The stalled client holds the whole budget while it reads BIG.TXT slowly.
  StalledClient slow(served, "/ebook/BIG.TXT");
  const httplib::Result busy = Get(served, "GET");
  ASSERT_TRUE(busy);
  // With the budget held past the 100 ms wait, the EPUB gets 503 with Retry-After 1 and no
  // download name, and nothing is made.
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
  EXPECT_FALSE(busy->has_header("Content-Disposition"));
  EXPECT_TRUE(temporary.Files().empty());
  slow.LetGo();
  // Once the budget is free the HEAD succeeds, and the EPUB is made exactly once.
  EXPECT_EQ(StatusOnceServed([&] { return Get(served, "HEAD"); }), 200);
  EXPECT_EQ(temporary.Files().size(), 1u);
}

}  // namespace
}  // namespace ebook::server::test
