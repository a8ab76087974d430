// The library's full-text indexes, made in the background: every book the
// catalog describes (and that is not damaged) gets its index in the index
// folder on all cores but one, while the library serves its pages; a book
// replaced gets a new one, an unchanged one keeps its own (across runs too).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "library/library_catalog.h"

namespace ebook::library {

class LibraryIndexer {
 public:
  // `report`: whether to write the progress to standard error.
  LibraryIndexer(const Catalog& catalog, std::filesystem::path folder, size_t threads, bool report);
  ~LibraryIndexer();
  LibraryIndexer(const LibraryIndexer&) = delete;
  LibraryIndexer& operator=(const LibraryIndexer&) = delete;

  void Start();
  void Stop();
  // Looks at the catalog again now (a book came or changed).
  void Wake();

  // The index of this version of the book, once it is there.
  std::optional<std::filesystem::path> IndexOf(const BookCard& card) const;

  struct Status {
    size_t books = 0;    // that are to be indexed (described, not damaged)
    size_t indexed = 0;  // of them, whose index is there
    size_t failed = 0;   // could not be indexed (the error is kept for each)
    size_t built = 0;    // indexes made since the start (an unchanged book's is not made again)
    bool working = false;
  };
  Status status() const;

 private:
  void Run();
  void IndexRound(const Catalog::Cards& pending);

  struct Done {
    FileIdentity identity;
    std::filesystem::path index;  // empty: it failed
  };

  const Catalog& catalog_;
  const std::filesystem::path folder_;
  const size_t threads_;
  const bool report_;
  mutable std::mutex mutex_;
  std::map<std::string, Done> done_;  // by book; under mutex_
  Status status_;                     // under mutex_
  std::atomic<bool> stopping_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;  // under wake_mutex_
  std::thread thread_;
};

}  // namespace ebook::library
