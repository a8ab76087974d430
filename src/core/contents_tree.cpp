/*
 * Loads a contents stream into nodes stored in fixed-size blocks and linked through parent,
 * children and sibling_index. It also walks and steps through those nodes in pre-order.
 * LoadTreeFromStream clears the tree, reads the top-level count and hands it to ReadNodes, which
 * uses a heap stack of pending child lists. max_nodes_ and limited_ only matter during one load.
 * The stepping functions use parent and sibling_index instead of a stack.
 */
#include "core/contents_tree.h"

#include <algorithm>

#include "core/book_image.h"
#include "core/contents_outline.h"
#include "core/text.h"

namespace ebook {

std::optional<std::string> ReadStreamString(MemoryStream* stream) {
  if (stream == nullptr) return std::string();
  int32_t length = 0;
  if (!stream->ReadInt32(length)) return std::nullopt;
  // A length of 0 or less reads no text; only the 4 length bytes are used.
  if (length <= 0) return std::string();
  // Checked before allocating: a length the stream cannot hold costs nothing.
  if (stream->remaining() < static_cast<size_t>(length)) return std::nullopt;
  std::string text(static_cast<size_t>(length), '\0');
  stream->Read(text.data(), text.size());
  return text;
}

void ContentsTree::Clear() {
  roots_.clear();
  blocks_.clear();
  size_ = 0;
}

ContentsNode& ContentsTree::AddNode(ContentsNode* parent) {
  // A new block starts every 256 nodes; with size_ at 256, the node is slot 0 of the second block.
  // Blocks are never moved or resized, so the pointers in roots_ and children stay valid.
  if (size_ % kBlockNodes == 0) blocks_.push_back(std::make_unique<ContentsNode[]>(kBlockNodes));
  ContentsNode& node = blocks_.back()[size_ % kBlockNodes];
  ++size_;
  std::vector<ContentsNode*>& siblings = parent != nullptr ? parent->children : roots_;
  node.parent = parent;
  // The index is taken before the push, so it equals the node's position in the list.
  node.sibling_index = siblings.size();
  siblings.push_back(&node);
  return node;
}

void ContentsTree::LoadTreeFromStream(MemoryStream* stream) { LoadTreeFromStream(stream, SIZE_MAX); }

bool ContentsTree::LoadTreeFromStream(MemoryStream* stream, size_t max_nodes) {
  // A null stream returns before Clear, so the old nodes stay.
  if (stream == nullptr) return true;
  Clear();
  int32_t root_count = 0;
  // With no count to read, the tree is left cleared and empty.
  if (!stream->ReadInt32(root_count)) return true;
  max_nodes_ = max_nodes;
  limited_ = false;
  ReadNodes(*stream, nullptr, root_count);
  // The limit is reset so that later ReadNode calls are unlimited.
  max_nodes_ = SIZE_MAX;
  return !limited_;
}

bool ContentsTree::ReadNode(MemoryStream* stream, ContentsNode* parent) {
  if (stream == nullptr) return false;
  return ReadNodes(*stream, parent, 1);
}

// Reads `count` records as the child list of `parent` (null: the top level),
// each followed by its own child list. The pending child lists live on a heap
// stack, not in native recursion; a list whose last record has been read is
// dropped before that record's children are pushed, so a plain chain of
// single children keeps the stack at one entry however deep it goes.
bool ContentsTree::ReadNodes(MemoryStream& stream, ContentsNode* parent, int32_t count) {
  struct PendingList {
    ContentsNode* enclosing;
    int32_t remaining;
  };
  std::vector<PendingList> pending;
  if (count > 0) pending.push_back({parent, count});
  while (!pending.empty()) {
    // The limit is checked before each record. With max_nodes 3 and 5 records, 3 nodes are made,
    // limited_ is set, and LoadTreeFromStream returns false.
    if (size_ >= max_nodes_) {
      limited_ = true;
      return true;
    }
    ContentsNode* const enclosing = pending.back().enclosing;
    // The list is popped before this record's children are pushed, so a chain of only children
    // keeps one pending entry.
    if (--pending.back().remaining <= 0) pending.pop_back();

    std::optional<std::string> text = ReadStreamString(&stream);
    // A short stream returns false and keeps the nodes already added.
    if (!text) return false;
    int32_t level = 0, image = 0, state = 0, selected = 0, data_size = 0;
    if (!stream.ReadInt32(level) || !stream.ReadInt32(image) || !stream.ReadInt32(state) ||
        !stream.ReadInt32(selected) || !stream.ReadInt32(data_size))
      return false;
    std::optional<std::string> data;
    if (data_size > 0) {
      // The block size is checked against the bytes left before any allocation.
      if (stream.remaining() < static_cast<size_t>(data_size)) return false;
      data.emplace(static_cast<size_t>(data_size), '\0');
      stream.Read(data->data(), data->size());
    }
    int32_t child_count = 0;
    if (!stream.ReadInt32(child_count)) return false;

    // With Level 0 or less the node goes to the top level whatever list it came from; its own
    // children are still pushed below.
    ContentsNode& node = AddNode(level > 0 ? enclosing : nullptr);
    node.text = std::move(*text);
    node.image_index = image;
    node.state_index = state;
    node.selected_index = selected;
    node.data = std::move(data);
    if (OnNodeLoaded) OnNodeLoaded(*this, node);
    // Children are pushed on top, so they are read before the rest of this node's siblings, which
    // puts the stream in pre-order.
    if (child_count > 0) pending.push_back({&node, child_count});
  }
  return true;
}

void ContentsTree::ForEachInTreeOrder(const std::function<void(const ContentsNode& node, size_t depth)>& visit) const {
  std::vector<std::pair<const ContentsNode*, size_t>> pending;
  // Roots are pushed in reverse so that the first root is popped first; children below are
  // reversed the same way.
  for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) pending.emplace_back(*it, 0);
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    visit(*node, depth);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.emplace_back(*it, depth + 1);
  }
}

