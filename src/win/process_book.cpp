#include "win/process_book.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "core/errors.h"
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

void ReadBookImage() {
  const std::wstring path = ExecutablePath();
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) throw FileError::CannotOpen(Utf16ToGbkLossy(path));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) throw FileError::ReadError();
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes.data() + done, want, &got, nullptr) || got == 0) throw FileError::ReadError();
    done += got;
  }
  ProcessBookImage() = BookImage(std::move(bytes));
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
