/*
 * Checks UTF-8 by lead byte and by the allowed range of the byte after it. IsStrictUtf8 walks a
 * text one sequence at a time and stops at the first invalid one.
 */
#include "codec/utf8.h"

namespace ebook {

size_t Utf8SequenceAt(std::string_view text, size_t& invalid_bytes) {
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return 1;
  size_t extra;
  // These bounds apply only to the byte after the lead byte. E0, ED, F0 and F4 narrow them, and
  // the loop widens them back to 80..BF after that byte, so later continuation bytes take the full
  // range.
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    invalid_bytes = 1;
    return 0;
  }
  size_t k = 1;
  // The loop stops at an out-of-range byte or at the end of the text. For example, E2 82 at the
  // end of a text leaves k at 2, which is not above extra, so invalid_bytes is 2 and both bytes
  // make one U+FFFD.
  for (; k <= extra && k < text.size(); ++k) {
    const unsigned char b = static_cast<unsigned char>(text[k]);
    if (b < low || b > high) break;
    low = 0x80, high = 0xBF;
  }
  if (k <= extra) {
    invalid_bytes = k;
    return 0;
  }
  return extra + 1;
}

bool IsStrictUtf8(std::string_view text) {
  size_t invalid = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text.substr(i), invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace ebook
