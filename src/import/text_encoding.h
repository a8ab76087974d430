// A novel's text file as UTF-8: its encoding found from its bytes, or given,
// and the text decoded a piece at a time, so that the whole text is never
// held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "import/source_bytes.h"

namespace ebook {

struct TextEncoding {
  std::string encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030" or the one given
  size_t mark = 0;       // bytes of a byte order mark before the text
  bool given = false;    // named by the user, not found from the bytes
};

// The encoding of the text: a byte order mark names UTF-8 or UTF-16; else
// strict UTF-8 when the bytes are that; else GB18030 (GBK's superset). Bytes
// valid in none are read as GB18030, each bad sequence becoming U+FFFD.
// `forced`, when not empty, is an encoding label (as browsers take them:
// "gbk", "utf-8", "big5" ...) that overrides the detection; raises
// ImportError for a label it does not know.
TextEncoding FindTextEncoding(const SourceBytes& source, std::string_view forced = {});

// Calls `piece` with the text as UTF-8, a piece at a time in order; each
// piece ends after a whole character. Returns how many byte sequences were
// not of the encoding (each became U+FFFD). `progress` hears the bytes read.
size_t DecodeTextPieces(const SourceBytes& source, const TextEncoding& encoding,
                        const std::function<void(std::string_view utf8)>& piece,
                        const std::function<void(uint64_t)>& progress = {});

// Calls `line` with every line of the decoded text (UTF-8, without its line
// end; LF, CR LF and CR end lines) in order. Holds a piece and the line being
// read, never the text. Returns what DecodeTextPieces returns.
size_t DecodeTextLines(const SourceBytes& source, const TextEncoding& encoding,
                       const std::function<void(std::string_view line)>& line,
                       const std::function<void(uint64_t)>& progress = {});

// Calls `line` with every line of `text` (without its line end) and
// returns how much of the text it handed on: all of it when `whole`, else
// up to the last line end that is sure (a CR at the very end may be the
// first half of a CR LF).
size_t ForEachLineOf(std::string_view text, const std::function<void(std::string_view line)>& line, bool whole = true);

// The note for `bad` sequences that became U+FFFD, or empty.
std::string BadSequenceNote(size_t bad, const TextEncoding& encoding);

struct DecodedText {
  std::string encoding;
  std::string utf8;  // the text, without a byte order mark
  std::vector<std::string> notes;
};

// A text held whole, decoded whole (a small text, or a test).
DecodedText DecodeNovelText(std::string_view bytes, std::string_view forced = {});

}  // namespace ebook
