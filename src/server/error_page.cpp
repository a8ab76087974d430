/*
 * Builds the server's own error page as one string: the status number as title and heading, and
 * the message escaped into a single paragraph.
 */
#include "server/error_page.h"

#include "core/markup_text.h"
#include "core/text.h"

namespace ebook::server {

std::string ErrorPageHtml(int status, std::string_view message_utf8) {
  const std::string code = std::to_string(status);
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + code + "</title></head><body><h1>" + code +
         "</h1><p>" + HtmlText(EscapeControls(message_utf8)) + "</p></body></html>";
}

}  // namespace ebook::server
