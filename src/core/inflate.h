// Inflation of an entry's stored data (one zlib-wrapped stream).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ebook {

// No entry may inflate to more than this. Real pages and pictures are a few
// megabytes at most; the bound only stops a damaged or hostile entry (a
// "zip bomb") from exhausting memory. Exceeding it raises EZDecompressionError.
inline constexpr size_t kMaxInflatedSize = size_t{512} << 20;  // 512 MiB
inline constexpr const char* kInflateLimitMessage = "inflated data exceed the size limit";

// zlib's standard text for a return code ("data error", "buffer error", ...).
std::string ZlibMessage(int code);

// Inflates `stored` up to the end of its zlib stream; bytes after the end are
// ignored. Raises EZDecompressionError with zlib's text when the data cannot
// be inflated: empty or truncated data give "buffer error", a bad header,
// block or check value "data error".
std::string InflateStored(std::string_view stored, size_t limit = kMaxInflatedSize);

// Compresses `content` as one zlib stream (what a book stores per entry).
std::string DeflateContent(std::string_view content, int level = 9);

}  // namespace ebook
