// Style sheets carried into the EPUB: UTF-8 text, no @charset rule (the
// container's text is UTF-8 whatever the book's sheet declared), and every
// url() and @import pointing at the file's new place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ebook::epub {

// Given a reference as the sheet holds it (escapes and quotes removed):
// the href to write, or nullopt to drop it. `import` is true for @import.
using CssReferenceRewriter = std::function<std::optional<std::string>(std::string_view ref, bool import)>;

// `css` with @charset rules removed, each url(...) and each reference of an
// image-set() written as url("HREF") or, when dropped, as "none", and each
// @import rule written with its new href or removed. The sheet is read as a
// browser tokenizes it (css_tokens.h): escapes undone, so that no spelling
// of url() or @import passes unseen; everything else is written as it came.
// What EPUB style sheets may not hold is left out: declarations of
// `direction` and `unicode-bidi`, and a "}" that closes no block; blocks
// left open at the end are closed.
std::string RewriteCss(std::string_view css, const CssReferenceRewriter& rewrite);

// As RewriteCss, `rewrite` told also the line of the sheet (from 1) each
// reference stands on.
using CssReferenceRewriterAt = std::function<std::optional<std::string>(std::string_view ref, bool import, long line)>;
std::string RewriteCssAt(std::string_view css, const CssReferenceRewriterAt& rewrite);

// A CSS string literal (double quotes) of `text`.
std::string CssString(std::string_view text);

}  // namespace ebook::epub
