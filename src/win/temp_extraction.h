// Extraction mode: the book written to a new temporary folder, the shell's
// file operation, and the folder's removal at shut-down.
#pragma once

#include <string>
#include <string_view>

#include "core/book_image.h"
#include "core/extraction.h"

namespace ebook::win {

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

}  // namespace ebook::win
