#include "core/page_sketch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/search.h"
#include "core/text.h"

namespace ebook {
namespace {

bool MayContain(std::string_view content, std::string_view typed) {
  return PageSketch(content).MayContain(PageSketch::Query(SearchQuery(typed)));
}

// A sketch must never rule out a page that holds the query as the search
// finds it: Latin letters in either case, every other byte as stored.
TEST(PageSketchTest, NeverRulesOutAPageThatHoldsTheQuery) {
  const std::string long_page = std::string(4094, 'x') + "Seam" + std::string(3000, 'y');
  struct Case {
    std::string content, typed;
  } cases[] = {
      {"Hello World", "hello"},
      {"hello world", "WORLD"},
      {"MiXeD", "mixed"},
      {"ab", "AB"},                              // the whole page
      {"xab", "ab"},                             // a pair at the very end
      {"\xB0\xA1\xB0\xA2", "\xA1\xB0"},          // across two GBK characters
      {"\x81\x41\x82\x5A", "\x81\x61\x82\x7A"},  // trail bytes in A-Z are lowered too
      {"\x81\x61\x82\x7A", "\x81\x41\x82\x5A"},
      {long_page, "SEAM"},  // across the blocks the page is lowered in
      {long_page, "xs"},
      {long_page, "my"},
      {std::string(4096, 'q') + "Rz", "QRZ"},  // the last bytes of a long page
      {"<title>A</title>", "</TITLE>"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(FindLowered(c.content, SearchQuery(c.typed)), std::string_view::npos) << c.typed;
    EXPECT_TRUE(MayContain(c.content, c.typed)) << c.content.substr(0, 40) << " / " << c.typed;
  }
}

// Every piece of random pages of letters in both cases, GBK bytes and ASCII
// punctuation passes the sketch of its page.
TEST(PageSketchTest, EveryPieceOfRandomPagesPasses) {
  std::mt19937 rng(11);
  const std::string alphabet = "aAbBzZ<>/ \xB0\xA1\x81\x41";
  for (int round = 0; round < 40; ++round) {
    std::string page(1 + rng() % 9000, ' ');
    for (char& c : page) c = alphabet[rng() % alphabet.size()];
    const PageSketch sketch(page);
    for (int k = 0; k < 200; ++k) {
      const size_t at = rng() % page.size();
      const std::string piece = page.substr(at, 1 + rng() % 12);
      ASSERT_TRUE(sketch.MayContain(PageSketch::Query(LowerAscii(piece)))) << "round " << round << " at " << at;
    }
  }
}

TEST(PageSketchTest, RulesOutQueriesThePageLacks) {
  EXPECT_FALSE(MayContain("", "ab")) << "an empty page holds no pair";
  EXPECT_FALSE(MayContain("a", "ab"));
  EXPECT_TRUE(MayContain("", "a")) << "a single byte has no pair: the page must be scanned";
  EXPECT_TRUE(PageSketch().MayContain(PageSketch::Query("anything"))) << "a sketch that knows nothing";

  // Absent words on an ordinary page: nearly all are ruled out (a few may
  // share bits with the page's own byte groups).
  const std::string page =
      "<html><head><title>The Moon</title></head><body>moon river, wider than a mile</body></html>";
  std::mt19937 rng(5);
  int ruled_out = 0;
  for (int k = 0; k < 100; ++k) {
    std::string word = "q";
    for (int n = 0; n < 5; ++n) word += static_cast<char>('a' + rng() % 26);
    ASSERT_EQ(FindLowered(page, word), std::string_view::npos);
    ruled_out += !MayContain(page, word);
  }
  EXPECT_GE(ruled_out, 90);
}

TEST(PageSketchTest, SizeIsKnownBeforeAndFollowsThePage) {
  for (size_t size : {size_t{0}, size_t{100}, size_t{5000}, size_t{18000}, size_t{70000}}) {
    const PageSketch sketch{std::string(size, 'a')};
    EXPECT_EQ(sketch.bytes(), PageSketch::BytesFor(size)) << size;
    EXPECT_LE(sketch.bytes(), std::max<size_t>(64, size / 4 + 1)) << size;
  }
}

}  // namespace
}  // namespace ebook
