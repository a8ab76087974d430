// Extraction of the book to a temporary folder and the shell's file operation.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "core/addressing.h"
#include "core/text.h"
#include "win/process_book.h"
#include "win/hand_off.h"
#include "win/temp_extraction.h"
#include "codec/utf16.h"

namespace ebook::win {

namespace {

// The request holds each path with two terminating zeros in 256 bytes.
constexpr size_t kShellPathBuffer = 256;
constexpr size_t kMaxShellPathBytes = kShellPathBuffer - 2;

bool IsExistingFolder(std::string_view path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(GbkToUtf16Lossy(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The operation code of a name in any letter case, or 0 when it is none of the four.
UINT ShellOperationCode(std::string_view operation) {
  const std::string upper = UpperAscii(operation);
  if (upper == "COPY") return FO_COPY;
  if (upper == "DELETE") return FO_DELETE;
  if (upper == "MOVE") return FO_MOVE;
  if (upper == "RENAME") return FO_RENAME;
  return 0;
}

// Copies the path into a zero-filled buffer of the request; false when it does
// not fit with its two terminating zeros.
bool FillShellPath(std::string_view path, wchar_t (&buffer)[kShellPathBuffer]) {
  std::memset(buffer, 0, sizeof buffer);
  if (path.size() > kMaxShellPathBytes) return false;
  const std::wstring wide = GbkToUtf16Lossy(path);  // never longer than the GBK text
  if (wide.size() > kMaxShellPathBytes) return false;
  wide.copy(buffer, wide.size());
  return true;
}

}  // namespace

std::string TempFolderPath() {
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n + 1);  // too small: n is the size needed
  }
  std::string gbk = Utf16ToGbkLossy(path);
  if (GbkToUtf16Lossy(gbk) != path) {
    // A character GBK cannot hold: the short form of the folder names it in ASCII.
    std::wstring short_path(path.size() + 1, L'\0');
    const DWORD n = GetShortPathNameW(path.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
    if (n > 0 && n < short_path.size()) {
      short_path.resize(n);
      gbk = Utf16ToGbkLossy(short_path);
    }
  }
  return gbk;
}

void ExtractBook(const BookImage& book, std::string& page_base, ExtractionReport* report) {
  ExtractionReport local;
  SetExecutableFolderCurrent();  // as every file write does; nothing in the walk changes it
  ExtractBook(book, TempFolderPath(), UtcMillisecondsOfDay(), page_base, report ? *report : local);
}

void ExtractBook(std::string& page_base, ExtractionReport* report) {
  if (ProcessBookImage().empty()) ReadBookImage();
  ExtractBook(ProcessBookImage(), page_base, report);
}

namespace {

bool ShellFileOpWithFlags(std::string_view operation, FILEOP_FLAGS flags, std::string_view source,
                          std::string_view destination) {
  try {
    if (!IsExistingFolder(source)) return false;
    const UINT code = ShellOperationCode(operation);
    if (code == 0) return false;  // no operation to ask the shell for
    wchar_t from[kShellPathBuffer];
    wchar_t to[kShellPathBuffer];
    if (!FillShellPath(source, from) || !FillShellPath(destination, to)) return false;

    SHFILEOPSTRUCTW request{};
    request.hwnd = nullptr;
    request.wFunc = code;
    request.pFrom = from;
    request.pTo = to;
    request.fFlags = flags;
    return SHFileOperationW(&request) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool ShellFileOp(std::string_view operation, bool renameOnCollision, bool noConfirmation, bool silent,
                 bool simpleProgress, std::string_view source, std::string_view destination) {
  FILEOP_FLAGS flags = 0;
  if (renameOnCollision) flags |= FOF_RENAMEONCOLLISION;
  if (noConfirmation) flags |= FOF_NOCONFIRMATION;
  if (silent) flags |= FOF_SILENT;
  if (simpleProgress) flags |= FOF_SIMPLEPROGRESS;
  return ShellFileOpWithFlags(operation, flags, source, destination);
}

// No error box either: the removal runs at shut-down, when the window has
// gone and nobody could answer one.
bool RemoveFolder(const std::string& path) {
  return ShellFileOpWithFlags("DELETE", FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI, path, "");
}

bool RemoveExtractionFolder(const std::string& path, int attempts, int pause_ms) {
  for (int attempt = 1;; ++attempt) {
    if (RemoveFolder(path)) return true;
    if (!IsExistingFolder(path) || attempt >= attempts) return !IsExistingFolder(path);
    Delay(pause_ms);  // messages processed: the browser may let go of its files meanwhile
  }
}

}  // namespace ebook::win
