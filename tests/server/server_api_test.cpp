// The web reader's JSON through the loopback server: the book's settings, the
// contents in tree order, and a search that gives the reader's results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/contents_outline.h"
#include "core/search.h"
#include "server/book_api.h"
#include "server/json.h"
#include "server_fixture.h"
#include "support/bitmap_files.h"

namespace ebook::server::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

TEST(ServerApiTest, BookCarriesTitleButtonsInToolbarOrderAndSearchTexts) {
  const std::string settings = "[cSettings]\r\nDATA=1010000001\r\nhome=" + kChineseGbk +
                               ".HTM\r\n[cInfo]\r\ntitle=T<script>\r\n"
                               "[cTool]\r\nBL1=" +
                               kChineseGbk + "\r\nbgColor=$0000FF\r\n[\xCB\xD1\xCB\xF7]\r\n5=shut\r\n";
  // B10 is a bitmap; B3 and the logo are not, so the reader would not draw
  // them and the viewer gets the built-in pictures.
  const std::string picture = ebook::test::BmpFile(5, 3);
  ServedBook served(ebook::test::BookOf(
      {{"XSE1.KEVU", settings}, {"B10.KEVU", picture}, {"B3.KEVU", "BMpicture"}, {"LOGO.KEVU", "GIF89a"}}));
  const auto res = served.Client()->Get("/api/book");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  const std::string& json = res->body;
  EXPECT_NE(json.find("\"title\":\"T\\u003cscript\\u003e\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"home\":\"" + kChineseUtf8Escaped + ".HTM\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"background\":\"#ff0000\""), std::string::npos) << json;
  // Back (1), Reload (3) and Contents (10): Contents stands before Search in
  // the toolbar, so after Reload here; only B10 has a picture of its own that
  // the reader draws.
  EXPECT_NE(json.find("\"buttons\":[{\"button\":1,\"caption\":\"\xE4\xB8\xAD\xE6\x96\x87\",\"picture\":"
                      "\"/picture/B1\",\"ownPicture\":false},{\"button\":3,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"button\":10,\"caption\":\"\",\"picture\":\"/picture/B10\",\"ownPicture\":true}]"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"search\":[\"\xE6\x90\x9C"), std::string::npos) << "defaults of the search texts";
  EXPECT_NE(json.find(",\"shut\"]"), std::string::npos) << json;

  const auto own = served.Client()->Get("/picture/B10");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, picture);
  EXPECT_EQ(own->get_header_value("Content-Type"), "image/bmp");
  const std::pair<const char*, const char*> not_drawn[] = {{"/picture/B3", "image/bmp"},
                                                           {"/picture/LOGO", "image/x-icon"}};
  for (const auto& [path, built_in_type] : not_drawn) {
    const auto stand_in = served.Client()->Get(path);
    ASSERT_TRUE(stand_in) << path;
    EXPECT_EQ(stand_in->status, 200) << path;
    EXPECT_EQ(stand_in->get_header_value("Content-Type"), built_in_type) << path;
    EXPECT_EQ(stand_in->body.find("BMpicture"), std::string::npos) << path;
    EXPECT_EQ(stand_in->body.find("GIF89a"), std::string::npos) << path;
  }
  const auto builtin = served.Client()->Get("/picture/B2");
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->status, 200);
  EXPECT_EQ(builtin->body.substr(0, 2), "BM");
  EXPECT_EQ(served.Client()->Get("/picture/B11")->status, 404);
}

TEST(ServerApiTest, ContentsListNodesInTreeOrderWithDepthAndAddress) {
  const std::string outline =
      "Book\tINDEX.HTM\n  " + kChineseGbk + "\t" + kChineseGbk + ".HTM\n  Nolink\t\nEnd\tA B.HTM\n";
  ServedBook served(ebook::test::BookOf({{"XTOC.KEVU", WriteContentsStream(ParseOutline(outline))}}));
  const auto res = served.Client()->Get("/api/contents");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body,
            "[{\"text\":\"Book\",\"href\":\"INDEX.HTM\",\"depth\":0},"
            "{\"text\":\"\xE4\xB8\xAD\xE6\x96\x87\",\"href\":\"" +
                kChineseUtf8Escaped +
                ".HTM\",\"depth\":1},"
                "{\"text\":\"Nolink\",\"href\":null,\"depth\":1},"
                "{\"text\":\"End\",\"href\":\"A%20B.HTM\",\"depth\":0}]");
}

