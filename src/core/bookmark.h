// Where the last-page bookmark of a book lives in the current user's
// registry: HKEY_CURRENT_USER\Software\TESKAR eBook\<title><number>, value
// "bookmark" (a string holding the page address as GBK bytes).
//
// The subkey name is the trimmed title immediately followed by the book
// number, and follows the registry's path rules: an empty name means the
// reader's key itself and a "\" inside the name separates nested subkeys.
// Leading "\" characters are removed from the name, so that a title such as
// "\Software\Other" still stays inside the reader's key (the registry would
// otherwise take such a name from HKEY_CURRENT_USER itself). Every other name
// is kept exactly as it is, so bookmarks stored before stay where they are.
#pragma once

#include <string>
#include <string_view>

namespace ebook {

inline constexpr std::string_view kReaderKeyPath = "Software\\TESKAR eBook";  // under HKEY_CURRENT_USER
inline constexpr std::string_view kBookmarkValueName = "bookmark";
inline constexpr std::string_view kDefaultTitle = "TESKAR eBook";

// The book subkey's name, relative to the reader's key.
std::string BookmarkSubkeyName(std::string_view title, std::string_view book_number);

// The full path of the book's key relative to HKEY_CURRENT_USER: the reader's
// key, then "\" and the subkey name unless that is empty.
std::string BookmarkKeyPath(std::string_view title, std::string_view book_number);

}  // namespace ebook
