#include "core/book_image.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/file_reader.h"
#include "core/inflate.h"
#include "core/marker_scan.h"
#include "core/text.h"

namespace ebook {

// Marker positions of the whole image, found in one pass. Lookups search the
// markers sorted by the bytes that follow each one (its key), so that all
// markers followed by a given name form one contiguous run; the
// first-occurrence rule then means the smallest position within that run.
// An image held whole reads the keys from its bytes; an image read from its
// file keeps each marker's key, read in the same pass.
struct BookImage::Index {
  // Keys are compared on at most this many bytes after the marker; longer
  // names are checked in full against the candidates of their run.
  static constexpr size_t kKeyBytes = 64;

  struct Markers {
    std::vector<size_t> positions;  // ascending
    std::string keys;               // file images: every key, one after another
    std::vector<uint32_t> key_at;   // file images: where each key begins, and one past the last
    std::vector<size_t> by_key;     // indexes into positions
  };
  struct NameSpan {
    size_t offset, length;  // in the image, or in name_text for file images
    uint64_t image_offset;
  };

  std::string_view image;                  // an image held whole
  std::shared_ptr<const FileReader> file;  // or the file of an image read from it
  uint64_t size = 0;
  Markers starts, ends;
  std::vector<NameSpan> names;  // the entry enumeration, in order
  std::string name_text;        // file images: the names

  // False for the placeholder that only records that a lookup before the
  // index missed; the next lookup builds the index.
  bool built = false;
  // A file image whose index would cost more than the book is worth (a
  // damaged or hostile one, full of markers or of long names): no markers
  // are kept, and every lookup and walk reads the file again a piece at a
  // time, so that its memory never grows with the file.
  bool dense = false;

  Index() = default;
  static std::unique_ptr<Index> Dense(std::shared_ptr<const FileReader> of) {
    auto idx = std::make_unique<Index>();
    idx->size = of->size();
    idx->file = std::move(of);
    idx->built = idx->dense = true;
    return idx;
  }
  explicit Index(std::string_view img) : image(img), size(img.size()), built(true) {
    MarkerPositions found = ScanMarkers(img);
    starts.positions = std::move(found.starts);
    ends.positions = std::move(found.ends);
    BuildNamesOfWholeImage();
    SortByKey(starts);
    SortByKey(ends);
  }

  std::string_view Key(const Markers& m, size_t i) const {
    if (file) return std::string_view(m.keys).substr(m.key_at[i], m.key_at[i + 1] - m.key_at[i]);
    const size_t from = m.positions[i] + 4;
    return image.substr(from, std::min(kKeyBytes, image.size() - from));
  }

  void SortByKey(Markers& m) const {
    m.by_key.resize(m.positions.size());
    for (size_t i = 0; i < m.by_key.size(); ++i) m.by_key[i] = i;
    std::stable_sort(m.by_key.begin(), m.by_key.end(), [&](size_t a, size_t b) { return Key(m, a) < Key(m, b); });
  }

  // Whether the image holds `text` at `offset`.
  bool HoldsAt(uint64_t offset, std::string_view text) const {
    if (offset > size || size - offset < text.size()) return false;
    if (!file) return image.substr(offset, text.size()) == text;
    std::string here(text.size(), '\0');
    file->ReadAt(offset, here.data(), here.size());
    return here == text;
  }

  // Smallest position p of a marker in `m` with image[p+4 ...] starting with
  // `text`, or npos.
  size_t FirstFollowedBy(const Markers& m, std::string_view text) const {
    const std::string_view probe = text.substr(0, kKeyBytes);
    auto it = std::lower_bound(m.by_key.begin(), m.by_key.end(), probe,
                               [&](size_t i, std::string_view p) { return Key(m, i) < p; });
    size_t best = std::string::npos;
    for (; it != m.by_key.end() && Key(m, *it).substr(0, probe.size()) == probe; ++it) {
      const size_t pos = m.positions[*it];
      if (pos >= best) continue;
      if (text.size() > probe.size() && !HoldsAt(pos + 4, text)) continue;
      best = pos;
    }
    return best;
  }

  std::string_view NameText(const NameSpan& span) const {
    return (file ? std::string_view(name_text) : image).substr(span.offset, span.length);
  }

