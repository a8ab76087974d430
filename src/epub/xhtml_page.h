// A book page as an EPUB content document: the HTML parsed as a browser
// parses tag soup (libxml2's HTML parser: unclosed and misnested tags, upper
// case, unquoted attributes, bare "&", named references), then written as
// well-formed XHTML that the EPUB's XHTML grammar accepts:
// - scripts, event attributes, forms' controls, objects and comments go;
// - obsolete presentational elements and attributes become their CSS
//   (font, center, align, bgcolor, width ...), unknown elements spans;
// - an inline element holding blocks becomes a div, list items and cells
//   outside their lists and rows become divs, stray content of lists gets a
//   list item of its own and that of tables is moved before the table, as a
//   browser shows it;
// - frames become links to their pages;
// - ids become XML names, given once; references go through the caller.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "epub/references.h"

namespace ebook::epub {

// The references of the page being converted, found by the link walker
// (page_links.h) and rewritten by the caller.
class PageReferences {
 public:
  virtual ~PageReferences() = default;
  // The page's entry name (GBK): what its references are relative to.
  virtual std::string_view EntryName() const = 0;
  // The href to write for `link`, or nullopt to drop it (a link then keeps
  // its text, a picture goes). `own_ids` are the ids of the page being
  // converted (for "#name" in the page itself).
  virtual std::optional<std::string> Rewrite(const PageLink& link, const std::set<std::string>& own_ids) = 0;
};

struct XhtmlPage {
  std::string xhtml;
  std::string title;          // the page's <title>, blanks folded
  std::set<std::string> ids;  // every id the document holds
};

// `html` is the page as UTF-8. `lang` is the book's language, used unless the
// page gives its own. `wanted_ids` are ids other documents link to: those the
// page lacks are added as empty anchors at its start. `fallback_title` is
// used when the page has no title.
XhtmlPage ConvertHtmlPage(std::string_view html, std::string_view lang, std::string_view fallback_title,
                          const std::vector<std::string>& wanted_ids, PageReferences& references);

// A text file as a page: its text in a <pre> that keeps its lines.
XhtmlPage TextPage(std::string_view text, std::string_view lang, std::string_view title,
                   const std::vector<std::string>& wanted_ids);

// A page standing in for one that could not be read: the reason as its text.
XhtmlPage PlaceholderPage(std::string_view lang, std::string_view title, std::string_view message,
                          const std::vector<std::string>& wanted_ids);

// Runs of blanks as one space, none at either end.
std::string FoldBlanks(std::string_view text);

}  // namespace ebook::epub
