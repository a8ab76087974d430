/*
 * Checks that the library indexer keeps a folder of indexes in step with a watched catalog of book
 * files. The catalog notices files written, replaced and removed, and the indexer builds an index
 * only for a new or changed book. Both run in the background, so the test polls the status
 * counters (books, indexed, built, failed) until they reach the expected values. A second indexer
 * over the same folders finds the finished indexes again and builds none.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "index/book_index.h"
#include "library/library_catalog.h"
#include "library/library_index.h"
#include "support/test_book.h"

namespace ebook::library {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Waits for liveness, not speed: a busy machine may take long.
bool WaitFor(const std::function<bool()>& condition) {
  // Sixty seconds only bounds a stalled run; a passing run returns as soon as the condition holds,
  // checked every 50 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

std::string Book(const std::string& words) { return test::BookOf({{"INDEX.HTM", "<p>" + words + "</p>"}}); }

// Books added, replaced and removed: only the book that changed is indexed
// again, and a second run over the same folder builds nothing. A damaged
// book is passed over without holding up the others.
TEST(LibraryIndexer, IndexesOnlyWhatChanged) {
  const fs::path temp = fs::temp_directory_path() / ("library-index-test-" + std::to_string(::getpid()));
  fs::remove_all(temp);
  const fs::path books = temp / "books", indexes = temp / "indexes";
  Write(books / "a.exe", Book("alpha"));
  Write(books / "b.exe", Book("beta"));
  Write(books / "c.exe", Book("gamma"));
  // This book's only page is not zlib data, so the catalog records damage and no index is built;
  // three books are counted, not four.
  Write(books / "damaged.exe", test::kBareReader + MakeRecordFromStored("INDEX.HTM", std::string(64, '\x7f')));

  Catalog catalog({books});
  catalog.FirstLook();
  catalog.Watch(std::chrono::milliseconds(100), [](const std::string&) {});
  const auto card_of = [&](const std::string& name) {
    for (const auto& card : *catalog.cards())
      if (card->relative == name) return card;
    return std::shared_ptr<const BookCard>();
  };
  {
    LibraryIndexer indexer(catalog, indexes, 2, false);
    indexer.Start();
    ASSERT_TRUE(WaitFor([&] {
      const auto s = indexer.status();
      // Also waiting for the catalog to finish describing, so the counts are not read before every
      // book is known.
      return !catalog.describing() && s.books == 3 && s.indexed == 3;
    })) << indexer.status().indexed;
    EXPECT_EQ(indexer.status().built, 3u);
    EXPECT_EQ(indexer.status().failed, 0u);
    ASSERT_TRUE(card_of("damaged.exe"));
    EXPECT_FALSE(card_of("damaged.exe")->damage.empty());
    EXPECT_FALSE(indexer.IndexOf(*card_of("damaged.exe")));
    const auto old_b = indexer.IndexOf(*card_of("b.exe"));
    ASSERT_TRUE(old_b);

    Write(books / "b.exe", Book("beta, a second edition"));
    // The new bytes give b.exe a new index, the fourth built, whose path differs from the old one.
    ASSERT_TRUE(WaitFor([&] { return indexer.status().built == 4 && indexer.IndexOf(*card_of("b.exe")); }));
    EXPECT_NE(*indexer.IndexOf(*card_of("b.exe")), *old_b);
    EXPECT_TRUE(indexer.IndexOf(*card_of("a.exe")));

    Write(books / "d.exe", Book("delta"));
    // d.exe adds a fifth build and a fourth indexed book.
    ASSERT_TRUE(WaitFor([&] { return indexer.status().built == 5 && indexer.status().indexed == 4; }));
    fs::remove(books / "c.exe");
    ASSERT_TRUE(WaitFor([&] { return indexer.status().books == 3 && indexer.status().indexed == 3; }));
    // Removing c.exe drops a book but builds nothing, so built stays at 5.
    EXPECT_EQ(indexer.status().built, 5u);
    indexer.Stop();
  }
  // Another run over the same folders: every index is there already.
  LibraryIndexer again(catalog, indexes, 2, false);
  again.Start();
  ASSERT_TRUE(WaitFor([&] { return again.status().indexed == 3; }));
  EXPECT_EQ(again.status().built, 0u);
  again.Stop();
  catalog.Stop();
  fs::remove_all(temp);
}

}  // namespace
}  // namespace ebook::library
