#pragma once
// One way to parse a page with libxml2's HTML parser: the page already
// decoded to UTF-8, errors kept quiet, no network, tag soup recovered.

#include <libxml/tree.h>

#include <memory>
#include <string_view>

namespace ebook::epub {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// The parsed page; null when libxml2 gives nothing or the page is too large
// for it (2 GiB).
XmlDocument ParseHtmlUtf8(std::string_view utf8_html);

}  // namespace ebook::epub
