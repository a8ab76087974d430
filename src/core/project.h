// A book project: the folder that `ebook-tool new` makes, `pack` reads and
// `unpack` writes. Its fixed places:
//   book/           the book's files (pages, pictures), stored under their paths
//   settings.ini    the settings (UTF-8 or GBK; named switches in [DATA])
//   contents.txt    the contents outline
//   controls/       the splash, logo and toolbar pictures, named after their roles
#pragma once

#include <string>
#include <string_view>

namespace ebook {

inline constexpr std::string_view kProjectPages = "book";
inline constexpr std::string_view kProjectSettings = "settings.ini";
inline constexpr std::string_view kProjectContents = "contents.txt";
inline constexpr std::string_view kProjectControls = "controls";

// A control entry other than the settings and the contents, and the file of
// the project's controls/ folder that holds it.
struct ControlRole {
  std::string_view entry;
  std::string_view file;
};

inline constexpr ControlRole kControlRoles[] = {
    {"XSEI.KEVU", "splash-seconds.txt"},
    {"XSE0.KEVU", "splash.bmp"},
    {"LOGO.KEVU", "logo.bmp"},
    {"B1.KEVU", "button1-back.bmp"},
    {"B2.KEVU", "button2-forward.bmp"},
    {"B3.KEVU", "button3-reload.bmp"},
    {"B4.KEVU", "button4-home.bmp"},
    {"B5.KEVU", "button5-stop.bmp"},
    {"B6.KEVU", "button6-search.bmp"},
    {"B7.KEVU", "button7-print.bmp"},
    {"B8.KEVU", "button8-about.bmp"},
    {"B9.KEVU", "button9-exit.bmp"},
    {"B10.KEVU", "button10-contents.bmp"},
};

// The role whose entry is `entry` (letter case aside) or whose file is `file`
// (exactly), or nullptr.
const ControlRole* RoleOfEntry(std::string_view entry);
const ControlRole* RoleOfFile(std::string_view file);
// Every role's file name, ", " between them, for messages.
std::string RoleFileNames();

}  // namespace ebook
