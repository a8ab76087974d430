// A page or text file of a project as the book stores it: GBK, the reader's
// search looking for GBK bytes. A page in UTF-8 (by byte order mark, by its
// declaration, or by being valid UTF-8 that is not valid GBK), UTF-16 with a
// byte order mark, Big5 or another declared charset is converted, characters
// GBK lacks written as character references, and its declaration rewritten.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ebook::tool {

struct PageToGbk {
  bool converted = false;
  std::string from;                 // the encoding converted from
  std::set<std::string> not_found;  // UTF-8 characters written as references: search cannot find them
  bool lossy = false;               // bytes not valid in `from` became U+FFFD
  bool kept = false;                // plain text with characters GBK lacks: left as it was
  bool either_way = false;          // undeclared bytes that read as UTF-8 and as GBK alike: the book decided
};

// What a page is, for reading the pages nothing settles as the book's other
// pages are: undeclared bytes valid as UTF-8 and as GBK at once (the GBK bytes
// of a short page often are: 月光 in UTF-8 reads as 鏈堝厜 in GBK).
enum class PageBytes {
  kOther,      // ASCII only, UTF-16, or another charset
  kUtf8,       // UTF-8 by byte order mark or declaration, or valid UTF-8 that is no GBK
  kGbk,        // GBK by declaration, or valid GBK that is no UTF-8
  kEitherWay,  // no byte order mark, no declaration, valid as both
};
PageBytes PageBytesOf(std::string_view bytes);

// Converts `bytes` in place when they are not GBK; says what it did. Plain
// text (`page` false) has no character references: it is converted only when
// GBK holds every character. Bytes that are UTF-8 and GBK alike are read as
// UTF-8 only when `either_way_is_utf8` (the book's other pages are UTF-8).
PageToGbk ConvertPageToGbk(std::string& bytes, bool page, bool either_way_is_utf8 = false);

// Why a page's bytes contradict the charset it declares (GBK when it declares
// none), as a browser would show them garbled and the reader's search miss
// them; empty when they agree. UTF-8 bytes under a GBK declaration (or none),
// and bytes that are no UTF-8 under a UTF-8 declaration.
std::string CharsetContradiction(std::string_view page);

}  // namespace ebook::tool
