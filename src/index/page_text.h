// What of a page is searchable: its title and the text a reader sees, as
// UTF-8. Markup, scripts, styles and comments are left out and entities
// decoded by libxml2's HTML parser; the bytes are read in the charset the
// page declares (GBK when it declares none), as the EPUB writer reads them.
#pragma once

#include <string>
#include <string_view>

namespace ebook::index {

struct PageText {
  std::string title;
  std::string body;  // blocks separated by newlines
};

// `name` tells an HTML page from a plain-text one (".TXT"). At most
// `most_bytes` of text are kept (whole characters), so a hostile page cannot
// make an index of any size.
PageText ExtractPageText(std::string_view stored, std::string_view name, size_t most_bytes);

// Cuts `text` to at most `most_bytes`, at a character's start.
void CutUtf8(std::string& text, size_t most_bytes);

}  // namespace ebook::index
