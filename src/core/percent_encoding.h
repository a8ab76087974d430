// "%XX" escapes: the one decoder, and the escaper that every rule of which
// bytes to escape goes through (PercentEscape in core/text.h is its common
// case: all but the ASCII letters and digits and a kept set).
#pragma once

#include <string>
#include <string_view>

namespace ebook {

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int HexDigitValue(char c);

// The byte a "%XX" escape at `at` stands for, or -1 when none begins there.
int PercentEscapedByteAt(std::string_view text, size_t at);

// Every "%XX" escape as its byte; a "%" without two hexadecimal digits after
// it stays as written. Nothing else is touched ("+" stays "+").
std::string PercentDecoded(std::string_view text);

// Every byte for which `escaped(byte)` holds as "%XX" (upper-case hex).
template <typename Predicate>
std::string PercentEscapeWhere(std::string_view text, Predicate escaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (escaped(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace ebook
