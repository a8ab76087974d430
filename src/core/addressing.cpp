/*
 * Builds page addresses from a page base and GBK names, chooses the start page, and converts
 * between folder paths and extraction page bases. The path helpers share one walk that visits only
 * single-byte characters, so a GBK trail byte equal to "/" or "\" is never replaced or split on.
 */
#include "core/addressing.h"

#include "core/text.h"

namespace ebook {

ContentMode ContentModeOf(std::string_view data_flags) {
  if (data_flags.empty()) return ContentMode::kNone;
  // A missing character matches no tested value.
  return ContentModeOfFlag(data_flags.size() > kExtractModeOffset ? data_flags[kExtractModeOffset] : '\0');
}

std::string ExtractionPageBase(std::string_view folder) {
  std::string base = ReplacePathChar(folder, '\\', '/');
  // An empty folder gives the base "/".
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

std::string FolderFromPageBase(std::string_view page_base) {
  std::string folder = ReplacePathChar(page_base, '/', '\\');
  // Only one trailing "\" is removed, so "a\\\\" becomes "a\\".
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

std::string PageAddress(std::string_view page_base, std::string_view entry_name) {
  std::string address(page_base);
  address += Trim(entry_name);
  return address;
}

std::string HomeAddress(std::string_view page_base, std::string_view home) {
  std::string address(page_base);
  address += home;
  return address;
}

std::string StartPage(std::string_view page_base, std::string_view home, std::string_view first_argument,
                      bool bookmark_switch, std::string_view stored_bookmark) {
  // A non-empty argument wins even when the bookmark switch is on. For example, base "x/" and
  // argument "a.htm" give "x/a.htm", untrimmed.
  if (!first_argument.empty()) return HomeAddress(page_base, first_argument);
  if (bookmark_switch && !stored_bookmark.empty()) return std::string(stored_bookmark);
  return HomeAddress(page_base, home);
}

namespace {

// Calls visit(position) for each byte that is a single-byte character.
template <typename Visit>
void ForEachSingleByte(std::string_view text, Visit visit) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A lead byte in the last position has no trail byte, so it is visited as a single byte.
    if (IsGbkLeadByte(text[i]) && i + 1 < text.size()) {
      ++i;  // the second byte belongs to the character
      continue;
    }
    visit(i);
  }
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string ReplacePathChar(std::string_view path, char from, char to) {
  std::string out(path);
  ForEachSingleByte(path, [&](size_t i) {
    if (out[i] == from) out[i] = to;
  });
  return out;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  ForEachSingleByte(path, [&](size_t i) {
    if (IsSeparator(path[i])) {
      parts.push_back(path.substr(begin, i - begin));
      begin = i + 1;
    }
  });
  // The part after the last separator is always pushed. So "a/" gives "a" and an empty part, and
  // an empty path gives one empty part.
  parts.push_back(path.substr(begin));
  return parts;
}

// SplitPath never returns an empty vector, so back() always exists. For example, "dir\\page.htm"
// gives "page.htm", and a trailing separator gives an empty name.
std::string_view FileNamePart(std::string_view path) { return SplitPath(path).back(); }

}  // namespace ebook
