// Which charset a page is in, decided as browsers and XML parsers decide it
// for a page served without a charset: a byte order mark first, then the
// page's own declaration (an XML declaration's encoding, a <meta> in its
// first 1,024 bytes), else the default of its type: UTF-8 for XHTML (XML's
// default), the book's GBK for HTML.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ebook::epub {

struct PageCharset {
  std::string encoding;  // a name codec/charsets.h decodes
  size_t bom_bytes = 0;  // the byte order mark to skip
};

// For a page: BOM, then <?xml ... encoding="..."?> at its start, then a
// <meta charset> or <meta http-equiv content="...; charset=..."> in the
// first 1,024 bytes. GBK, GB2312 and GB18030 all decode as GB18030 (GBK's
// superset); a declaration of UTF-16 is read as UTF-8 (the page's bytes could
// not have declared it otherwise); an unknown label, or none, gives UTF-8
// for XHTML (`xhtml`: an .xhtml, .xht or .xml name) and GB18030 otherwise.
PageCharset SniffPageCharset(std::string_view bytes, bool xhtml = false);

// Whether an entry name is that of an XHTML page (.xhtml, .xht, .xml).
bool IsXhtmlName(std::string_view name);

// For a text file or style sheet: a BOM, else GB18030.
PageCharset SniffTextCharset(std::string_view bytes);

// The page as UTF-8, its BOM removed; never fails.
std::string DecodePage(std::string_view bytes, bool xhtml = false);
std::string DecodeText(std::string_view bytes);
// A style sheet as UTF-8: its BOM, else its @charset rule, else GB18030.
std::string DecodeStyleSheet(std::string_view bytes);

}  // namespace ebook::epub
