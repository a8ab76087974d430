// A zip archive read from memory through minizip, with every entry's size
// bounded whatever its header claims: an entry inflating past 64 MiB, or all
// of them past a total bound, ends the reading with an ImportError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ebook {

inline constexpr size_t kMaxArchiveEntries = 100000;
inline constexpr size_t kMaxArchiveTotal = size_t{1} << 30;  // 1 GiB inflated in all

class ZipArchive {
 public:
  // Raises ImportError when `bytes` (kept by reference) is no zip archive.
  explicit ZipArchive(std::string_view bytes);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // The entries' names as stored, in the archive's order (folders left out).
  const std::vector<std::string>& names() const { return names_; }
  bool Has(std::string_view name) const;
  // The entry's inflated bytes. Raises ImportError when it is absent,
  // damaged, encrypted, or larger than 64 MiB, or when the entries read so
  // far pass kMaxArchiveTotal.
  std::string Read(std::string_view name);

  struct Source;  // the bytes and the read position minizip works on

 private:
  void ReadDirectory();

  std::unique_ptr<Source> source_;
  void* zip_ = nullptr;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> positions_;  // by name: the first of that name
  size_t total_read_ = 0;
};

}  // namespace ebook