  void BuildNamesOfWholeImage() {
    // Only positions below size - 10 are examined; the first occurrence is the
    // bare reader's own marker constant.
    bool first = true;
    size_t terminator = 0;  // next 0xB6 at or after the current name start
    bool have_terminator = false;
    for (size_t p : starts.positions) {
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
      const size_t at = static_cast<size_t>(name.data() - image.data());
      names.push_back({at, name.size(), at});
    }
  }

  size_t MemoryBytes() const {
    size_t bytes = sizeof(Index) + name_text.capacity() + names.capacity() * sizeof(NameSpan);
    for (const Markers* m : {&starts, &ends})
      bytes += m->keys.capacity() + m->key_at.capacity() * sizeof(uint32_t) +
               (m->positions.capacity() + m->by_key.capacity()) * sizeof(size_t);
    return bytes;
  }
};

namespace {

// Reading an image from its file: pieces of this size (plus what the last
// marker of a piece needs after it), and names of at most this many bytes
// kept in an index (longer ones come only from damaged books, which are then
// read again for each lookup).
constexpr size_t kPieceBytes = 1 << 20;
constexpr size_t kLongestReadName = 8192;
// Lookups before the index search this much of an image held whole.
constexpr size_t kDirectSearchBytes = size_t{8} << 20;

}  // namespace

size_t BookImage::IndexBudget(uint64_t image_size) {
  // What a book's index may cost grows with the book up to a ceiling that no
  // file, however large, raises: an honest book's index costs 250 to 330
  // bytes an entry (two markers, their keys, the name, the vectors' spare
  // room), so the ceiling holds some 200,000 entries.
  constexpr uint64_t kFloor = uint64_t{32} << 20, kCeiling = uint64_t{64} << 20;
  return static_cast<size_t>(std::min(kCeiling, kFloor + image_size / 16));
}

bool FitsWhole(const BookImage& book, uint64_t most_bytes, uint64_t most_unindexed_bytes) {
  return book.whole() || (book.size() <= most_bytes && (book.indexed() || book.size() <= most_unindexed_bytes));
}

std::unique_ptr<BookImage::Index> BookImage::ScanFile(const std::shared_ptr<const FileReader>& file, size_t budget) {
  auto idx = std::make_unique<Index>();
  idx->file = file;
  idx->size = file->size();
  const uint64_t size = idx->size;
  constexpr size_t kAfter = 4 + Index::kKeyBytes - 1;  // a marker beginning in the piece, and its key
  // The pieces are read and scanned on every core (reading dominates: the
  // markers are found at memory speed), each piece's markers kept apart and
  // joined in the file's order afterwards.
  const size_t pieces = static_cast<size_t>((size + kPieceBytes - 1) / kPieceBytes);
  std::vector<Index::Markers> piece_starts(pieces), piece_ends(pieces);
  std::atomic<size_t> next{0}, used{0};
  std::atomic<bool> over{false};
  std::mutex error_mutex;
  std::exception_ptr error;
  auto keep = [&](Index::Markers& m, uint64_t base, const std::vector<size_t>& found, std::string_view bytes) {
    size_t bytes_used = 0;
    for (size_t p : found) {
      if (p >= kPieceBytes) break;  // the next piece's
      const std::string_view key = bytes.substr(p + 4, Index::kKeyBytes);
      m.positions.push_back(static_cast<size_t>(base + p));
      m.key_at.push_back(static_cast<uint32_t>(m.keys.size()));
      m.keys.append(key);
      bytes_used += key.size() + 2 * sizeof(size_t) + sizeof(uint32_t);
    }
    if (used += bytes_used; used > budget) over = true;
  };
  auto scan = [&] {
    try {
      std::string piece(kPieceBytes + kAfter, '\0');
      for (size_t i; !over && (i = next++) < pieces;) {
        const uint64_t base = uint64_t{i} * kPieceBytes;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - base));
        file->ReadAt(base, piece.data(), n);
        const std::string_view bytes(piece.data(), n);
        const MarkerPositions found = ScanMarkers(bytes);
        keep(piece_starts[i], base, found.starts, bytes);
        keep(piece_ends[i], base, found.ends, bytes);
      }
    } catch (...) {
      const std::lock_guard lock(error_mutex);
      if (!error) error = std::current_exception();
      over = true;
    }
  };
  {
    const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, pieces / 4});
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(scan);
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer do the work
      }
    }
    scan();
    for (std::thread& t : helpers) t.join();
  }
  if (error) std::rethrow_exception(error);
  if (over) return nullptr;
  for (auto [whole, parts] : {std::pair{&idx->starts, &piece_starts}, std::pair{&idx->ends, &piece_ends}}) {
    for (Index::Markers& part : *parts) {
      const auto shift = static_cast<uint32_t>(whole->keys.size());
      whole->positions.insert(whole->positions.end(), part.positions.begin(), part.positions.end());
      for (uint32_t at : part.key_at) whole->key_at.push_back(shift + at);
      whole->keys += part.keys;
      part = Index::Markers();
    }
  }
  for (Index::Markers* m : {&idx->starts, &idx->ends}) m->key_at.push_back(static_cast<uint32_t>(m->keys.size()));

  // The enumeration, as for an image held whole: a name runs from its marker
  // to the next 0xB6, which the marker's key holds for every short name.
  const std::vector<size_t>& positions = idx->starts.positions;
  std::string window;
  for (size_t i = 1; i < positions.size(); ++i) {
    const size_t p = positions[i];
    if (size <= 10 || p >= size - 10) break;
    const uint64_t from = p + 4;
    std::string_view text = idx->Key(idx->starts, i);
    size_t end = text.find(kNameTerminator);
    if (end == std::string_view::npos) {
      if (from + text.size() >= size) break;  // no 0xB6 after it, nor after any later marker
      window.resize(static_cast<size_t>(std::min<uint64_t>(kLongestReadName, size - from)));
      file->ReadAt(from, window.data(), window.size());
      text = window;
      end = text.find(kNameTerminator);
      if (end == std::string_view::npos) {
        if (from + window.size() >= size) break;
        return nullptr;  // a name longer than any page's
      }
    }
    const std::string_view name = Trim(text.substr(0, end));
    idx->names.push_back({idx->name_text.size(), name.size(), from + static_cast<uint64_t>(name.data() - text.data())});
    idx->name_text.append(name);
    idx->name_text.push_back('\0');  // every name its own offset, empty ones too
    used += name.size() + 1 + sizeof(Index::NameSpan);
    if (used > budget) return nullptr;
  }
  idx->SortByKey(idx->starts);
  idx->SortByKey(idx->ends);
  idx->built = true;
  return idx;
}

