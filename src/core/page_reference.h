// A reference as the reader resolves it. The reader shows a page at
// "http://ebook/NAME"; the browser resolves a relative reference against that
// address ("\" taken as "/", "." and ".." folded), and the reader's address
// handler decodes what follows "http://ebook/" (percent escapes as UTF-8
// converted to GBK, or as GBK) and looks the entry up with Latin letter case
// ignored. One resolution for every reader of references: the checker, the
// EPUB writer, a page's links and the settings' and contents' own.
#pragma once

#include <string>
#include <string_view>

namespace ebook {

struct Reference {
  enum class Kind {
    kEntry,     // a book entry: `entry` (GBK), `fragment` (maybe empty)
    kFragment,  // "#name" in the same document: `fragment`
    kExternal,  // http, https, ftp or mailto: `external`, as written
    kCommand,   // a page command link ("#DO#"): no reader runs it here
    kScript,    // "javascript:" or "vbscript:"
    kOther,     // empty, or a scheme the EPUB cannot follow (file:, a drive ...)
  };
  Kind kind = Kind::kOther;
  std::string entry;     // GBK name as the reader would look it up
  std::string fragment;  // UTF-8, percent escapes decoded
  std::string external;
};

// `ref` is the reference as the page holds it, in UTF-8 (the page decoded);
// `base_entry` the GBK entry name of the page or style sheet holding it.
Reference ResolveReference(std::string_view ref, std::string_view base_entry);

// A link as the settings' home or a contents line holds it (GBK, after the
// page base): what the reader opens when it navigates there.
Reference ResolveBookLink(std::string_view gbk_link);

}  // namespace ebook
