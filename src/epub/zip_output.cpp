/*
 * Writes the EPUB's zip archive through minizip into a FILE* the caller keeps open. Stream wraps
 * the file for the function table of zip_streams.h, the constructor opens the archive over it, Add
 * writes one whole entry at a time, and Finish writes the central directory. Every entry carries
 * the same DOS time, computed once from the Unix seconds. Finish must come last: after it zip_ is
 * null and the destructor does nothing, while an unfinished archive is closed by the destructor
 * without any error being reported.
 */
#include "epub/zip_output.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/errors.h"
#include "epub/civil_time.h"
#include "epub/zip_streams.h"

#include <minizip/zip.h>

namespace ebook::epub {

// The open file the archive is written to.
struct ZipOutput::Stream {
  std::FILE* file;
  size_t Read(void* buffer, size_t size) { return std::fread(buffer, 1, size, file); }
  size_t Write(const void* buffer, size_t size) { return std::fwrite(buffer, 1, size, file); }
  uint64_t Tell() {
#ifdef _WIN32
    return static_cast<uint64_t>(_ftelli64(file));
#else
    return static_cast<uint64_t>(ftello(file));
#endif
  }
  // Maps minizip's three origins to fseek's; the 64-bit variants keep offsets past 2 GiB working.
  bool Seek(uint64_t offset, ZipSeekFrom from) {
    const int whence = from == ZipSeekFrom::kStart ? SEEK_SET : from == ZipSeekFrom::kEnd ? SEEK_END : SEEK_CUR;
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
  }
  bool Failed() { return std::ferror(file) != 0; }
};

namespace {

// Packs a civil time into the 32-bit DOS form: years since 1980 in seven bits (so 2107 is the
// last), then month, day, hour, minute, and the seconds halved; 2000-03-15 10:20:31 gives year
// field 20, month 3, day 15, hour 10, minute 20, second field 15.
unsigned long DosTime(int64_t seconds) {
  const CivilTime t = CivilTimeOf(seconds);
  if (t.year < 1980) return (1 << 5) | 1;  // 1980-01-01 00:00
  const int64_t year = t.year > 2107 ? 2107 : t.year;
  const int64_t month = t.month, day = t.day, hour = t.hour, minute = t.minute, second = t.second;
  return static_cast<unsigned long>(((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
                                    (second / 2));
}

}  // namespace

ZipOutput::ZipOutput(std::FILE* stream, int64_t unix_seconds) : dos_time_(DosTime(unix_seconds)) {
  stream_ = std::make_unique<Stream>(Stream{stream});
  zlib_filefunc64_def functions = ZipFunctionsOver(*stream_);
  // No file is opened by this name: the table's open function hands back the stream itself.
  zip_ = zipOpen2_64("epub", APPEND_STATUS_CREATE, nullptr, &functions);
  if (!zip_) throw FileError::WriteError();
}

ZipOutput::~ZipOutput() {
  if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

void ZipOutput::Add(std::string_view path, std::string_view content, bool stored, int level) {
  zip_fileinfo info{};
  info.dosDate = dos_time_;
  bool ascii = true;
  for (char c : path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::string name(path);
  // Bit 11: the name is UTF-8.
  const uLong flags = ascii ? 0 : (1u << 11);
  // Method 0 with level 0 stores the entry; negative window bits give raw deflate, the form zip
  // entries hold.
  int rc = zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   stored ? 0 : Z_DEFLATED, stored ? 0 : level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 20, flags, 0);
  while (rc == ZIP_OK && !content.empty()) {
    // zipWriteInFileInZip takes an unsigned length, so content goes in pieces of at most 1 MiB; a
    // 2.5 MiB page takes three writes.
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(content.size(), 1u << 20));
    rc = zipWriteInFileInZip(static_cast<zipFile>(zip_), content.data(), chunk);
    content.remove_prefix(chunk);
  }
  // The entry is closed even after a failed write, and a failure of either step raises.
  const int closed = zipCloseFileInZip(static_cast<zipFile>(zip_));
  if (rc != ZIP_OK || closed != ZIP_OK) throw FileError::WriteError();
}

void ZipOutput::Finish() {
  const int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
  // Cleared before the check, so the destructor never closes the handle a second time, even when
  // this throws.
  zip_ = nullptr;
  if (rc != ZIP_OK) throw FileError::WriteError();
}

}  // namespace ebook::epub
