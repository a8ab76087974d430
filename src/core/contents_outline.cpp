/*
 * Converts contents outlines between their text form, OutlineNode trees and the binary contents
 * stream. ParseOutline turns indentation into nesting, using a stack of pointers to the child
 * lists open at each depth. FormatOutline and FormatContents print one OutlineLine per node in
 * pre-order. WriteContentsStream writes each node as a little-endian record followed by its
 * children, the layout that ContentsTree loads.
 */
#include "core/contents_outline.h"

#include <cstdint>
#include <stdexcept>

#include "codec/text_kinds.h"
#include "core/contents_tree.h"

namespace ebook {

std::string TooDeepMessage() {
  return "the contents are nested deeper than " + std::to_string(kMaxOutlineLevels) + " levels";
}

std::vector<OutlineNode> ParseOutline(std::string_view text) {
  std::vector<OutlineNode> roots;
  // Each pointer after the first points to the children vector of the node added last at the depth
  // above.
  std::vector<std::vector<OutlineNode>*> levels{&roots};  // levels[d]: list receiving depth-d nodes
  size_t line_no = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped but still counted, so error messages name the right line of the
    // file.
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;

    // Only spaces count toward depth; a leading TAB becomes part of the caption.
    size_t spaces = line.find_first_not_of(' ');
    const std::string where = "contents outline line " + std::to_string(line_no) + ": ";
    if (spaces % 2 != 0) throw std::invalid_argument(where + "indented by an odd number of spaces");
    const size_t depth = spaces / 2;
    // After each line, levels holds one entry more than that line's depth, so a line can go at
    // most one level deeper. The first line must have depth 0; after a depth-0 line, the next may
    // have depth 0 or 1.
    if (depth >= levels.size())
      throw std::invalid_argument(where + "indented more than one level below the line before");
    if (depth >= kMaxOutlineLevels) throw std::invalid_argument(where + TooDeepMessage());
    line.remove_prefix(spaces);

    OutlineNode node;
    const size_t tab = line.find('\t');
    node.caption = std::string(line.substr(0, tab));
    // The caption ends at the first TAB and the link takes the rest, later TABs included. A line
    // with no TAB has an empty link.
    if (tab != std::string_view::npos) node.link = std::string(line.substr(tab + 1));
    // The link length is stored in one byte of the node data block, which caps it at 255.
    if (node.link.size() > 255) throw std::invalid_argument(where + "the link is longer than 255 bytes");

    // The deeper lists are dropped before the push below. That push may reallocate this vector and
    // move the children vectors of its earlier nodes, whose pointers are exactly the ones dropped
    // here.
    levels.resize(depth + 1);
    levels[depth]->push_back(std::move(node));
    // The new node's children receive the lines one level deeper.
    levels.push_back(&levels[depth]->back().children);
  }
  return roots;
}

namespace {

void FormatNodes(const std::vector<OutlineNode>& nodes, size_t depth, std::string& out) {
  for (const OutlineNode& n : nodes) {
    out += OutlineLine(depth, n.caption, n.link);
    FormatNodes(n.children, depth + 1, out);
  }
}

void PutInt32(std::string& out, int32_t v) {
  // Writes two's complement, low byte first; -1 becomes FF FF FF FF.
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void WriteNodes(const std::vector<OutlineNode>& nodes, int32_t level, std::string& out) {
  for (const OutlineNode& n : nodes) {
    PutInt32(out, static_cast<int32_t>(n.caption.size()));
    out += n.caption;
    // These match ContentsImagesFor for a collapsed node.
    const int32_t image = level == 0 ? 0 : 2;  // closed book at the top, pages below
    PutInt32(out, level);
    PutInt32(out, image);
    PutInt32(out, -1);  // no state image
    PutInt32(out, image);
    PutInt32(out, static_cast<int32_t>(kTocNodeDataSize));
    // 512 - 256 - 1 = 255 bytes fit after the length byte.
    if (n.link.size() > kTocNodeDataSize - kTocLinkLengthOffset - 1)
      throw std::invalid_argument("the link of contents node \"" + ToUtf8Lossy(GbkText(n.caption)).bytes() +
                                  "\" is longer than 255 bytes");
    std::string data(kTocNodeDataSize, '\0');
    // Lengths 128 to 255 wrap to a negative char; NodeLink reads the byte back as unsigned. The
    // bytes after the link stay zero.
    data[kTocLinkLengthOffset] = static_cast<char>(n.link.size());
    data.replace(kTocLinkLengthOffset + 1, n.link.size(), n.link);
    out += data;
    PutInt32(out, static_cast<int32_t>(n.children.size()));
    // Recursion takes one native frame per level of the tree given.
    WriteNodes(n.children, level + 1, out);
  }
}

}  // namespace

std::string OutlineLine(size_t depth, std::string_view caption, std::string_view link) {
  std::string line(2 * depth, ' ');
  line.append(caption).append(1, '\t').append(link).append(1, '\n');
  return line;
}

std::string FormatOutline(const std::vector<OutlineNode>& roots) {
  std::string out;
  FormatNodes(roots, 0, out);
  return out;
}

std::string WriteContentsStream(const std::vector<OutlineNode>& roots) {
  std::string out;
  PutInt32(out, static_cast<int32_t>(roots.size()));
  WriteNodes(roots, 0, out);
  return out;
}

// Declared with the tree; defined here, with the outline format, so that the
// reader (which walks the tree but never prints it) does not carry the format.
std::string FormatContents(const ContentsTree& tree) {
  std::string out;
  tree.ForEachInTreeOrder([&](const ContentsNode& node, size_t depth) {
    // A node without a link still gets its TAB, followed by an empty link.
    out += OutlineLine(depth, node.text, NodeLink(node).value_or(std::string()));
  });
  return out;
}

}  // namespace ebook
