#include "server/page_cache.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "core/book_image.h"
#include "core/inflate.h"
#include "core/search.h"
#include "core/text.h"
#include "server/page_rules.h"

namespace ebook::server {

size_t HeapBlockBytes(size_t bytes) {
  // Large blocks are mapped pages of their own.
  constexpr size_t kMappedFrom = size_t{128} << 10;
  if (bytes >= kMappedFrom) return (bytes + 16 + 4095) / 4096 * 4096;
  return std::max<size_t>(32, (bytes + 16 + 15) / 16 * 16);
}

namespace {

// The book's part of every entity tag: tags of one record differ between
// books and between versions of one book.
uint64_t IdentityOf(const BookFingerprint& print) {
  return print.fnv ^ (uint64_t{print.crc} << 32) ^ (print.size * 0x9E3779B97F4A7C15ull);
}

// The heap block a string's characters take; none when they fit inside it.
size_t StringBytes(const std::string& s) {
  const auto* object = reinterpret_cast<const char*>(&s);
  if (s.data() >= object && s.data() < object + sizeof s) return 0;
  return HeapBlockBytes(s.capacity() + 1);
}

// A block made by make_shared: the object with its counts and the control
// block's own pointers.
template <typename T>
size_t SharedBytes() {
  return HeapBlockBytes(sizeof(T) + 4 * sizeof(void*));
}

}  // namespace

std::string PageCache::Page::etag() const { return EntityTag(book_identity, stored_offset, stored_size); }

PageCache::PageCache(const BookImage& book, size_t bound, MemoryBudget* budget, std::chrono::milliseconds wait)
    : book_(book), book_identity_(IdentityOf(book.Fingerprint())), bound_(bound), budget_(budget), wait_(wait) {
  // The book's index now, once: the cache looks up many entries, from many
  // threads, and counts its memory without the index's.
  book_.ForEachEntryName([](std::string_view) { return false; });
}

PageCache::~PageCache() {
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
}

PageCache::Record PageCache::RecordOf(const BookImage::Location& where) {
  if (where.size == 0) return {};
  return {static_cast<size_t>(where.offset), where.size};
}

PageCache::Facts PageCache::Look(std::string_view name) {
  Facts facts;
  const BookImage::Location where = book_.Locate(name);
  if (!where.found) return facts;
  facts.found = true;
  facts.where = where;
  const Record record = RecordOf(where);
  facts.etag = EntityTag(book_identity_, record.offset, record.size);
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(record); it != pages_.end()) {
    facts.kept = it->second.page;
    facts.shape = facts.kept->shape;
  } else if (auto known = shapes_.find(record); known != shapes_.end()) {
    facts.shape = known->second;
  }
  return facts;
}

std::shared_ptr<const PageCache::Page> PageCache::Get(std::string_view name) {
  bool kept = false;
  return Fetch(name, kept);
}

std::shared_ptr<const PageCache::Page> PageCache::Fetch(std::string_view name, bool& kept) {
  kept = false;
  const BookImage::Location where = book_.Locate(name);
  const Record record = RecordOf(where);
  if (where.found) {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(record); it != pages_.end()) {
      kept = true;
      return it->second.page;
    }
  }
  auto page = std::make_shared<Page>();
  page->found = where.found;
  page->book_identity = book_identity_;
  page->stored_offset = record.offset;
  page->stored_size = record.size;
  if (!where.found) return page;  // absent names are never kept

  // Inflated outside the lock: two requests for one page may both inflate
  // it, but no request waits for another's page. The memory is reserved
  // first, as much as the stored bytes can inflate to.
  if (budget_) page->held = budget_->Reserve(InflationPeakBytes(where.size), wait_);
  page->content = InflateStored(book_.StoredAt(where).data);
  page->content.shrink_to_fit();
  page->shape = ShapeOf(page->content);

  // What keeping it costs. A page the search reads (under any spelling of
  // its name) is kept only with room for its sketch.
  size_t cost = SharedBytes<Page>() + StringBytes(page->content) +
                HeapBlockBytes(sizeof(void*) + sizeof(std::pair<const Record, Kept>) + sizeof(size_t)) +
                3 * sizeof(void*);  // the table's buckets, two to three per page as it grows
  if (IsSearchedPage(UpperAscii(name)))
    cost += SharedBytes<PageSketch>() + HeapBlockBytes(PageSketch::BytesFor(page->content.size()));

  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(record); it != pages_.end()) {
    kept = true;
    return it->second.page;
  }
  kept = kept_ + cost <= bound_;
  if (kept) {
    kept_ += cost;
    page->held.Release();  // counted in the bound from now on
    pages_.emplace(record, Kept{page, nullptr});
    shapes_.erase(record);
  } else {
    page->held.ShrinkTo(SharedBytes<Page>() + StringBytes(page->content));
    RememberShape(record, page->shape);
  }
  return page;
}

