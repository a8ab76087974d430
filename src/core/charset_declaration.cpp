/*
 * Finds the first "charset" in any letter case within a page's first 1,024 bytes that is followed
 * by "=". It returns where the value starts, its length and its lower-cased label.
 */
#include "core/charset_declaration.h"

#include "core/search.h"
#include "core/text.h"

namespace ebook {

namespace {

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

}  // namespace

std::optional<CharsetDeclaration> FindCharsetDeclaration(std::string_view content) {
  const std::string_view head = content.substr(0, 1024);
  for (size_t at = FindLowered(head, "charset"); at != std::string_view::npos;
       at = FindLowered(head, "charset", at + 1)) {
    // Seven is the length of "charset".
    size_t i = at + 7;
    while (i < head.size() && IsHtmlSpace(head[i])) ++i;
    // A "charset" with no "=" before the head ends, or before another byte, is skipped, and the
    // search resumes one byte later.
    if (i >= head.size() || head[i] != '=') continue;
    ++i;
    while (i < content.size() && IsHtmlSpace(content[i])) ++i;
    if (i < content.size() && (content[i] == '"' || content[i] == '\'')) ++i;
    size_t end = i;
    while (end < content.size() && end - i < 64 && IsTokenChar(content[end])) ++end;
    // A value with no token bytes, as in "charset=;", still ends the search and gives an empty
    // label.
    return CharsetDeclaration{i, end - i, LowerAscii(content.substr(i, end - i))};
  }
  return std::nullopt;
}

}  // namespace ebook
