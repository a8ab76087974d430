// The per-book bookmark in the current user's registry.
#pragma once

#include <string>
#include <string_view>

namespace ebook::win {

// The page address stored for the book `title` (already trimmed) with book
// number `enumber` under HKEY_CURRENT_USER\Software\TESKAR eBook\<title><enumber>,
// value "bookmark"; empty when the key or the value does not exist. A title
// beginning with "\" stays under the reader's key. Raises Exception for a
// registry error and for a "bookmark" value that is not a string.
std::string ReadStoredBookmark(std::string_view title, std::string_view enumber);

// Stores `address_gbk` as the book's bookmark (REG_SZ), creating the keys when
// absent; an empty address is stored as an empty string. Raises Exception for
// a registry error.
void SaveBookmark(std::string_view title, std::string_view enumber, std::string_view address_gbk);

}  // namespace ebook::win
