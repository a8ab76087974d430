#include "core/bookmark.h"

#include "core/text.h"

namespace ebook {

std::string BookmarkSubkeyName(std::string_view title, std::string_view book_number) {
  std::string name(Trim(title));
  name += book_number;
  // "\" (0x5C) at the start is a separator: a GBK character never begins with it.
  const size_t first_kept = name.find_first_not_of('\\');
  return first_kept == std::string::npos ? std::string() : name.substr(first_kept);
}

std::string BookmarkKeyPath(std::string_view title, std::string_view book_number) {
  std::string path(kReaderKeyPath);
  const std::string subkey = BookmarkSubkeyName(title, book_number);
  if (!subkey.empty()) path += "\\" + subkey;
  return path;
}

}  // namespace ebook
