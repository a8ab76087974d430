// How a book entry becomes an HTTP response: its type, its charset, its links,
// the script it carries to the viewer, its policy and its validator. Pure
// functions over bytes, so they are tested without a server.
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

// The charset the first 1,024 bytes declare ("charset=" in a meta element or
// its http-equiv form, in any letter case; the value quoted or not), in lower
// case; empty when there is none or it is not a plain token. A UTF-16 label
// gives "utf-8", as a browser takes it from a meta element.
std::string DeclaredCharset(std::string_view content);

// The Content-Type header for an entry: the media type of its name
// (core/name_meaning.h), and for pages and text "; charset=" the declared one,
// or the table's default (the book's pages are GBK). The charset
// goes into the header because the page script pushes a page's own
// declaration past the bytes a browser looks at.
std::string ContentTypeFor(std::string_view name, std::string_view content);

// Every "http://ebook/" (in any letter case) written as `prefix` (where the
// page is served), so absolute links of the book stay inside the server.
std::string RewriteBookLinks(std::string_view html, std::string_view prefix = kPagePrefix);

// `script` as an inline script at the head of a page: right after a leading
// doctype (after any byte order mark, white space, comments and processing
// instructions before it), so the page keeps its mode; else at the very start,
// after a UTF-8 byte order mark. A page with a UTF-16 byte order mark is left
// as it is (ASCII bytes would break it).
std::string InsertPageScript(std::string_view html, std::string_view script);

// The page bridge as pages carry it: web/page_bridge.js without its comment
// lines and indentation.
std::string_view PageBridge();

// An HTML page as it is sent from `prefix`: book links rewritten and the page
// bridge (web/page_bridge.js, the page's only way to the viewer) inserted.
std::string PrepareHtmlPage(std::string_view html, std::string_view prefix = kPagePrefix);

// What an entry's answer depends on beyond its bytes, found once when it is
// inflated, so that HEAD and later answers need not inflate it again.
struct PageShape {
  size_t size = 0;            // as stored
  size_t book_links = 0;      // "http://ebook/" links
  bool takes_script = false;  // InsertPageScript adds the script
  std::string charset;        // DeclaredCharset
};
PageShape ShapeOf(std::string_view content);

// The size of PrepareHtmlPage(html, prefix) for an HTML page of this shape,
// or of RewriteBookLinks(html, prefix) without the bridge.
size_t PreparedSize(const PageShape& shape, std::string_view prefix, bool with_bridge = true);

// The Content-Security-Policy of everything under kPagePrefix (pages,
// pictures, every entry and the error pages there): a sandbox of its own
// origin, in the viewer's frame or opened on its own.
extern const std::string_view kPagePolicy;

// The Content-Security-Policy of the viewer's own files.
extern const std::string_view kViewerPolicy;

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
