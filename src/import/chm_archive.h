// A CHM help file's files, read through libmspack's CHM decompressor (the
// decoder ClamAV uses, fuzzed upstream) from the bytes in memory: a damaged
// file (a broken directory, an LZX stream or reset table changed) ends in an
// ImportError, never in a crash; sizes are bounded before anything is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ebook {

class ChmArchive {
 public:
  struct File {
    std::string path;  // as stored, from "/"
    uint64_t length = 0;
  };

  // Raises ImportError when `bytes` are no CHM file that can be read.
  // `bytes` must outlive the archive.
  explicit ChmArchive(std::string_view bytes);
  ~ChmArchive();
  ChmArchive(const ChmArchive&) = delete;
  ChmArchive& operator=(const ChmArchive&) = delete;

  // The files in the directory's order, at most `most` of them (cut() says
  // whether there were more).
  const std::vector<File>& files() const { return files_; }
  bool cut() const { return cut_; }

  // The content of files()[index], whole. `total` counts what was read so
  // far; ImportError when the file is damaged, larger than 64 MiB, or would
  // take the total over 1 GiB.
  std::string Read(size_t index, size_t& total);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<File> files_;
  bool cut_ = false;
};

}  // namespace ebook
