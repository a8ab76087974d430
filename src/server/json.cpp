/*
 * Builds a quoted JSON string literal byte by byte, escaping quotes, backslashes, control bytes,
 * DEL and the three markup characters. GBK input is converted to UTF-8 first.
 */
#include "server/json.h"

#include <cstdio>

#include "codec/gbk.h"

namespace ebook::server {

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonGbk(std::string_view gbk) { return JsonString(GbkToUtf8Lossy(gbk)); }

}  // namespace ebook::server
