#include "core/search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/addressing.h"
#include "core/book_image.h"
#include "core/name_meaning.h"
#include "core/page_sketch.h"
#include "core/text.h"

namespace ebook {

std::string SearchStatusText(size_t found) { return std::to_string(found) + std::string(kPagesFoundSuffix); }

std::string SearchQuery(std::string_view typed) { return TrimCopy(LowerAscii(typed)); }

std::string_view PageExtension(std::string_view name) {
  size_t dot = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x81 && c <= 0xFE) {
      ++i;  // the next byte is the second byte of this character
      continue;
    }
    if (c == '.')
      dot = i;
    else if (c == '\\' || c == ':')
      dot = std::string_view::npos;
  }
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool IsSearchedPage(std::string_view name) {
  if (name.size() > kMaxPageNameBytes) return false;
  // The reader finds only names stored in capitals; a page or text name of
  // the table in small letters could not be opened from a result.
  const std::string_view ext = PageExtension(name);
  for (const char c : ext)
    if (c >= 'a' && c <= 'z') return false;
  return MeaningOf(ext).IsText();
}

namespace {

// Lowering of one byte without a branch, so that loops over it vectorise.
inline unsigned char Low(unsigned char c) {
  return static_cast<unsigned char>(c | (static_cast<unsigned char>(c - 'A') < 26u ? 0x20 : 0));
}

// Whether the bytes between the first and the last of the needle match; the
// caller has checked those two already. Adds the bytes compared to `work`.
inline bool MiddleMatches(const unsigned char* at, const unsigned char* needle, size_t m, size_t& work) {
  for (size_t k = 1; k + 1 < m; ++k) {
    if (Low(at[k]) != needle[k]) {
      work += k;
      return false;
    }
  }
  work += m;
  return true;
}

// Knuth-Morris-Pratt over the lowered text from `from`: time in proportion to
// the text and the needle, whatever bytes they hold. Lowering is byte by byte,
// so matching the lowered text against the lowered needle is exact.
size_t FindLoweredLinear(const unsigned char* h, size_t n, const unsigned char* q, size_t m, size_t from) {
  // border[k]: the length of the longest proper prefix of q[0..k] that is
  // also its suffix.
  std::vector<size_t> border(m, 0);
  for (size_t k = 1, b = 0; k < m; ++k) {
    while (b > 0 && q[k] != q[b]) b = border[b - 1];
    if (q[k] == q[b]) ++b;
    border[k] = b;
  }
  for (size_t i = from, b = 0; i < n; ++i) {
    const unsigned char c = Low(h[i]);
    while (b > 0 && c != q[b]) b = border[b - 1];
    if (c == q[b] && ++b == m) return i + 1 - m;
  }
  return std::string_view::npos;
}

// The filter's comparisons may read this many bytes more than the positions
// passed over (plus a few needles' worth) before the search goes on linearly.
constexpr size_t kCompareAllowance = 4096;

// One byte: the C library's search, which runs many times faster than a
// loop over the bytes; a small letter is found as itself or its capital.
size_t FindLoweredByte(std::string_view text, unsigned char lowered, size_t from) {
  const char* begin = text.data() + from;
  size_t length = text.size() - from;
  const char* hit = static_cast<const char*>(std::memchr(begin, lowered, length));
  if (lowered >= 'a' && lowered <= 'z') {
    if (hit) length = static_cast<size_t>(hit - begin);  // a capital only counts before it
    if (const void* capital = std::memchr(begin, lowered - 0x20, length)) hit = static_cast<const char*>(capital);
  }
  return hit ? static_cast<size_t>(hit - text.data()) : std::string_view::npos;
}

}  // namespace

size_t FindLowered(std::string_view text, std::string_view lowered_needle, size_t from) {
  const size_t n = text.size();
  const size_t m = lowered_needle.size();
  if (m == 0) return from <= n ? from : std::string_view::npos;
  if (m > n || from > n - m) return std::string_view::npos;

  const auto* h = reinterpret_cast<const unsigned char*>(text.data());
  const auto* q = reinterpret_cast<const unsigned char*>(lowered_needle.data());
  if (m == 1) return FindLoweredByte(text, q[0], from);
  const unsigned char first = q[0];
  const unsigned char last = q[m - 1];
  const size_t end = n - m + 1;  // one past the last possible start

  // Blocks of candidate starts are filtered by the needle's first and last
  // byte together (a loop the compiler turns into vector code); only the
  // rare candidates that pass are compared in full. A text made so that
  // candidates keep passing (a long needle over a page of its own bytes)
  // would make that quadratic: once the comparisons have read much more than
  // the positions passed over, the rest of the text is searched linearly.
  constexpr size_t kBlock = 64;
  size_t work = 0;
  const auto too_much = [&](size_t at) { return work > (at - from) + 2 * m + kCompareAllowance; };
  size_t i = from;
  for (; end - i >= kBlock; i += kBlock) {
    const unsigned char* a = h + i;
    const unsigned char* b = h + i + m - 1;
    unsigned char hit[kBlock];
    for (size_t j = 0; j < kBlock; ++j) hit[j] = static_cast<unsigned char>((Low(a[j]) == first) & (Low(b[j]) == last));
    uint64_t words[kBlock / 8];
    std::memcpy(words, hit, kBlock);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    if (any == 0) continue;
    for (size_t j = 0; j < kBlock; ++j) {
      if (!hit[j]) continue;
      if (MiddleMatches(a + j, q, m, work)) return i + j;
      if (too_much(i + j)) return FindLoweredLinear(h, n, q, m, i + j + 1);
    }
  }
  for (; i < end; ++i) {
    if (Low(h[i]) != first || Low(h[i + m - 1]) != last) continue;
    if (MiddleMatches(h + i, q, m, work)) return i;
    if (too_much(i)) return FindLoweredLinear(h, n, q, m, i + 1);
  }
  return std::string_view::npos;
}

