#include "epub/zip_output.h"

#include <algorithm>
#include <string>

#include "core/errors.h"
#include "epub/civil_time.h"

#include <minizip/zip.h>

namespace ebook::epub {
namespace {

// minizip's file functions over the stream we opened ourselves: it never
// opens a file by name.
voidpf OpenGiven(voidpf opaque, const void*, int) { return opaque; }
uLong ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  return static_cast<uLong>(std::fread(buffer, 1, size, static_cast<std::FILE*>(stream)));
}
uLong WriteStream(voidpf, voidpf stream, const void* buffer, uLong size) {
  return static_cast<uLong>(std::fwrite(buffer, 1, size, static_cast<std::FILE*>(stream)));
}
ZPOS64_T TellStream(voidpf, voidpf stream) {
#ifdef _WIN32
  return static_cast<ZPOS64_T>(_ftelli64(static_cast<std::FILE*>(stream)));
#else
  return static_cast<ZPOS64_T>(ftello(static_cast<std::FILE*>(stream)));
#endif
}
long SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_SET   ? SEEK_SET
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_CUR;
#ifdef _WIN32
  return _fseeki64(static_cast<std::FILE*>(stream), static_cast<__int64>(offset), whence) == 0 ? 0 : -1;
#else
  return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
}
int CloseStream(voidpf, voidpf) { return 0; }  // the stream's owner closes it
int StreamError(voidpf, voidpf stream) { return std::ferror(static_cast<std::FILE*>(stream)); }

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
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenGiven;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  functions.opaque = stream;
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
  int rc = zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   stored ? 0 : Z_DEFLATED, stored ? 0 : level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, 20, flags, 0);
  while (rc == ZIP_OK && !content.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(content.size(), 1u << 20));
    rc = zipWriteInFileInZip(static_cast<zipFile>(zip_), content.data(), chunk);
    content.remove_prefix(chunk);
  }
  const int closed = zipCloseFileInZip(static_cast<zipFile>(zip_));
  if (rc != ZIP_OK || closed != ZIP_OK) throw FileError::WriteError();
}

void ZipOutput::Finish() {
  const int rc = zipClose(static_cast<zipFile>(zip_), nullptr);
  zip_ = nullptr;
  if (rc != ZIP_OK) throw FileError::WriteError();
}

}  // namespace ebook::epub
