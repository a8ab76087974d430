#include "core/book_image.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/errors.h"
#include "core/inflate.h"
#include "core/marker_scan.h"
#include "core/text.h"

namespace ebook {

// Marker positions of the whole image, found in one pass. Lookups search the
// positions sorted by the bytes that follow each marker, so that all markers
// followed by a given name form one contiguous run; the first-occurrence rule
// then means the smallest position within that run.
struct BookImage::Index {
  // Keys are compared on at most this many bytes after the marker; longer
  // names are checked in full against the candidates of their run.
  static constexpr size_t kKeyBytes = 64;

  const std::string_view image;
  MarkerPositions markers;
  std::vector<size_t> starts_by_key;
  std::vector<size_t> ends_by_key;
  struct NameSpan {
    size_t offset, length;
  };
  std::vector<NameSpan> names;  // the entry enumeration, in order

  // False for the placeholder that only records that a lookup before the
  // index missed; the next lookup builds the index.
  bool built = false;

  Index() = default;
  explicit Index(std::string_view img) : image(img), markers(ScanMarkers(img)), built(true) {
    BuildNames();
    starts_by_key = SortedByKey(markers.starts);
    ends_by_key = SortedByKey(markers.ends);
  }

  std::string_view Key(size_t marker_pos) const {
    const size_t from = marker_pos + 4;
    return image.substr(from, std::min(kKeyBytes, image.size() - from));
  }

  std::vector<size_t> SortedByKey(const std::vector<size_t>& positions) const {
    std::vector<size_t> sorted(positions);
    std::stable_sort(sorted.begin(), sorted.end(), [this](size_t a, size_t b) { return Key(a) < Key(b); });
    return sorted;
  }

  // Smallest position p in `by_key` with image[p+4 ...] starting with `text`,
  // or npos.
  size_t FirstFollowedBy(const std::vector<size_t>& by_key, std::string_view text) const {
    const std::string_view probe = text.substr(0, kKeyBytes);
    auto it = std::lower_bound(by_key.begin(), by_key.end(), probe,
                               [this](size_t pos, std::string_view p) { return Key(pos) < p; });
    size_t best = std::string::npos;
    for (; it != by_key.end() && Key(*it).substr(0, probe.size()) == probe; ++it) {
      if (*it >= best) continue;
      if (text.size() > probe.size() && image.substr(*it + 4, text.size()) != text) continue;
      best = *it;
    }
    return best;
  }

  void BuildNames() {
    // Only positions below size - 10 are examined; the first occurrence is the
    // bare reader's own marker constant.
    const size_t size = image.size();
    bool first = true;
    size_t terminator = 0;  // next 0xB6 at or after the current name start
    bool have_terminator = false;
    for (size_t p : markers.starts) {
      if (size <= 10 || p >= size - 10) break;
      if (first) {
        first = false;
        continue;
      }
      const size_t from = p + 4;
      if (!have_terminator || terminator < from) {
        const void* hit = std::memchr(image.data() + from, static_cast<unsigned char>(kNameTerminator), size - from);
        if (!hit) break;  // no later marker can have a terminator either
        terminator = static_cast<size_t>(static_cast<const char*>(hit) - image.data());
        have_terminator = true;
      }
      std::string_view name = Trim(image.substr(from, terminator - from));
      names.push_back({static_cast<size_t>(name.data() - image.data()), name.size()});
    }
  }
};

BookImage::BookImage() = default;
BookImage::BookImage(std::string bytes) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  bytes_ = *held;
  keeper_ = std::move(held);
}
BookImage::BookImage(std::string_view bytes, std::shared_ptr<const void> keeper)
    : keeper_(std::move(keeper)), bytes_(bytes) {}
BookImage::~BookImage() = default;
BookImage::BookImage(BookImage&& other) noexcept
    : keeper_(std::move(other.keeper_)), bytes_(std::exchange(other.bytes_, {})), index_(std::move(other.index_)) {}
BookImage& BookImage::operator=(BookImage&& other) noexcept {
  index_ = std::move(other.index_);
  bytes_ = std::exchange(other.bytes_, {});
  keeper_ = std::move(other.keeper_);
  return *this;
}

namespace {

// Guards the making of every image's index, and the lookups made before it:
// threads may look up entries of one image at once (a window and the
// browser's page requests, a server's handlers).
std::mutex& IndexMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

namespace {

// The first position of a marker followed by `text` (a start marker when
// `start`, else an end marker), or npos. The marker's bytes are compared one
// pair at a time, as the marker scan does, so that the program never holds
// the marker texts as constants (the bare reader holds each exactly once).
size_t FindMarked(std::string_view image, bool start, std::string_view text) {
  for (size_t at = 4; (at = image.find(text, at)) != std::string_view::npos; ++at) {
    const char* d = image.data() + at - 4;
    if (d[2] != '!' || d[3] != '#') continue;
    if (start ? (d[0] == '#' && d[1] == '1') : (d[0] == '!' && d[1] == '2')) return at - 4;
  }
  return std::string_view::npos;
}

}  // namespace

const BookImage::Index& BookImage::index() const {
  const std::lock_guard lock(IndexMutex());
  if (!index_ || !index_->built) index_ = std::make_unique<Index>(bytes_);
  return *index_;
}

void BookImage::DropIndex() const { index_.reset(); }

BookImage::Stored BookImage::FindStored(std::string_view name) const {
  const std::string upper = UpperAscii(name);
  size_t s = std::string_view::npos, e = std::string_view::npos;
  bool direct = false;
  {
    // Before any walk, lookups search the image directly (the plain
    // first-occurrence search, which stops at the first hit): the entries a
    // reader needs first (settings, contents, first page) lie near its start,
    // so a large book is not read whole before its window shows. The first
    // lookup that misses has read the whole image; later ones use the index.
    // Names of at most 64 bytes without "#" or "!" only (a short needle keeps
    // the search within a small multiple of the image's size).
    const std::lock_guard lock(IndexMutex());
    if (!index_ && upper.size() <= 64 && upper.find_first_of("#!") == std::string::npos) {
      direct = true;
      s = FindMarked(bytes_, true, upper + kNameTerminator);
      if (s == std::string_view::npos) {
        index_ = std::make_unique<Index>();
        return {};
      }
      e = FindMarked(bytes_, false, upper);
    }
  }
  if (!direct) {
    const Index& idx = index();
    s = idx.FirstFollowedBy(idx.starts_by_key, upper + kNameTerminator);
    if (s == std::string::npos) return {};
    e = idx.FirstFollowedBy(idx.ends_by_key, upper);
  }
  const size_t data_begin = s + kStartMarker.size() + upper.size() + 1;
  if (e == std::string::npos || e <= data_begin) return {true, {}};
  return {true, bytes_.substr(data_begin, e - data_begin)};
}

std::string BookImage::GetEntry(std::string_view name) const {
  const Stored stored = FindStored(name);
  if (!stored.found) return {};
  return InflateStored(stored.data);
}

void BookImage::ForEachEntryName(const std::function<bool(std::string_view)>& visit) const {
  for (const auto& span : index().names)
    if (!visit(bytes_.substr(span.offset, span.length))) return;
}

std::vector<std::string> BookImage::EntryNames() const {
  std::vector<std::string> out;
  ForEachEntryName([&out](std::string_view name) {
    out.emplace_back(name);
    return true;
  });
  return out;
}

}  // namespace ebook
