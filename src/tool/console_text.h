// Book texts on the terminal: UTF-8 with controls escaped, bounded, and on a
// Windows console as UTF-16.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/gbk.h"  // GbkToUtf8Lossy, Utf8ToGbkStrict
#include "core/text.h"  // EscapeControls, IsStrictUtf8

namespace ebook::tool {

// Writes bytes to standard output unchanged (binary mode on Windows).
void WriteStdout(std::string_view bytes);
// Writes a text line to `stream` (stdout or stderr). On a Windows console
// UTF-8 goes as UTF-16: the console would read the bytes in its own code page
// (and the C library hands them over one at a time, splitting characters).
// Anything else, and text that is not UTF-8 (--raw), goes as its bytes.
void WriteTextLine(std::FILE* stream, std::string_view line);
// Book texts never reach the terminal raw: a name, title or setting could
// hold escape sequences that move the cursor, retitle the window or make the
// terminal answer back. Unless the user asks for the stored bytes (raw),
// book texts are converted to UTF-8 and every control character is escaped.

// A GBK book text as the terminal gets it: the stored bytes with raw,
// otherwise UTF-8 with its controls escaped.
std::string Shown(std::string_view gbk, bool raw);
// Text lines are bounded whatever the book holds: its names, outlines and
// problems can add up to far more than the book itself (names that overlap,
// a deep outline). Past this many bytes a command stops with an error.
inline constexpr size_t kMaxTextOutput = size_t{10} << 20;

// Writes a line assembled from Shown texts (and ASCII such as the TAB between
// fields) to standard output. Raises OutputLimitReached instead of passing
// kMaxTextOutput bytes of lines in one run.
void PrintShownLine(std::string_view shown);
struct OutputLimitReached : std::runtime_error {
  OutputLimitReached();
};
// Writes one GBK text as a line to standard output: PrintShownLine(Shown(gbk, raw)).
void PrintLine(std::string_view gbk, bool raw);
// Writes a GBK text line to standard error as UTF-8, controls escaped.
void PrintError(std::string_view gbk);

}  // namespace ebook::tool
