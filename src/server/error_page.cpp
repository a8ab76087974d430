#include "server/error_page.h"

#include "core/text.h"

namespace ebook::server {
namespace {

std::string HtmlEscape(std::string_view utf8) {
  std::string out;
  for (char c : utf8) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string ErrorPageHtml(int status, std::string_view message_utf8) {
  const std::string code = std::to_string(status);
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + code + "</title></head><body><h1>" + code +
         "</h1><p>" + HtmlEscape(EscapeControls(message_utf8)) + "</p></body></html>";
}

}  // namespace ebook::server
