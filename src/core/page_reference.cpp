/*
 * Turns a reference written in a page into what the reader would do with it: a command, a script,
 * an external address, a fragment of the same page, or a GBK entry name. ResolveReference cleans
 * the address, classifies it by scheme or prefix, splits off and decodes the fragment, converts
 * the path to GBK as the reader's handler decodes it, and folds it against the folder of the base
 * entry. ResolveBookLink puts the book address in front of a GBK link and converts it to UTF-8, so
 * it takes the same path.
 */
#include "core/page_reference.h"

#include <vector>

#include "codec/gbk.h"
#include "core/address_decoding.h"
#include "core/book_format.h"
#include "core/extraction.h"
#include "core/percent_encoding.h"
#include "core/text.h"

namespace ebook {
namespace {

char Lower(char c) { return LowerByte(c); }

// Only `text` is lowered, so `prefix` must already be lower case.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

// The browser's clean-up of an address as written: leading and trailing
// blanks and controls removed, tabs and line ends inside removed.
std::string CleanAddress(std::string_view ref) {
  while (!ref.empty() && static_cast<unsigned char>(ref.front()) <= 0x20) ref.remove_prefix(1);
  while (!ref.empty() && static_cast<unsigned char>(ref.back()) <= 0x20) ref.remove_suffix(1);
  std::string out;
  for (char c : ref)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The scheme of an absolute address, lowered, or empty.
std::string SchemeOf(std::string_view ref) {
  size_t i = 0;
  // A scheme starts with a letter; digits, '+', '-' and '.' count only after the first byte.
  // Example: "C:\x" gives the scheme "c", which reaches the unknown-scheme branch, so a drive path
  // resolves to kOther.
  while (i < ref.size() &&
         ((ref[i] >= 'a' && ref[i] <= 'z') || (ref[i] >= 'A' && ref[i] <= 'Z') ||
          (i > 0 && ((ref[i] >= '0' && ref[i] <= '9') || ref[i] == '+' || ref[i] == '-' || ref[i] == '.'))))
    ++i;
  if (i == 0 || i >= ref.size() || ref[i] != ':') return {};
  return LowerAscii(ref.substr(0, i));
}

// Non-ASCII bytes as the browser sends them: percent-escaped.
std::string EscapeNonAscii(std::string_view text) {
  return PercentEscapeWhere(text, [](unsigned char b) { return b >= 0x80; });
}

bool ToGbk(std::string_view utf8, std::string& gbk) { return Utf8ToGbkStrict(utf8, gbk); }

}  // namespace

Reference ResolveReference(std::string_view raw, std::string_view base_entry) {
  Reference r;
  std::string ref = CleanAddress(raw);
  // This is checked before the empty test and the scheme, so "#DO#" anywhere in the address makes
  // it a command.
  if (ref.find("#DO#") != std::string::npos) {
    r.kind = Reference::Kind::kCommand;
    return r;
  }
  if (ref.empty()) return r;
  const std::string scheme = SchemeOf(ref);
  std::string path;
  bool from_root = false;
  if (scheme == "javascript" || scheme == "vbscript") {
    r.kind = Reference::Kind::kScript;
    return r;
  } else if (StartsNoCase(ref, "http://ebook/") || StartsNoCase(ref, "http:\\\\ebook\\")) {
    // Both prefixes are 13 bytes long, so substr(13) keeps what follows "ebook/" or "ebook\", and
    // the path is taken from the book's root.
    path = ref.substr(13);
    from_root = true;
  } else if (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto") {
    r.kind = Reference::Kind::kExternal;
    r.external = ref;
    return r;
  } else if (!scheme.empty()) {
    return r;
  } else if (ref.rfind("//", 0) == 0 || ref.rfind("\\\\", 0) == 0) {
    r.kind = Reference::Kind::kExternal;
    r.external = "http:" + ref;
    for (char& c : r.external)
      if (c == '\\') c = '/';
    return r;
  } else {
    path = ref;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) from_root = true;
  }
  const size_t hash = path.find('#');
  if (hash != std::string::npos) {
    r.fragment = PercentDecoded(path.substr(hash + 1));
    path.resize(hash);
  }
  // A bare "#name" leaves an empty path that does not start at the root, so it names a place in
  // the same document.
  if (path.empty() && !from_root) {
    r.kind = Reference::Kind::kFragment;
    return r;
  }
  // The reference's parts in GBK, as the reader's handler decodes them.
  const std::string gbk = DecodeAddress(EscapeNonAscii(path), ToGbk);
  std::vector<std::string> parts;
  if (!from_root) {
    const std::vector<std::string_view> base = EntryNameParts(base_entry);
    // Every part of the base except the last one, the page's own name, forms the folder the
    // reference starts from.
    for (size_t i = 0; i + 1 < base.size(); ++i) parts.emplace_back(base[i]);
  }
  const std::vector<std::string_view> relative = EntryNameParts(gbk);
  for (size_t i = 0; i < relative.size(); ++i) {
    const std::string_view part = relative[i];
    const bool last = i + 1 == relative.size();
    // A final "." or ".." adds an empty last part, so the joined entry ends in "/". Example: base
    // "a/b/page.htm" and "../c.htm" give [a,b], then [a], then "a/c.htm".
    if (part == ".") {
      if (last) parts.emplace_back();
    } else if (part == "..") {
      // A ".." above the root is dropped instead of failing.
      if (!parts.empty()) parts.pop_back();
      if (last) parts.emplace_back();
    } else if (part.empty() && i == 0 && from_root) {
      continue;  // the leading "/"
    } else {
      parts.emplace_back(part);
    }
  }
  std::string entry;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) entry += '/';
    entry += parts[i];
  }
  r.kind = Reference::Kind::kEntry;
  r.entry = std::move(entry);
  return r;
}

Reference ResolveBookLink(std::string_view gbk_link) {
  return ResolveReference(GbkToUtf8Lossy(std::string(kBookAddressPrefix) + std::string(gbk_link)), "");
}

}  // namespace ebook
