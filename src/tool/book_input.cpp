#include "tool/book_input.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/errors.h"
#include "import/source_kind.h"
#include "tool/command.h"

namespace ebook::tool {

namespace {

constexpr size_t kLookedAt = 64 * 1024;
// The most a command that needs the book held whole (check) reads into
// memory; a book too dense with markers for an index costs some ten times
// its size held whole, and is held only up to the second bound.
constexpr uint64_t kMostHeldBytes = uint64_t{1} << 30, kMostHeldUnindexedBytes = uint64_t{16} << 20;

// Whether `import` takes the file.
bool ImportTakes(const BookImage& file) {
  return SeenFormat(file.Read(0, static_cast<size_t>(std::min<uint64_t>(file.size(), kLookedAt)))).empty();
}

// The argument as a person retypes it in a shell.
std::string Retypable(const std::string& argument) {
  const bool plain = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("._-/+,:@").find(c) != std::string_view::npos;
  });
  if (plain) return argument;
  std::string quoted = "'";
  for (const char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string_view SeenFormat(std::string_view bytes) {
  if (bytes.empty()) return "an empty file";
  if (SourceKindOf(bytes) != SourceKind::kText) return {};
  const std::string_view start = bytes.substr(0, 2);
  if (start == "\xFF\xFE" || start == "\xFE\xFF") return {};
  if (bytes.substr(0, kLookedAt).find('\0') == std::string_view::npos) return {};
  static constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
      {"\x89PNG", "a PNG picture"},
      {"\xFF\xD8\xFF", "a JPEG picture"},
      {"GIF8", "a GIF picture"},
      {"BM", "a BMP picture"},
      {"%PDF", "a PDF document"},
      {"MZ", "a Windows program (if it is a book, ebook-tool unpack makes a project of it)"},
      {"\x1F\x8B", "a gzip archive"},
      {"Rar!", "a RAR archive"},
      {"7z\xBC\xAF", "a 7-Zip archive"},
      {"\xD0\xCF\x11\xE0", "an Office document"},
      {"RIFF", "a RIFF file (sound or video)"},
  };
  for (const auto& [signature, format] : kSignatures)
    if (bytes.substr(0, signature.size()) == signature) return format;
  if (bytes.size() > 68 && bytes.substr(60, 8) == "BOOKMOBI") return "a MOBI e-book";
  return "binary data";
}

bool HasBookEntries(const BookImage& book) {
  bool any = false;
  book.ForEachEntryName([&](std::string_view) {
    any = true;
    return false;
  });
  return any;
}

BookImage OpenBook(const std::string& argument, bool whole) {
  const auto path = PathFromArgument(argument);
  BookImage book = BookImage::FromFile(path);
  if (!HasBookEntries(book)) {
    std::string message = argument + " is not a book (no book entries found)";
    if (ImportTakes(book)) message += "\nto make a book of it: ebook-tool import " + Retypable(argument) + " --pack";
    throw NotABook{message};
  }
  if (!whole || FitsWhole(book, kMostHeldBytes, kMostHeldUnindexedBytes))
    return whole ? BookImage(book.Read(0, static_cast<size_t>(book.size()))) : std::move(book);
  if (book.size() > kMostHeldBytes)
    throw CannotWork(argument + " is larger than " + std::to_string(kMostHeldBytes >> 20) +
                     " MiB, more than this command holds in memory");
  // Known from the pass that opened it, which found no index worth keeping.
  throw CannotWork(argument + " is damaged: it holds more entry markers (or longer names) than any book, and at more " +
                   "than " + std::to_string(kMostHeldUnindexedBytes >> 20) + " MiB is not read whole");
}

}  // namespace ebook::tool
