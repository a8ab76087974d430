#include "server/page_cache.h"

#include <functional>

#include "core/book_image.h"
#include "core/inflate.h"
#include "core/search.h"
#include "core/text.h"
#include "server/page_rules.h"

namespace ebook::server {

PageCache::PageCache(const BookImage& book, size_t bound)
    : book_(book), book_identity_(std::hash<std::string_view>{}(book.bytes())), bound_(bound) {}

std::shared_ptr<const PageCache::Page> PageCache::Get(std::string_view name) {
  // GetEntry matches a-z in either case, so the key is the name in capitals.
  std::string key = UpperAscii(name);
  {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(key); it != pages_.end()) return it->second;
  }
  // Inflated outside the lock: two requests for one page may both inflate
  // it, but no request waits for another's page.
  auto page = std::make_shared<Page>();
  const BookImage::Stored stored = book_.FindStored(name);
  page->found = stored.found;
  if (stored.found) page->content = InflateStored(stored.data);
  const size_t offset = stored.data.empty() ? 0 : static_cast<size_t>(stored.data.data() - book_.bytes().data());
  page->etag = EntityTag(book_identity_, offset, stored.data.size());
  size_t cost = page->content.size() + key.size() + sizeof(Page);
  // A page the search reads gets its sketch when it will be kept (the bound
  // only fills, so a page that fits now fits below too unless another request
  // took the room meanwhile: then the sketch was made for nothing).
  if (page->found && IsSearchedPage(name)) {
    const size_t with_sketch = cost + PageSketch::BytesFor(page->content.size());
    bool fits;
    {
      std::lock_guard lock(mutex_);
      fits = kept_ + with_sketch <= bound_;
    }
    if (fits) {
      page->sketch = PageSketch(page->content);
      cost = with_sketch;
    }
  }
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(key); it != pages_.end()) return it->second;
  if (page->found && kept_ + cost <= bound_) {  // absent names are never kept
    kept_ += cost;
    pages_.emplace(std::move(key), page);
  }
  return page;
}

SearchablePage PageCache::GetSearchable(std::string_view name) {
  std::shared_ptr<const Page> page = Get(name);
  return {std::shared_ptr<const std::string>(page, &page->content),
          std::shared_ptr<const PageSketch>(page, &page->sketch)};
}

size_t PageCache::bytes_kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace ebook::server
