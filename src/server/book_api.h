// The JSON the web reader reads: the book's settings as its toolbar, panels
// and messages use them, the contents as a flat list in tree order, and the
// lines of a search.
#pragma once

#include <string>
#include <string_view>

#include "core/page_command.h"
#include "core/settings.h"

namespace ebook {
class BookImage;
class ContentsTree;
}  // namespace ebook

namespace ebook::server {

// A colour setting as CSS ("#rrggbb"), or empty when it is empty, not a
// colour, or a system colour without a fixed value.
std::string CssColor(std::string_view setting);

// The address of an entry below the page prefix: bytes of the name that are
// not ASCII written as percent escapes of its UTF-8 form (of its GBK bytes
// when they are not GBK text), blanks as %20. The server decodes it back to
// the same name.
std::string PageHref(std::string_view gbk_name);

// /api/command: {"command":"show"|"open"|"exit"|"find"|"toc"|"print"|"other","argument":..}
std::string PageCommandJson(const PageCommand& command);

// The book's own picture in control entry `entry` (a toolbar button's or
// the logo), or empty when the book has none or the reader would not draw
// it (not a bitmap by BitmapProblem's rule, or damaged): the built-in picture
// stands in then, as in the reader.
std::string OwnPicture(const BookImage& book, std::string_view entry);

// /api/book
// `pages`: where the viewer's frame loads the book's pages ("/book/KEY/");
// `base`: where the book is served ("/", "/books/ID/"), its pictures below
// it; `library`: the address of the library the book is part of, or empty.
std::string BookJson(const BookSettings& settings, const BookImage& book, bool has_contents, std::string_view pages,
                     std::string_view base = "/", std::string_view library = {});
// /api/contents: [{"text":..,"href":..|null,"depth":n}, ...] in tree order.
std::string ContentsJson(const ContentsTree& tree);
// One search result line, and the closing line with the status text and,
// when a page could not be inflated, the error; with a note (UTF-8), also
// "note" (the line is otherwise the same).
std::string SearchResultJson(std::string_view gbk_name, std::string_view gbk_caption);
std::string SearchEndJson(std::string_view gbk_status, std::string_view gbk_error, bool failed,
                          std::string_view note_utf8 = {});
// The note of a search that found more pages than the `listed` it lists.
std::string SearchMoreNote(size_t listed);

}  // namespace ebook::server
