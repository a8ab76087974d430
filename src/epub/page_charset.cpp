/*
 * Decides which charset a page, text file or style sheet is in and decodes it to UTF-8. For pages,
 * SniffPageCharset tries a byte order mark, then an XML declaration at the start, then the first
 * <meta> declaring a charset within the first 1,024 bytes. NextAttribute is the tokenizer shared
 * by the <meta> scan and the XML declaration. Text files look only for a BOM, and style sheets for
 * a BOM or an @charset rule. Whatever stays undecided falls back to GB18030, except an XHTML page
 * whose bytes are strict UTF-8.
 */
#include "epub/page_charset.h"

#include "codec/charsets.h"
#include "codec/utf8.h"

namespace ebook::epub {
namespace {

constexpr size_t kPrescanBytes = 1024;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
  // The check subtracts rather than adding at + word.size(), so it cannot overflow; callers pass
  // `at` no larger than text.size().
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[at + i]) != word[i]) return false;
  return true;
}

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// The charset label after "charset" in a content attribute's value:
// "text/html; charset=gb2312".
std::string LabelInContent(std::string_view content) {
  const std::string lowered = LowerCopy(content);
  // The search runs on a lowered copy so "Charset" matches, but the label is read from the
  // original. An occurrence not followed by '=' moves on to the next one: "text/html; charset =
  // 'gb2312'" gives gb2312.
  for (size_t at = lowered.find("charset"); at != std::string::npos; at = lowered.find("charset", at + 1)) {
    size_t i = at + 7;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && IsSpace(content[i])) ++i;
    char quote = 0;
    if (i < content.size() && (content[i] == '"' || content[i] == '\'')) quote = content[i++];
    size_t end = i;
    // An unquoted label ends at a blank or ';', a quoted one only at its closing quote or the end
    // of the value.
    while (end < content.size() && content[end] != quote && (quote || (!IsSpace(content[end]) && content[end] != ';')))
      ++end;
    return std::string(content.substr(i, end - i));
  }
  return {};
}

struct Attribute {
  std::string name;
  std::string value;
};

// One attribute of a tag from `i` (the prescan's "get an attribute"), or an
// empty name at the tag's end ('>' or the window's end).
Attribute NextAttribute(std::string_view head, size_t& i) {
  while (i < head.size() && (IsSpace(head[i]) || head[i] == '/')) ++i;
  Attribute a;
  if (i >= head.size() || head[i] == '>') return a;
  while (i < head.size() && !IsSpace(head[i]) && head[i] != '=' && head[i] != '>' && head[i] != '/')
    a.name += Lower(head[i++]);
  while (i < head.size() && IsSpace(head[i])) ++i;
  // An attribute without '=' keeps an empty value.
  if (i >= head.size() || head[i] != '=') return a;
  ++i;
  while (i < head.size() && IsSpace(head[i])) ++i;
  if (i < head.size() && (head[i] == '"' || head[i] == '\'')) {
    const char quote = head[i++];
    while (i < head.size() && head[i] != quote) a.value += head[i++];
    if (i < head.size()) ++i;
  } else {
    while (i < head.size() && !IsSpace(head[i]) && head[i] != '>') a.value += head[i++];
  }
  return a;
}

// The label a <meta> in the window declares, or empty.
std::string DeclaredLabel(std::string_view head) {
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] != '<') continue;
    // A comment is skipped whole, so a <meta> inside it counts for nothing; an unclosed comment
    // ends the search.
    if (StartsNoCase(head, i, "<!--")) {
      const size_t end = head.find("-->", i + 4);
      if (end == std::string_view::npos) return {};
      i = end + 2;
      continue;
    }
    // A blank or '/' must follow "<meta", so a tag such as <metadata> is not taken for one.
    if (!StartsNoCase(head, i, "<meta") || i + 5 >= head.size() || !(IsSpace(head[i + 5]) || head[i + 5] == '/'))
      continue;
    size_t at = i + 5;
    bool http_equiv = false;
    std::string charset, content;
    for (Attribute a = NextAttribute(head, at); !a.name.empty(); a = NextAttribute(head, at)) {
      // A later http-equiv overrides an earlier one, while charset and content keep their first
      // occurrence.
      if (a.name == "http-equiv")
        http_equiv = LowerCopy(a.value) == "content-type";
      else if (a.name == "charset" && charset.empty())
        charset = a.value;
      else if (a.name == "content" && content.empty())
        content = a.value;
    }
    // A charset attribute wins over content, and content counts only when http-equiv is
    // content-type.
    if (!charset.empty()) return charset;
    if (http_equiv) {
      std::string label = LabelInContent(content);
      if (!label.empty()) return label;
    }
    // A <meta> that declares nothing resumes the scan after its last attribute.
    i = at;
  }
  return {};
}

