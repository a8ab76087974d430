// The contents outline: the text form of a book's table of contents that the
// packer reads and `ebook-tool toc` prints. One node per line: two spaces per
// level of depth, the caption, a TAB, the link (an entry name; may be absent).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ebook {

struct OutlineNode {
  std::string caption;
  std::string link;
  std::vector<OutlineNode> children;
};

// An outline is at most this many levels deep: its text grows with the square
// of the depth (two spaces per level on every line), and nobody reads a
// contents tree nested deeper.
inline constexpr size_t kMaxOutlineLevels = 1000;
std::string TooDeepMessage();

// Raises std::invalid_argument naming the line for a line indented by an odd
// number of spaces or more than one level below the line before it, for a
// line deeper than kMaxOutlineLevels, and for a link longer than 255 bytes
// (the node data holds at most that).
std::vector<OutlineNode> ParseOutline(std::string_view text);
std::string FormatOutline(const std::vector<OutlineNode>& roots);
// One line of the outline, newline included.
std::string OutlineLine(size_t depth, std::string_view caption, std::string_view link);

// The contents stream ("XTOC.KEVU"): a count of top-level records, each record
// its text, level, image indices, a 512-byte node data block with the link
// length at byte 256 and the link after it, then its children. Raises
// std::invalid_argument for a link longer than 255 bytes, which the block
// cannot hold.
inline constexpr size_t kTocNodeDataSize = 512;
inline constexpr size_t kTocLinkLengthOffset = 256;
std::string WriteContentsStream(const std::vector<OutlineNode>& roots);

}  // namespace ebook
