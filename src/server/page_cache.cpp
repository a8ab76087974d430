#include "server/page_cache.h"

#include <functional>
#include <unordered_set>

#include "core/book_image.h"
#include "core/inflate.h"
#include "core/search.h"
#include "core/text.h"
#include "server/page_rules.h"

namespace ebook::server {

PageCache::PageCache(const BookImage& book, size_t bound)
    : book_(book), book_identity_(std::hash<std::string_view>{}(book.bytes())), bound_(bound) {}

PageCache::~PageCache() {
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
}

std::shared_ptr<const PageCache::Page> PageCache::Get(std::string_view name) {
  bool kept = false;
  return Fetch(name, kept);
}

std::shared_ptr<const PageCache::Page> PageCache::Fetch(std::string_view name, bool& kept) {
  // GetEntry matches a-z in either case, so the key is the name in capitals.
  std::string key = UpperAscii(name);
  kept = true;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(key); it != pages_.end()) return it->second.page;
  }
  // Inflated outside the lock: two requests for one page may both inflate
  // it, but no request waits for another's page.
  auto page = std::make_shared<Page>();
  const BookImage::Stored stored = book_.FindStored(name);
  page->found = stored.found;
  if (stored.found) page->content = InflateStored(stored.data);
  const size_t offset = stored.data.empty() ? 0 : static_cast<size_t>(stored.data.data() - book_.bytes().data());
  page->etag = EntityTag(book_identity_, offset, stored.data.size());
  // A page the search reads (under any spelling of its name) is kept only
  // with room for its sketch.
  const bool searched = page->found && IsSearchedPage(key);
  const size_t cost = page->content.size() + key.size() + sizeof(Page) + sizeof(Kept) +
                      (searched ? PageSketch::BytesFor(page->content.size()) + sizeof(PageSketch) : 0);
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(key); it != pages_.end()) return it->second.page;
  kept = page->found && kept_ + cost <= bound_;  // absent names are never kept
  if (kept) {
    kept_ += cost;
    pages_.emplace(std::move(key), Kept{page, nullptr});
  }
  return page;
}

SearchablePage PageCache::GetSearchable(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(UpperAscii(name)); it != pages_.end())
      return {std::shared_ptr<const std::string>(it->second.page, &it->second.page->content), it->second.sketch};
  }
  const std::shared_ptr<const Page> page = Get(name);
  return {std::shared_ptr<const std::string>(page, &page->content), nullptr};
}

void PageCache::SketchKept(std::string_view name) {
  std::shared_ptr<const Page> page;
  {
    std::lock_guard lock(mutex_);
    const auto it = pages_.find(UpperAscii(name));
    if (it == pages_.end() || it->second.sketch) return;
    page = it->second.page;
  }
  // Made outside the lock; the room for it was kept with the page.
  auto sketch = std::make_shared<const PageSketch>(page->content);
  std::lock_guard lock(mutex_);
  Kept& entry = pages_.at(UpperAscii(name));  // kept pages stay
  if (!entry.sketch) entry.sketch = std::move(sketch);
}

void PageCache::ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    if (read_ahead_started_) return;
    read_ahead_started_ = true;
  }
  // The names are listed here, so that the book's index is built (if it is
  // not yet) on the caller's thread.
  std::vector<std::string_view> names;
  book_.ForEachEntryName([&names](std::string_view name) {
    if (IsSearchedPage(name)) names.push_back(name);
    return true;
  });
  std::lock_guard lock(mutex_);
  reader_ = std::thread([this, names = std::move(names)] { ReadBackwards(names); });
}

void PageCache::ReadBackwards(const std::vector<std::string_view>& names) {
  // A name listed many times is read once: a damaged page is never kept, and
  // a hostile book may list it thousands of times.
  std::unordered_set<std::string> tried;
  std::vector<std::string_view> once;
  // First the pages, which the first search is waiting for; past the bound
  // nothing more is inflated.
  bool full = false;
  for (auto it = names.rbegin(); it != names.rend() && !stopping_; ++it) {
    if (!tried.insert(UpperAscii(*it)).second) continue;
    once.push_back(*it);
    if (full) continue;
    try {
      bool kept = false;
      const auto page = Fetch(*it, kept);
      full = page->found && !kept;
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

}  // namespace ebook::server
