/*
 * Decodes "%XX" escapes one byte at a time: PercentEscapedByteAt reads a single escape, and
 * PercentDecoded copies every other byte unchanged.
 */
#include "core/percent_encoding.h"

namespace ebook {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int PercentEscapedByteAt(std::string_view text, size_t at) {
  // Two bytes must follow the '%', so a "%4" at the end of the text gives -1 and stays as written.
  if (at + 2 >= text.size() || text[at] != '%') return -1;
  const int high = HexDigitValue(text[at + 1]);
  const int low = HexDigitValue(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int byte = PercentEscapedByteAt(text, i);
    if (byte < 0) {
      out += text[i];
    } else {
      out += static_cast<char>(byte);
      // Skips the two hex digits. Decoding is one pass, so "%2541" becomes "%41", not "A".
      i += 2;
    }
  }
  return out;
}

}  // namespace ebook
