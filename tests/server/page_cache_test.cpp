// The page cache: what it keeps, up to its bound, and what it never keeps.
#include <gtest/gtest.h>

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
  PageCache cache(book, 1500);  // room for one page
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
  EXPECT_NE(a->etag, b->etag);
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
    auto page = cache.Get(name);
    return std::shared_ptr<const std::string>(page, &page->content);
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

}  // namespace
}  // namespace ebook::server::test