// The server's results are the reader's: the same pages in the same order with
// the same titles, then the status; a damaged page ends the walk with zlib's
// message after the results found before it. A repeat (served from the cache)
// gives the same answer.
TEST(ServerApiTest, SearchGivesTheReadersResultsInOrder) {
  const std::string image = FixtureBook();
  const BookImage book{std::string(image)};
  ServedBook served(image);
  for (const std::string query : {"moon", "RIVER", "absent"}) {
    std::string expected;
    const SearchOutcome outcome =
        SearchAllPages(book, query, SearchCallbacks{.on_result = [&](std::string_view name, std::string_view caption) {
                         expected += SearchResultJson(name, caption);
                       }});
    std::string error;
    try {
      outcome.RethrowError();
    } catch (const std::exception& e) {
      error = e.what();
    }
    expected += SearchEndJson(outcome.status, error, bool(outcome.error));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(query + " round " + std::to_string(round));
      const auto res = served.Client()->Get("/api/search?q=" + query);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, expected);
    }
  }
  // The pages found for "moon", and the damaged page's message at the end.
  const auto lines = Lines(served.Client()->Get("/api/search?q=moon")->body);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("\"href\":\"INDEX.HTM\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"title\":\"Home \xE4\xB8\xAD\xE6\x96\x87\""), std::string::npos);
  EXPECT_NE(lines[1].find("UTF8.HTM"), std::string::npos);
  EXPECT_NE(lines[2].find("NOTES.TXT"), std::string::npos);
  EXPECT_NE(lines[3].find("\"error\":\"data error\""), std::string::npos) << lines[3];
}

// A query found in more pages than the server lists: the first results,
// then the status line with the count listed and the note that more were
// found; a query found in exactly that many pages has no note.
TEST(ServerApiTest, SearchListsAtMostItsCapThenSaysMoreWereFound) {
  std::string book = ebook::test::kBareReader;
  for (int i = 1; i <= 5; ++i) book += MakeRecord("P" + std::to_string(i) + ".HTM", "<title>t</title>moon");
  book += MakeRecord("Q.HTM", "<title>t</title>sun");
  ServerOptions options;
  options.search_results = 3;
  ServedBook served(book, options);
  struct Case {
    std::string query;
    size_t results;
    bool note;
  } cases[] = {{"moon", 3, true}, {"t", 3, true}, {"sun", 1, false}, {"absent", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto lines = Lines(served.Client()->Get("/api/search?q=" + c.query)->body);
    ASSERT_EQ(lines.size(), c.results + 1);
    const std::string& end = lines.back();
    EXPECT_EQ(end.find("\"status\":" + JsonGbk(SearchStatusText(c.results))), 1u) << end;
    EXPECT_EQ(end.find("\"note\":\"") != std::string::npos, c.note) << end;
    if (c.note) EXPECT_EQ(end + "\n", SearchEndJson(SearchStatusText(3), "", false, SearchMoreNote(3)));
  }
  options.search_results = 5;
  ServedBook exact(book, options);
  const auto lines = Lines(exact.Client()->Get("/api/search?q=moon")->body);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.back().find("note"), std::string::npos) << lines.back();
}

TEST(ServerApiTest, SearchQueryInChineseAndBlankQuery) {
  ServedBook served(FixtureBook());
  const auto chinese = served.Client()->Get("/api/search?q=" + kChineseUtf8Escaped);
  ASSERT_TRUE(chinese);
  EXPECT_NE(chinese->body.find("\"href\":\"INDEX.HTM\""), std::string::npos) << chinese->body;
  EXPECT_NE(chinese->body.find("\"href\":\"" + kChineseUtf8Escaped + ".HTM\""), std::string::npos);
  const auto blank = served.Client()->Get("/api/search?q=%20");
  ASSERT_TRUE(blank);
  EXPECT_EQ(Lines(blank->body).size(), 1u) << "nothing searched, only the status";
  // Text with characters that no GBK page can hold is refused plainly.
  EXPECT_EQ(served.Client()->Get("/api/search?q=%F0%9F%98%80")->status, 400);
}

}  // namespace
}  // namespace ebook::server::test
