// UTF-8 validity, the rule every conversion from UTF-8 applies.
#pragma once

#include <cstddef>
#include <string_view>

namespace ebook {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsStrictUtf8(std::string_view text);

// The length (1 to 4) of the strict UTF-8 sequence that `text` begins with,
// or 0 when it begins with none; then `invalid_bytes` is the length of the
// longest start of a sequence there (at least 1): the bytes a decoder replaces
// with one U+FFFD, as browsers do. `text` must not be empty.
size_t Utf8SequenceAt(std::string_view text, size_t& invalid_bytes);

}  // namespace ebook