std::string PageCaption(std::string_view content, std::string_view name) {
  constexpr std::string_view kOpen = "<title>";
  constexpr std::string_view kClose = "</title>";
  const size_t close = FindLowered(content, kClose);
  if (close == std::string_view::npos) return std::string(name);
  const size_t open = FindLowered(content, kOpen);
  // Without "<title>" the range starts where it would if "<title>" had been
  // found just before the first byte: at the seventh byte.
  const size_t begin = open == std::string_view::npos ? kOpen.size() - 1 : open + kOpen.size();
  if (close <= begin) return {};
  std::string_view caption = Trim(content.substr(begin, close - begin));
  if (caption.size() > kMaxCaptionBytes) {
    size_t cut = 0;  // after the last whole character within the bound
    for (size_t i = 0; i < kMaxCaptionBytes;) {
      i += IsGbkLeadByte(caption[i]) ? 2 : 1;
      if (i <= kMaxCaptionBytes) cut = i;
    }
    caption = caption.substr(0, cut);
  }
  return std::string(caption);
}

namespace {

// Calls the window's pump before every page and whenever the interval has
// passed while the walk waits; remembers when the window asked to stop.
class Pacer {
 public:
  explicit Pacer(const SearchCallbacks& callbacks) : callbacks_(callbacks), last_(Clock::now()) {}

  bool Pump() {
    if (callbacks_.pump && !callbacks_.pump()) stopped_ = true;
    last_ = Clock::now();
    return !stopped_;
  }
  // Cheap enough to call between small pieces of work.
  bool Tick() {
    if (!callbacks_.pump || Clock::now() - last_ < callbacks_.pump_interval) return true;
    return Pump();
  }
  bool stopped() const { return stopped_; }

 private:
  using Clock = std::chrono::steady_clock;
  const SearchCallbacks& callbacks_;
  Clock::time_point last_;
  bool stopped_ = false;
};

// Large pages are scanned in pieces, so that a stop is heard within one
// piece; the pieces overlap by the query's length less one byte. Returns
// false when the query is not found or `stop` was set.
bool PageContains(std::string_view content, std::string_view query, const std::atomic<bool>& stop) {
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t from = 0;; from += kPiece) {
    const size_t end = from + kPiece + query.size() - 1;
    if (end >= content.size()) return FindLowered(content, query, from) != std::string_view::npos;
    if (FindLowered(content.substr(0, end), query, from) != std::string_view::npos) return true;
    if (stop.load(std::memory_order_relaxed)) return false;
  }
}

// What searching one entry gave. A caption equal to the name (no "</title>")
// is taken from the name listed.
struct PageResult {
  bool found = false;
  std::optional<std::string> caption;  // nullopt: the name itself
  std::exception_ptr error;            // the page could not be read
};

// The pages of a walk, each distinct entry once, searched by a pool of
// threads in any order; the walk takes the results in its own order. A thread
// takes a page only while it lies fewer than kAheadPerThread pages per thread
// beyond the one the walk waits for, so that few pages are in memory at once
// and a stop wastes little work.
class PagePool {
 public:
  static constexpr size_t kAheadPerThread = 4;

  PagePool(const BookImage& book, const SearchCallbacks& callbacks, std::string_view query,
           std::vector<std::string_view> pages, size_t threads)
      : book_(book),
        callbacks_(callbacks),
        query_(query),
        sketch_query_(query),
        pages_(std::move(pages)),
        window_(std::max<size_t>(1, threads) * kAheadPerThread),
        ring_(window_) {
    threads = std::min(threads, pages_.size());
    try {
      for (size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~PagePool() { Stop(); }
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  // The result of page `i` (the next one not yet taken), waiting for it as
  // long as `keep_waiting` (called every `interval` meanwhile) says so;
  // nullopt when it said stop.
  template <typename KeepWaiting>
  std::optional<PageResult> Take(size_t i, std::chrono::steady_clock::duration interval, KeepWaiting keep_waiting) {
    std::unique_lock lock(mutex_);
    Slot& slot = ring_[i % window_];
    while (!slot.ready) {
      if (done_.wait_for(lock, interval) == std::cv_status::no_timeout) continue;
      lock.unlock();
      const bool go_on = keep_waiting();
      lock.lock();
      if (!go_on) return std::nullopt;
    }
    PageResult result = std::move(slot.result);
    slot = Slot{};
    ++taken_;
    lock.unlock();
    room_.notify_all();
    return result;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stop_flag_.store(true);
    room_.notify_all();
    for (std::thread& t : workers_)
      if (t.joinable()) t.join();
    workers_.clear();
  }

 private:
  struct Slot {
    bool ready = false;
    PageResult result;
  };

  void Work() {
    for (;;) {
      size_t i;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return stop_ || next_ >= pages_.size() || next_ < taken_ + window_; });
        if (stop_ || next_ >= pages_.size()) return;
        i = next_++;
      }
      PageResult result = Search(pages_[i]);
      {
        std::lock_guard lock(mutex_);
        Slot& slot = ring_[i % window_];
        slot.result = std::move(result);
        slot.ready = true;
      }
      done_.notify_all();
    }
  }

