// Module SimExe: the running reader's book image (its own executable file,
// read whole once, and the entry lookups over it), extraction of the book to a
// temporary folder, the shell's file operation, the hand-off that replaces a
// reader file, shell open, the drives of the "$DRV$" and "$WIN$" placeholders
// and the per-book bookmark in the registry.
//
// Texts are GBK byte strings; they are converted to UTF-16 with code page 936
// at each Win32 call (W functions throughout), so the reader behaves the same
// on a Windows of any locale.
//
// HandOff() is this module's initialisation: the program entry must call it
// first, before anything else of the program and before OleInitialize.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/book_image.h"
#include "core/extraction.h"

namespace ebook {

// --- The book image ---

// The process-wide book image (empty until ReadBookImage).
BookImage& ProcessBookImage();

// Reads the running executable whole into the book image, replacing what it
// held. Raises FileError "Cannot open file %s" or "Stream read error".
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

// --- Extraction to a temporary folder ---

// The system's temporary folder, as the system reports it (ending in "\"), GBK,
// whatever its length. A folder whose name GBK cannot hold is given in its
// short (8.3) form.
std::string TempFolderPath();

// Writes every book file of `book` (the process image in the overload without
// it; read first when still empty) into a new folder "TMP<r1>-<r2>" under the
// system's temporary folder (always a new one: a name that is taken, perhaps by
// another reader, is drawn again; FileError when none can be made), with its
// sub-folders; control entries (".KEVU")
// are not written, entries with empty content make no file, unsafe entry
// names are skipped (listed in `report` when given).
// `page_base` receives the page base - the folder's path with "/" separators
// and a final "/", e.g. "C:/users/x/Temp/TMP4711-815/" - as soon as the folder
// exists and before any file is written, so that when a later write fails
// (FileError "Cannot create file %s", EZDecompressionError, which propagate)
// the caller still knows the folder and can remove it.
void ExtractBook(const BookImage& book, std::string& page_base, ExtractionReport* report = nullptr);
void ExtractBook(std::string& page_base, ExtractionReport* report = nullptr);

// The shell's file operation (SHFileOperation) with no owner window.
// `operation` is "COPY", "DELETE", "MOVE" or "RENAME" in any letter case; the
// four Booleans set FOF_RENAMEONCOLLISION, FOF_NOCONFIRMATION, FOF_SILENT and
// FOF_SIMPLEPROGRESS, and no other flag is set (nothing goes to the recycle
// bin). Returns true when the shell reports success. False, without calling
// the shell, when `source` is not an existing folder, the operation name is
// none of the four, or a path is 255 bytes or longer (the request holds each
// path in 256 bytes with two terminating zeros). Never raises.
bool ShellFileOp(std::string_view operation, bool renameOnCollision, bool noConfirmation, bool silent,
                 bool simpleProgress, std::string_view source, std::string_view destination);

// Deletes the folder and everything in it, permanently, with no question, no
// progress window and no error box: ShellFileOp("DELETE", false, true, true,
// false, path, "") with FOF_NOERRORUI added.
// False for a path that is not an existing folder or a failed deletion; never
// raises. These overloads take precedence over the portable
// RemoveFolder(std::string_view) of core/extraction.h for a std::string or a
// literal; that one does the same without the shell.
bool RemoveFolder(const std::string& path);
inline bool RemoveFolder(const char* path) { return RemoveFolder(std::string(path)); }

// The extraction folder's removal at shut-down. The browser may hold the files
// of its last page a little after it was destroyed: a removal that leaves the
// folder is tried again, up to `attempts` times `pause_ms` apart, processing
// messages meanwhile (Delay; a quit request ends the pauses). True when the
// folder is gone. Never raises, never shows anything.
inline constexpr int kFolderRemovalAttempts = 10;
inline constexpr int kFolderRemovalPauseMs = 100;
bool RemoveExtractionFolder(const std::string& path, int attempts = kFolderRemovalAttempts,
                            int pause_ms = kFolderRemovalPauseMs);

// --- The hand-off ---

// The module's initialisation; call it first in the program entry, before
// OleInitialize and before anything else of the program. It sets the current
// directory to the executable's folder (in every process); with the first
// command-line argument "deltemp" it deletes "temp0a0.exe" from that folder;
// when this executable is named "temp0a0.exe" (any letter case) and has a
// first argument T other than "deltemp", it writes its own image to a new file
// beside T, moves that over T once T can be replaced (MoveFileExW, replacing
// and writing through), starts T with "deltemp" (SW_SHOW) and posts a quit
// request (Application::Terminate), so that the message loop ends as soon as
// it runs. T is taken from the UTF-16 command line and used as it is, so any
// file name works.
// Each deletion and the move are retried every 10 ms, for at most about 30
// seconds. An error (a target that cannot be written beside or replaced, an
// image that cannot be read) is shown in a message box and ends the process
// with exit code 1; the old target is then left as it was.
void HandOff();

// Starts the hand-off's target with the argument "deltemp".
using TargetStarter = std::function<void(const std::wstring& target)>;
// ShellExecuteW(no owner, "open", target, "deltemp", no folder, SW_SHOW); the
// result is not examined.
void StartTargetWithCleanup(const std::wstring& target);

// Writes `bytes` to an open, new file; raises FileError when the system
// refuses (a full disk). The hand-off's writer; tests may pass another.
using ImageWriter = std::function<void(HANDLE file, std::string_view bytes)>;
void WriteAllBytes(HANDLE file, std::string_view bytes);

// The hand-off's work after the current directory is set, with the process's
// values supplied: runs it as if this executable were `executable_path`
// started with `first_argument` (empty for none), writing `image` over the
// target with `write` and starting it with `start_target`. Returns true when
// the process must quit (HandOff then posts the quit request). Errors
// propagate as FileError, with paths in UTF-8 (the target cannot be written
// beside or replaced within the bound); the target is then as it was.
bool RunHandOffFor(const std::wstring& executable_path, const std::wstring& first_argument, const BookImage& image,
                   int max_attempts, const TargetStarter& start_target = StartTargetWithCleanup,
                   const ImageWriter& write = WriteAllBytes);

// Deletes `path`, retrying every 10 ms while the file exists, clearing its
// read-only attribute after each failure, up to `max_attempts` attempts.
// True when the file was deleted or is not there.
bool DeleteFileWithRetry(const std::wstring& path, int max_attempts);

// Waits `ms` milliseconds while processing the application's window messages
// (it spins; it does not sleep). The end time is the tick count plus `ms` as a
// signed 32-bit value: when that is negative (after about 24.86 days of system
// up-time) it returns at once without processing anything. A quit request
// (the application's terminated flag) ends the wait at once.
void Delay(int ms);
// Delay's end time from the tick count at its start: (tick + ms) as a signed
// 32-bit value; negative means Delay returns at once.
int32_t DelayEndTime(uint32_t tick, int ms);

// --- Shell open and drives ---

// Opens a document, program or address (GBK) through the shell: verb "open",
// no parameters, no working folder; the result is ignored. ShellExecuteW with
// the target converted from code page 936.
void ShellOpen(std::string_view target_gbk, HWND owner = nullptr, int show = SW_SHOWNORMAL);

// "$WIN$": the first character of the Windows folder's path and ":" ("C:").
std::string WindowsDrive();
// "$DRV$": the first two characters of the executable's folder ("D:", or "\\"
// for a network path).
std::string ExecutableDrive();

// --- The bookmark ---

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

}  // namespace ebook
