// The running reader's book image (its own executable file, read whole once,
// and the entry lookups over it), its path, folder and first argument, shell
// open and the drives of the "$DRV$" and "$WIN$" placeholders.
//
// Texts are GBK byte strings; they are converted to UTF-16 with code page 936
// at each Win32 call (W functions throughout), so the reader behaves the same
// on a Windows of any locale.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/book_image.h"

namespace ebook::win {

// The process-wide book image (empty until ReadBookImage).
BookImage& ProcessBookImage();

// Maps the running executable whole, read-only, as the book image, replacing
// what it held. Raises FileError "Cannot open file %s" or "Stream read error".
void ReadBookImage();

// The inflated entry `name` of the process image, or empty when there is no
// such entry; reads the image first when it is still empty. Raises
// EZDecompressionError for stored data that cannot be inflated.
std::string GetEntry(std::string_view name);

// The full path of the running executable.
std::wstring ExecutablePath();
// The process's first command-line argument, empty when there is none: as
// the system gives it (UTF-16), and converted to GBK.
std::wstring FirstCommandLineArgumentW();
std::string FirstCommandLineArgument();
// The folder that holds the running executable, without a final "\" (GBK).
std::string ExecutableFolder();
// Makes the executable's folder the process's current directory.
void SetExecutableFolderCurrent();

// Opens a document, program or address (GBK) through the shell: verb "open",
// no parameters, no working folder; the result is ignored. ShellExecuteW with
// the target converted from code page 936.
void ShellOpen(std::string_view target_gbk, HWND owner = nullptr, int show = SW_SHOWNORMAL);

// "$WIN$": the first character of the Windows folder's path and ":" ("C:").
std::string WindowsDrive();
// "$DRV$": the first two characters of the executable's folder ("D:", or "\\"
// for a network path).
std::string ExecutableDrive();

}  // namespace ebook::win
