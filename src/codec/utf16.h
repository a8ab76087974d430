// UTF-16 at the Windows boundary (Windows builds only): window texts, COM,
// file names and the console take UTF-16; book texts are GBK (code page 936,
// named explicitly so that the system's ANSI code page never matters) and
// terminal text is UTF-8.
//
// Every conversion says what it does with what it cannot convert: a Lossy one
// replaces it (GBK bytes that are not GBK become U+FFFD or the system's
// default character, characters GBK lacks become "?", broken UTF-16 becomes
// U+FFFD), a Strict one gives nullopt instead. Texts longer than the system's
// converters take (2 GiB) are empty (Lossy) or nullopt (Strict).
#pragma once

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace ebook {

std::wstring GbkToUtf16Lossy(std::string_view gbk);
std::optional<std::wstring> GbkToUtf16Strict(std::string_view gbk);
std::string Utf16ToGbkLossy(std::wstring_view utf16);
std::optional<std::string> Utf16ToGbkStrict(std::wstring_view utf16);

std::wstring Utf8ToUtf16Lossy(std::string_view utf8);
std::optional<std::wstring> Utf8ToUtf16Strict(std::string_view utf8);
// UTF-8 into the caller's buffer of `size` characters, zero-terminated, without
// allocating (for a message reported while memory may be exhausted). False,
// with an empty buffer, when the text does not fit or cannot be converted.
bool Utf8ToUtf16LossyInto(std::string_view utf8, wchar_t* buffer, size_t size);
std::string Utf16ToUtf8Lossy(std::wstring_view utf16);
std::optional<std::string> Utf16ToUtf8Strict(std::wstring_view utf16);

}  // namespace ebook

#endif  // _WIN32
