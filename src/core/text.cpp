/*
 * Byte-level helpers for GBK text: ASCII case mapping, trimming, replacing, case-blind equality,
 * percent escaping, cutting for messages and escaping controls. All except Trim build a new
 * string; Trim returns a view into its input.
 */
#include "core/text.h"

#include "core/percent_encoding.h"

namespace ebook {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperByte(c);
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerByte(c);
  return out;
}

std::string PercentEscape(std::string_view text, std::string_view kept) {
  // The predicate is true for each byte to escape: every byte that is not an ASCII letter or digit
  // and is not listed in `kept`.
  return PercentEscapeWhere(text, [kept](unsigned char b) {
    const bool alphanumeric = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    return !alphanumeric && kept.find(static_cast<char>(b)) == std::string_view::npos;
  });
}

std::string_view Trim(std::string_view text) {
  // Control bytes and space count as blanks. An all-blank or empty text gives an empty view.
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // The search resumes after each replaced match, so matches never overlap. For example, "aaa"
  // with "aa" replaced by "b" gives "ba".
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperByte(a[i]) != UpperByte(b[i])) return false;
  return true;
}

std::string CutForMessage(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // With max 200, a text of 87304 bytes keeps its first 200 bytes, followed by "... (87304
  // bytes)".
  return std::string(text.substr(0, max)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string EscapeControls(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      out.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 0x0F]);
    } else if (c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
      // U+0080 to U+009F, encoded C2 80 to C2 9F.
      const unsigned char low = static_cast<unsigned char>(utf8[++i]);
      out.append("\\u00").append(1, kHex[low >> 4]).append(1, kHex[low & 0x0F]);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace ebook
