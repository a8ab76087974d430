/*
 * Keeps a full-text index for each described, undamaged book of the catalog, made on a background
 * thread. Run reads the catalog's current list, counts the books already done in their current
 * version into status_, and hands the rest to IndexRound, which opens them on several threads and
 * records each result in done_ by book id. IndexOf answers only for the same file identity, so a
 * replaced book has no index until its new version is done. Wake and Stop cut short the wait
 * between rounds.
 */
#include "library/library_index.h"

#include <chrono>
#include <cstdio>

#include "core/book_image.h"
#include "index/book_index.h"

namespace ebook::library {

namespace {

constexpr auto kLookInterval = std::chrono::seconds(2);
constexpr auto kReportInterval = std::chrono::seconds(2);

bool Wanted(const BookCard& card) { return card.described && !card.not_a_book && card.damage.empty(); }

}  // namespace

// A thread count of 0 is taken as 1.
LibraryIndexer::LibraryIndexer(const Catalog& catalog, std::filesystem::path folder, size_t threads, bool report)
    : catalog_(catalog), folder_(std::move(folder)), threads_(threads ? threads : 1), report_(report) {}

LibraryIndexer::~LibraryIndexer() { Stop(); }

void LibraryIndexer::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void LibraryIndexer::Stop() {
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

void LibraryIndexer::Wake() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

std::optional<std::filesystem::path> LibraryIndexer::IndexOf(const BookCard& card) const {
  std::lock_guard lock(mutex_);
  const auto at = done_.find(card.id);
  // A failed book is kept with an empty path, so it answers like a book not indexed yet.
  if (at == done_.end() || !(at->second.identity == card.identity) || at->second.index.empty()) return std::nullopt;
  return at->second.index;
}

LibraryIndexer::Status LibraryIndexer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void LibraryIndexer::Run() {
  while (!stopping_) {
    const auto cards = catalog_.cards();
    Catalog::Cards pending;
    size_t wanted = 0, indexed = 0, failed = 0;
    {
      std::lock_guard lock(mutex_);
      for (const auto& card : *cards) {
        if (!Wanted(*card)) continue;
        ++wanted;
        const auto at = done_.find(card->id);
        // A failure is counted as done for this version: it is tried again only once the file's
        // identity changes.
        if (at != done_.end() && at->second.identity == card->identity) {
          (at->second.index.empty() ? failed : indexed)++;
        } else {
          pending.push_back(card);
        }
      }
      status_.books = wanted;
      status_.indexed = indexed;
      status_.failed = failed;
      status_.working = !pending.empty();
    }
    // After a round with work, the loop looks again at once, so books that came during the round
    // are taken up; only a look with nothing pending waits.
    if (!pending.empty()) IndexRound(pending);
    std::unique_lock lock(wake_mutex_);
    if (pending.empty()) wake_.wait_for(lock, kLookInterval, [this] { return woken_ || stopping_.load(); });
    woken_ = false;
  }
}

void LibraryIndexer::IndexRound(const Catalog::Cards& pending) {
  const auto started = std::chrono::steady_clock::now();
  auto reported = started;
  index::ForEachOnThreads(
      pending.size(), threads_,
      [&](size_t i) {
        const BookCard& card = *pending[i];
        Done done{card.identity, {}};
        bool built = false;
        try {
          FileIdentity read;
          BookImage book = OpenVersion(card.path, read);
          // Nothing goes into done_, so the card stays pending for the next look.
          if (!(read == card.identity)) return;  // replaced meanwhile: the next round takes the new version
          built = index::EnsureIndex(book, folder_) == index::IndexState::kBuilt;
          // The path comes from the book's fingerprint, so an index already there from an earlier
          // run is found without being built again.
          done.index = index::IndexPath(folder_, book.Fingerprint());
        } catch (const std::exception& e) {
          if (report_) std::fprintf(stderr, "index: %s: %s\n", card.relative.c_str(), e.what());
        }
        std::lock_guard lock(mutex_);
        done_[card.id] = done;
        (done.index.empty() ? status_.failed : status_.indexed)++;
        if (built) ++status_.built;
        const auto now = std::chrono::steady_clock::now();
        if (report_ && now - reported >= kReportInterval) {
          reported = now;
          std::fprintf(stderr, "indexing: %zu of %zu books\n", status_.indexed + status_.failed, status_.books);
        }
      },
      stopping_);
  std::lock_guard lock(mutex_);
  if (report_ && !stopping_ && std::chrono::steady_clock::now() - started >= kReportInterval)
    std::fprintf(stderr, "indexed: %zu of %zu books\n", status_.indexed, status_.books);
}

}  // namespace ebook::library
