// Text on the terminal is UTF-8; book texts are GBK (code page 936).
#pragma once

#include <string>
#include <string_view>

namespace ebook::tool {

// GBK bytes to UTF-8. Bytes that are not valid GBK become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK. Returns false when the text is not valid UTF-8 or holds a
// character GBK does not have.
bool Utf8ToGbk(std::string_view utf8, std::string& gbk);

bool IsValidUtf8(std::string_view text);

// Writes bytes to standard output unchanged (binary mode on Windows).
void WriteStdout(std::string_view bytes);
// Writes a GBK text line to standard output: as UTF-8, or as stored with raw.
void PrintLine(std::string_view gbk, bool raw);
// Writes a GBK text line to standard error as UTF-8.
void PrintError(std::string_view gbk);

}  // namespace ebook::tool
