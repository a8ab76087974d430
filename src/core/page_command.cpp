/*
 * Maps page command kinds to their five-byte words and splits a command address into a word and an
 * argument. ParsePageCommand finds the marker, upper-cases the next five bytes as the word,
 * decodes and upper-cases the rest as the argument, then picks the kind whose word matches.
 * ReplaceOpenPlaceholders fills the drive placeholders of an OPEN# argument.
 */
#include "core/page_command.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace ebook {

namespace {

// Every word in kWords is five bytes, including its closing '#', so the word is read as a slice of
// fixed width.
constexpr size_t kWordLength = 5;

constexpr std::array<std::pair<PageCommandKind, std::string_view>, 6> kWords = {{
    {PageCommandKind::kShow, "SHOW#"},
    {PageCommandKind::kOpen, "OPEN#"},
    {PageCommandKind::kExit, "EXIT#"},
    {PageCommandKind::kFind, "FIND#"},
    {PageCommandKind::kToc, "TOC1#"},
    {PageCommandKind::kPrint, "PRIN#"},
}};

}  // namespace

std::string_view PageCommandWord(PageCommandKind kind) {
  for (const auto& [k, word] : kWords)
    if (k == kind) return word;
  return {};
}

std::optional<PageCommand> ParsePageCommand(std::string_view address) {
  const size_t marker = address.find(kPageCommandMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view rest = address.substr(marker + kPageCommandMarker.size());

  PageCommand command;
  // substr stops at the end, so an address that ends two bytes after the marker gives a two-byte
  // word; no entry matches it, and the kind stays kOther.
  command.word = UpperAscii(rest.substr(0, kWordLength));
  const std::string_view argument = rest.size() > kWordLength ? rest.substr(kWordLength) : std::string_view();
  // Example: "#DO#show#hello%20world" gives the word "SHOW#" and the argument "HELLO WORLD". With
  // exactly five bytes after the marker, the argument is empty.
  command.argument = UpperAscii(ReplaceAll(ReplaceAll(argument, "%5C", "\\"), "%20", " "));
  for (const auto& [kind, word] : kWords)
    if (command.word == word) command.kind = kind;
  return command;
}

std::string ReplaceOpenPlaceholders(std::string_view argument, std::string_view exe_folder,
                                    std::string_view windows_folder) {
  // Example: exe_folder "D:\BOOK" gives "D:", and windows_folder "C:\WINDOWS" gives "C:".
  const std::string drive = std::string(exe_folder.substr(0, 2));
  const std::string windows_drive = std::string(windows_folder.substr(0, 1)) + ":";
  return ReplaceAll(ReplaceAll(argument, "$DRV$", drive), "$WIN$", windows_drive);
}

}  // namespace ebook
