// Named switches: the DATA flags written one per line in a [DATA] section of
// a settings file ("ShowBack=1", "FrameStyle=2"), as authors write them, and
// the DATA text of the [cSettings] section that the reader reads.
//
// Texts are GBK byte strings with LF or CR LF line ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/book_format.h"

namespace ebook {

// The section of the named switches.
inline constexpr std::string_view kSwitchesSection = "DATA";

// The settings text with its [DATA] section composed into a DATA key: the
// 34-character DATA (named flags as given, every other offset '0') becomes the
// first line of the first [cSettings] section (a section made at the top when
// there is none), and the [DATA] section, its lines and comments included, is
// left out. A text without a [DATA] section comes back unchanged.
// Raises std::invalid_argument naming the line (from 1) for a name that is no
// flag's, a value that is not one printable ASCII character, a name given
// twice, a line without "=", a second [DATA] section, and a [DATA] section
// beside a DATA key in the [cSettings] section the reader reads.
std::string ComposeNamedSwitches(std::string_view text);

// The named form of a settings text, for writing a book's settings back out.
struct NamedSwitchesText {
  std::string text;
  // What could not be put in the named form, and why, one line each.
  std::vector<std::string> notes;
};

// The settings text with the DATA key the reader reads replaced by a [DATA]
// section at the end, when that DATA is 34 printable ASCII characters with
// '0' at every unnamed offset; otherwise DATA stays as it is, with a note. A
// [DATA] section already in the text (the reader never reads it) is left out,
// with a note. The result is checked: ComposeNamedSwitches gives back text
// the reader reads exactly as it reads `text`; when it would not, `text` comes
// back unchanged with a note.
NamedSwitchesText NameSwitches(std::string_view text);

}  // namespace ebook
