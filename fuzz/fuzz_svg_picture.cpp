// SVG pictures on any bytes: the sanitiser ends with a reason or a document
// that is well-formed XML and holds nothing active.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "epub/svg_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view svg(reinterpret_cast<const char*>(data), size);
  std::string reason;
  const std::optional<std::string> clean = ebook::epub::SanitiseSvg(
      svg, [](std::string_view, bool) { return std::nullopt; }, reason);
  if (!clean) return 0;
  xmlDoc* doc = xmlReadMemory(clean->data(), static_cast<int>(clean->size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) __builtin_trap();
  xmlFreeDoc(doc);
  for (std::string_view active : {"<script", "<foreignObject", "<animate", "<set", "<a "})
    if (clean->find(active) != std::string::npos) __builtin_trap();
  return 0;
}
