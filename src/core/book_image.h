// The book image: the reader's executable file, book included, held whole in
// memory: read into a buffer of its own, or mapped by the caller. Entries are records "#1!#" NAME 0xB6 DATA "!2!#" NAME
// appended to the bare reader; they are found by their markers, never by offsets.
//
// Lookups follow the first-occurrence rules exactly: the first start marker
// "#1!#NAME\xB6" anywhere in the image, and the first end marker "!2!#NAME"
// anywhere in the image (searched from the first byte, not from the start
// marker). Until the first walk or the first lookup that misses, lookups are
// those searches, which stop at the first hit; then an index built once over
// all marker positions answers every lookup with the same result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ebook {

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
  ~BookImage();
  BookImage(BookImage&&) noexcept;
  BookImage& operator=(BookImage&&) noexcept;

  static BookImage FromFile(const std::filesystem::path& path) { return BookImage(ReadFileBytes(path)); }

  std::string_view bytes() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

  // The stored (compressed) bytes of the entry `name` (letter case of a-z
  // does not matter), and whether its start marker exists at all.
  struct Stored {
    bool found = false;
    std::string_view data;  // empty when the end marker is missing or lies before
  };
  Stored FindStored(std::string_view name) const;

  // The inflated content of `name`, or empty when the image holds no such
  // entry. Raises EZDecompressionError when the stored data can't be inflated.
  std::string GetEntry(std::string_view name) const;

  // The entry enumeration: every start marker at a position below size - 10,
  // except the first one (the bare reader's own constant); the name runs up to
  // the next 0xB6 and is trimmed. A marker with no 0xB6 after it is ignored.
  // `visit` returns false to stop the walk.
  void ForEachEntryName(const std::function<bool(std::string_view name)>& visit) const;
  // Where a name the enumeration gave lies in the image: how far a walk over
  // the entries has come, of bytes().size().
  uint64_t OffsetOf(std::string_view enumerated_name) const {
    return static_cast<uint64_t>(enumerated_name.data() - bytes_.data());
  }
  std::vector<std::string> EntryNames() const;

  // Frees the marker index; lookups search directly again until one misses,
  // and the next walk builds it again. Lets a caller give the memory back,
  // and a benchmark measure a cold walk.
  void DropIndex() const;

 private:
  struct Index;
  const Index& index() const;

  std::shared_ptr<const void> keeper_;  // what holds the bytes
  std::string_view bytes_;
  mutable std::unique_ptr<Index> index_;
};

}  // namespace ebook
