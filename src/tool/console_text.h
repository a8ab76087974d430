// Book texts on the terminal: UTF-8 with controls escaped, bounded, and on a
// Windows console as UTF-16.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/gbk.h"  // GbkToUtf8Lossy, Utf8ToGbkStrict
#include "codec/text_kinds.h"
#include "core/text.h"  // EscapeControls, IsStrictUtf8

namespace ebook::tool {

// Writes bytes to standard output unchanged (binary mode on Windows).
void WriteStdout(std::string_view bytes);
// The one function that writes text to the terminal: a UTF-8 line to
// `stream` (stdout or stderr); a GBK text cannot be handed to it. On a Windows
// console it goes as UTF-16: the console would read the bytes in its own code
// page (and the C library hands them over one at a time, splitting
// characters). To a file or pipe it goes as its bytes.
void WriteTextLine(std::FILE* stream, const Utf8Text& line);
// Book texts never reach the terminal raw: a name, title or setting could
// hold escape sequences that move the cursor, retitle the window or make the
// terminal answer back. Unless the user asks for the stored bytes (raw),
// book texts are converted to UTF-8 and every control character is escaped.

// A GBK book text as the terminal gets it: the stored bytes with raw,
// otherwise UTF-8 with its controls escaped.
std::string Shown(const GbkText& gbk, bool raw);
// Text lines are bounded whatever the book holds: its names, outlines and
// problems can add up to far more than the book itself (names that overlap,
// a deep outline). Past this many bytes a command stops with an error.
inline constexpr size_t kMaxTextOutput = size_t{10} << 20;

// Writes a line assembled from Shown texts (and ASCII such as the TAB between
// fields) to standard output: UTF-8 through WriteTextLine, the stored bytes
// that --raw asks for as they are. Raises OutputLimitReached instead of passing
// kMaxTextOutput bytes of lines in one run.
void PrintShownLine(std::string_view shown);
struct OutputLimitReached : std::runtime_error {
  OutputLimitReached();
};
// Writes one GBK text as a line to standard output: PrintShownLine(Shown(gbk, raw)).
void PrintLine(const GbkText& gbk, bool raw);
// A message (UTF-8 by rule, as every exception's) as the terminal gets it:
// controls escaped, any byte that is not UTF-8 shown as U+FFFD.
std::string ShownMessage(std::string_view message);
// Writes a message line to standard error: ShownMessage(message).
void PrintError(const Utf8Text& message);

}  // namespace ebook::tool
