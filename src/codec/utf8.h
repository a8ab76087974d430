// UTF-8 validity, the rule every conversion from UTF-8 applies.
#pragma once

#include <string_view>

namespace ebook {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsStrictUtf8(std::string_view text);

}  // namespace ebook
