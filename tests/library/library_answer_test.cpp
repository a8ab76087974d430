// Every route of a served library, each checked against the rule all answers
// keep (tests/server/answer_rule.h).
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "answer_rule.h"
#include "library/library_server.h"
#include "support/test_book.h"

namespace ebook::library {
namespace {

namespace fs = std::filesystem;
using server::test::CheckAnswerRule;
using server::test::Route;

TEST(LibraryAnswerRuleTest, EveryRouteOfALibrary) {
  const fs::path folder = fs::temp_directory_path() / ("library-answers-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The settings give the book a home page and a title, which the book and catalog routes can use.
  const std::string settings = "[cSettings]\r\nDATA=1111111111\r\nhome=INDEX.HTM\r\n[cInfo]\r\ntitle=moon\r\n";
  std::ofstream(folder / "first.exe", std::ios::binary) << test::BookOf(
      {{"XSE1.KEVU", settings}, {"INDEX.HTM", "<title>Home</title>moon river"}, {"NOTES.TXT", "plain moon"}});
  // Only the first 40 bytes of a book plus a few stray bytes, so the library also holds a damaged
  // file beside the good one.
  std::ofstream(folder / "damaged.exe", std::ios::binary) << test::BookOf({{"INDEX.HTM", "x"}}).substr(0, 40) + "#1!#";
  {
    server::ServerOptions options;
    // Port 0 lets the system choose a free port; Start returns the one in use, which the client
    // then connects to.
    options.port = 0;
    LibraryServer library({folder}, options);
    httplib::Client client("127.0.0.1", library.Start());
    // With URL encoding and decompression off, each route goes out exactly as written and each
    // answer is checked in the bytes the server sent.
    client.set_url_encode(false);
    client.set_decompress(false);
    const std::string list = client.Get("/api/library")->body;
    const size_t file = list.find("\"file\":\"first.exe\"");
    ASSERT_NE(file, std::string::npos) << list;
    const size_t at = list.rfind("\"id\":\"", file);
    // The id is the "id" value nearest before "file":"first.exe" in the listing; the 6 skips the
    // characters of "id":" to reach it.
    const std::string id = list.substr(at + 6, list.find('"', at + 6) - at - 6);
    const std::string book = "/books/" + id;
    // The catalog takes the book in as its first look ends.
    for (int i = 0; i < 500 && client.Get(book + "/")->status != 200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<Route> routes = {
        {"/", true},
        {"/reader.js", true},
        {book + "/", true},
        {book + "/ebook/INDEX.HTM", true},
        {book + "/ebook/NOTES.TXT", true},
        {book + "/cover.svg", true},
        {book + "/book.exe", true},
        {book + "/book.epub", true},
        {book + "/picture/B2", true},
        {book + "/api/book"},
        {book + "/api/search?q=moon"},
        {book + "/ebook/NOPE.HTM"},
        {book + "/cover.png"},
        {book},
        {"/books/nosuchbook/"},
        {"/favicon.ico"},
        {"/api/library"},
        {"/api/status"},
        {"/api/search?q=moon"},
        {"/opds"},
        {"/opds/search?q=moon"},
        {"/opds/search"},
        {"/opds/catalog"},
        {"/opds/opensearch.xml"},
        {"/nothing"},
    };
    for (const Route& route : routes) CheckAnswerRule(client, route);
    // The same routes again with gzip accepted, so the rule is checked on answers the server may
    // compress.
    client.set_default_headers({{"Accept-Encoding", "gzip"}});
    for (const Route& route : routes) CheckAnswerRule(client, route);
  }
  // Removed only after the server's scope has closed.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ebook::library
