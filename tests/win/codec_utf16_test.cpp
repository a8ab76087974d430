// The UTF-16 conversions at the Windows boundary: what the strict ones refuse,
// what the lossy ones put in its place, under the system's own converters.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codec/utf16.h"

namespace ebook {
namespace {

const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";  // 中文
const std::wstring kZhongWen = L"\x4E2D\x6587";
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::wstring kBookEmoji = L"\U0001F4D6";  // 📖, not in GBK
const std::string kBookEmojiUtf8 = "\xF0\x9F\x93\x96";

TEST(CodecUtf16, TextEveryEncodingHoldsRoundTripsBothWays) {
  EXPECT_EQ(GbkToUtf16Lossy(kZhongWenGbk), kZhongWen);
  EXPECT_EQ(GbkToUtf16Strict(kZhongWenGbk), kZhongWen);
  EXPECT_EQ(Utf16ToGbkLossy(kZhongWen), kZhongWenGbk);
  EXPECT_EQ(Utf16ToGbkStrict(kZhongWen), kZhongWenGbk);
  EXPECT_EQ(Utf8ToUtf16Strict(kZhongWenUtf8 + kBookEmojiUtf8), kZhongWen + kBookEmoji);
  EXPECT_EQ(Utf16ToUtf8Strict(kZhongWen + kBookEmoji), kZhongWenUtf8 + kBookEmojiUtf8);
  EXPECT_EQ(GbkToUtf16Strict(""), std::wstring());
  EXPECT_EQ(Utf16ToGbkStrict(L""), std::string());
}

// What cannot be converted: the strict variant refuses it, the lossy one
// still gives text with a replacement in its place.
TEST(CodecUtf16, StrictRefusesWhatLossyReplaces) {
  // GBK lacks the emoji: "?" in its place.
  const std::optional<std::string> no_gbk = Utf16ToGbkStrict(L"a" + kBookEmoji);
  EXPECT_EQ(no_gbk, std::nullopt);
  EXPECT_EQ(Utf16ToGbkLossy(L"a" + kBookEmoji).substr(0, 2), "a?");
  // 0xFF is no GBK byte: one character stands in its place.
  EXPECT_EQ(GbkToUtf16Strict("a\xFF"
                             "b"),
            std::nullopt);
  const std::wstring replaced = GbkToUtf16Lossy(
      "a\xFF"
      "b");
  ASSERT_EQ(replaced.size(), 3u);
  EXPECT_EQ(replaced[0], L'a');
  EXPECT_NE(replaced[1], L'\xFF');
  EXPECT_EQ(replaced[2], L'b');
  // An unpaired surrogate has no UTF-8.
  const std::wstring lone_surrogate = L"a\xD800";
  EXPECT_EQ(Utf16ToUtf8Strict(lone_surrogate), std::nullopt);
  EXPECT_EQ(Utf16ToUtf8Lossy(lone_surrogate).substr(0, 1), "a");
  // Overlong forms and encoded surrogates are not strict UTF-8.
  for (const std::string& bad : {std::string("\xC0\xAF"), std::string("\xED\xA0\x80"), std::string("\xFF")}) {
    EXPECT_EQ(Utf8ToUtf16Strict("a" + bad), std::nullopt);
    EXPECT_EQ(Utf8ToUtf16Lossy("a" + bad).substr(0, 1), L"a");
  }
}

// Into the caller's buffer: whole and terminated, or nothing at all.
TEST(CodecUtf16, IntoACallersBufferWholeOrNothing) {
  wchar_t buffer[8];
  EXPECT_TRUE(Utf8ToUtf16LossyInto(kZhongWenUtf8, buffer, 8));
  EXPECT_EQ(std::wstring(buffer), kZhongWen);
  EXPECT_TRUE(Utf8ToUtf16LossyInto("", buffer, 8));
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_FALSE(Utf8ToUtf16LossyInto("12345678", buffer, 8));  // no room for the terminating zero
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_FALSE(Utf8ToUtf16LossyInto("x", buffer, 0));
}

}  // namespace
}  // namespace ebook
