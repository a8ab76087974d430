// A novel's text file as UTF-8: its encoding found from its bytes, or given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ebook {

struct DecodedText {
  std::string encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030" or the one given
  std::string utf8;      // the text, without a byte order mark
  std::vector<std::string> notes;
};

// The encoding of `bytes`: a byte order mark names UTF-8 or UTF-16; else
// strict UTF-8 when the bytes are that; else GB18030 (GBK's superset). Bytes
// valid in none are read as GB18030, each bad sequence becoming U+FFFD, with
// a note. `forced`, when not empty, is an encoding label (as browsers take
// them: "gbk", "utf-8", "big5" ...) that overrides the detection; raises
// ImportError for a label it does not know.
DecodedText DecodeNovelText(std::string_view bytes, std::string_view forced = {});

}  // namespace ebook
