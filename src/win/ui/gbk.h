// GBK (code page 936) <-> UTF-16 at the Win32 boundary. Every text of the
// reader is a GBK byte string; only window texts and COM see UTF-16. The
// conversion uses code page 936 explicitly, so it does not depend on the
// system's ANSI code page.
#pragma once

#include <string>
#include <string_view>

namespace ebook::ui {

// GBK bytes to UTF-16. Bytes that are not valid GBK become U+FFFD or the
// system's default character for them; the result is never longer than the input.
std::wstring ToWide(std::string_view gbk);

// UTF-16 to GBK bytes; characters GBK cannot hold become "?".
std::string ToGbk(std::wstring_view wide);

}  // namespace ebook::ui
