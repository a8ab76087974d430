// Any bytes as a contents stream: loading, node links, stepping through the
// whole tree both ways and formatting must never crash or read out of bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/contents_tree.h"
#include "core/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ebook::MemoryStream stream(std::string(reinterpret_cast<const char*>(data), size));
  ebook::ContentsTree tree;
  tree.LoadTreeFromStream(&stream);
  size_t visited = 0;
  tree.ForEachInTreeOrder([&visited](const ebook::ContentsNode& node, size_t) {
    (void)ebook::NodeLink(node);
    ++visited;
  });
  if (visited != tree.size()) std::abort();
  // Forward from nothing walks every node once, then clears the selection.
  size_t steps = 0;
  for (const ebook::ContentsNode* n = ebook::NextContentsNode(tree, nullptr); n; n = ebook::NextContentsNode(tree, n))
    ++steps;
  if (steps != tree.size()) std::abort();
  if (!tree.empty()) {
    const ebook::ContentsNode* last = tree.roots().back();
    while (!last->children.empty()) last = last->children.back();
    size_t back = 1;
    for (const ebook::ContentsNode* n = ebook::PreviousContentsNode(tree, last); n;
         n = ebook::PreviousContentsNode(tree, n))
      ++back;
    if (back != tree.size()) std::abort();
  }
  (void)ebook::FormatContents(tree);
  return 0;
}
