/*
 * Tests ContentsTree loading from a binary contents stream in which every count and field is a
 * four-byte little-endian integer. The helpers build records field by field and let a test
 * announce counts that differ from what is stored. Shape prints the loaded tree in bracket form
 * for comparison. The cases cover how level-0 records move to the top level, node limits, cuts at
 * every byte, over-announced counts and sizes, and million-level nesting. They also cover link
 * extraction from the data block, stepping forward and back, node images, loading from a book
 * entry, and a round trip of an outline through WriteContentsStream.
 */
#include "core/contents_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/contents_outline.h"
#include "core/errors.h"
#include "support/test_book.h"

namespace ebook {
namespace {

// Low byte first: 258 gives 02 01 00 00, and -1 gives four 0xFF bytes, because the cast to
// unsigned keeps the two's-complement bits.
std::string Int32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char((u >> 24) & 0xFF)};
}

// The defaults describe a level-1 leaf with no data block and zero images. The constructor is not
// explicit, so braced lists like {"A", 1, 2} in the tests build records directly.
struct Rec {
  Rec(std::string text, int32_t level = 1, int32_t child_count = 0, std::optional<std::string> data = std::nullopt,
      int32_t image = 0, int32_t state = 0, int32_t selected = 0)
      : text(std::move(text)),
        level(level),
        child_count(child_count),
        data(std::move(data)),
        image(image),
        state(state),
        selected(selected) {}
  std::string text;
  int32_t level;
  int32_t child_count;
  std::optional<std::string> data;  // none: DataSize 0
  int32_t image, state, selected;
};

// Fields are written in stream order: text length and text, level, image, state, selected, data
// size and data, then child count. A record with text "A" and no block is 4+1+16+4+4 = 29 bytes.
std::string Record(const Rec& r) {
  std::string s = Int32(static_cast<int32_t>(r.text.size())) + r.text + Int32(r.level) + Int32(r.image) +
                  Int32(r.state) + Int32(r.selected);
  // An absent block and an empty one both write size 0, and the loader leaves such a node without
  // a block.
  s += Int32(r.data ? static_cast<int32_t>(r.data->size()) : 0);
  if (r.data) s += *r.data;
  return s + Int32(r.child_count);
}

// A contents stream: the root count, then the records in stream order.
std::string Stream(int32_t root_count, const std::vector<Rec>& records) {
  // The root count is written separately from the records, so a test can announce more or fewer
  // roots than it stores.
  std::string s = Int32(root_count);
  for (const Rec& r : records) s += Record(r);
  return s;
}

// The tree as "A[B C[D]] E": texts in tree order, children in brackets.
std::string Shape(const std::vector<ContentsNode*>& nodes) {
  std::string out;
  for (const ContentsNode* n : nodes) {
    if (!out.empty()) out += ' ';
    out += n->text;
    // This recurses once per level, so it is only used on small trees; the million-level test
    // walks with ForEachInTreeOrder instead.
    if (!n->children.empty()) out += '[' + Shape(n->children) + ']';
  }
  return out;
}

// Loads into a caller's tree, so a test can check what a later load replaces.
std::string Load(ContentsTree& tree, const std::string& bytes) {
  MemoryStream stream(bytes);
  tree.LoadTreeFromStream(&stream);
  return Shape(tree.roots());
}

std::string LoadShape(const std::string& bytes) {
  ContentsTree tree;
  return Load(tree, bytes);
}

// A 512-byte node data block with `link` after the length byte.
std::string LinkBlock(const std::string& link) {
  // The block is zero-filled, holds the link length in the byte at kTocLinkLengthOffset, and holds
  // the link bytes right after it.
  std::string block(kTocNodeDataSize, '\0');
  block[kTocLinkLengthOffset] = static_cast<char>(link.size());
  block.replace(kTocLinkLengthOffset + 1, link.size(), link);
  return block;
}

