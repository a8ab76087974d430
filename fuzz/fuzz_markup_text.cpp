// The escaping rules against a real parser: any bytes, made XML characters
// and escaped as element text and as an attribute, give a document that
// parses and hands back the text as it was. The HTML rules leave no byte that
// could open a tag, a reference or end the attribute.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/markup_text.h"

namespace {

void Quiet(void*, const char*, ...) {}

std::string Content(xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// XML reads every line end in element text as LF.
std::string LineEndsAsXmlReadsThem(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

void CheckHtml(std::string_view escaped, bool attribute) {
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '<' || escaped[i] == '>' || (attribute && escaped[i] == '"')) std::abort();
    if (escaped[i] == '&') {
      const std::string_view rest = escaped.substr(i);
      if (rest.rfind("&amp;", 0) != 0 && rest.rfind("&lt;", 0) != 0 && rest.rfind("&gt;", 0) != 0 &&
          rest.rfind("&quot;", 0) != 0)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ebook;
  xmlSetGenericErrorFunc(nullptr, Quiet);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = XmlCharacters(input);
  const std::string xml = "<r a=\"" + XmlAttribute(text) + "\">" + XmlText(text) + "</r>";
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "text.xml", "UTF-8", XML_PARSE_NONET);
  if (!doc) std::abort();
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlChar* value = xmlGetProp(root, reinterpret_cast<const xmlChar*>("a"));
  const bool same =
      value && reinterpret_cast<const char*>(value) == text && Content(root) == LineEndsAsXmlReadsThem(text);
  xmlFree(value);
  xmlFreeDoc(doc);
  if (!same) std::abort();
  CheckHtml(HtmlText(input), false);
  CheckHtml(HtmlAttribute(input), true);
  return 0;
}