// The encoding an XML declaration at the page's start names, or empty.
std::string XmlDeclaredLabel(std::string_view bytes) {
  // Only a declaration at byte 0 counts. The window ends at "?>", or at the window's end when
  // there is none.
  if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 || !IsSpace(bytes[5])) return {};
  const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
  size_t at = 5;
  for (Attribute a = NextAttribute(declaration, at); !a.name.empty(); a = NextAttribute(declaration, at))
    if (a.name == "encoding") return a.value;
  return {};
}

PageCharset ByteOrderMark(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {"UTF-8", 3};
  if (bytes.substr(0, 2) == "\xFF\xFE") return {"UTF-16LE", 2};
  if (bytes.substr(0, 2) == "\xFE\xFF") return {"UTF-16BE", 2};
  return {};
}

}  // namespace

PageCharset SniffPageCharset(std::string_view bytes, bool xhtml) {
  if (PageCharset bom = ByteOrderMark(bytes); !bom.encoding.empty()) return bom;
  // When EncodingForLabel gives nothing for the XML declaration's label, the <meta> scan is tried
  // next.
  std::string encoding = EncodingForLabel(XmlDeclaredLabel(bytes.substr(0, kPrescanBytes)));
  if (encoding.empty()) encoding = EncodingForLabel(DeclaredLabel(bytes.substr(0, kPrescanBytes)));
  if (encoding == "UTF-16LE" || encoding == "UTF-16BE") encoding = "UTF-8";
  // Undeclared: XML's default for an XHTML page, unless its bytes are not
  // UTF-8 at all; then they are the book's own GBK, as pack stores pages.
  if (encoding.empty()) encoding = xhtml && IsStrictUtf8(bytes) ? "UTF-8" : "GB18030";
  return {encoding, 0};
}

bool IsXhtmlName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The dot must lie in the last path segment: in "a.d/page" the '/' after the dot means no
  // extension.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
  const std::string extension = LowerCopy(name.substr(dot));
  return extension == ".xhtml" || extension == ".xht" || extension == ".xml";
}

PageCharset SniffTextCharset(std::string_view bytes) {
  if (PageCharset bom = ByteOrderMark(bytes); !bom.encoding.empty()) return bom;
  return {"GB18030", 0};
}

std::string DecodePage(std::string_view bytes, bool xhtml) {
  const PageCharset charset = SniffPageCharset(bytes, xhtml);
  return DecodeToUtf8(bytes.substr(charset.bom_bytes), charset.encoding);
}

std::string DecodeText(std::string_view bytes) {
  const PageCharset charset = SniffTextCharset(bytes);
  return DecodeToUtf8(bytes.substr(charset.bom_bytes), charset.encoding);
}

std::string DecodeStyleSheet(std::string_view bytes) {
  PageCharset charset = ByteOrderMark(bytes);
  if (charset.encoding.empty() && bytes.substr(0, 10) == "@charset \"") {
    const size_t end = bytes.find('"', 10);
    // Only the exact form @charset " is recognized, and its label must close before byte 60.
    if (end != std::string_view::npos && end < 60) charset.encoding = EncodingForLabel(bytes.substr(10, end - 10));
  }
  // A sheet stored in UTF-16 cannot have declared it in ASCII.
  if (charset.bom_bytes == 0 && (charset.encoding == "UTF-16LE" || charset.encoding == "UTF-16BE"))
    charset.encoding = "UTF-8";
  if (charset.encoding.empty()) charset.encoding = "GB18030";
  return DecodeToUtf8(bytes.substr(charset.bom_bytes), charset.encoding);
}

}  // namespace ebook::epub
