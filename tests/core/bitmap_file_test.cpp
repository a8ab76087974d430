#include "core/bitmap_file.h"

#include <gtest/gtest.h>

#include "support/bitmap_files.h"

namespace ebook {
namespace {

using test::BmpFile;
using test::BmpHeaders;
using test::Le16;
using test::Le32;

using test::Patched;
using namespace test::bmp_field;

TEST(BitmapFileTest, SoundFilesAndTheirLayout) {
  for (uint16_t bits : {1, 4, 8, 16, 24, 32}) {
    const std::string file = BmpFile(7, 3, bits);
    std::string problem = "unset";
    const std::optional<BitmapLayout> layout = ReadBitmapLayout(file, &problem);
    ASSERT_TRUE(layout) << bits << ": " << problem;
    EXPECT_EQ(problem, "");
    EXPECT_EQ(layout->width, 7);
    EXPECT_EQ(layout->height, 3);
    EXPECT_FALSE(layout->top_down);
    EXPECT_EQ(layout->bits, bits);
    EXPECT_EQ(layout->palette_at, 54u);
    EXPECT_EQ(layout->palette_size, bits <= 8 ? 1u << bits : 0u);
    EXPECT_EQ(layout->pixels_at, 54u + layout->palette_size * 4);
  }
  const std::optional<BitmapLayout> top_down = ReadBitmapLayout(BmpFile(2, -5, 24));
  ASSERT_TRUE(top_down);
  EXPECT_TRUE(top_down->top_down);
  EXPECT_EQ(top_down->height, 5);

  // A colour table shorter than 2^bits when the header says so.
  const std::string two_colours = BmpHeaders(1, 1, 8, 2, 4) + std::string(8 + 4, '\0');
  const std::optional<BitmapLayout> small = ReadBitmapLayout(two_colours);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->palette_size, 2u);
  EXPECT_EQ(small->pixels_at, 62u);

  // A core header: 16-bit sizes, three-byte colour entries.
  const std::string core = "BM" + Le32(26 + 6 + 4) + Le32(0) + Le32(26 + 6) + Le32(12) + Le16(1) + Le16(1) + Le16(1) +
                           Le16(1) + std::string(6 + 4, '\0');
  const std::optional<BitmapLayout> old = ReadBitmapLayout(core);
  ASSERT_TRUE(old) << BitmapProblem(core);
  EXPECT_EQ(old->palette_entry, 3u);
  EXPECT_EQ(old->palette_size, 2u);

  // Bit fields after an information header: the masks, then the pixels.
  std::string fields = BmpHeaders(2, 2, 16, 3, 8);  // three "colours": the masks' twelve bytes
  fields = Patched(fields, kCompressionAt, Le32(3)) + Le32(0xF800) + Le32(0x07E0) + Le32(0x001F) + std::string(8, 'p');
  const std::optional<BitmapLayout> masked = ReadBitmapLayout(fields);
  ASSERT_TRUE(masked) << BitmapProblem(fields);
  EXPECT_EQ(masked->masks_at, 54u);
  EXPECT_EQ(masked->pixels_at, 66u);
}

// Where the checker of pack and check and the reader's picture loader used to
// disagree, the stricter rule is the one rule now: every case is refused,
// each by one of the two before. (The reader's loader is held to the same
// cases under Wine.)
TEST(BitmapFileTest, TheDisagreementsOfTheTwoFormerRules) {
  for (const test::BitmapCase& c : test::FormerBitmapDisagreements()) {
    EXPECT_NE(BitmapProblem(c.bytes), "") << c.what << " (refused before by " << c.refused_before_by << " only)";
    EXPECT_FALSE(ReadBitmapLayout(c.bytes)) << c.what;
  }
  // The limit itself, and sound run-length encoding, pass.
  EXPECT_EQ(BitmapProblem(BmpFile(32768, 1, 1)), "");
  EXPECT_EQ(BitmapProblem(test::Rle8File()), "");
  EXPECT_EQ(BitmapProblem(Patched(Patched(test::Rle8File(), kBitsAt, Le16(4)), kCompressionAt, Le32(2))), "")
      << "RLE4 of 4 bits";
}

TEST(BitmapFileTest, WhatNeitherRuleTakes) {
  const std::string base = BmpFile(4, 2, 24);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"the signature alone", "BM"},
      {"no signature", std::string(60, 'x')},
      {"zero width", Patched(base, 18, Le32(0))},
      {"zero height", Patched(base, kHeightAt, Le32(0))},
      {"negative width", Patched(base, 18, Le32(-4))},
      {"7 bits per pixel", Patched(base, kBitsAt, Le16(7))},
      {"unknown compression", Patched(base, kCompressionAt, Le32(9))},
      {"pixel data cut short", base.substr(0, base.size() - 1)},
      {"pixel data beyond the file", Patched(base, kPixelOffsetAt, Le32(0x7FFFFFF0))},
      {"rows beyond the file", Patched(base, kHeightAt, Le32(30000))},
      {"the file ends inside its header", base.substr(0, 40)},
      {"a header size near 4 GiB", Patched(base, kHeaderSizeAt, Le32(0xFFFFFFF0u))},
  };
  for (const Case& c : cases) EXPECT_NE(BitmapProblem(c.bytes), "") << c.what;
}

}  // namespace
}  // namespace ebook