  PageResult Search(std::string_view name) const {
    PageResult result;
    try {
      std::string inflated;
      SearchablePage shared;
      std::string_view content;
      if (callbacks_.read_page) {
        shared = callbacks_.read_page(name);
        if (shared.content) content = *shared.content;
      } else {
        inflated = book_.GetEntry(name);
        content = inflated;
      }
      result.found =
          (!shared.sketch || shared.sketch->MayContain(sketch_query_)) && PageContains(content, query_, stop_flag_);
      if (result.found && FindLowered(content, "</title>") != std::string_view::npos)
        result.caption = PageCaption(content, name);
    } catch (...) {
      result.error = std::current_exception();
    }
    return result;
  }

  const BookImage& book_;
  const SearchCallbacks& callbacks_;
  const std::string_view query_;
  const PageSketch::Query sketch_query_;
  const std::vector<std::string_view> pages_;
  const size_t window_;

  std::mutex mutex_;
  std::condition_variable room_;  // a page was taken, or the pool stops
  std::condition_variable done_;  // a page was searched
  std::vector<Slot> ring_;        // page i's result in ring_[i % window_]
  size_t next_ = 0;               // the next page a thread takes
  size_t taken_ = 0;              // pages the walk has taken
  bool stop_ = false;
  std::atomic<bool> stop_flag_{false};  // stop_, read without the lock
  std::vector<std::thread> workers_;
};

size_t SearchThreads(size_t asked) {
  if (asked) return asked;
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

SearchOutcome SearchAllPages(const BookImage& book, std::string_view typed, const SearchCallbacks& callbacks) {
  SearchOutcome outcome;
  const std::string query = SearchQuery(typed);
  if (query.empty()) return outcome;
  outcome.started = true;
  if (callbacks.on_start) callbacks.on_start();

  // The enumeration once, ahead: each searched entry's page number, the
  // entries that share a name (as the lookup takes it) sharing one.
  struct Listed {
    std::string_view name;
    size_t page;  // npos: not a searched page
    uint64_t offset;
  };
  std::vector<Listed> listed;
  std::vector<std::string_view> pages;
  std::deque<std::string> held;  // the names of a book that lends them to a walk's call only
  {
    const bool lent = !book.indexed();
    std::unordered_map<std::string, size_t> page_of;
    book.ForEachEntryName([&](std::string_view lent_name) {
      const uint64_t offset = book.OffsetOf(lent_name);
      // Only a page's name is used after the walk: a damaged book's other
      // names (overlapping, each up to the book's end) are never copied.
      const bool searched = IsSearchedPage(lent_name);
      const std::string_view name = !searched ? std::string_view() : lent ? held.emplace_back(lent_name) : lent_name;
      size_t page = std::string_view::npos;
      if (searched) {
        page = page_of.emplace(UpperAscii(name), pages.size()).first->second;
        if (page == pages.size()) pages.push_back(name);
      }
      listed.push_back({name, page, offset});
      return true;
    });
  }

  std::vector<PageResult> results;  // by page number, as the walk takes them
  results.reserve(pages.size());
  PagePool pool(book, callbacks, query, std::move(pages), SearchThreads(callbacks.threads));
  Pacer pacer(callbacks);
  for (const Listed& entry : listed) {
    if (callbacks.progress) callbacks.progress(entry.offset);
    if (entry.page == std::string_view::npos) {
      if (!pacer.Tick()) break;
      continue;
    }
    if (!pacer.Pump()) break;
    if (entry.page == results.size()) {
      std::optional<PageResult> result =
          pool.Take(entry.page, callbacks.pump_interval, [&pacer] { return pacer.Tick(); });
      if (!result) break;
      if (result->error) {
        outcome.error = result->error;
        break;
      }
      results.push_back(std::move(*result));
    }
    const PageResult& known = results[entry.page];
    if (!known.found) continue;
    ++outcome.found;
    if (callbacks.on_result) callbacks.on_result(entry.name, known.caption ? *known.caption : std::string(entry.name));
  }
  pool.Stop();
  outcome.stopped = pacer.stopped();
  outcome.status = SearchStatusText(outcome.found);
  return outcome;
}

}  // namespace ebook
