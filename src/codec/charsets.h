// Page texts in any of the charsets old pages declare, decoded to UTF-8 the
// way a browser decodes them: never failing, every byte sequence that is not
// valid in the charset becoming U+FFFD while the rest of the text is kept.
#pragma once

#include <string>
#include <string_view>

namespace ebook {

// The encoding a charset label names, as browsers read labels (letter case
// and surrounding blanks ignored): "gbk", "gb2312", "x-gbk" and "gb18030" all
// name GB18030; "big5" Big5; "latin1" and "us-ascii" windows-1252; and so on
// for the common labels. Empty for a label it does not know.
std::string EncodingForLabel(std::string_view label);

// `bytes` in `encoding` (a name EncodingForLabel gives) as UTF-8. Invalid or
// cut-short sequences become U+FFFD. An encoding this system cannot convert
// decodes as GB18030.
std::string DecodeToUtf8(std::string_view bytes, std::string_view encoding);

}  // namespace ebook
