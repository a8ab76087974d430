// Byte-text rules shared by the whole program. Texts are GBK byte strings; the
// case rules touch only the Latin letters, byte by byte, bytes inside
// double-byte characters included, and never change a text's length.
#pragma once

#include "codec/utf8.h"

#include <string>
#include <string_view>

namespace ebook {

inline char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? char(c - 0x20) : c; }
inline char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c; }

std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);

// Removes leading and trailing bytes of value 0x20 or less.
std::string_view Trim(std::string_view text);
inline std::string TrimCopy(std::string_view text) { return std::string(Trim(text)); }

// Replaces every occurrence of `from` (left to right, no overlap) by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

bool EqualsNoCase(std::string_view a, std::string_view b);  // Latin letters only

// Every byte but the ASCII letters and digits and those in `kept` as "%XX"
// (upper-case hex).
std::string PercentEscape(std::string_view text, std::string_view kept);

// A book text as messages show it: cut after `max` bytes, with its full size
// named ("... (87304 bytes)"). A hostile book can hold names of megabytes
// (start markers that share one name end); reports stay readable and bounded.
inline constexpr size_t kShownTextBytes = 200;
std::string CutForMessage(std::string_view text, size_t max = kShownTextBytes);

// IsStrictUtf8 lives with the text conversions (codec/utf8.h).

// UTF-8 text with every C0 control (TAB and line ends included), DEL and C1
// control written as an escape: "\x1b", "\x7f", "\u009b". Book texts pass
// through it before a terminal or a page shows them.
std::string EscapeControls(std::string_view utf8);

}  // namespace ebook
