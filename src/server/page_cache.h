// Inflated entries kept for the next request and the next search, up to a
// memory bound. The first search of a book inflates every page; the pages it
// keeps let a repeat search (any query) skip the inflation, and the sketch
// kept with each page lets it skip the scan of most pages.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/page_sketch.h"
#include "core/search.h"

namespace ebook {
class BookImage;
}

namespace ebook::server {

class PageCache {
 public:
  // `bound`: the most bytes of inflated content (and of its sketches) kept.
  // Entries that do not fit any more are inflated each time they are asked for.
  PageCache(const BookImage& book, size_t bound);

  struct Page {
    bool found = false;    // the book holds the entry
    std::string content;   // inflated
    std::string etag;      // EntityTag of the entry
    PageSketch sketch;     // of the content, for a page the search reads and the cache keeps
  };

  // The entry `name` (looked up as BookImage::GetEntry does). Raises
  // EZDecompressionError for a damaged entry (never kept).
  std::shared_ptr<const Page> Get(std::string_view name);
  // The same page as the search walk takes it.
  SearchablePage GetSearchable(std::string_view name);

  size_t bytes_kept() const;

 private:
  const BookImage& book_;
  const uint64_t book_identity_;  // a hash of the whole image, so tags differ between books
  const size_t bound_;
  mutable std::mutex mutex_;
  size_t kept_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const Page>> pages_;  // by the name in capitals
};

}  // namespace ebook::server
