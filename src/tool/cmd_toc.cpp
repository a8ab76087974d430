// toc: the book's table of contents in the outline format that
// `pack --contents` reads, so that a printed outline packs the same tree again.
#include <stdexcept>

#include "core/book_image.h"
#include "core/contents_outline.h"
#include "core/contents_tree.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

int Toc(const Invocation& inv) {
  ExpectArgs(inv.args, 1);
  const BookImage book = OpenBook(inv.args.at(0));
  ContentsTree tree;
  LoadBookContents(book, tree);  // a damaged entry raises EZDecompressionError: status 1
  // Deeper trees are refused: their indentation alone would print gigabytes.
  if (ContentsLevels(tree) > kMaxOutlineLevels) throw std::runtime_error(TooDeepMessage() + ": not printed");
  tree.ForEachInTreeOrder([&](const ContentsNode& node, size_t depth) {
    // Caption and link escaped apart: the TAB between them is the format's.
    std::string line = OutlineLine(depth, Shown(GbkText(node.text), inv.raw),
                                   Shown(GbkText(NodeLink(node).value_or(std::string())), inv.raw));
    line.pop_back();  // PrintShownLine ends the line itself
    PrintShownLine(line);
  });
  return 0;
}

EBOOK_TOOL_COMMAND("toc", "toc BOOK",
                   "the contents tree as the reader loads it, one node per line: two spaces per level, the "
                   "caption, a TAB and the link (the outline format of pack --contents)",
                   Toc);

}  // namespace
}  // namespace ebook::tool
