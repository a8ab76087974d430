// References in pages and style sheets as the reader meets them (resolved
// by core/page_reference.h), and the EPUB's own paths for the book's entries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/page_reference.h"

struct _xmlNode;  // libxml2's element, for the walk of a parsed page

namespace ebook::epub {

using ebook::Reference;
using ebook::ResolveReference;

// How a page or style sheet uses a reference: what the target must be.
enum class ReferenceUse {
  kLink,        // followed: <a>, <area>, a <link> that is no style sheet
  kPicture,     // <img>, an image <input>, a background attribute
  kStyleSheet,  // <link rel=stylesheet>
  kFrame,       // <frame>, <iframe>
  kScript,      // <script src>
  kObject,      // <embed src>, <object data>
  kCssUrl,      // url() in a style sheet, a <style> or a style attribute
  kCssImport,   // @import
};

// A reference a page or style sheet makes that the reader follows or loads,
// where it stands, and what it resolves to.
struct PageLink {
  std::string element;    // "a", "img", "link", "style" ..., in lower case; empty in a style sheet
  std::string attribute;  // "href", "src", "background", "data", "style"; empty for a <style>'s text
  ReferenceUse use = ReferenceUse::kLink;
  long line = 0;        // the page's or sheet's line, from 1
  std::string written;  // as the page holds it (UTF-8; a CSS reference with its escapes undone)
  Reference target;
  const _xmlNode* node = nullptr;  // the element, while the page's document lives
};

// A reference's new text, or nullopt to drop it.
using LinkRewriter = std::function<std::optional<std::string>(const PageLink&)>;

// `css` (UTF-8) with every url() and @import passed through `rewrite`
// (RewriteCss), each resolved against `base_entry` (GBK). The links carry
// `element`, `attribute` and lines counted from `first_line`.
std::string RewriteStyleLinks(std::string_view css, std::string_view base_entry, const LinkRewriter& rewrite,
                              std::string_view element = {}, std::string_view attribute = {}, long first_line = 1);

// Every link, picture, style sheet, script, frame and CSS url() of a book
// entry as the reader meets them: a page decoded by its charset and parsed by
// libxml2's HTML parser as a browser takes the tag soup (attributes, <style>
// elements, style attributes), a style sheet by its charset as a browser
// tokenizes it; nothing for other entries. Each is resolved against `entry`
// (GBK) as the reader resolves it.
std::vector<PageLink> EntryLinks(std::string_view bytes, std::string_view entry);

// The key under which the reader finds an entry: parts upper-cased (Latin
// letters), "\" and "/" alike (EntryFileKey).
std::string LookupKey(std::string_view gbk_name);

// A path inside the EPUB for an entry name: GBK converted to UTF-8, "\" as
// "/", and every character that a file name in an EPUB container may not
// hold (controls, blanks, "\"*:<>?|", U+FFFD and other specials, a final
// ".") as "_". `new_extension` (".xhtml", ".png"), when given, replaces the
// name's extension.
std::string ContainerPath(std::string_view gbk_name, std::string_view new_extension = {});

// The reference from the document at `from` to the file at `to` (both
// container paths below one root): relative, each part percent-escaped where
// a URL needs it (non-ASCII bytes included).
std::string RelativeHref(std::string_view from, std::string_view to);

// Percent-escapes what a URL path may not hold as it is.
std::string EscapePath(std::string_view utf8_path);

// An XML name without colons for an id: characters an NCName may not hold as
// "_", a leading digit, "-" or "." preceded by "_". Empty stays empty.
std::string IdFor(std::string_view text);

}  // namespace ebook::epub
