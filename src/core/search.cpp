#include "core/search.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/addressing.h"
#include "core/book_image.h"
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
  const std::string_view ext = PageExtension(name);
  return ext == ".HTM" || ext == ".HTML" || ext == ".TXT";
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
// passed inside long work; remembers when the window asked to stop.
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

// Large pages are scanned in pieces so that the window stays responsive; the
// pieces overlap by the query's length less one byte. Returns false when the
// query is not found or the window asked to stop.
bool PageContains(std::string_view content, std::string_view query, Pacer& pacer) {
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t from = 0;; from += kPiece) {
    const size_t stop = from + kPiece + query.size() - 1;
    if (stop >= content.size()) return FindLowered(content, query, from) != std::string_view::npos;
    if (FindLowered(content.substr(0, stop), query, from) != std::string_view::npos) return true;
    if (!pacer.Tick()) return false;
  }
}

}  // namespace

SearchOutcome SearchAllPages(const BookImage& book, std::string_view typed, const SearchCallbacks& callbacks) {
  SearchOutcome outcome;
  const std::string query = SearchQuery(typed);
  if (query.empty()) return outcome;
  outcome.started = true;
  if (callbacks.on_start) callbacks.on_start();

  // What searching each entry gave, by the name as the lookup takes it. A
  // caption equal to the name (no "</title>") is taken from the name listed.
  struct PageResult {
    bool found = false;
    std::optional<std::string> caption;  // nullopt: the name itself
  };
  std::unordered_map<std::string, PageResult> searched;
  const PageSketch::Query sketch_query(query);

  Pacer pacer(callbacks);
  book.ForEachEntryName([&](std::string_view name) {
    if (callbacks.progress) callbacks.progress(book.OffsetOf(name));
    if (!IsSearchedPage(name)) return pacer.Tick();
    if (!pacer.Pump()) return false;
    std::string key = UpperAscii(name);
    auto known = searched.find(key);
    if (known == searched.end()) {
      std::string inflated;
      SearchablePage shared;
      std::string_view content;
      try {
        if (callbacks.read_page) {
          shared = callbacks.read_page(name);
          if (shared.content) content = *shared.content;
        } else {
          inflated = book.GetEntry(name);
          content = inflated;
        }
      } catch (...) {
        outcome.error = std::current_exception();
        return false;
      }
      PageResult result;
      result.found = (!shared.sketch || shared.sketch->MayContain(sketch_query)) && PageContains(content, query, pacer);
      if (pacer.stopped()) return false;
      if (result.found && FindLowered(content, "</title>") != std::string_view::npos)
        result.caption = PageCaption(content, name);
      known = searched.emplace(std::move(key), std::move(result)).first;
    }
    if (!known->second.found) return true;
    ++outcome.found;
    if (callbacks.on_result)
      callbacks.on_result(name, known->second.caption ? *known->second.caption : std::string(name));
    return true;
  });
  outcome.stopped = pacer.stopped();
  outcome.status = SearchStatusText(outcome.found);
  return outcome;
}

}  // namespace ebook
