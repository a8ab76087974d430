// The charset a page declares for itself, where a browser looks for it: a
// "charset=" (of a meta element or its http-equiv form) in the first 1,024
// bytes. Found in one place for the server's header, pack's conversion of
// pages and check's comparison of bytes with their declaration.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ebook {

struct CharsetDeclaration {
  size_t at = 0;      // where the value begins (after any quote)
  size_t size = 0;    // its bytes
  std::string label;  // in lower case; may be empty
};

// The first "charset" followed by "=" (blanks allowed around it) in the
// first 1,024 bytes, in any letter case; the value is a token (quoted or
// not) that may run past those bytes, at most 64 bytes.
std::optional<CharsetDeclaration> FindCharsetDeclaration(std::string_view content);

}  // namespace ebook
