#include "codec/text_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace ebook {
namespace {

// The point of the two types: neither is the other, and no bare string
// becomes one without saying so.
static_assert(!std::is_convertible_v<GbkText, Utf8Text> && !std::is_convertible_v<Utf8Text, GbkText>);
static_assert(!std::is_constructible_v<Utf8Text, GbkText> && !std::is_constructible_v<GbkText, Utf8Text>);
static_assert(!std::is_convertible_v<std::string, Utf8Text> && !std::is_convertible_v<std::string, GbkText>);
static_assert(!std::is_invocable_v<decltype(&ToUtf8Lossy), const Utf8Text&>);
static_assert(!std::is_invocable_v<decltype(&ToGbkStrict), const GbkText&>);

// 第二卷/一.htm, in both encodings.
const std::string kVolumeGbk = "\xB5\xDA\xB6\xFE\xBE\xED/\xD2\xBB.htm";
const std::string kVolumeUtf8 = "\xE7\xAC\xAC\xE4\xBA\x8C\xE5\x8D\xB7/\xE4\xB8\x80.htm";

TEST(TextKinds, ConvertBothWaysWhereGbkHoldsTheText) {
  EXPECT_EQ(ToUtf8Lossy(GbkText(kVolumeGbk)), Utf8Text(kVolumeUtf8));
  EXPECT_EQ(ToGbkStrict(Utf8Text(kVolumeUtf8)), GbkText(kVolumeGbk));
  EXPECT_EQ(ToGbkStrict(Utf8Text("plain")), GbkText("plain"));
}

TEST(TextKinds, RefuseOrReplaceWhatTheOtherSideCannotHold) {
  EXPECT_FALSE(ToGbkStrict(Utf8Text("\xF0\x9F\x93\x96")));  // an emoji: GBK has none
  EXPECT_FALSE(ToGbkStrict(Utf8Text("\xB6\xFE")));          // not UTF-8 at all
  // A lead byte cut off: U+FFFD here, the system's default character on Windows.
  const Utf8Text cut = ToUtf8Lossy(GbkText("a\xB6"));
  EXPECT_TRUE(cut == Utf8Text("a\xEF\xBF\xBD") || cut == Utf8Text("a?")) << cut.bytes();
  // Strictly, only bytes that are all GBK and come back unchanged.
  EXPECT_EQ(ToUtf8Strict(GbkText(kVolumeGbk)), Utf8Text(kVolumeUtf8));
  EXPECT_FALSE(ToUtf8Strict(GbkText("a\xB6")));
}

TEST(TextKinds, OutsideBytesAreUtf8OnlyWhenTheyAre) {
  EXPECT_EQ(AsStrictUtf8(kVolumeUtf8), Utf8Text(kVolumeUtf8));
  EXPECT_FALSE(AsStrictUtf8(kVolumeGbk));
  // Bytes valid in both encodings are taken as UTF-8 when they arrive as UTF-8.
  const std::string both = "\xC4\xA3";  // 模 in GBK, U+0123 in UTF-8
  EXPECT_EQ(AsStrictUtf8(both), Utf8Text(both));
  // Lossily: what is no UTF-8 becomes one U+FFFD per broken sequence, the rest kept.
  EXPECT_EQ(AsUtf8Lossy(kVolumeUtf8), Utf8Text(kVolumeUtf8));
  EXPECT_EQ(AsUtf8Lossy("bad\xB6name"), Utf8Text("bad\xEF\xBF\xBDname"));
  EXPECT_EQ(AsUtf8Lossy("\xE7\xAC"), Utf8Text("\xEF\xBF\xBD"));  // a sequence cut short
}

TEST(TextKinds, JoinOnlyWithTheirOwnKind) {
  Utf8Text line("wrote ");
  line += Utf8Text(kVolumeUtf8);
  EXPECT_EQ(line.bytes(), "wrote " + kVolumeUtf8);
  EXPECT_EQ((GbkText("a") + GbkText("b")).view(), "ab");
}

}  // namespace
}  // namespace ebook
