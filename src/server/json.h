// JSON text for the web reader. Book texts are GBK and become UTF-8 here.
#pragma once

#include <string>
#include <string_view>

namespace ebook::server {

// A JSON string literal of UTF-8 text: quotes, backslash and every control
// escaped, and "<", ">" and "&" as \u escapes so that no book text can close
// a script element the JSON is put into.
std::string JsonString(std::string_view utf8);
// The same for a GBK book text (bytes that are not GBK become U+FFFD).
std::string JsonGbk(std::string_view gbk);

}  // namespace ebook::server
