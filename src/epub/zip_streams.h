// minizip's file functions over a stream we hold ourselves, for the zip
// writer (an open file) and the zip reader (bytes in memory) alike: minizip
// never opens a file by name. A stream says how it reads, writes, tells,
// seeks and fails; the table adapts it once.
#pragma once

#include <cstddef>
#include <cstdint>

#include <minizip/ioapi.h>

namespace ebook {

// Where a seek counts from, as minizip names it.
enum class ZipSeekFrom { kStart, kCurrent, kEnd };

// `Stream` has: size_t Read(void*, size_t); size_t Write(const void*, size_t);
// uint64_t Tell(); bool Seek(uint64_t offset, ZipSeekFrom); bool Failed().
// The stream outlives the zip handle opened with the table; minizip's close
// leaves it open (its owner closes it).
template <typename Stream>
zlib_filefunc64_def ZipFunctionsOver(Stream& stream) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
  functions.zread_file = [](voidpf, voidpf s, void* buffer, uLong size) -> uLong {
    return static_cast<uLong>(static_cast<Stream*>(s)->Read(buffer, size));
  };
  functions.zwrite_file = [](voidpf, voidpf s, const void* buffer, uLong size) -> uLong {
    return static_cast<uLong>(static_cast<Stream*>(s)->Write(buffer, size));
  };
  functions.ztell64_file = [](voidpf, voidpf s) -> ZPOS64_T { return static_cast<Stream*>(s)->Tell(); };
  functions.zseek64_file = [](voidpf, voidpf s, ZPOS64_T offset, int origin) -> long {
    const ZipSeekFrom from = origin == ZLIB_FILEFUNC_SEEK_SET   ? ZipSeekFrom::kStart
                             : origin == ZLIB_FILEFUNC_SEEK_END ? ZipSeekFrom::kEnd
                                                                : ZipSeekFrom::kCurrent;
    return static_cast<Stream*>(s)->Seek(offset, from) ? 0 : -1;
  };
  functions.zclose_file = [](voidpf, voidpf) -> int { return 0; };
  functions.zerror_file = [](voidpf, voidpf s) -> int { return static_cast<Stream*>(s)->Failed() ? 1 : 0; };
  functions.opaque = &stream;
  return functions;
}

}  // namespace ebook
