// How a book entry becomes an HTTP response: its type, its charset, its links,
// the script it carries to the viewer, its policy and its validator. Pure
// functions over bytes, so they are tested without a server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The charset the first 1,024 bytes declare ("charset=" in a meta element or
// its http-equiv form, in any letter case; the value quoted or not), in lower
// case; empty when there is none or it is not a plain token. A UTF-16 label
// gives "utf-8", as a browser takes it from a meta element.
std::string DeclaredCharset(std::string_view content);

// The Content-Type header for an entry: the media type, and for HTML and text
// "; charset=" the declared one, or gbk (the book's pages are GBK). The charset
// goes into the header because the page script pushes a page's own
// declaration past the bytes a browser looks at.
std::string ContentTypeFor(std::string_view name, std::string_view content);

// Every "http://ebook/" (in any letter case) written as "/ebook/", so absolute
// links of the book stay inside the server.
std::string RewriteBookLinks(std::string_view html);

// `script` as an inline script at the head of a page: right after a leading
// doctype (after any byte order mark, white space, comments and processing
// instructions before it), so the page keeps its mode; else at the very start,
// after a UTF-8 byte order mark. A page with a UTF-16 byte order mark is left
// as it is (ASCII bytes would break it).
std::string InsertPageScript(std::string_view html, std::string_view script);

// An HTML page as it is sent: book links rewritten and the page bridge
// (web/page_bridge.js, the page's only way to the viewer) inserted.
std::string PrepareHtmlPage(std::string_view html);

// The Content-Security-Policy of everything under kPagePrefix (pages,
// pictures, every entry and the error pages there): a sandbox of its own
// origin, in the viewer's frame or opened on its own.
extern const std::string_view kPagePolicy;

// The Content-Security-Policy of the viewer's own files.
extern const std::string_view kViewerPolicy;

// A weak validator of an entry: the book's identity and where the entry's
// stored bytes lie in it. Costs nothing per byte, unlike a hash of the page.
std::string EntityTag(uint64_t book_identity, size_t stored_offset, size_t stored_size);

// Whether an If-None-Match header value names `etag` (or is "*"); weak
// comparison, as for GET.
bool IfNoneMatchHits(std::string_view header, std::string_view etag);

}  // namespace ebook::server
