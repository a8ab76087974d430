// A book project: the folder that `ebook-tool new` makes, `pack` reads and
// `unpack` writes. Its fixed places:
//   book/           the book's files (pages, pictures), stored under their paths
//   settings.ini    the settings (UTF-8 or GBK; named switches in [DATA])
//   contents.txt    the contents outline
//   controls/       the splash, logo and toolbar pictures, named after their roles
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/book_format.h"
#include "core/native_path.h"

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
    {kSplashSecondsEntry, "splash-seconds.txt"},
    {kSplashPictureEntry, "splash.bmp"},
    {kLogoEntry, "logo.bmp"},
    {ButtonPictureEntry(1), "button1-back.bmp"},
    {ButtonPictureEntry(2), "button2-forward.bmp"},
    {ButtonPictureEntry(3), "button3-reload.bmp"},
    {ButtonPictureEntry(4), "button4-home.bmp"},
    {ButtonPictureEntry(5), "button5-stop.bmp"},
    {ButtonPictureEntry(6), "button6-search.bmp"},
    {ButtonPictureEntry(7), "button7-print.bmp"},
    {ButtonPictureEntry(8), "button8-about.bmp"},
    {ButtonPictureEntry(9), "button9-exit.bmp"},
    {ButtonPictureEntry(10), "button10-contents.bmp"},
};

// The role whose entry is `entry` (letter case aside) or whose file is `file`
// (exactly), or nullptr.
const ControlRole* RoleOfEntry(std::string_view entry);
const ControlRole* RoleOfFile(std::string_view file);
// Every role's file name, ", " between them, for messages.
std::string RoleFileNames();

// A project's files carry their names in the file system's text (UTF-8 on
// Linux, UTF-16 on Windows), so that an editor, a file manager and git show
// them; the book carries GBK. These two are the only conversions between them.
// The file name of a GBK name (or part of one); nullopt when it is no GBK text.
std::optional<NativePath> ProjectFileName(std::string_view gbk);
// The GBK name of a project file's name; nullopt when it has a character GBK
// lacks (or, on Linux, is no UTF-8).
std::optional<std::string> ProjectEntryName(const NativePath& name);

}  // namespace ebook
