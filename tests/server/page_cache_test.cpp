// The page cache: what it keeps, up to its bound, and what it never keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/book_image.h"
#include "core/errors.h"
#include "core/search.h"
#include "core/text.h"
#include "server/page_cache.h"
#include "server_fixture.h"
#include "support/hostile_books.h"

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

// Bytes the process's heap holds in use (glibc's mallinfo2); nullopt where
// the C library cannot tell (Windows).
std::optional<size_t> HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

// Very many one-byte entries: the cache's bound holds for what it really
// takes (the heap grows by no more than the bound), and it still keeps
// thousands; pages the search reads are kept by the read-ahead, with their
// sketches. Then a viewer asks for each kept entry under other spellings and
// for names that do not exist: nothing more is kept and the heap does not grow.
TEST(PageCacheTest, BoundCountsWhatTheCacheReallyHolds) {
  constexpr size_t kPages = 100000;
  constexpr size_t kBound = size_t{4} << 20;
  constexpr size_t kSlack = size_t{256} << 10;  // the shapes table and the allocator's own
  for (const std::string extension : {".BIN", ".HTM"}) {
    SCOPED_TRACE(extension);
    const BookImage book(ebook::hostile::ManyTinyPages(kPages, extension));
    std::vector<std::string> names;
    for (size_t i = 1; i <= kPages; ++i) names.push_back("T" + std::to_string(i) + extension);
    book.FindStored(names[0]);  // the lookup index is built before the count starts

    auto cache = std::make_unique<PageCache>(book, kBound);
    const std::optional<size_t> before = HeapInUse();
    if (extension == ".HTM") {
      cache->ReadAhead();
      cache->FinishReadAhead();
    } else {
      for (const std::string& name : names) ASSERT_EQ(cache->Get(name)->content, "x");
    }
    const std::optional<size_t> filled = HeapInUse();
    EXPECT_LE(cache->bytes_kept(), kBound);
    EXPECT_GT(cache->pages_kept(), size_t{5000}) << "the bound is not spent on nothing";
    EXPECT_LT(cache->pages_kept(), kPages) << "a cache of this bound cannot keep them all";
    if (before && filled) EXPECT_LE(*filled - *before, kBound + kSlack) << "grew by " << (*filled - *before);

    const size_t kept = cache->bytes_kept();
    const size_t pages = cache->pages_kept();
    std::string lowered, absent;
    for (size_t i = 0; i < 20000; ++i) {
      // Kept ones (the read-ahead keeps the last, requests the first) and
      // others, whose shapes are remembered in a table of bounded size.
      lowered = LowerAscii(names[names.size() - 1 - i]);
      absent = "NONE" + std::to_string(i) + extension;
      ASSERT_EQ(cache->Get(lowered)->content, "x");
      ASSERT_FALSE(cache->Get(absent)->found);
      ASSERT_TRUE(cache->Look(lowered).found);
    }
    EXPECT_EQ(cache->bytes_kept(), kept);
    EXPECT_EQ(cache->pages_kept(), pages);
    const std::optional<size_t> after = HeapInUse();
    if (filled && after) EXPECT_LE(*after, *filled + kSlack) << "grew by " << (*after - *filled);
  }
}

// A page that is not kept holds its memory in the budget for as long as it
// is held, down to its real size once inflated; a kept page holds none.
TEST(PageCacheTest, PagesNotKeptHoldTheirMemoryInTheBudget) {
  const BookImage book(ebook::test::BookOf({{"A.HTM", std::string(100000, 'a')}, {"B.HTM", std::string(100000, 'b')}}));
  MemoryBudget budget(size_t{256} << 20);
  PageCache cache(book, 150000, &budget, std::chrono::milliseconds(50));  // room for one page
  const auto a = cache.Get("A.HTM");
  EXPECT_EQ(budget.in_use(), 0u) << "kept: counted in the cache's bound";
  EXPECT_GE(budget.peak(), 100000u) << "reserved while it was inflated";
  {
    const auto b = cache.Get("B.HTM");
    EXPECT_GE(budget.in_use(), 100000u);
    EXPECT_LT(budget.in_use(), 110000u) << "no more than it takes";
    const SearchablePage searched = cache.GetSearchable("B.HTM");
    EXPECT_GE(budget.in_use(), 200000u) << "one more inflation of it, held by the search";
  }
  EXPECT_EQ(budget.in_use(), 0u);

  // A budget that stays full: the inflation gives up after its wait.
  MemoryBudget full(1000);
  PageCache waiting(book, 0, &full, std::chrono::milliseconds(20));
  const MemoryBudget::Reservation held = full.Reserve(1000, std::chrono::milliseconds(0));
  EXPECT_THROW(waiting.Get("A.HTM"), ServerBusy);
  EXPECT_FALSE(waiting.Get("NONE.HTM")->found) << "an absent name needs no memory";
}

// The read-ahead keeps the pages the search reads, with their sketches, from
// the last one back, until the bound; it passes over damaged pages and keeps
// nothing else.
TEST(PageCacheTest, ReadAheadKeepsSearchedPagesFromTheLastBackToTheBound) {
  const BookImage book(
      ebook::test::BookOf(
          {{"A.HTM", std::string(1000, 'a')}, {"B.HTM", std::string(1000, 'b')}, {"PIC.PNG", std::string(1000, 'p')}}) +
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
  const std::string image =
      ebook::test::BookOf({
          {"CASE.HTM", "<TITLE> Upper Case </TITLE>Moon RIVER"},
          {"GBK.HTM", "<title>\xB0\xA1</title>\x81\x41\x81\x42 moon"},  // trail bytes that are the letters A and B
          {"SEAM.TXT", seam},
          {"DUP.HTM", "river twice listed"},
          {"low.htm", "moon river, never searched"},
          {"DUP.HTM", "listed again, found under the first record"},
          {"LATE.HTM", "<title>late</title>" + std::string(3000, 'm') + "Moon and seam"},  // over the bound
      }) +
      MakeRecordFromStored("BAD.HTM", "not zlib") + MakeRecord("AFTER.HTM", "moon after the damaged page");
  const BookImage book{std::string(image)};

  // A bound that holds every page before LATE.HTM and not LATE.HTM.
  size_t bound = 0;
  {
    PageCache sizing(book, size_t{1} << 20);
    for (const char* name : {"CASE.HTM", "GBK.HTM", "SEAM.TXT", "DUP.HTM"}) sizing.Get(name);
    bound = sizing.bytes_kept();
  }
  const char* queries[] = {"moon",       "RIVER",    "A\x81\x42", "\x81\x41\x81", "seam", "xs",      "S",
                           "upper case", "</title>", "twice",     "absent",       "zq",   "\xB0\xA1"};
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

  // Without the read-ahead: the pages the search kept, without sketches. One
  // thread reads the pages in book order, so which ones the bound keeps is
  // fixed (with several, a later page may come first and take the room).
  PageCache cache(book, bound);
  SearchCallbacks cached;
  cached.read_page = [&](std::string_view name) { return cache.GetSearchable(name); };
  cached.threads = 1;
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
