// The page cache: what it keeps, up to its bound, and what it never keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/search.h"
#include "server/page_cache.h"
#include "server_fixture.h"

namespace ebook::server::test {
namespace {

TEST(PageCacheTest, KeepsPagesUpToItsBoundAndNeverAbsentOrDamagedOnes) {
  const BookImage book(ebook::test::BookOf({{"A.HTM", std::string(1000, 'a')}, {"B.HTM", std::string(1000, 'b')}}) +
                       MakeRecordFromStored("BAD.HTM", "not zlib"));
  PageCache cache(book, 2500);  // room for one page, with what keeping it costs besides its bytes
  const auto a = cache.Get("a.htm");
  EXPECT_TRUE(a->found);
  EXPECT_EQ(a->content, std::string(1000, 'a'));
  EXPECT_EQ(cache.Get("A.HTM"), a) << "kept, and found in any letter case";
  const size_t kept = cache.bytes_kept();
  EXPECT_GE(kept, 1000u);

  const auto b = cache.Get("B.HTM");
  EXPECT_EQ(b->content, std::string(1000, 'b'));
  EXPECT_NE(cache.Get("B.HTM"), b) << "over the bound: inflated again each time";
  EXPECT_FALSE(cache.Get("NONE.HTM")->found);
  EXPECT_THROW(cache.Get("BAD.HTM"), EZDecompressionError);
  EXPECT_EQ(cache.bytes_kept(), kept);
  EXPECT_NE(a->etag(), b->etag());
}

// The read-ahead keeps the pages the search reads, with their sketches, from
// the last one back, until the bound; it passes over damaged pages and keeps
// nothing else.
TEST(PageCacheTest, ReadAheadKeepsSearchedPagesFromTheLastBackToTheBound) {
  const BookImage book(ebook::test::BookOf({{"A.HTM", std::string(1000, 'a')}, {"B.HTM", std::string(1000, 'b')},
                                            {"PIC.PNG", std::string(1000, 'p')}}) +
                       MakeRecordFromStored("BAD.HTM", "not zlib") + MakeRecord("C.TXT", std::string(1000, 'c')));
  size_t one_page = 0;
  {
    PageCache sizing(book, size_t{1} << 20);
    sizing.Get("C.TXT");
    one_page = sizing.bytes_kept();
  }
  PageCache cache(book, 2 * one_page + one_page / 2);  // room for two pages
  cache.ReadAhead();
  cache.FinishReadAhead();
  EXPECT_EQ(cache.bytes_kept(), 2 * one_page) << "C.TXT and B.HTM";
  EXPECT_EQ(cache.Get("C.TXT"), cache.Get("C.TXT"));
  EXPECT_EQ(cache.Get("B.HTM"), cache.Get("B.HTM"));
  EXPECT_NE(cache.Get("A.HTM"), cache.Get("A.HTM")) << "over the bound";
  EXPECT_TRUE(cache.GetSearchable("C.TXT").sketch);
  EXPECT_TRUE(cache.GetSearchable("B.HTM").sketch);
  cache.ReadAhead();  // once only
  cache.FinishReadAhead();
  EXPECT_EQ(cache.bytes_kept(), 2 * one_page);

  // A page asked for in small letters is the same page: kept with the room
  // for the sketch the read-ahead makes later.
  PageCache small(book, size_t{1} << 20);
  small.Get("c.txt");
  EXPECT_EQ(small.bytes_kept(), one_page);
}

// A search that takes its pages from the cache finds what the plain walk
// finds, and a second search inflates nothing.
TEST(PageCacheTest, SearchTakesThePagesTheFirstSearchKept) {
  const BookImage book{FixtureBook()};
  PageCache cache(book, size_t{1} << 20);
  size_t read = 0;
  SearchCallbacks cached;
  cached.read_page = [&](std::string_view name) {
    ++read;
    return cache.GetSearchable(name);
  };
  const SearchOutcome plain = SearchAllPages(book, "river", {});
  const SearchOutcome first = SearchAllPages(book, "river", cached);
  EXPECT_GT(read, 0u);
  const size_t kept = cache.bytes_kept();
  const SearchOutcome second = SearchAllPages(book, "moon", cached);
  EXPECT_EQ(cache.bytes_kept(), kept);
  EXPECT_EQ(first.found, plain.found);
  EXPECT_EQ(first.status, plain.status);
  EXPECT_EQ(second.found, SearchAllPages(book, "moon", {}).found);
}

struct Found {
  std::vector<std::string> lines;  // name and caption of each result, then the status and error
  bool operator==(const Found&) const = default;
};

Found Walk(const BookImage& book, std::string_view typed, const SearchCallbacks& base) {
  Found found;
  SearchCallbacks callbacks = base;
  callbacks.on_result = [&](std::string_view name, std::string_view caption) {
    found.lines.push_back(std::string(name) + " | " + std::string(caption));
  };
  const SearchOutcome outcome = SearchAllPages(book, typed, callbacks);
  std::string error;
  try {
    outcome.RethrowError();
  } catch (const std::exception& e) {
    error = e.what();
  }
  found.lines.push_back(outcome.status + " | " + error);
  return found;
}

// Pages taken from the cache, with the sketches kept beside them, give exactly
// the plain walk's results: the same pages, order, captions and error, for a
// first and a repeat search, for pages kept and pages over the bound.
TEST(PageCacheTest, SearchOverKeptPagesAndSketchesGivesThePlainWalksResults) {
  const std::string seam = std::string(4093, 'x') + "SeAm" + std::string(5000, 'y');  // across a block of the sketch
  const std::string image = ebook::test::BookOf({
      {"CASE.HTM", "<TITLE> Upper Case </TITLE>Moon RIVER"},
      {"GBK.HTM", "<title>\xB0\xA1</title>\x81\x41\x81\x42 moon"},  // trail bytes that are the letters A and B
      {"SEAM.TXT", seam},
      {"DUP.HTM", "river twice listed"},
      {"low.htm", "moon river, never searched"},
      {"DUP.HTM", "listed again, found under the first record"},
      {"LATE.HTM", "<title>late</title>" + std::string(3000, 'm') + "Moon and seam"},  // over the bound
  }) + MakeRecordFromStored("BAD.HTM", "not zlib") + MakeRecord("AFTER.HTM", "moon after the damaged page");
  const BookImage book{std::string(image)};

  // A bound that holds every page before LATE.HTM and not LATE.HTM.
  size_t bound = 0;
  {
    PageCache sizing(book, size_t{1} << 20);
    for (const char* name : {"CASE.HTM", "GBK.HTM", "SEAM.TXT", "DUP.HTM"}) sizing.Get(name);
    bound = sizing.bytes_kept();
  }
  const char* queries[] = {"moon", "RIVER", "A\x81\x42", "\x81\x41\x81", "seam", "xs", "S", "upper case",
                           "</title>", "twice", "absent", "zq", "\xB0\xA1"};
  // With the read-ahead running beside the first round, which pages are kept
  // depends on which thread comes first; the results may not.
  for (bool read_ahead : {true, false}) {
    PageCache cache(book, bound);
    SearchCallbacks cached;
    cached.read_page = [&](std::string_view name) { return cache.GetSearchable(name); };
    if (read_ahead) cache.ReadAhead();
    for (int round = 0; round < 2; ++round) {
      for (const char* query : queries) {
        SCOPED_TRACE(std::string(query) + " round " + std::to_string(round) + (read_ahead ? " read ahead" : ""));
        EXPECT_EQ(Walk(book, query, cached), Walk(book, query, {}));
      }
      cache.FinishReadAhead();
    }
    EXPECT_LE(cache.bytes_kept(), bound);
  }

  // Without the read-ahead: the pages the search kept, without sketches.
  PageCache cache(book, bound);
  SearchCallbacks cached;
  cached.read_page = [&](std::string_view name) { return cache.GetSearchable(name); };
  Walk(book, "moon", cached);
  EXPECT_FALSE(cache.GetSearchable("SEAM.TXT").sketch);
  EXPECT_NE(cache.Get("LATE.HTM"), cache.Get("LATE.HTM")) << "over the bound: inflated each time";
  EXPECT_EQ(cache.bytes_kept(), bound);
  // The read-ahead then makes the sketches of the pages kept, within the
  // room kept for them; the page over the bound gets none.
  cache.ReadAhead();
  cache.FinishReadAhead();
  EXPECT_TRUE(cache.GetSearchable("SEAM.TXT").sketch);
  EXPECT_TRUE(cache.GetSearchable("case.htm").sketch);
  EXPECT_FALSE(cache.GetSearchable("LATE.HTM").sketch);
  EXPECT_EQ(cache.bytes_kept(), bound);
  // The pages that hold "moon", in book order, up to the damaged page.
  EXPECT_EQ(Walk(book, "moon", cached).lines,
            (std::vector<std::string>{"CASE.HTM | Upper Case", "GBK.HTM | \xB0\xA1", "LATE.HTM | late",
                                      "3 \xD2\xB3\xC3\xE6\xD5\xD2\xB5\xBD | data error"}));
}

}  // namespace
}  // namespace ebook::server::test