BookImage::BookImage() = default;
BookImage::BookImage(std::string bytes) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  bytes_ = *held;
  size_ = bytes_.size();
  keeper_ = std::move(held);
}
BookImage::BookImage(std::string_view bytes, std::shared_ptr<const void> keeper)
    : keeper_(std::move(keeper)), bytes_(bytes), size_(bytes.size()) {}
BookImage::BookImage(std::string_view bytes, std::shared_ptr<const void> keeper, std::shared_ptr<const FileReader> scan)
    : BookImage(bytes, std::move(keeper)) {
  if (scan && scan->size() == bytes.size()) scan_ = std::move(scan);
}
BookImage::~BookImage() = default;
BookImage::BookImage(BookImage&& other) noexcept { *this = std::move(other); }
BookImage& BookImage::operator=(BookImage&& other) noexcept {
  index_ = std::move(other.index_);
  fingerprint_ = std::move(other.fingerprint_);
  bytes_ = std::exchange(other.bytes_, {});
  size_ = std::exchange(other.size_, 0);
  file_ = std::move(other.file_);
  scan_ = std::move(other.scan_);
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

// FindMarked over a file read a piece at a time, each piece with what a
// marker at its end and `text` after it need.
size_t FindMarkedInFile(const FileReader& file, bool start, std::string_view text) {
  std::string window;
  for (uint64_t base = 0; base < file.size(); base += kPieceBytes) {
    window.resize(static_cast<size_t>(std::min<uint64_t>(kPieceBytes + 4 + text.size(), file.size() - base)));
    file.ReadAt(base, window.data(), window.size());
    const size_t at = FindMarked(window, start, text);
    if (at < kPieceBytes) return static_cast<size_t>(base + at);  // a later hit is the next piece's first
  }
  return std::string_view::npos;
}

// The first `byte` at or after `from`, or npos.
size_t FindByteInFile(const FileReader& file, char byte, uint64_t from) {
  std::string window;
  for (uint64_t base = from; base < file.size(); base += kPieceBytes) {
    window.resize(static_cast<size_t>(std::min<uint64_t>(kPieceBytes, file.size() - base)));
    file.ReadAt(base, window.data(), window.size());
    if (const size_t at = window.find(byte); at != std::string::npos) return static_cast<size_t>(base + at);
  }
  return std::string_view::npos;
}

// The entry enumeration (as an index gives it) over a file read a piece at a
// time: `visit` gets each name, held only for that call, and where it lies.
void WalkNamesInFile(const FileReader& file, const std::function<bool(std::string_view, uint64_t)>& visit) {
  const uint64_t size = file.size();
  if (size <= 10) return;
  constexpr size_t kAhead = 4 + kLongestReadName;  // a marker at a piece's end, and its name
  std::string piece, name;
  bool first = true;
  uint64_t terminator = 0;  // next 0xB6 at or after the current name start
  bool have_terminator = false;
  for (uint64_t base = 0; base < size - 10; base += kPieceBytes) {
    piece.resize(static_cast<size_t>(std::min<uint64_t>(kPieceBytes + kAhead, size - base)));
    file.ReadAt(base, piece.data(), piece.size());
    const uint64_t piece_end = base + piece.size();
    for (size_t p : ScanMarkers(piece).starts) {
      if (p >= kPieceBytes) break;  // the next piece's
      if (base + p >= size - 10) return;
      if (first) {
        first = false;  // the bare reader's own marker constant
        continue;
      }
      const uint64_t from = base + p + 4;
      if (!have_terminator || terminator < from) {
        const size_t in = piece.find(kNameTerminator, p + 4);
        terminator = in != std::string::npos ? base + in : FindByteInFile(file, kNameTerminator, piece_end);
        if (terminator == std::string_view::npos) return;  // no later marker can have one either
        have_terminator = true;
      }
      std::string_view text;
      if (terminator <= piece_end) {
        text = std::string_view(piece).substr(p + 4, static_cast<size_t>(terminator - from));
      } else {
        name.resize(static_cast<size_t>(terminator - from));
        file.ReadAt(from, name.data(), name.size());
        text = name;
      }
      const std::string_view trimmed = Trim(text);
      if (!visit(trimmed, from + static_cast<uint64_t>(trimmed.data() - text.data()))) return;
    }
  }
}

// The name a walk of a dense image is visiting on this thread, and where it
// lies: what OffsetOf answers for it.
struct WalkedName {
  const char* data = nullptr;
  uint64_t offset = 0;
};
thread_local WalkedName walked;

}  // namespace