void PageCache::RememberShape(const Record& record, const Shape& shape) {
  if (shapes_.size() >= kShapesRemembered && !shapes_.count(record)) shapes_.erase(shapes_.begin());
  shapes_[record] = shape;
}

SearchablePage PageCache::GetSearchable(std::string_view name) {
  const BookImage::Location where = book_.Locate(name);
  if (where.found) {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(RecordOf(where)); it != pages_.end())
      return {std::shared_ptr<const std::string>(it->second.page, &it->second.page->content), it->second.sketch};
  }
  const std::shared_ptr<const Page> page = Get(name);
  return {std::shared_ptr<const std::string>(page, &page->content), nullptr};
}

void PageCache::SketchKept(std::string_view name) {
  const BookImage::Location where = book_.Locate(name);
  if (!where.found) return;
  const Record record = RecordOf(where);
  std::shared_ptr<const Page> page;
  {
    std::lock_guard lock(mutex_);
    const auto it = pages_.find(record);
    if (it == pages_.end() || it->second.sketch) return;
    page = it->second.page;
  }
  // Made outside the lock; the room for it was kept with the page.
  auto sketch = std::make_shared<const PageSketch>(page->content);
  std::lock_guard lock(mutex_);
  Kept& entry = pages_.at(record);  // kept pages stay
  if (!entry.sketch) entry.sketch = std::move(sketch);
}

void PageCache::ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    if (read_ahead_started_) return;
    read_ahead_started_ = true;
  }
  // The names are listed here, so that the book's index is built (if it is
  // not yet) on the caller's thread. A name listed many times is read once,
  // where it is last listed: a damaged page is never kept, and a hostile book
  // may list it millions of times. Copied: a book without an index lends its
  // names to each call of the walk only.
  std::unordered_map<std::string, std::pair<size_t, std::string>> last;  // by the name as looked up
  size_t listed = 0;
  book_.ForEachEntryName([&](std::string_view name) {
    if (IsSearchedPage(name)) last[UpperAscii(name)] = {listed++, std::string(name)};
    return true;
  });
  std::vector<std::pair<size_t, std::string>> in_order;
  in_order.reserve(last.size());
  for (auto& [key, at] : last) in_order.push_back(std::move(at));
  last.clear();
  std::sort(in_order.begin(), in_order.end());
  std::vector<std::string> names;
  names.reserve(in_order.size());
  for (auto& [at, name] : in_order) names.push_back(std::move(name));
  std::lock_guard lock(mutex_);
  reader_ = std::thread([this, names = std::move(names)] { ReadBackwards(names); });
}

void PageCache::ReadBackwards(const std::vector<std::string>& names) {
  std::vector<std::string_view> once;
  // First the pages, which the first search is waiting for; past the bound
  // nothing more is inflated.
  bool full = false;
  for (auto it = names.rbegin(); it != names.rend() && !stopping_; ++it) {
    once.push_back(*it);
    if (full) continue;
    try {
      bool kept = false;
      const auto page = Fetch(*it, kept);
      full = page->found && !kept;
    } catch (const ServerBusy&) {  // requests have the memory: they come first
      full = true;
    } catch (const std::exception&) {  // a damaged page: the search reports it
    }
  }
  // Then the sketches of the pages kept (by the search, the read-ahead or
  // page requests), which only the searches after the first one use.
  for (std::string_view name : once) {
    if (stopping_) return;
    SketchKept(name);
  }
}

void PageCache::FinishReadAhead() {
  std::thread reader;
  {
    std::lock_guard lock(mutex_);
    if (!reader_.joinable()) return;
    reader.swap(reader_);
  }
  reader.join();
}

size_t PageCache::bytes_kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

size_t PageCache::pages_kept() const {
  std::lock_guard lock(mutex_);
  return pages_.size();
}

}  // namespace ebook::server
