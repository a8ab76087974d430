/*
 * Escapes and filters text for HTML and XML output. The XML paths drop or replace C0 controls
 * other than TAB, LF and CR, and the byte sequences for U+FFFE and U+FFFF. XmlCharacters walks
 * whole UTF-8 sequences and puts U+FFFD in place of anything refused. AppendXml works byte by
 * byte, dropping refused bytes and escaping markup. Html only escapes, byte by byte, and filters
 * nothing.
 */
#include "core/markup_text.h"

#include "codec/utf8.h"

namespace ebook {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsAllowedControl(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` at `at` begins U+FFFE or U+FFFF (EF BF BE, EF BF BF).
bool IsNonCharacterAt(std::string_view text, size_t at) {
  // All three bytes must be present, so a lone EF BF at the end of the text does not match.
  return at + 2 < text.size() && text[at] == '\xEF' && text[at + 1] == '\xBF' &&
         (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

void AppendXml(std::string& out, std::string_view text, bool attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Bytes 0x80 and up count as at least 0x20 once unsigned, so the bytes of multi-byte
    // characters pass through unchanged.
    if (static_cast<unsigned char>(c) < 0x20 && !IsAllowedControl(c)) continue;
    if (IsNonCharacterAt(text, i)) {
      // Together with the loop's ++i this skips all three bytes of the non-character.
      i += 2;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // In attribute mode, literal TAB, LF and CR would become spaces under attribute
      // normalisation, so they are written as character references instead.
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      default: out += c;
    }
  }
}

std::string Html(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string XmlCharacters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    size_t invalid_bytes = 0;
    const size_t n = Utf8SequenceAt(utf8.substr(at), invalid_bytes);
    // A single byte passes only if it is printable ASCII or an allowed control; a result of 0 is
    // never allowed and becomes one U+FFFD.
    const bool allowed =
        n > 1 || (n == 1 && (static_cast<unsigned char>(utf8[at]) >= 0x20 || IsAllowedControl(utf8[at])));
    if (allowed && !IsNonCharacterAt(utf8, at))
      out.append(utf8.substr(at, n));
    else
      out += kReplacement;
    at += n > 0 ? n : 1;  // each byte that is not UTF-8 on its own
  }
  return out;
}

void AppendXmlText(std::string& out, std::string_view utf8) { AppendXml(out, utf8, false); }
void AppendXmlAttribute(std::string& out, std::string_view utf8) { AppendXml(out, utf8, true); }

std::string XmlText(std::string_view utf8) {
  std::string out;
  AppendXmlText(out, utf8);
  return out;
}

std::string XmlAttribute(std::string_view utf8) {
  std::string out;
  AppendXmlAttribute(out, utf8);
  return out;
}

std::string HtmlText(std::string_view text) { return Html(text, false); }
std::string HtmlAttribute(std::string_view text) { return Html(text, true); }

}  // namespace ebook
