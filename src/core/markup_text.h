// Text written into HTML and XML: each escaping rule once, named for where the
// text goes. Texts from a book are hostile: whatever bytes they hold, what
// these return cannot end an element or an attribute, open a tag or a
// reference, or (for XML) hold a character the parser refuses.
#pragma once

#include <string>
#include <string_view>

namespace ebook {

// UTF-8 text as XML 1.0 may hold it, nothing escaped: each character XML
// forbids (C0 controls but TAB, LF and CR; U+FFFE; U+FFFF) and each byte that
// is not UTF-8 becomes U+FFFD. For writers that escape markup themselves
// (libxml2's), and for any text that must come out as valid UTF-8.
std::string XmlCharacters(std::string_view utf8);

// An XML element's text: "&", "<" and ">" escaped; characters XML forbids
// (C0 controls but TAB, LF and CR; U+FFFE; U+FFFF) dropped.
std::string XmlText(std::string_view utf8);
void AppendXmlText(std::string& out, std::string_view utf8);

// A double-quoted XML attribute's value: as XmlText, and '"' escaped, TAB and
// line ends as character references so that attribute normalisation keeps them.
std::string XmlAttribute(std::string_view utf8);
void AppendXmlAttribute(std::string& out, std::string_view utf8);

// An HTML element's text: "&", "<" and ">" escaped. Byte by byte, so a GBK
// text passes as well (no GBK trail byte is below 0x40).
std::string HtmlText(std::string_view text);

// A double-quoted HTML attribute's value: "&", "<", ">" and '"' escaped, byte
// by byte like HtmlText.
std::string HtmlAttribute(std::string_view text);

}  // namespace ebook
