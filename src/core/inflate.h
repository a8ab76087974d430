// Inflation of an entry's stored data (one zlib-wrapped stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ebook {

// No entry may inflate to more than this; exceeding it raises
// EZDecompressionError. Real pages and pictures are a few megabytes at most.
// The bound stops a damaged or hostile entry (a "zip bomb", up to about 1000
// times its stored size) from exhausting memory, and it leaves room for what
// is built from one entry: a contents tree takes several times its stream.
inline constexpr size_t kMaxInflatedSize = size_t{64} << 20;  // 64 MiB
inline constexpr const char* kInflateLimitMessage = "inflated data exceed the size limit";

// zlib's standard text for a return code ("data error", "buffer error", ...).
std::string ZlibMessage(int code);

// Inflates `stored` up to the end of its zlib stream; bytes after the end are
// ignored. libdeflate does the work; zlib decides whatever libdeflate rejects,
// so that damaged data gets zlib's verdict and text. Raises EZDecompressionError with zlib's text when the data cannot
// be inflated: empty or truncated data give "buffer error", a bad header,
// block or check value "data error".
//
// Memory: content up to a few megabytes goes into a buffer that grows
// geometrically; larger content is first inflated without keeping it, to
// learn its size, and then into one buffer of exactly that size, so a large
// entry never holds two copies of itself while its buffer grows.
std::string InflateStored(std::string_view stored, size_t limit = kMaxInflatedSize);

// InflateStored done by zlib alone: the same verdict, bytes and messages,
// about half as fast. InflateStored hands it whatever libdeflate does not
// inflate; tests and fuzzing compare the two.
std::string InflateStoredWithZlib(std::string_view stored, size_t limit = kMaxInflatedSize);

// The size `stored` inflates to, with the same errors as InflateStored, but
// nothing of the content kept (a small scratch buffer only). With `crc`, also
// the CRC-32 of the content, to compare contents without holding them.
size_t InflatedSize(std::string_view stored, size_t limit = kMaxInflatedSize, uint32_t* crc = nullptr);

// At most the first `count` bytes of the content, with the same errors as
// InflateStored for damage met before them; what follows is never inflated.
std::string InflatePrefix(std::string_view stored, size_t count);

// The most memory InflateStored(stored, limit) can hold at once for stored
// data of `stored_size` bytes: zlib expands data at most about 1032 times,
// and the buffer that grows in place holds up to three times what it has
// inflated while it moves. The result is at least the content's size.
size_t InflationPeakBytes(size_t stored_size, size_t limit = kMaxInflatedSize);

// Compresses `content` as one zlib stream (what a book stores per entry).
std::string DeflateContent(std::string_view content, int level = 9);

}  // namespace ebook
