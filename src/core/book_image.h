// The book image: the reader's executable file, book included. Held whole in
// memory (read into a buffer of its own, or mapped by the caller), or read
// from its file a bounded piece at a time. Entries are records
// "#1!#" NAME 0xB6 DATA "!2!#" NAME appended to the bare reader; they are
// found by their markers, never by offsets.
//
// Lookups follow the first-occurrence rules exactly: the first start marker
// "#1!#NAME\xB6" anywhere in the image, and the first end marker "!2!#NAME"
// anywhere in the image (searched from the first byte, not from the start
// marker). For an image held whole, until the first walk or the first lookup
// that misses in the image's first megabytes, lookups are those searches,
// which stop at the first hit; then an index built once over all marker
// positions answers every lookup with the same result. An image read from its file builds that index when it opens,
// in one pass over the file, and keeps only the index (and, for each marker,
// the bytes that follow it) in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_fingerprint.h"

namespace ebook {

class FileReader;

inline constexpr std::string_view kStartMarker = "#1!#";
inline constexpr std::string_view kEndMarker = "!2!#";
inline constexpr char kNameTerminator = '\xB6';
// The longest entry name that can be opened as a page: the browser takes
// addresses of at most 2,083 characters, "http://ebook/" included. Longer
// names come only from damaged or hostile books (start markers that share one
// name end list names of up to the whole book); work on them is skipped, so
// that it cannot grow with the square of the book's size.
inline constexpr size_t kMaxPageNameBytes = 2083 - 13;

// Reads a file whole. Raises FileError "Cannot open file %s" or "Stream read
// error". Other processes may read and write the file meanwhile.
std::string ReadFileBytes(const std::filesystem::path& path);

class BookImage {
 public:
  BookImage();
  explicit BookImage(std::string bytes);
  // Bytes held elsewhere (a file mapped into memory); `keeper` keeps them
  // there as long as the image and every image moved from it live.
  BookImage(std::string_view bytes, std::shared_ptr<const void> keeper);
  // Bytes mapped from the file `scan` reads, which nothing may change while
  // it is mapped (a running program's own file on Windows). Entries are read
  // from the mapping; the index is made by reading the file a piece at a
  // time, which costs far less than touching every page of a large mapping.
  BookImage(std::string_view bytes, std::shared_ptr<const void> keeper, std::shared_ptr<const FileReader> scan);
  ~BookImage();
  BookImage(BookImage&&) noexcept;
  BookImage& operator=(BookImage&&) noexcept;

  // The book in `path`, read a piece at a time: its memory stays bounded by
  // its index, whatever the file's size. Another process may write or shorten
  // the file meanwhile: reads that come back short raise FileError "Stream
  // read error", and nothing else happens. A book whose index would take more
  // memory than the book itself is worth is read through for each lookup
  // instead (see indexed()). Raises FileError "Cannot open file %s".
  static BookImage FromFile(const std::filesystem::path& path);
  // The book in `path`, read whole into memory. Raises FileError as FromFile
  // does.
  static BookImage ReadWhole(const std::filesystem::path& path);

  // Whether the image is held whole, so that bytes() is all of it.
  bool whole() const { return !file_; }
  // False for an image read from its file that keeps no index (too many
  // markers or too long names for one): each lookup and walk reads the whole
  // file, and a name given to a walk's `visit` lives only for that call.
  bool indexed() const;
  // Every byte; only for an image held whole (empty otherwise).
  std::string_view bytes() const { return bytes_; }
  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // `n` bytes from `offset` (both within size()). Raises FileError "Stream
  // read error" when the file no longer holds them.
  std::string Read(uint64_t offset, size_t n) const;
  // What the image keeps in memory: its bytes when it holds them (or a
  // mapping holds them), and its index.
  size_t HeldBytes() const;
  // Of every byte; the first call reads them all.
  BookFingerprint Fingerprint() const;

  // The stored (compressed) bytes of the entry `name` (letter case of a-z
  // does not matter), and whether its start marker exists at all.
  struct Stored {
    bool found = false;
    std::string_view data;                    // empty when the end marker is missing or lies before
    uint64_t offset = 0;                      // where `data` lies in the image
    std::shared_ptr<const std::string> held;  // holds `data` when the image is read from its file
  };
  Stored FindStored(std::string_view name) const { return StoredAt(Locate(name)); }
  // Where those bytes lie, without reading them.
  struct Location {
    bool found = false;
    uint64_t offset = 0;
    size_t size = 0;  // 0 when the end marker is missing or lies before
  };
  Location Locate(std::string_view name) const;
  Stored StoredAt(const Location& where) const;

  // The inflated content of `name`, or empty when the image holds no such
  // entry. Raises EZDecompressionError when the stored data can't be inflated.
  std::string GetEntry(std::string_view name) const;

  // The entry enumeration: every start marker at a position below size - 10,
  // except the first one (the bare reader's own constant); the name runs up to
  // the next 0xB6 and is trimmed. A marker with no 0xB6 after it is ignored.
  // `visit` returns false to stop the walk. A name stays valid as long as the
  // image's index, except in an image that is not indexed(): there only
  // during its own call.
  void ForEachEntryName(const std::function<bool(std::string_view name)>& visit) const;
  // Where a name the enumeration gave lies in the image: how far a walk over
  // the entries has come, of size(). In an image that is not indexed(), only
  // during the name's own call (0 otherwise).
  uint64_t OffsetOf(std::string_view enumerated_name) const;
  std::vector<std::string> EntryNames() const;

  // Frees the marker index; lookups search directly again until one misses,
  // and the next walk builds it again (an image read from its file reads the
  // file again for its next lookup). Lets a caller give the memory back,
  // and a benchmark measure a cold walk.
  void DropIndex() const;

 private:
  struct Index;
  const Index& index() const;

  static BookImage FromReader(std::shared_ptr<const FileReader> file);
  // At most what an index read from a file of that size may take (a fixed
  // ceiling for every size).
  static size_t IndexBudget(uint64_t image_size);
  static std::unique_ptr<Index> ScanFile(const std::shared_ptr<const FileReader>& file, size_t budget);

  std::shared_ptr<const void> keeper_;  // what holds the bytes
  std::string_view bytes_;
  std::shared_ptr<const FileReader> file_;  // or where they are read from
  std::shared_ptr<const FileReader> scan_;  // the file mapped whole, read for the index
  uint64_t size_ = 0;
  mutable std::unique_ptr<Index> index_;
  mutable std::unique_ptr<BookFingerprint> fingerprint_;
};

// Whether `book` may be held whole within `most_bytes` for work that reads
// the structure around every marker: an image held already, or one read
// from its file of at most that size that an index answers. One too dense
// with markers (or names too long) for an index would take several times its
// size once held whole: only within `most_unindexed_bytes`.
bool FitsWhole(const BookImage& book, uint64_t most_bytes, uint64_t most_unindexed_bytes = 0);

}  // namespace ebook
