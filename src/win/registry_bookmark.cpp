// The per-book bookmark in the current user's registry. Key names and the
// value are converted from GBK with code page 936 and stored through the W
// functions: the registry holds the same text that RegSetValueExA would store
// on a Chinese Windows, on a Windows of any locale.
#include <windows.h>

#include <string>

#include "core/bookmark.h"
#include "core/errors.h"
#include "win/registry_bookmark.h"
#include "win/system/system_error.h"
#include "win/system/unique_handle.h"
#include "codec/utf16.h"

namespace ebook::win {

namespace {

const std::string kReaderKeyName(kReaderKeyPath.substr(kReaderKeyPath.find('\\') + 1));  // "TESKAR eBook"

[[noreturn]] void RaiseRegistryError(const std::string& what, LONG code) {
  std::string message = SystemErrorText(static_cast<unsigned long>(code));
  if (message.empty()) message = "error " + std::to_string(code);
  throw Exception(what + ": " + message);
}

// Opens `name` (GBK) below `parent` for full access, creating it when absent.
void CreateKey(HKEY parent, const std::string& name, RegistryKey& key) {
  const LONG result = RegCreateKeyExW(parent, GbkToUtf16Lossy(name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr);
  if (result != ERROR_SUCCESS) RaiseRegistryError("Failed to create key " + name, result);
}

// HKEY_CURRENT_USER\Software\TESKAR eBook, created when absent.
void OpenReaderKey(RegistryKey& software, RegistryKey& reader) {
  CreateKey(HKEY_CURRENT_USER, "Software", software);
  CreateKey(software.Get(), kReaderKeyName, reader);
}

}  // namespace

std::string ReadStoredBookmark(std::string_view title, std::string_view enumber) {
  RegistryKey software, reader, book;
  OpenReaderKey(software, reader);
  const std::string subkey = BookmarkSubkeyName(title, enumber);
  HKEY key = reader.Get();
  if (!subkey.empty()) {
    const LONG result = RegOpenKeyExW(reader.Get(), GbkToUtf16Lossy(subkey).c_str(), 0, KEY_ALL_ACCESS, book.Receive());
    if (result == ERROR_FILE_NOT_FOUND) return {};
    if (result != ERROR_SUCCESS) RaiseRegistryError("Failed to open key " + subkey, result);
    key = book.Get();
  }

  const std::wstring value_name(kBookmarkValueName.begin(), kBookmarkValueName.end());
  const std::string failure = "Failed to get data for '" + std::string(kBookmarkValueName) + "'";
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, value_name.c_str(), nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) return {};
    if (result != ERROR_SUCCESS) RaiseRegistryError(failure, result);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw Exception("Invalid data type for '" + std::string(kBookmarkValueName) + "'");
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    result = RegQueryValueExW(key, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got);
    if (result == ERROR_MORE_DATA) continue;  // it grew in between
    if (result == ERROR_FILE_NOT_FOUND) return {};
    if (result != ERROR_SUCCESS) RaiseRegistryError(failure, result);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw Exception("Invalid data type for '" + std::string(kBookmarkValueName) + "'");
    text.resize(got / sizeof(wchar_t));
    const size_t end = text.find(L'\0');  // the terminating zero, if stored
    if (end != std::wstring::npos) text.resize(end);
    return Utf16ToGbkLossy(text);
  }
}

void SaveBookmark(std::string_view title, std::string_view enumber, std::string_view address_gbk) {
  RegistryKey software, reader, book;
  OpenReaderKey(software, reader);
  const std::string subkey = BookmarkSubkeyName(title, enumber);
  HKEY key = reader.Get();
  if (!subkey.empty()) {
    CreateKey(reader.Get(), subkey, book);
    key = book.Get();
  }
  const std::wstring value_name(kBookmarkValueName.begin(), kBookmarkValueName.end());
  const std::wstring address = GbkToUtf16Lossy(address_gbk);
  const DWORD bytes = static_cast<DWORD>((address.size() + 1) * sizeof(wchar_t));  // with the terminating zero
  const LONG result =
      RegSetValueExW(key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(address.c_str()), bytes);
  if (result != ERROR_SUCCESS)
    RaiseRegistryError("Failed to set data for '" + std::string(kBookmarkValueName) + "'", result);
}

}  // namespace ebook::win
