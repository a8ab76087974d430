/*
 * Windows-only conversions between UTF-16 and GBK (936) or UTF-8, done by the system's converters.
 * ToUtf16 and FromUtf16 do all the work, measuring first and then writing. The public functions
 * only pick the code page and strictness, and the lossy ones turn nullopt into an empty string.
 */
#include "codec/utf16.h"

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>

#include "codec/utf8.h"

namespace ebook {
namespace {

constexpr UINT kGbk = 936;

// Both directions through the system's converters. A failed or empty
// conversion of a non-empty text is nullopt; `strict` refuses what would be
// replaced.
std::optional<std::wstring> ToUtf16(UINT code_page, std::string_view text, bool strict) {
  // Empty text succeeds at once, without calling the converter.
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  // Strict UTF-8 must also pass IsStrictUtf8, in addition to MB_ERR_INVALID_CHARS.
  if (strict && code_page == CP_UTF8 && !IsStrictUtf8(text)) return std::nullopt;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  // The second call must write exactly the count the first call measured.
  if (MultiByteToWideChar(code_page, flags, text.data(), size, out.data(), n) != n) return std::nullopt;
  return out;
}

std::optional<std::string> FromUtf16(UINT code_page, std::wstring_view text, bool strict) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(text.size());
  // UTF-8 has every character; only unpaired surrogates fail, and only when asked to.
  const DWORD flags = code_page == CP_UTF8 && strict ? WC_ERR_INVALID_CHARS : 0;
  BOOL used_default = FALSE;
  // CP_UTF8 takes no used-default pointer; for GBK, used_default records whether any character was
  // replaced by the default character, which strict mode then refuses.
  BOOL* replaced = code_page == CP_UTF8 ? nullptr : &used_default;
  const int n = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, replaced);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(code_page, flags, text.data(), size, out.data(), n, nullptr, replaced) != n)
    return std::nullopt;
  if (strict && used_default) return std::nullopt;
  return out;
}

}  // namespace

std::wstring GbkToUtf16Lossy(std::string_view gbk) { return ToUtf16(kGbk, gbk, false).value_or(std::wstring()); }
std::optional<std::wstring> GbkToUtf16Strict(std::string_view gbk) { return ToUtf16(kGbk, gbk, true); }
std::string Utf16ToGbkLossy(std::wstring_view utf16) { return FromUtf16(kGbk, utf16, false).value_or(std::string()); }
std::optional<std::string> Utf16ToGbkStrict(std::wstring_view utf16) { return FromUtf16(kGbk, utf16, true); }

std::wstring Utf8ToUtf16Lossy(std::string_view utf8) { return ToUtf16(CP_UTF8, utf8, false).value_or(std::wstring()); }
std::optional<std::wstring> Utf8ToUtf16Strict(std::string_view utf8) { return ToUtf16(CP_UTF8, utf8, true); }
bool Utf8ToUtf16LossyInto(std::string_view utf8, wchar_t* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = L'\0';
  // A UTF-8 text never has more UTF-16 units than bytes, so a text shorter than `size` fits in
  // size - 1 units plus the terminator: a 5-byte text needs size of at least 6. The buffer holds
  // an empty string on every false return.
  if (utf8.size() >= size || size > static_cast<size_t>(INT_MAX)) return false;  // UTF-8 never gets longer
  const int n = utf8.empty() ? 0
                             : MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), buffer,
                                                   static_cast<int>(size - 1));
  if (n <= 0 && !utf8.empty()) return false;
  buffer[n] = L'\0';
  return true;
}
std::string Utf16ToUtf8Lossy(std::wstring_view utf16) {
  return FromUtf16(CP_UTF8, utf16, false).value_or(std::string());
}
std::optional<std::string> Utf16ToUtf8Strict(std::wstring_view utf16) { return FromUtf16(CP_UTF8, utf16, true); }

}  // namespace ebook

#endif  // _WIN32
