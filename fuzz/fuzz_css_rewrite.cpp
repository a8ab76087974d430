// Style sheets on any bytes: the rewriter ends, sees every reference, and
// what it writes holds no reference it was told to drop (the written sheet,
// tokenized again, has no url() or @import; an @namespace's name, which is
// never fetched, is kept as it is).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "epub/css_text.h"
#include "epub/css_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view css(reinterpret_cast<const char*>(data), size);
  // Every reference dropped: nothing in the output may be fetched.
  const std::string out = ebook::epub::RewriteCss(css, [](std::string_view, bool) { return std::nullopt; });
  const std::string again = ebook::epub::PreprocessCss(out);
  bool in_namespace = false;
  for (const ebook::epub::CssToken& t : ebook::epub::TokenizeCss(again)) {
    if (t.type == ebook::epub::CssTokenType::kAtKeyword) in_namespace = ebook::epub::CssNameIs(t.value, "namespace");
    if (t.type == ebook::epub::CssTokenType::kSemicolon) in_namespace = false;
    if (in_namespace) continue;
    if (t.type == ebook::epub::CssTokenType::kUrl) __builtin_trap();
    if (t.type == ebook::epub::CssTokenType::kFunction && ebook::epub::CssNameIs(t.value, "url")) __builtin_trap();
    if (t.type == ebook::epub::CssTokenType::kAtKeyword && ebook::epub::CssNameIs(t.value, "import")) __builtin_trap();
  }
  return 0;
}
