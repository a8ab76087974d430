/*
 * Reads a zip archive held in memory through minizip. Source answers minizip's read, seek and tell
 * calls over the bytes. The constructor opens the archive and walks its central directory once,
 * recording each file entry's directory position under its name. Read jumps to a recorded position
 * and inflates that entry, checking the header's size and then the bytes actually produced against
 * a per-entry bound and a running archive-wide bound.
 */
#include "import/zip_archive.h"

#include <algorithm>
#include <cstring>

#include "core/inflate.h"
#include "epub/zip_streams.h"
#include "import/imported_book.h"

#include <minizip/unzip.h>

namespace ebook {

// The archive's bytes, read from a position that seeks never move past the end.
struct ZipArchive::Source {
  std::string_view bytes;
  uint64_t position = 0;

  size_t Read(void* buffer, size_t size) {
    // Taking the minimum keeps `left` at zero when the position is at the end, rather than letting
    // the subtraction wrap.
    const uint64_t left = bytes.size() - std::min<uint64_t>(position, bytes.size());
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, left));
    std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return n;
  }
  // Nothing is ever written: the archive is only read.
  size_t Write(const void*, size_t) { return 0; }
  uint64_t Tell() { return position; }
  bool Seek(uint64_t offset, ZipSeekFrom from) {
    const uint64_t base = from == ZipSeekFrom::kCurrent ? position : from == ZipSeekFrom::kEnd ? bytes.size() : 0;
    // Comparing by subtraction cannot overflow, while base + offset could. Example: a 100-byte
    // archive at position 90 with a current-relative offset of 20 gives 20 > 10, so the seek is
    // refused and the position stays at 90.
    if (offset > bytes.size() - base) return false;  // an offset from the archive can be any number
    position = base + offset;
    return true;
  }
  bool Failed() { return false; }
};

namespace {

// Names in error messages are capped at 200 bytes, since a stored name may run to 4095.
std::string Shown(std::string_view name) { return std::string(name.substr(0, 200)); }

}  // namespace

// A throwing constructor runs no destructor, so the catch below closes the handle before passing
// the error on.
ZipArchive::ZipArchive(std::string_view bytes) : source_(std::make_unique<Source>(Source{bytes, 0})) {
  zlib_filefunc64_def functions = ZipFunctionsOver(*source_);
  zip_ = unzOpen2_64(nullptr, &functions);
  if (!zip_) throw ImportError("not a zip archive that can be read");
  try {
    ReadDirectory();
  } catch (...) {
    unzClose(zip_);
    throw;
  }
}

void ZipArchive::ReadDirectory() {
  for (int rc = unzGoToFirstFile(zip_); rc == UNZ_OK; rc = unzGoToNextFile(zip_)) {
    // Only kept names count toward the limit: folders and repeated names are not added to names_.
    if (names_.size() >= kMaxArchiveEntries)
      throw ImportError("more than " + std::to_string(kMaxArchiveEntries) + " entries in the archive");
    unz_file_info64 info;
    char name[4096];
    if (unzGetCurrentFileInfo64(zip_, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      throw ImportError("the archive's directory is damaged");
    // A name longer than the buffer is cut to 4095 bytes.
    const std::string_view n(name, std::min<size_t>(info.size_filename, sizeof name - 1));
    if (n.empty() || n.back() == '/') continue;
    unz64_file_pos position;
    if (unzGetFilePos64(zip_, &position) != UNZ_OK) throw ImportError("the archive's directory is damaged");
    // Only the first entry of a given name is recorded. A later duplicate is neither reachable nor
    // listed.
    if (positions_.emplace(std::string(n), std::make_pair(position.pos_in_zip_directory, position.num_of_file)).second)
      names_.emplace_back(n);
  }
}

ZipArchive::~ZipArchive() {
  if (zip_) unzClose(zip_);
}

bool ZipArchive::Has(std::string_view name) const { return positions_.count(std::string(name)) > 0; }

std::string ZipArchive::Read(std::string_view name) {
  const auto found = positions_.find(std::string(name));
  if (found == positions_.end()) throw ImportError("no entry " + Shown(name));
  unz64_file_pos position{found->second.first, found->second.second};
  if (unzGoToFilePos64(zip_, &position) != UNZ_OK) throw ImportError(Shown(name) + ": damaged");
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw ImportError(Shown(name) + ": damaged");
  // Bit 0 of the general-purpose flag marks an encrypted entry.
  if (info.flag & 1) throw ImportError(Shown(name) + ": encrypted (a password-protected archive)");
  // This rejects on the header's claim before inflating; the loop below enforces the bound on the
  // real output.
  if (info.uncompressed_size > kMaxInflatedSize)
    throw ImportError(Shown(name) + ": larger than 64 MiB inflated (refused as a zip bomb)");
  if (unzOpenCurrentFile(zip_) != UNZ_OK) throw ImportError(Shown(name) + ": cannot be read");
  std::string out;
  char buffer[65536];
  int n = 0;
  // Whatever the header says: at most the bound, and the total bound.
  while ((n = unzReadCurrentFile(zip_, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<size_t>(n));
    // The check runs after each 64 KiB chunk, so `out` passes the bound by at most one chunk
    // before the read stops.
    if (out.size() > kMaxInflatedSize) {
      unzCloseCurrentFile(zip_);
      throw ImportError(Shown(name) + ": larger than 64 MiB inflated (refused as a zip bomb)");
    }
    if (total_read_ + out.size() > kMaxArchiveTotal) {
      unzCloseCurrentFile(zip_);
      throw ImportError("the archive inflates to more than 1 GiB (refused as a zip bomb)");
    }
  }
  const int closed = unzCloseCurrentFile(zip_);
  // A negative read code is reported in preference to the close's code.
  if (n < 0 || closed != UNZ_OK)
    throw ImportError(Shown(name) + ": damaged (" + std::to_string(n < 0 ? n : closed) + ")");
  // Only entries read whole add to the total. Reading the same entry again counts its size again.
  total_read_ += out.size();
  return out;
}

}  // namespace ebook
