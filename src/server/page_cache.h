// Inflated entries kept for the next request and the next search, up to a
// memory bound. The first search of a book inflates every page; the pages it
// keeps let a repeat search (any query) skip the inflation, and the sketch
// kept with each page lets it skip the scan of most pages.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/page_sketch.h"
#include "core/search.h"

namespace ebook {
class BookImage;
}

namespace ebook::server {

class PageCache {
 public:
  // `bound`: the most bytes of inflated content kept, with room for the
  // sketch of each page the search reads. Entries that do not fit any more
  // are inflated each time they are asked for.
  PageCache(const BookImage& book, size_t bound);
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  struct Page {
    bool found = false;    // the book holds the entry
    std::string content;   // inflated
    std::string etag;      // EntityTag of the entry
  };

  // The entry `name` (looked up as BookImage::GetEntry does). Raises
  // EZDecompressionError for a damaged entry (never kept).
  std::shared_ptr<const Page> Get(std::string_view name);
  // The same page as the search walk takes it, with its sketch once made.
  SearchablePage GetSearchable(std::string_view name);

  // Starts, once, the read-ahead: a thread that walks the pages the search
  // reads from the last to the first and inflates and keeps those not kept
  // yet, while the first search walks them from the first (with a core to
  // spare, that search inflates about half the pages itself); then it makes
  // the sketch of every kept page that the search reads. Damaged pages are
  // passed over (the search meets them itself); nothing is inflated past the
  // bound.
  void ReadAhead();
  // Waits until the read-ahead has ended.
  void FinishReadAhead();

  size_t bytes_kept() const;

 private:
  struct Kept {
    std::shared_ptr<const Page> page;
    std::shared_ptr<const PageSketch> sketch;  // null until made
  };
  // The page; `kept` tells whether it is kept now.
  std::shared_ptr<const Page> Fetch(std::string_view name, bool& kept);
  // Makes the sketch of a kept page that has none yet.
  void SketchKept(std::string_view name);
  void ReadBackwards(const std::vector<std::string_view>& names);

  const BookImage& book_;
  const uint64_t book_identity_;  // a hash of the whole image, so tags differ between books
  const size_t bound_;
  mutable std::mutex mutex_;
  size_t kept_ = 0;
  std::unordered_map<std::string, Kept> pages_;  // by the name in capitals
  std::atomic<bool> stopping_{false};
  bool read_ahead_started_ = false;
  std::thread reader_;  // the read-ahead
};

}  // namespace ebook::server
