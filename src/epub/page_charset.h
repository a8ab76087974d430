// Which charset a page is in, decided as a browser decides it for a page
// served without a charset: a byte order mark first, then the page's own
// declaration in its first 1,024 bytes, else the book's GBK.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ebook::epub {

struct PageCharset {
  std::string encoding;  // a name codec/charsets.h decodes
  size_t bom_bytes = 0;  // the byte order mark to skip
};

// For an HTML page: BOM, then a <meta charset> or <meta http-equiv
// content="...; charset=..."> in the first 1,024 bytes. GBK, GB2312 and
// GB18030 all decode as GB18030 (GBK's superset); a declaration of UTF-16 is
// read as UTF-8 (the page's bytes could not have declared it otherwise); an
// unknown label, or none, gives GB18030.
PageCharset SniffPageCharset(std::string_view bytes);

// For a text file or style sheet: a BOM, else GB18030.
PageCharset SniffTextCharset(std::string_view bytes);

// The page as UTF-8, its BOM removed; never fails.
std::string DecodePage(std::string_view bytes);
std::string DecodeText(std::string_view bytes);

}  // namespace ebook::epub
