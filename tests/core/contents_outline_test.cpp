#include "core/contents_outline.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ebook {
namespace {

std::string ParseError(const std::string& text) {
  try {
    ParseOutline(text);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

TEST(ContentsOutlineTest, ParsesNestingCaptionsAndLinks) {
  const std::vector<OutlineNode> roots = ParseOutline(
      "One\tONE.HTM\r\n"
      "  One.A\tA.HTM\r\n"
      "\r\n"
      "    One.A.i\tI.HTM\n"
      "   \t \n"   // blank lines are skipped
      "  One.B\n"  // no TAB: no link
      "Two\t two words.htm \n"
      "Three");
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].caption, "One");
  EXPECT_EQ(roots[0].link, "ONE.HTM");  // CR of CRLF removed
  ASSERT_EQ(roots[0].children.size(), 2u);
  EXPECT_EQ(roots[0].children[0].children[0].caption, "One.A.i");
  EXPECT_EQ(roots[0].children[1].caption, "One.B");
  EXPECT_EQ(roots[0].children[1].link, "");
  EXPECT_EQ(roots[1].link, " two words.htm ");  // kept as written; the reader trims when it opens
  EXPECT_EQ(roots[2].caption, "Three");
  EXPECT_TRUE(roots[2].children.empty());

  EXPECT_EQ(FormatOutline(roots),
            "One\tONE.HTM\n  One.A\tA.HTM\n    One.A.i\tI.HTM\n  One.B\t\nTwo\t two words.htm \nThree\t\n");
  EXPECT_TRUE(ParseOutline("").empty());
}

TEST(ContentsOutlineTest, RejectsBadIndentationAndLongLinks) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"A\n   B\n", "contents outline line 2: indented by an odd number of spaces"},
      {"  A\n", "contents outline line 1: indented more than one level below the line before"},
      {"A\n  B\n\n      C\n", "contents outline line 4: indented more than one level below the line before"},
      {"A\t" + std::string(256, 'x') + "\n", "contents outline line 1: the link is longer than 255 bytes"},
      {"A\t" + std::string(255, 'x') + "\n", "no error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text.substr(0, 20);
}

// An outline may be kMaxOutlineLevels deep; one level more is refused at the
// first line that goes deeper, and a deep chain is never formatted.
TEST(ContentsOutlineTest, RefusesOutlinesDeeperThanTheLimit) {
  auto chain = [](size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += std::string(2 * i, ' ') + "n\tN.HTM\n";
    return text;
  };
  EXPECT_EQ(ParseError(chain(kMaxOutlineLevels)), "no error");
  EXPECT_EQ(ParseError(chain(kMaxOutlineLevels + 1) + "back at the top\n"),
            "contents outline line 1001: the contents are nested deeper than 1000 levels");
}

TEST(ContentsOutlineTest, ContentsStreamLayout) {
  std::vector<OutlineNode> roots(1);
  roots[0].caption = "AB";
  roots[0].link = "X.HTM";
  roots[0].children.resize(1);
  roots[0].children[0].caption = "C";
  const std::string s = WriteContentsStream(roots);

  auto int_at = [&](size_t pos) {
    return static_cast<int32_t>(uint32_t(uint8_t(s[pos])) | uint32_t(uint8_t(s[pos + 1])) << 8 |
                                uint32_t(uint8_t(s[pos + 2])) << 16 | uint32_t(uint8_t(s[pos + 3])) << 24);
  };
  const size_t record = 4 + 2 + 5 * 4 + kTocNodeDataSize + 4;  // "AB"
  ASSERT_EQ(s.size(), 4 + record + record - 1);                // "C"
  EXPECT_EQ(int_at(0), 1);                                     // root count
  EXPECT_EQ(int_at(4), 2);                                     // text length
  EXPECT_EQ(s.substr(8, 2), "AB");
  EXPECT_EQ(int_at(10), 0);    // level of a top-level node
  EXPECT_EQ(int_at(14), 0);    // image: closed book
  EXPECT_EQ(int_at(18), -1);   // no state image
  EXPECT_EQ(int_at(22), 0);    // selected image
  EXPECT_EQ(int_at(26), 512);  // data size
  const std::string block = s.substr(30, kTocNodeDataSize);
  EXPECT_EQ(block[kTocLinkLengthOffset], 5);
  EXPECT_EQ(block.substr(kTocLinkLengthOffset + 1, 5), "X.HTM");
  EXPECT_EQ(block.find_first_not_of('\0', kTocLinkLengthOffset + 6), std::string::npos);
  EXPECT_EQ(int_at(30 + kTocNodeDataSize), 1);  // child count
  const size_t child = 4 + record;
  EXPECT_EQ(int_at(child + 5), 1);                                 // level of the child
  EXPECT_EQ(int_at(child + 9), 2);                                 // image: page
  EXPECT_EQ(int_at(child + 4 + 1 + 5 * 4 + kTocNodeDataSize), 0);  // no children

  EXPECT_EQ(WriteContentsStream({}), std::string(4, '\0'));
}

// The block holds at most 255 link bytes; a longer link must not spill over
// and shift every following record.
TEST(ContentsOutlineTest, ContentsStreamRejectsALinkTheBlockCannotHold) {
  std::vector<OutlineNode> roots(1);
  roots[0].caption = "A";
  roots[0].link = std::string(255, 'x');
  EXPECT_EQ(WriteContentsStream(roots).size(), 4 + 4 + 1 + 5 * 4 + kTocNodeDataSize + 4);
  roots[0].link += 'x';
  EXPECT_THROW(WriteContentsStream(roots), std::invalid_argument);
}

}  // namespace
}  // namespace ebook
