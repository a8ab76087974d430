// Page addressing: how the book's pages reach the browser view, and the
// address of each page. All texts are GBK byte strings; the Windows side
// converts an address to UTF-16 only when it hands it to the browser view.
//
// Path texts here follow the GBK rule that a byte 0x5C ("\") which is the
// second byte of a double-byte character is part of that character and never
// a folder separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/book_format.h"

namespace ebook {

// How pages reach the browser view. kNone: the book has no DATA flags, so
// nothing is prepared, no page is opened and nothing is undone at shut-down.
enum class ContentMode { kNone, kProtocol, kExtraction };

inline constexpr size_t kExtractModeOffset = DataOffset::kExtractMode;
inline constexpr std::string_view kProtocolPageBase = kBookAddressPrefix;

// From the whole DATA flags string: kNone when it is empty, kExtraction when
// the ExtractMode character is '1', kProtocol otherwise (a DATA string too
// short to hold the flag included).
ContentMode ContentModeOf(std::string_view data_flags);
// From the ExtractMode character alone, for a DATA string known not to be empty.
inline ContentMode ContentModeOfFlag(char extract_mode) {
  return extract_mode == '1' ? ContentMode::kExtraction : ContentMode::kProtocol;
}

// The page base of protocol mode.
inline std::string ProtocolPageBase() { return std::string(kProtocolPageBase); }
// The page base of extraction mode: the folder's path with every "\" turned
// into "/" and a final "/".
std::string ExtractionPageBase(std::string_view folder);
// The folder's path back from an extraction page base, for its removal: every
// "/" turned into "\" and the final "\" removed.
std::string FolderFromPageBase(std::string_view page_base);

// Open page by entry name: the name trimmed, appended to the page base.
std::string PageAddress(std::string_view page_base, std::string_view entry_name);
// Home: the home value appended as it is, not trimmed.
std::string HomeAddress(std::string_view page_base, std::string_view home);

// The start page, strongest first: the first command-line argument appended
// to the page base whatever it is; the stored bookmark unchanged when the
// bookmark switch is on and one is stored; the page base followed by home.
// An empty argument counts as none.
std::string StartPage(std::string_view page_base, std::string_view home, std::string_view first_argument,
                      bool bookmark_switch, std::string_view stored_bookmark);

// --- GBK path text ---

// True for a byte that starts a GBK double-byte character (0x81..0xFE).
inline bool IsGbkLeadByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}

// Replaces every single-byte character `from` by `to`; the second bytes of
// double-byte characters are left alone. `from` and `to` must be ASCII.
std::string ReplacePathChar(std::string_view path, char from, char to);

// The path's parts between separators ("/" and "\"), in order; empty parts
// are kept (a leading separator gives an empty first part).
std::vector<std::string_view> SplitPath(std::string_view path);

// The part after the last separator ("/" or "\").
std::string_view FileNamePart(std::string_view path);

}  // namespace ebook
