// The contents tree: the nodes that the contents panel's tree control holds,
// loaded from a contents stream (the inflated "XTOC.KEVU" entry), and the
// rules the main window applies to them (links, images, stepping).
//
// Contents stream: a 32-bit signed little-endian count of top-level records,
// then that many node records. A node record is
//   TextLength, text, Level, ImageIndex, StateIndex, SelectedIndex,
//   DataSize, data, ChildCount, ChildCount child records.
// Counts and lengths of 0 or less mean none. A record with Level > 0 becomes
// the last child of the node whose child list is being read (or the last
// top-level node at the top); Level <= 0 makes it the last top-level node even
// inside a child list, while its own child list still gives its children.
//
// Loading trusts no count: it never reads past the stream's end, allocates
// nothing the stream does not actually hold, and keeps every node whose record
// it read completely before the stream ran out. Nesting is followed with an
// explicit stack on the heap, with no depth limit, so a stream nested a
// million levels deep loads without touching the native stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_format.h"
#include "core/memory_stream.h"

namespace ebook {

class BookImage;

struct ContentsNode {
  std::string text;
  int32_t image_index = 0;
  int32_t state_index = 0;
  int32_t selected_index = 0;
  std::optional<std::string> data;  // exactly DataSize bytes, or no block at all
  ContentsNode* parent = nullptr;   // none for a top-level node
  std::vector<ContentsNode*> children;
  size_t sibling_index = 0;  // position in the parent's children (or among the top-level nodes)
  bool expanded = false;
};

class ContentsTree {
 public:
  // Fired once per node created by loading, after the node is complete and
  // before its children are read. It must not change the tree.
  using NodeLoadedEvent = std::function<void(ContentsTree& sender, ContentsNode& node)>;
  NodeLoadedEvent OnNodeLoaded;

  ContentsTree() = default;
  ContentsTree(const ContentsTree&) = delete;
  ContentsTree& operator=(const ContentsTree&) = delete;
  ContentsTree(ContentsTree&&) = default;
  ContentsTree& operator=(ContentsTree&&) = default;

  // Replaces all nodes by those of the contents stream read from the stream's
  // current position. With no stream (null) the tree keeps its nodes.
  void LoadTreeFromStream(MemoryStream* stream);
  // The same, reading at most `max_nodes` nodes (the first ones in stream
  // order, which is tree order). Returns false when the limit stopped the
  // reading with records left.
  bool LoadTreeFromStream(MemoryStream* stream, size_t max_nodes);
  // Reads one node record and its whole subtree; `parent` is the enclosing
  // node, null at the top level. Returns false when the stream ended before
  // the subtree was complete (the nodes read completely stay).
  bool ReadNode(MemoryStream* stream, ContentsNode* parent);

  void Clear();
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const std::vector<ContentsNode*>& roots() const { return roots_; }

  // Depth-first pre-order over all nodes, collapsed branches included;
  // `visit` gets each node and its depth (0 for top-level nodes).
  void ForEachInTreeOrder(const std::function<void(const ContentsNode& node, size_t depth)>& visit) const;

 private:
  bool ReadNodes(MemoryStream& stream, ContentsNode* parent, int32_t count);
  ContentsNode& AddNode(ContentsNode* parent);

  // Owns every node, in blocks that keep their addresses; large blocks, as a
  // stream of millions of empty records becomes millions of nodes.
  static constexpr size_t kBlockNodes = 256;
  std::vector<std::unique_ptr<ContentsNode[]>> blocks_;
  size_t size_ = 0;
  size_t max_nodes_ = SIZE_MAX;  // while loading
  bool limited_ = false;
  std::vector<ContentsNode*> roots_;
};

// TextLength and the text bytes. With no stream (null): the empty string.
// nullopt when the stream ends before the length or the text is complete.
std::optional<std::string> ReadStreamString(MemoryStream* stream);

// The link of a node: the Link bytes (257 onwards, as many as the length byte
// at 256 says) with bytes <= 0x20 trimmed at both ends. nullopt when the node
// has no data block, the length byte is 0, or the block is too short to hold
// byte 256 and the bytes its length announces. A link of blanks only is a link
// (to the page base itself): an empty string.
std::optional<std::string> NodeLink(const ContentsNode& node);

// Stepping the contents selection. Given the selected node (null: none),
// returns the node to select: null with an empty tree or past either end of
// the tree order (the selection is cleared), the first top-level node when
// nothing is selected, and otherwise the next (previous) node in depth-first
// pre-order over all nodes, collapsed branches included.
ContentsNode* listaNext(const ContentsTree& tree, const ContentsNode* selected);
ContentsNode* listaBack(const ContentsTree& tree, const ContentsNode* selected);

// Selecting a node shows it: every ancestor is expanded.
void ExpandAncestors(ContentsNode& node);

// The images a contents node shows: a top-level node an open book (1) when
// expanded and a closed book (0) when collapsed, any other node a page (2);
// the selected image is the same as the image.
struct ContentsNodeImages {
  int image;
  int selected;
};
ContentsNodeImages ContentsImagesFor(bool top_level, bool expanded);
inline ContentsNodeImages ContentsImagesFor(const ContentsNode& node) {
  return ContentsImagesFor(node.parent == nullptr, node.expanded);
}

// Loads the book's contents entry into `tree`. An absent or empty entry gives
// an empty tree. EZDecompressionError from inflating propagates and leaves
// the tree as it was.
void extract_olista(const BookImage& book, ContentsTree& tree);

// The tree in the contents outline format (see contents_outline.h): each node
// at its depth in the tree, its text, a TAB and its link (empty when none).
std::string FormatContents(const ContentsTree& tree);

// The number of levels of the tree: 0 when empty, 1 with top-level nodes only.
size_t ContentsLevels(const ContentsTree& tree);

}  // namespace ebook