BookImage BookImage::FromReader(std::shared_ptr<const FileReader> file) {
  BookImage image;
  image.index_ = ScanFile(file, IndexBudget(file->size()));
  if (!image.index_) image.index_ = Index::Dense(file);
  image.size_ = file->size();
  image.file_ = std::move(file);
  return image;
}

const BookImage::Index& BookImage::index() const {
  const std::lock_guard lock(IndexMutex());
  if (!index_ || !index_->built) {
    if (file_) {
      index_ = ScanFile(file_, IndexBudget(size_));
      if (!index_) index_ = Index::Dense(file_);
    } else {
      // The mapped file's index as a file's (its names in the index's own
      // text); one over the budget is made from the mapped bytes instead.
      index_.reset();
      if (scan_) index_ = ScanFile(scan_, IndexBudget(size_));
      if (!index_) index_ = std::make_unique<Index>(bytes_);
    }
  }
  return *index_;
}

void BookImage::DropIndex() const { index_.reset(); }

bool BookImage::indexed() const { return !index().dense; }

BookImage::Location BookImage::Locate(std::string_view name) const {
  const std::string upper = UpperAscii(name);
  size_t s = std::string_view::npos, e = std::string_view::npos;
  bool direct = false;
  if (whole()) {
    // Before any walk, lookups search the image's first megabytes directly
    // (the plain first-occurrence search, which stops at the first hit): the
    // entries a reader needs first (settings, contents, first page) lie near
    // its start, so a large book is not read whole before its window shows.
    // A marker not found there may lie anywhere: the index answers, built
    // once in one pass, faster than a search of the rest; a small image
    // searched whole records only that the next lookup builds it. Names of
    // at most 64 bytes without "#" or "!" only (a short needle keeps the
    // search within a small multiple of what it searches).
    const std::lock_guard lock(IndexMutex());
    if (!index_ && upper.size() <= 64 && upper.find_first_of("#!") == std::string::npos) {
      const std::string_view searched = bytes_.substr(0, kDirectSearchBytes);
      const bool all = searched.size() == bytes_.size();
      s = FindMarked(searched, true, upper + kNameTerminator);
      if (s != std::string_view::npos) e = FindMarked(searched, false, upper);
      if (s == std::string_view::npos && all) {
        index_ = std::make_unique<Index>();
        return {};
      }
      direct = s != std::string_view::npos && (e != std::string_view::npos || all);
    }
  }
  if (!direct) {
    const Index& idx = index();
    if (idx.dense) {
      s = FindMarkedInFile(*idx.file, true, upper + kNameTerminator);
      if (s == std::string::npos) return {};
      e = FindMarkedInFile(*idx.file, false, upper);
    } else {
      s = idx.FirstFollowedBy(idx.starts, upper + kNameTerminator);
      if (s == std::string::npos) return {};
      e = idx.FirstFollowedBy(idx.ends, upper);
    }
  }
  const size_t data_begin = s + kStartMarker.size() + upper.size() + 1;
  if (e == std::string::npos || e <= data_begin) return {true, data_begin, 0};
  return {true, data_begin, e - data_begin};
}

