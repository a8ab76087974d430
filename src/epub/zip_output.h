// The EPUB container written with minizip, entry by entry, straight to the
// output file: "mimetype" stored first, everything else deflated, every
// entry with the same fixed time, so that the same input gives the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace ebook::epub {

class ZipOutput {
 public:
  // Writes to `stream` (open for reading and writing, at its start); every
  // entry gets the time `unix_seconds` (as a DOS time, 1980 to 2107).
  ZipOutput(std::FILE* stream, int64_t unix_seconds);
  ZipOutput(const ZipOutput&) = delete;
  ZipOutput& operator=(const ZipOutput&) = delete;
  ~ZipOutput();

  // Text is deflated at level 3: pages come out a few percent larger than
  // at level 6, in about half its time (bench/epub_bench.cpp).
  static constexpr int kLevel = 3;

  // Adds an entry (a UTF-8 path), deflated at `level` (0, deflate's stored
  // blocks, for content that is compressed already: pictures) or stored.
  // Raises FileError on a write failure.
  void Add(std::string_view path, std::string_view content, bool stored = false, int level = kLevel);
  // Writes the central directory. Raises FileError.
  void Finish();

 private:
  struct Stream;  // the file, as minizip works on it

  std::unique_ptr<Stream> stream_;
  void* zip_ = nullptr;
  unsigned long dos_time_ = 0;
};

}  // namespace ebook::epub
