/*
 * Turns a page's UTF-8 text into a libxml2 HTML tree, recovering from tag soup, with no network
 * access and no error output.
 */
#include "epub/html_document.h"

#include <cstdint>
#include <mutex>

#include <libxml/HTMLparser.h>
#include <libxml/xmlerror.h>

namespace ebook::epub {
namespace {

void IgnoreErrors(void*, const char*, ...) {}

}  // namespace

XmlDocument ParseHtmlUtf8(std::string_view utf8_html) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, IgnoreErrors);
  });
  // htmlReadMemory takes an int length, so a page of INT32_MAX bytes or more gives null instead of
  // a truncated size.
  if (utf8_html.size() >= static_cast<size_t>(INT32_MAX)) return nullptr;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
  return XmlDocument(htmlReadMemory(utf8_html.data(), static_cast<int>(utf8_html.size()), nullptr, "UTF-8", options));
}

}  // namespace ebook::epub
