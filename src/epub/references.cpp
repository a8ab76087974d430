/*
 * Turns the book's GBK entry names into EPUB container paths, links between those paths, and XML
 * ids, reading UTF-8 one character at a time through NextCodePoint. ContainerPath and IdFor put
 * "_" in place of each character they refuse instead of dropping it, and RelativeHref escapes its
 * result through EscapePath.
 */
#include "epub/references.h"

#include <cstdint>
#include <vector>

#include "codec/gbk.h"
#include "core/address_decoding.h"
#include "core/extraction.h"
#include "core/percent_encoding.h"
#include "core/text.h"

namespace ebook::epub {
namespace {

// Decodes one UTF-8 character at `i` and moves past it; a byte that does not
// start a complete character gives U+FFFD and moves one byte.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the count of continuation bytes that follow; a stray continuation byte
  // (0x80 to 0xBF) gets 4, which is refused below as U+FFFD.
  const size_t extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 4;
  if (extra == 0) {
    ++i;
    return c;
  }
  if (extra == 4 || s.size() - i <= extra) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = c & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// Characters a file name in an EPUB container may not hold.
bool ForbiddenInContainerName(uint32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
    case '%':
    case '#': return true;
    default: break;
  }
  // Private use areas, the specials from U+FFF0 (U+FFFD among them, so an undecodable byte ends as
  // "_"), noncharacters, and everything from U+F0000.
  return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFFF0 && cp <= 0xFFFF) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
         cp >= 0xF0000 || (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string LookupKey(std::string_view gbk_name) { return EntryFileKey(gbk_name); }

std::string ContainerPath(std::string_view gbk_name, std::string_view new_extension) {
  std::string out;
  const std::vector<std::string_view> parts = EntryNameParts(gbk_name);
  for (size_t p = 0; p < parts.size(); ++p) {
    std::string utf8 = GbkToUtf8Lossy(parts[p]);
    // A leading dot is no extension: ".cfg" with ".xhtml" becomes ".cfg.xhtml", while "ch1.txt"
    // becomes "ch1.xhtml".
    if (p + 1 == parts.size() && !new_extension.empty()) {
      const size_t dot = utf8.rfind('.');
      if (dot != std::string::npos && dot > 0) utf8.resize(dot);
      utf8 += new_extension;
    }
    std::string part;
    for (size_t i = 0; i < utf8.size();) {
      const size_t start = i;
      const uint32_t cp = NextCodePoint(utf8, i);
      if (ForbiddenInContainerName(cp))
        part += '_';
      else
        part.append(utf8, start, i - start);
    }
    // Empty, "." and ".." parts become "_", and a final "." turns to "_", so "a." gives "a_".
    if (part.empty() || part == "." || part == "..") part = "_";
    if (part.back() == '.') part.back() = '_';
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string EscapePath(std::string_view path) { return PercentEscape(path, "-._~/!$&'()*+,;=@"); }

std::string RelativeHref(std::string_view from, std::string_view to) {
  size_t common = 0;  // the length of the folders both share, final "/" included
  for (size_t i = 0; i < from.size() && i < to.size() && from[i] == to[i]; ++i)
    if (from[i] == '/') common = i + 1;
  std::string out;
  // One "../" for each folder of from past the shared ones: from "Text/a.xhtml", "Images/b.png"
  // gives "../Images/b.png" and "Text/b.xhtml" gives "b.xhtml".
  for (size_t i = common; i < from.size(); ++i)
    if (from[i] == '/') out += "../";
  out += to.substr(common);
  return EscapePath(out);
}

std::string IdFor(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const uint32_t cp = NextCodePoint(text, i);
    const bool ascii_ok = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                          cp == '-' || cp == '_' || cp == '.';
    // Letters and ideographs of the BMP that XML names take, roughly: what
    // pages use as ids (CJK, Latin with marks); anything odd becomes "_".
    const bool wide_ok = (cp >= 0xC0 && cp <= 0x2FF && cp != 0xD7 && cp != 0xF7) ||
                         (cp >= 0x370 && cp <= 0x1FFF && cp != 0x37E) || (cp >= 0x3041 && cp <= 0xD7FF) ||
                         (cp >= 0xF900 && cp <= 0xFDCF);
    if (ascii_ok || wide_ok)
      out.append(text, start, i - start);
    else
      out += '_';
  }
  // An underscore goes before a leading digit, "-" or "." rather than replacing it, so "1章"
  // becomes "_1章".
  if (!out.empty() && ((out[0] >= '0' && out[0] <= '9') || out[0] == '-' || out[0] == '.')) out.insert(0, "_");
  return out;
}

}  // namespace ebook::epub
