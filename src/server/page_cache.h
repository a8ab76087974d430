// Inflated entries kept for the next request and the next search, up to a
// memory bound. The first search of a book inflates every page; the pages it
// keeps let a repeat search (any query) skip the inflation, and the sketch
// kept with each page lets it skip the scan of most pages.
//
// The bound counts what the cache really holds: the content's buffer, the
// page and its shared count, the table's node and buckets, the sketch, and
// what the allocator adds to each block. Pages are kept by their stored
// record, so every spelling of a name that finds the record (letter case,
// escapes) shares one page, and names that find nothing keep nothing.
//
// Inflations of pages that are not kept reserve their memory from a
// MemoryBudget first, and hold it as long as anyone holds the page.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/page_sketch.h"
#include "core/book_image.h"
#include "core/search.h"
#include "server/memory_budget.h"
#include "server/page_rules.h"

namespace ebook {
class BookImage;
}

namespace ebook::server {

class PageCache {
 public:
  // `bound`: the most bytes the kept pages take, with room for the sketch of
  // each page the search reads. Entries that do not fit any more are
  // inflated each time they are asked for. `budget` (may be null: nothing
  // reserved) is where inflations reserve their memory, waiting at most
  // `wait` for it (then ServerBusy).
  PageCache(const BookImage& book, size_t bound, MemoryBudget* budget = nullptr,
            std::chrono::milliseconds wait = std::chrono::seconds(5));
  ~PageCache();
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // What a response needs to know of a page's content besides its bytes.
  using Shape = PageShape;  // of the inflated page

  struct Page {
    bool found = false;   // the book holds the entry
    std::string content;  // inflated
    Shape shape;
    std::string etag() const;

    // Where the stored record lies: the page's identity and its tag.
    uint64_t book_identity = 0;
    size_t stored_offset = 0;
    size_t stored_size = 0;
    // For a page that is not kept: its memory, held in the budget until the
    // last holder lets the page go.
    MemoryBudget::Reservation held;
  };

  // What is known of an entry without inflating it.
  struct Facts {
    bool found = false;
    std::string etag;                  // when found
    BookImage::Location where;         // of the stored bytes
    std::shared_ptr<const Page> kept;  // the page, when kept
    std::optional<Shape> shape;        // when kept, or inflated not long ago
  };
  Facts Look(std::string_view name);

  // The entry `name` (looked up as BookImage::GetEntry does). Raises
  // EZDecompressionError for a damaged entry (never kept), ServerBusy when
  // its inflation found no room in the budget in time.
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
  size_t pages_kept() const;

  // The shapes of pages inflated but not kept are remembered, this many at
  // most (about 100 KB), so that HEAD requests need no inflation.
  static constexpr size_t kShapesRemembered = 1024;

 private:
  // A stored record: where its bytes lie in the image.
  struct Record {
    size_t offset = 0;
    size_t size = 0;
    bool operator==(const Record&) const = default;
  };
  struct RecordHash {
    size_t operator()(const Record& r) const { return r.offset * 31 + r.size; }
  };
  struct Kept {
    std::shared_ptr<const Page> page;
    std::shared_ptr<const PageSketch> sketch;  // null until made
  };
  static Record RecordOf(const BookImage::Location& where);
  // The page; `kept` tells whether it is kept now.
  std::shared_ptr<const Page> Fetch(std::string_view name, bool& kept);
  // Makes the sketch of a kept page that has none yet.
  void SketchKept(std::string_view name);
  void ReadBackwards(const std::vector<std::string>& names);
  void RememberShape(const Record& record, const Shape& shape);

  const BookImage& book_;
  const uint64_t book_identity_;  // a hash of the whole image, so tags differ between books
  const size_t bound_;
  MemoryBudget* const budget_;
  const std::chrono::milliseconds wait_;
  mutable std::mutex mutex_;
  size_t kept_ = 0;
  std::unordered_map<Record, Kept, RecordHash> pages_;
  std::unordered_map<Record, Shape, RecordHash> shapes_;  // of pages not kept
  std::atomic<bool> stopping_{false};
  bool read_ahead_started_ = false;
  std::thread reader_;  // the read-ahead
};

// What the allocator takes for a block of `bytes`: the bytes, its own
// header, rounded up to its alignment (glibc's malloc: 8 bytes of header,
// blocks of 16; others take about as much).
size_t HeapBlockBytes(size_t bytes);

}  // namespace ebook::server
