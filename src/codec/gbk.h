// Book texts are GBK (code page 936); terminals, browsers and JSON want UTF-8.
// The conversions use the system's own tables: the code-page functions on
// Windows, iconv elsewhere. Kept out of src/core, which calls no system.
#pragma once

#include <string>
#include <string_view>

namespace ebook {

// GBK bytes to UTF-8. Bytes that are not valid GBK become U+FFFD.
std::string GbkToUtf8Lossy(std::string_view gbk);

// UTF-8 to GBK. Returns false when the text is not strict UTF-8 or holds a
// character GBK does not have.
bool Utf8ToGbkStrict(std::string_view utf8, std::string& gbk);

}  // namespace ebook