BookImage::Stored BookImage::StoredAt(const Location& where) const {
  if (!where.found) return {};
  if (where.size == 0) return {true, {}, where.offset, nullptr};
  if (whole()) return {true, bytes_.substr(static_cast<size_t>(where.offset), where.size), where.offset, nullptr};
  auto held = std::make_shared<const std::string>(Read(where.offset, where.size));
  return {true, *held, where.offset, held};
}

std::string BookImage::Read(uint64_t offset, size_t n) const {
  if (whole()) return std::string(bytes_.substr(static_cast<size_t>(offset), n));
  std::string out(n, '\0');
  file_->ReadAt(offset, out.data(), n);
  return out;
}

size_t BookImage::HeldBytes() const {
  const std::lock_guard lock(IndexMutex());
  return bytes_.size() + (index_ ? index_->MemoryBytes() : 0);
}

BookFingerprint BookImage::Fingerprint() const {
  {
    const std::lock_guard lock(IndexMutex());
    if (fingerprint_) return *fingerprint_;
  }
  // Made when first asked for (listing or reading entries needs none), and
  // outside the lock that every image's lookups share.
  BookFingerprint print;
  if (whole()) {
    print = FingerprintOf(bytes_);
  } else {
    FingerprintHasher hasher;
    std::string piece(kPieceBytes, '\0');
    for (uint64_t at = 0; at < size_; at += kPieceBytes) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, size_ - at));
      file_->ReadAt(at, piece.data(), n);
      hasher.Add(std::string_view(piece.data(), n));
    }
    print = hasher.Finish();
  }
  const std::lock_guard lock(IndexMutex());
  if (!fingerprint_) fingerprint_ = std::make_unique<BookFingerprint>(print);
  return *fingerprint_;
}

uint64_t BookImage::OffsetOf(std::string_view enumerated_name) const {
  const Index& idx = index();
  if (idx.dense) return enumerated_name.data() == walked.data ? walked.offset : 0;
  if (!idx.file) return static_cast<uint64_t>(enumerated_name.data() - bytes_.data());
  const size_t at = static_cast<size_t>(enumerated_name.data() - idx.name_text.data());
  auto it = std::upper_bound(idx.names.begin(), idx.names.end(), at,
                             [](size_t offset, const Index::NameSpan& span) { return offset < span.offset; });
  return it == idx.names.begin() ? 0 : std::prev(it)->image_offset;
}

std::string BookImage::GetEntry(std::string_view name) const {
  const Stored stored = FindStored(name);
  if (!stored.found) return {};
  return InflateStored(stored.data);
}

void BookImage::ForEachEntryName(const std::function<bool(std::string_view)>& visit) const {
  const Index& idx = index();
  if (idx.dense) {
    // A walk within a walk (a visit that walks again) leaves the outer one's
    // name as it found it.
    struct Restore {
      WalkedName outer = walked;
      ~Restore() { walked = outer; }
    } restore;
    WalkNamesInFile(*idx.file, [&](std::string_view name, uint64_t offset) {
      walked = {name.data(), offset};
      return visit(name);
    });
    return;
  }
  for (const auto& span : idx.names)
    if (!visit(idx.NameText(span))) return;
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