// In the level-0 case, A announces three children. C is moved to the top level after A, yet it
// still uses one of A's slots, so E fills the third. The second root slot then takes F. C's own
// child D stays under C.
TEST(ContentsTreeTest, LoadBuildsTheTreeFromTheRecords) {
  struct Case {
    const char* what;
    std::string stream;
    const char* shape;
  } cases[] = {
      {"no root records", Stream(0, {}), ""},
      {"negative root count", Stream(-5, {{"A"}}), ""},
      {"empty stream", "", ""},
      {"root count cut short", std::string("\x01\x00", 2), ""},
      {"records in order", Stream(2, {{"A", 1, 2}, {"B"}, {"C", 1, 1}, {"D"}, {"E"}}), "A[B C[D]] E"},
      {"level 0 in a child list becomes the last top-level node; its own children stay its children",
       Stream(2, {{"A", 1, 3}, {"B"}, {"C", 0, 1}, {"D"}, {"E"}, {"F"}}), "A[B E] C[D] F"},
      {"negative level acts as 0, also two lists deep", Stream(1, {{"A", 1, 1}, {"B", 1, 2}, {"C", -7}, {"D"}}),
       "A[B[D]] C"},
      {"level > 0 at the top level gives a top-level node", Stream(2, {{"A", 5}, {"B", 1}}), "A B"},
      {"level 0 at the top level", Stream(2, {{"A", 0, 1}, {"B", 0}}), "A B"},
      {"negative child count: none", Stream(2, {{"A", 1, -1}, {"B"}}), "A B"},
      {"bytes after the last record are not read", Stream(1, {{"A"}}) + Record({"X"}), "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadShape(c.stream), c.shape) << c.what;
}

// The limit counts nodes in tree order. With 3, A, B and C are kept, and D is dropped even though
// C announces it.
TEST(ContentsTreeTest, ANodeLimitKeepsTheFirstNodesInTreeOrder) {
  const std::string stream = Stream(2, {{"A", 1, 2}, {"B"}, {"C", 1, 1}, {"D"}, {"E"}});
  struct Case {
    size_t max_nodes;
    bool complete;
    const char* shape;
  } cases[] = {{0, false, ""},
               {3, false, "A[B C]"},
               {4, false, "A[B C[D]]"},
               {5, true, "A[B C[D]] E"},
               {6, true, "A[B C[D]] E"}};
  for (const Case& c : cases) {
    ContentsTree tree;
    MemoryStream bytes(stream);
    // The result is true only when the whole announced tree fit within the limit; a limit that cut
    // nodes gives false.
    EXPECT_EQ(tree.LoadTreeFromStream(&bytes, c.max_nodes), c.complete) << c.max_nodes;
    EXPECT_EQ(Shape(tree.roots()), c.shape) << c.max_nodes;
  }
}

TEST(ContentsTreeTest, NodeFieldsAndDataBlockAreKeptAsRead) {
  const std::string bytes =
      Stream(1, {{"Chapter \xD5\xC2", 1, 1, std::string("\x01\x02\x00", 3), 7, -1, 9}, {"", 1, 0, std::nullopt}});
  ContentsTree tree;
  // The child's empty text shows as empty brackets.
  ASSERT_EQ(Load(tree, bytes), "Chapter \xD5\xC2[]");
  const ContentsNode& a = *tree.roots()[0];
  EXPECT_EQ(a.image_index, 7);
  EXPECT_EQ(a.state_index, -1);
  EXPECT_EQ(a.selected_index, 9);
  ASSERT_TRUE(a.data.has_value());
  EXPECT_EQ(*a.data, std::string("\x01\x02\x00", 3));  // exactly DataSize bytes
  EXPECT_EQ(a.parent, nullptr);
  const ContentsNode& b = *a.children[0];
  EXPECT_EQ(b.text, "");
  EXPECT_FALSE(b.data.has_value());
  EXPECT_EQ(b.parent, &a);

  // Negative text length and data size: empty text, no block, and the record goes on.
  const std::string negatives =
      Int32(1) + Int32(INT_MIN) + Int32(1) + Int32(0) + Int32(0) + Int32(0) + Int32(-512) + Int32(0);
  ContentsTree neg;
  ASSERT_EQ(Load(neg, negatives), "");
  // Shape is empty only because the text is empty; one node was loaded.
  ASSERT_EQ(neg.size(), 1u);
  EXPECT_EQ(neg.roots()[0]->text, "");
  EXPECT_FALSE(neg.roots()[0]->data.has_value());
}

TEST(ContentsTreeTest, LoadReplacesTheNodesAndReadsFromTheCurrentPosition) {
  ContentsTree tree;
  ASSERT_EQ(Load(tree, Stream(2, {{"A"}, {"B"}})), "A B");

  tree.LoadTreeFromStream(nullptr);  // no stream: the tree keeps its nodes
  EXPECT_EQ(Shape(tree.roots()), "A B");

  // The first four bytes are consumed beforehand, so the load must start after them rather than at
  // the stream's beginning.
  MemoryStream stream("skip" + Stream(1, {{"C"}}));
  char skipped[4];
  stream.Read(skipped, 4);
  tree.LoadTreeFromStream(&stream);
  EXPECT_EQ(Shape(tree.roots()), "C");
  EXPECT_EQ(tree.size(), 1u);

  EXPECT_EQ(Load(tree, ""), "");  // an empty stream empties the tree
  EXPECT_TRUE(tree.empty());
}

// ReadNode appends one record and its announced descendants under `parent`, or at the top level
// for nullptr. It returns whether a record was read.
TEST(ContentsTreeTest, ReadNodeReadsOneSubtreeUnderTheGivenParent) {
  ContentsTree tree;
  ASSERT_EQ(Load(tree, Stream(1, {{"A"}})), "A");
  MemoryStream stream(Record({"B", 1, 1}) + Record({"C"}) + Record({"D"}));
  EXPECT_TRUE(tree.ReadNode(&stream, tree.roots()[0]));
  EXPECT_EQ(Shape(tree.roots()), "A[B[C]]");
  EXPECT_EQ(stream.remaining(), Record({"D"}).size());  // one record and its subtree, no more
  EXPECT_TRUE(tree.ReadNode(&stream, nullptr));
  EXPECT_EQ(Shape(tree.roots()), "A[B[C]] D");
  EXPECT_FALSE(tree.ReadNode(&stream, nullptr));  // nothing left
  EXPECT_FALSE(tree.ReadNode(nullptr, nullptr));
  EXPECT_EQ(tree.size(), 4u);
}

// The callback must see the node's final parent. D is level 0 inside A's child list, so it is
// reported with no parent, and its child E follows it.
TEST(ContentsTreeTest, OnNodeLoadedFiresOncePerCompleteNodeBeforeItsChildren) {
  ContentsTree tree;
  std::vector<std::string> seen;
  tree.OnNodeLoaded = [&](ContentsTree& sender, ContentsNode& node) {
    EXPECT_EQ(&sender, &tree);
    EXPECT_TRUE(node.children.empty()) << node.text;  // children not read yet
    EXPECT_TRUE(node.data.has_value()) << node.text;  // the block is attached first
    EXPECT_EQ(node.image_index, 4) << node.text;
    seen.push_back(node.text + "<" + (node.parent ? node.parent->text : "-"));
  };
  const std::string block = "x";
  Load(tree, Stream(2, {{"A", 1, 2, block, 4},
                        {"B", 1, 1, block, 4},
                        {"C", 1, 0, block, 4},
                        {"D", 0, 1, block, 4},
                        {"E", 1, 0, block, 4},
                        {"F", 1, 0, block, 4}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"A<-", "B<A", "C<B", "D<-", "E<D", "F<-"}));
}

// Every prefix of a stream: the nodes whose records were read completely stay,
// in their places, and nothing else appears.
TEST(ContentsTreeTest, EveryTruncationKeepsTheCompleteRecords) {
  // The records include link blocks, a 300-byte block that holds no link, a record with no block,
  // and an empty link. Deep is One's only child.
  const std::vector<Rec> records = {{"Intro", 1, 0, LinkBlock("A.HTM")},  {"Part", 1, 2, LinkBlock("P.HTM")},
                                    {"One", 1, 1, std::string(300, 'x')}, {"Deep", 1, 0},
                                    {"Two", 1, 0, LinkBlock("")},         {"End", 1, 0, LinkBlock("E.HTM")}};
  // Three roots: Intro, Part and End.
  std::string full = Int32(3);
  std::vector<size_t> record_end;
  // record_end holds the offset just past each record, so record i is complete in any prefix at
  // least that long.
  for (const Rec& r : records) record_end.push_back((full += Record(r)).size());

  ContentsTree whole;
  Load(whole, full);
  std::vector<std::string> lines;
  // The expected lines are built with the same OutlineLine formatting that FormatContents is
  // compared against.
  whole.ForEachInTreeOrder([&](const ContentsNode& n, size_t depth) {
    lines.push_back(OutlineLine(depth, n.text, NodeLink(n).value_or("")));
  });
  ASSERT_EQ(lines.size(), records.size());  // tree order is record order here

  for (size_t cut = 0; cut <= full.size(); ++cut) {
    size_t complete = 0;
    while (complete < record_end.size() && record_end[complete] <= cut) ++complete;
    std::string expected;
    for (size_t i = 0; i < complete; ++i) expected += lines[i];
    ContentsTree tree;
    MemoryStream stream(full.substr(0, cut));
    tree.LoadTreeFromStream(&stream);
    ASSERT_EQ(tree.size(), complete) << "cut at " << cut;
    // Comparing with the first `complete` lines works only because tree order equals record order
    // in this stream.
    ASSERT_EQ(FormatContents(tree), expected) << "cut at " << cut;
  }
}

// Loading stops where the stream ends, whatever the counts claim. In the third case, A's three
// slots take B and C, so the later root slots find nothing.
TEST(ContentsTreeTest, OverAnnouncedCountsKeepWhatTheStreamHolds) {
  struct Case {
    const char* what;
    std::string stream;
    const char* shape;
  } cases[] = {
      {"more roots announced than stored", Stream(5, {{"A"}, {"B"}}), "A B"},
      {"more children announced than stored", Stream(1, {{"A", 1, 1000}, {"B"}}), "A[B]"},
      {"a child list swallows the following roots", Stream(3, {{"A", 1, 3}, {"B"}, {"C"}}), "A[B C]"},
      {"largest counts", Stream(INT_MAX, {{"A", 1, INT_MAX}, {"B", 1, INT_MAX}}), "A[B]"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadShape(c.stream), c.shape) << c.what;
}

// Sizes that announce more bytes than the stream holds: the record is
// incomplete, nothing is allocated for it and loading stops at once.
TEST(ContentsTreeTest, HostileSizesStopAtTheEndOfTheStream) {
  const std::string good = Record({"A"});
  // The head announces two roots and holds one complete record. Each case then breaks the second
  // record, and only A must remain.
  const std::string head = Int32(2) + good;
  // These are the level and the image, state and selected fields that follow the text in a record.
  const std::string fields = Int32(1) + Int32(0) + Int32(0) + Int32(0);  // level and the three indices
  struct Case {
    const char* what;
    std::string stream;
  } cases[] = {
      {"text length 2^31-1", head + Int32(INT_MAX) + "short text"},
      {"text length just past the end", head + Int32(4) + "abc"},
      {"data size 2^31-1", head + Int32(1) + "B" + fields + Int32(INT_MAX) + std::string(64, '\0')},
      {"data size just past the end", head + Int32(1) + "B" + fields + Int32(9) + std::string(8, '\0')},
      {"missing child count", head + Int32(1) + "B" + fields + Int32(0)},
  };
  for (const Case& c : cases) {
    ContentsTree tree;
    EXPECT_EQ(Load(tree, c.stream), "A") << c.what;
    EXPECT_EQ(tree.size(), 1u) << c.what;
  }
}

// A stream nested a million levels deep loads without native recursion, both
// as a chain of single children and with every child list left unfinished
// (a pending list per level); the tree is freed without recursion too.
TEST(ContentsTreeTest, MillionLevelsDeepLoads) {
  // An empty tree has zero levels.
  EXPECT_EQ(ContentsLevels(ContentsTree()), 0u);
  constexpr int kDepth = 1'000'000;
  // With announced 1, the records form a chain of single children. With 2, each level leaves one
  // slot unfilled.
  for (int32_t announced : {1, 2}) {
    std::string bytes = Int32(1);
    // Each record is 28 bytes: the 24-byte body plus the child count.
    bytes.reserve(4 + size_t(kDepth) * 28);
    const std::string body = Int32(0) + Int32(1) + Int32(0) + Int32(0) + Int32(0) + Int32(0);
    // The last record announces no children, so the chain ends there.
    for (int i = 0; i < kDepth; ++i) bytes += body + Int32(i + 1 < kDepth ? announced : 0);
    ContentsTree tree;
    MemoryStream stream(std::move(bytes));
    tree.LoadTreeFromStream(&stream);
    ASSERT_EQ(tree.size(), size_t(kDepth)) << announced;
    size_t deepest = 0;
    const ContentsNode* last = nullptr;
    tree.ForEachInTreeOrder([&](const ContentsNode& n, size_t depth) {
      deepest = std::max(deepest, depth);
      last = &n;
    });
    // Depth counts from 0, so the deepest node sits at kDepth - 1, while ContentsLevels counts
    // kDepth levels.
    EXPECT_EQ(deepest, size_t(kDepth - 1));
    EXPECT_EQ(ContentsLevels(tree), size_t(kDepth));
    // The deepest node is last in tree order, so stepping forward from it clears the selection.
    EXPECT_EQ(NextContentsNode(tree, last), nullptr);
    EXPECT_EQ(PreviousContentsNode(tree, tree.roots()[0]->children[0]), tree.roots()[0]);
  }
}

TEST(ContentsTreeTest, NodeLinkRules) {
  // The length byte is written only when the block reaches that offset, and only the link bytes
  // that fit are copied.
  auto block = [](size_t size, unsigned char length, const std::string& link) {
    std::string b(size, '\0');
    if (size > kTocLinkLengthOffset) b[kTocLinkLengthOffset] = static_cast<char>(length);
    for (size_t i = 0; i < link.size() && kTocLinkLengthOffset + 1 + i < size; ++i)
      b[kTocLinkLengthOffset + 1 + i] = link[i];
    return b;
  };
  struct Case {
    const char* what;
    std::optional<std::string> data;
    std::optional<std::string> link;
  } cases[] = {
      {"no data block", std::nullopt, std::nullopt},
      {"empty block", std::string(), std::nullopt},
      {"block too short for byte 256", std::string(256, '\x05'), std::nullopt},
      {"length 0", block(512, 0, "A.HTM"), std::nullopt},
      {"length 0 in a 257-byte block", block(257, 0, ""), std::nullopt},
      {"block one byte short of the announced link", block(261, 5, "A.HTM"), std::nullopt},
      {"block just long enough", block(262, 5, "A.HTM"), "A.HTM"},
      {"length 255 in a short block", block(300, 255, "A.HTM"), std::nullopt},
      {"full 255-byte link", block(512, 255, std::string(255, 'L')), std::string(255, 'L')},
      {"bytes after the link are not read", block(512, 5, "A.HTMXYZ"), "A.HTM"},
      {"trimmed at both ends", block(512, 13, " \t\x01P/A.HTM \r\n"), "P/A.HTM"},
      {"GBK bytes are not blanks", block(512, 10, " \xD5\xC2\xBD\xDA.HTM "), "\xD5\xC2\xBD\xDA.HTM"},
      {"blanks only: a link to the page base", block(512, 3, "   "), ""},
      {"zero bytes only", block(512, 4, ""), ""},
  };
  for (const Case& c : cases) {
    ContentsNode node;
    node.data = c.data;
    EXPECT_EQ(NodeLink(node), c.link) << c.what;
  }
}

// A[B[C] D] E[F] G, built from a stream.
class ContentsSteppingTest : public ::testing::Test {
 protected:
  // Record order here equals tree order, and no level-0 records occur.
  void SetUp() override {
    ASSERT_EQ(Load(tree_, Stream(3, {{"A", 1, 2}, {"B", 1, 1}, {"C"}, {"D"}, {"E", 1, 1}, {"F"}, {"G"}})),
              "A[B[C] D] E[F] G");
  }
  std::string Name(const ContentsNode* n) const { return n ? n->text : "-"; }
  // Steps `count` times from no selection.
  std::string Walk(ContentsNode* (*step)(const ContentsTree&, const ContentsNode*), int count) const {
    std::string out;
    const ContentsNode* selected = nullptr;
    for (int i = 0; i < count; ++i) out += Name(selected = step(tree_, selected));
    return out;
  }
  ContentsTree tree_;
};

TEST_F(ContentsSteppingTest, ForwardWalksTheTreeOrderAndClearsPastTheEnd) {
  // After G the selection clears, and the next step from no selection starts over at A.
  EXPECT_EQ(Walk(NextContentsNode, 10), "ABCDEFG-AB");
}

TEST_F(ContentsSteppingTest, BackFromTheFirstNodeClearsThenSelectsTheFirstNodeAgain) {
  // Stepping back with no selection picks the first node, not the last, so after A clears, the
  // next step gives A again.
  EXPECT_EQ(Walk(PreviousContentsNode, 3), "A-A");
  // From the last node back through the whole order.
  std::string out;
  const ContentsNode* selected = tree_.roots().back();
  for (int i = 0; i < 8; ++i) out += Name(selected = PreviousContentsNode(tree_, selected));
  EXPECT_EQ(out, "FEDCBA-A");
}

TEST_F(ContentsSteppingTest, StepsFollowTheLoadedPlacesOfLevelZeroNodes) {
  // B's child list holds C (level 0), which becomes the last top-level node.
  ContentsTree quirky;
  // A has one child, B. B's first slot holds C, which is level 0 and moves after A, taking its
  // child D. E then fills B's second slot, and F is the second root.
  ASSERT_EQ(Load(quirky, Stream(2, {{"A", 1, 1}, {"B", 1, 2}, {"C", 0, 1}, {"D"}, {"E"}, {"F"}})), "A[B[E]] C[D] F");
  std::string forward, back;
  const ContentsNode* selected = nullptr;
  for (int i = 0; i < 7; ++i) forward += Name(selected = NextContentsNode(quirky, selected));
  selected = quirky.roots().back();
  for (int i = 0; i < 6; ++i) back += Name(selected = PreviousContentsNode(quirky, selected));
  // Steps follow the loaded tree, A B E C D F, not the record order A B C D E F.
  EXPECT_EQ(forward, "ABECDF-");
  EXPECT_EQ(back, "DCEBA-");
}

TEST(ContentsTreeTest, SteppingSmallTrees) {
  ContentsTree empty;
  EXPECT_EQ(NextContentsNode(empty, nullptr), nullptr);
  EXPECT_EQ(PreviousContentsNode(empty, nullptr), nullptr);

  ContentsTree single;
  Load(single, Stream(1, {{"A"}}));
  ContentsNode* a = single.roots()[0];
  EXPECT_EQ(NextContentsNode(single, nullptr), a);
  EXPECT_EQ(NextContentsNode(single, a), nullptr);
  EXPECT_EQ(PreviousContentsNode(single, nullptr), a);
  EXPECT_EQ(PreviousContentsNode(single, a), nullptr);
}

// ExpandAncestors opens every ancestor but not the node itself, and it leaves unrelated branches
// closed.
TEST_F(ContentsSteppingTest, SelectingInsideACollapsedBranchOpensTheBookAbove) {
  ContentsNode* c = tree_.roots()[0]->children[0]->children[0];
  ContentsNode* a = tree_.roots()[0];
  ContentsNode* b = a->children[0];
  EXPECT_EQ(ContentsImagesFor(*a).image, 0);
  ExpandAncestors(*c);
  EXPECT_TRUE(a->expanded);
  EXPECT_TRUE(b->expanded);
  EXPECT_FALSE(c->expanded);
  EXPECT_FALSE(tree_.roots()[1]->expanded);
  EXPECT_EQ(ContentsImagesFor(*a).image, 1);
  // Only top-level nodes change image when expanded.
  EXPECT_EQ(ContentsImagesFor(*b).image, 2);  // expanded, but not top-level
}

TEST(ContentsTreeTest, NodeImages) {
  struct Case {
    bool top_level, expanded;
    int image;
  } cases[] = {{true, false, 0}, {true, true, 1}, {false, false, 2}, {false, true, 2}};
  for (const Case& c : cases) {
    const ContentsNodeImages images = ContentsImagesFor(c.top_level, c.expanded);
    EXPECT_EQ(images.image, c.image) << c.top_level << c.expanded;
    EXPECT_EQ(images.selected, c.image) << c.top_level << c.expanded;
  }
}

using test::kBareReader;

TEST(ContentsTreeTest, LoadBookContentsReadsTheContentsEntry) {
  ContentsTree tree;
  // The tree comes from the entry named "XTOC.KEVU" in the book image.
  LoadBookContents(BookImage(kBareReader + MakeRecord("XTOC.KEVU", Stream(1, {{"A", 1, 1}, {"B"}}))), tree);
  EXPECT_EQ(Shape(tree.roots()), "A[B]");

  // A book without that entry clears the tree rather than keeping the previous nodes.
  LoadBookContents(BookImage(kBareReader + MakeRecord("OTHER.HTM", "x")), tree);  // absent entry
  EXPECT_TRUE(tree.empty());

  Load(tree, Stream(1, {{"Kept"}}));
  LoadBookContents(BookImage(kBareReader + MakeRecord("XTOC.KEVU", "")), tree);  // empty entry
  EXPECT_TRUE(tree.empty());

  Load(tree, Stream(1, {{"Kept"}}));
  // Undecodable entry data throws EZDecompressionError before the tree is touched.
  const BookImage damaged(kBareReader + MakeRecordFromStored("XTOC.KEVU", "not zlib data"));
  EXPECT_THROW(LoadBookContents(damaged, tree), EZDecompressionError);
  EXPECT_EQ(Shape(tree.roots()), "Kept");  // the tree stays as it was
}

TEST(ContentsTreeTest, OutlineRoundTripsThroughTheContentsStream) {
  // The outline includes a link of exactly 255 bytes, the most a block holds, a node with an empty
  // link, and an empty caption.
  const std::string outline =
      "\xB5\xDA\xD2\xBB\xD5\xC2\tCH1/INDEX.HTM\n"
      "  Section 1.1\tCH1/S1.HTM\n"
      "    Deep\tCH1/S1/DEEP.HTM\n"
      "  No link\t\n"
      "Second\t" +
      std::string(255, 'Z') +
      "\n"
      "\tEMPTY-CAPTION.HTM\n";
  const std::vector<OutlineNode> roots = ParseOutline(outline);
  // The text round trip is checked first, so a later mismatch points at the stream.
  ASSERT_EQ(FormatOutline(roots), outline);

  ContentsTree tree;
  MemoryStream stream(WriteContentsStream(roots));
  tree.LoadTreeFromStream(&stream);
  // The loader must consume exactly what the writer produced.
  EXPECT_EQ(stream.remaining(), 0u);
  EXPECT_EQ(FormatContents(tree), outline);

  // What the packer writes for each node: closed book at the top, a page
  // below, no state image, and the 512-byte block.
  const ContentsNode& top = *tree.roots()[0];
  const ContentsNode& child = *top.children[0];
  EXPECT_EQ(top.image_index, 0);
  EXPECT_EQ(child.image_index, 2);
  EXPECT_EQ(child.selected_index, 2);
  EXPECT_EQ(child.state_index, -1);
  ASSERT_TRUE(child.data.has_value());
  EXPECT_EQ(child.data->size(), kTocNodeDataSize);
  // A node written with an empty link yields no link when loaded, not an empty one.
  EXPECT_FALSE(NodeLink(*top.children[1]).has_value());  // "No link"
}

}  // namespace
}  // namespace ebook
