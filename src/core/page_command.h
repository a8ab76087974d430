// Command links in pages: an address holding "#DO#", then a five-character
// command word, then an argument. The window runs the command and cancels the
// navigation; every other address loads as usual.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ebook {

inline constexpr std::string_view kPageCommandMarker = "#DO#";

enum class PageCommandKind {
  kShow,   // "SHOW#": show the argument in a message dialog
  kOpen,   // "OPEN#": open the argument (placeholders replaced) with the shell
  kExit,   // "EXIT#": close the main window as the Exit button does
  kFind,   // "FIND#": show the search panel
  kToc,    // "TOC1#": show the contents panel
  kPrint,  // "PRIN#": print preview
  kOther,  // any other word, or one cut short by the end of the address: nothing runs
};

struct PageCommand {
  PageCommandKind kind = PageCommandKind::kOther;
  std::string word;      // the command word, upper case (shorter than five bytes when cut short)
  std::string argument;  // "%5C" -> "\", then "%20" -> " ", then upper case
};

// The command of a navigation address (GBK bytes), or nothing for an ordinary
// address (one without "#DO#", matched exactly in upper case).
std::optional<PageCommand> ParsePageCommand(std::string_view address);

// The word of a command kind ("SHOW#" ...); empty for kOther.
std::string_view PageCommandWord(PageCommandKind kind);

// Replaces, everywhere in an "OPEN#" argument, "$DRV$" by the first two bytes
// of the executable's folder (a drive such as "D:", or "\\" of a network path)
// and then "$WIN$" by the first byte of the Windows folder followed by ":".
std::string ReplaceOpenPlaceholders(std::string_view argument, std::string_view exe_folder,
                                    std::string_view windows_folder);

}  // namespace ebook
