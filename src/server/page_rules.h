// How a book entry becomes an HTTP response: its type, its charset, its links
// and its validator. Pure functions over bytes, so they are tested without a
// server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ebook::server {

// Pages are served under this path, so "http://ebook/NAME" becomes
// "/ebook/NAME" and a page's relative links resolve as in the reader.
inline constexpr std::string_view kPagePrefix = "/ebook/";

// The entry name of a request target below kPagePrefix (the raw text after
// it, query included, as the reader's address handler takes its address):
// percent escapes of non-ASCII bytes decoded as UTF-8 converted to GBK, or
// as GBK when they are not UTF-8, exactly as the reader decodes addresses.
std::string EntryNameFromTarget(std::string_view raw_after_prefix);

// The media type from the name's extension (Latin letters in any case);
// application/octet-stream for anything unknown.
std::string_view MediaTypeFor(std::string_view name);

// HTML and plain text: the types whose charset rule applies.
bool IsBookText(std::string_view media_type);

// Whether the first 1,024 bytes declare a charset ("charset=" in a meta
// element or its http-equiv form, in any letter case).
bool DeclaresCharset(std::string_view content);

// The Content-Type header for an entry: the media type, and for HTML and text
// without a declared charset "; charset=gbk" (the book's pages are GBK).
std::string ContentTypeFor(std::string_view name, std::string_view content);

// Every "http://ebook/" (in any letter case) written as "/ebook/", so absolute
// links of the book stay inside the server.
std::string RewriteBookLinks(std::string_view html);

// The size of RewriteBookLinks(html), found without making it.
size_t RewrittenSize(std::string_view html);

// The ranges of a Range header as pairs of first and last byte, -1 for a
// number left out ("-500" is {-1, 500}, "9500-" is {9500, -1}), fitted to a
// body of `size` bytes: each made explicit and cut at the body's end, those
// that start past the end (or ask for no bytes) left out. More than
// kMostRanges ranges are not served as pieces: the whole body is.
using ByteRanges = std::vector<std::pair<int64_t, int64_t>>;
inline constexpr size_t kMostRanges = 16;
enum class RangeAnswer {
  kWhole,          // no ranges (any there were are cleared): 200 with the body
  kPartial,        // the ranges left, each within the body: 206
  kUnsatisfiable,  // none can be served (ranges cleared): 416
};
RangeAnswer FitRanges(ByteRanges& ranges, size_t size);

// A weak validator of an entry: the book's identity and where the entry's
// stored bytes lie in it. Costs nothing per byte, unlike a hash of the page.
std::string EntityTag(uint64_t book_identity, size_t stored_offset, size_t stored_size);

// Whether an If-None-Match header value names `etag` (or is "*"); weak
// comparison, as for GET.
bool IfNoneMatchHits(std::string_view header, std::string_view etag);

}  // namespace ebook::server
