#include "win/system/system_error.h"

#include <windows.h>

#include <cstdio>

#include "codec/utf16.h"

namespace ebook::win {

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'\t'))
    text.pop_back();
  return Utf16ToGbkLossy(text);
}

std::string ErrorCodeHex(unsigned long code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lX", code);
  return hex;
}

}  // namespace ebook::win