std::optional<std::string> NodeLink(const ContentsNode& node) {
  if (!node.data || node.data->size() <= kTocLinkLengthOffset) return std::nullopt;
  const std::string& block = *node.data;
  const size_t length = static_cast<unsigned char>(block[kTocLinkLengthOffset]);
  // The block is longer than 256 bytes here, so the subtraction cannot wrap. A 512-byte block
  // allows lengths up to 255.
  if (length == 0 || block.size() - (kTocLinkLengthOffset + 1) < length) return std::nullopt;
  return TrimCopy(std::string_view(block).substr(kTocLinkLengthOffset + 1, length));
}

namespace {

const std::vector<ContentsNode*>& SiblingsOf(const ContentsTree& tree, const ContentsNode& node) {
  return node.parent != nullptr ? node.parent->children : tree.roots();
}

}  // namespace

ContentsNode* NextContentsNode(const ContentsTree& tree, const ContentsNode* selected) {
  if (tree.roots().empty()) return nullptr;
  if (selected == nullptr) return tree.roots().front();
  if (!selected->children.empty()) return selected->children.front();
  // The loop climbs until an ancestor has a next sibling. The last node in pre-order climbs past
  // the top and gives null.
  for (const ContentsNode* n = selected; n != nullptr; n = n->parent) {
    const std::vector<ContentsNode*>& siblings = SiblingsOf(tree, *n);
    if (n->sibling_index + 1 < siblings.size()) return siblings[n->sibling_index + 1];
  }
  return nullptr;
}

ContentsNode* PreviousContentsNode(const ContentsTree& tree, const ContentsNode* selected) {
  if (tree.roots().empty()) return nullptr;
  if (selected == nullptr) return tree.roots().front();
  // A first child steps back to its parent; the first top-level node has no parent and gives null.
  if (selected->sibling_index == 0) return selected->parent;
  ContentsNode* n = SiblingsOf(tree, *selected)[selected->sibling_index - 1];
  while (!n->children.empty()) n = n->children.back();
  return n;
}

void ExpandAncestors(ContentsNode& node) {
  for (ContentsNode* n = node.parent; n != nullptr; n = n->parent) n->expanded = true;
}

ContentsNodeImages ContentsImagesFor(bool top_level, bool expanded) {
  const int image = top_level ? (expanded ? 1 : 0) : 2;
  return {image, image};
}

void LoadBookContents(const BookImage& book, ContentsTree& tree) {
  MemoryStream stream;
  // The entry is inflated before the tree is touched, so an inflation error leaves the tree
  // unchanged.
  EntryToStream(book.GetEntry(kContentsEntryName), stream);
  tree.LoadTreeFromStream(&stream);
}

}  // namespace ebook

namespace ebook {

size_t ContentsLevels(const ContentsTree& tree) {
  size_t levels = 0;
  // A tree with only top-level nodes gives depth 0 + 1 = 1.
  tree.ForEachInTreeOrder([&](const ContentsNode&, size_t depth) { levels = std::max(levels, depth + 1); });
  return levels;
}

}  // namespace ebook
