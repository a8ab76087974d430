#include "server/page_cache.h"

#include <functional>

#include "core/book_image.h"
#include "core/inflate.h"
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
  const size_t cost = page->content.size() + key.size() + sizeof(Page);
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(key); it != pages_.end()) return it->second;
  if (page->found && kept_ + cost <= bound_) {  // absent names are never kept
    kept_ += cost;
    pages_.emplace(std::move(key), page);
  }
  return page;
}

size_t PageCache::bytes_kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace ebook::server
