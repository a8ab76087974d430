#include "win/process_book.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <memory>

#include "core/errors.h"
#include "core/file_reader.h"
#include "win/system/unique_handle.h"
#include "codec/utf16.h"

namespace ebook::win {

// The bare reader holds each marker text exactly once, here, each followed by
// its zero byte; every appended record lies after them. The entry walk skips
// the first start marker of the image because it is this constant. `used`
// keeps them in the executable although nothing reads them.
extern "C" {
[[gnu::used]] extern const char ebook_start_marker_text[] = "#1!#";
[[gnu::used]] extern const char ebook_end_marker_text[] = "!2!#";
}

BookImage& ProcessBookImage() {
  static BookImage image;
  return image;
}

std::wstring FirstCommandLineArgumentW() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args) return {};
  std::wstring first = count > 1 ? std::wstring(args[1]) : std::wstring();
  LocalFree(args);
  return first;
}

std::string FirstCommandLineArgument() { return Utf16ToGbkLossy(FirstCommandLineArgumentW()); }

std::wstring ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

// The reader's own file, mapped read-only rather than copied: nothing is read
// before it is needed, and the pages count as the file's, not as the
// process's own memory. Windows does not let a running program's file be
// written or shortened, so the mapping cannot change under the reader.
void ReadBookImage() {
  const std::wstring path = ExecutablePath();
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) throw FileError::CannotOpen(Utf16ToUtf8Lossy(path));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
    throw FileError::ReadError();
  if (size.QuadPart == 0) {  // nothing to map
    ProcessBookImage() = BookImage(std::string());
    return;
  }
  const HANDLE mapped = CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapped) throw FileError::ReadError();  // no handle is null, not INVALID_HANDLE_VALUE
  const FileHandle mapping(mapped);
  const void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
  if (!view) throw FileError::ReadError();
  // The view stays valid after its handles are closed, until it is unmapped.
  std::shared_ptr<const void> keeper(view, [](const void* v) { UnmapViewOfFile(v); });
  // The index over the whole book, needed by the first lookup of an entry the
  // book lacks (most books have no toolbar pictures), is made by reading the
  // file: touching every page of the mapping takes several times longer.
  ProcessBookImage() = BookImage(std::string_view(static_cast<const char*>(view), static_cast<size_t>(size.QuadPart)),
                                 std::move(keeper), FileReader::Open(path, Utf16ToUtf8Lossy(path)));
}

std::string GetEntry(std::string_view name) {
  if (ProcessBookImage().empty()) ReadBookImage();
  return ProcessBookImage().GetEntry(name);
}

namespace {

std::wstring ExecutableFolderW() {
  std::wstring path = ExecutablePath();
  const size_t slash = path.find_last_of(L"\\/");
  path.resize(slash == std::wstring::npos ? 0 : slash);
  return path;
}

}  // namespace

std::string ExecutableFolder() { return Utf16ToGbkLossy(ExecutableFolderW()); }

void SetExecutableFolderCurrent() {
  std::wstring folder = ExecutableFolderW();
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // "C:" alone would mean C:'s current folder
  SetCurrentDirectoryW(folder.c_str());
}

void ShellOpen(std::string_view target_gbk, HWND owner, int show) {
  const std::wstring target = GbkToUtf16Lossy(target_gbk);
  ShellExecuteW(owner, L"open", target.c_str(), nullptr, nullptr, show);
}

std::string WindowsDrive() {
  wchar_t folder[MAX_PATH + 1] = {};
  if (GetWindowsDirectoryW(folder, MAX_PATH + 1) == 0 || folder[0] == L'\0') return {};
  return Utf16ToGbkLossy(std::wstring_view(folder, 1)) + ":";
}

std::string ExecutableDrive() { return ExecutableFolder().substr(0, 2); }

}  // namespace ebook::win
