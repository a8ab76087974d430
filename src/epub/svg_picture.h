// SVG pictures carried into the EPUB with nothing active in them: parsed as
// XML (libxml2, no network, no entities, no DTD) and written again from an
// allow-list of the elements that draw. Scripts, event attributes,
// foreignObject, animation, links and every reference that is not the
// picture's own "#id" or a file the caller keeps are left out; style sheets
// and style attributes go through the same CSS rewriting as the book's sheets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ebook::epub {

// The href to write for a reference to another file (an <image>'s picture),
// or nullopt to drop it. `css` is true for a url() of a style.
using SvgReferenceRewriter = std::function<std::optional<std::string>(std::string_view ref, bool css)>;

// The picture written again, UTF-8 XML; nullopt with `reason` set when the
// bytes are not a well-formed SVG document.
std::optional<std::string> SanitiseSvg(std::string_view svg, const SvgReferenceRewriter& rewrite, std::string& reason);

}  // namespace ebook::epub
