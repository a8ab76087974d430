#include "core/address_decoding.h"
#include "core/percent_encoding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ebook {
namespace {

const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";           // 中文
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kZhongWenUtf8Escaped = "%E4%B8%AD%E6%96%87";

// Stands in for the platform's table: ASCII, and the three characters the
// cases use; anything else is "not in GBK". Records what it was asked.
struct TableConverter {
  std::vector<std::string> asked;
  Utf8ToGbkConverter Function() {
    return [this](std::string_view utf8, std::string& gbk) {
      asked.emplace_back(utf8);
      static const std::map<std::string, std::string> table = {
          {"\xE4\xB8\xAD", "\xD6\xD0"}, {"\xE6\x96\x87", "\xCE\xC4"}, {"\xE4\xB9\xA6", "\xCA\xE9"}};
      gbk.clear();
      for (size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
          gbk += utf8[i++];
          continue;
        }
        auto it = utf8.size() - i >= 3 ? table.find(std::string(utf8.substr(i, 3))) : table.end();
        if (it == table.end()) return false;
        gbk += it->second;
        i += 3;
      }
      return true;
    };
  }
};

TEST(AddressDecodingTest, EscapedNamesDecodeToTheGbkEntryName) {
  struct Case {
    std::string address;
    std::string expected;
    bool converter_asked;
  } cases[] = {
      {"my%20page.htm", "my page.htm", false},
      {"a%2Fb.htm", "a%2Fb.htm", false},  // ASCII escapes stay as written
      {"a%2fb%23c%25d%5C.htm", "a%2fb%23c%25d%5C.htm", false},
      {"%2520.htm", "%2520.htm", false},                             // decoded once: "%25" stays, so no "%20" appears
      {kZhongWenUtf8Escaped + ".htm", kZhongWenGbk + ".htm", true},  // UTF-8, as the browser sends it
      {"%e4%b8%ad%e6%96%87.htm", kZhongWenGbk + ".htm", true},       // lower-case hex digits
      {"%D6%D0%CE%C4.htm", kZhongWenGbk + ".htm", false},            // the page's code page: not UTF-8
      {kZhongWenGbk + ".htm", kZhongWenGbk + ".htm", false},         // unescaped GBK from UTF-16
      {kZhongWenUtf8 + ".htm", kZhongWenUtf8 + ".htm", false},       // unescaped bytes are GBK, even if UTF-8-like
      {"%E4%B8%AD%20%E6%96%87", "\xD6\xD0 \xCE\xC4", true},          // blank inside
      {"%E4%B8.htm", "\xE4\xB8.htm", false},                         // cut short: taken as GBK
      {"%C0%AF.htm", "\xC0\xAF.htm", false},                         // overlong "/": not UTF-8
      {"%ED%A0%80.htm", "\xED\xA0\x80.htm", false},                  // a surrogate: not UTF-8
      {"%", "%", false},
      {"a%4", "a%4", false},
      {"%G0%0G%%20", "%G0%0G% ", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    TableConverter converter;
    EXPECT_EQ(DecodeAddress(c.address, converter.Function()), c.expected) << c.address;
    EXPECT_EQ(!converter.asked.empty(), c.converter_asked) << c.address;
  }
}

TEST(AddressDecodingTest, UnconvertibleUtf8AndAMissingConverterLeaveTheDecodedBytes) {
  TableConverter converter;
  // U+00E9 is not in the stand-in table: the bytes stay as decoded.
  EXPECT_EQ(DecodeAddress("caf%C3%A9.htm", converter.Function()), "caf\xC3\xA9.htm");
  EXPECT_EQ(converter.asked, std::vector<std::string>{"caf\xC3\xA9.htm"});
  EXPECT_EQ(DecodeAddress(kZhongWenUtf8Escaped, nullptr), kZhongWenUtf8);
}

TEST(AddressDecodingTest, StrictUtf8) {
  EXPECT_TRUE(IsStrictUtf8("plain"));
  EXPECT_TRUE(IsStrictUtf8(kZhongWenUtf8));
  EXPECT_TRUE(IsStrictUtf8("\xF0\x9F\x98\x80"));  // U+1F600
  EXPECT_TRUE(IsStrictUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
  EXPECT_FALSE(IsStrictUtf8(kZhongWenGbk));
  EXPECT_FALSE(IsStrictUtf8("\xC1\xBF"));          // overlong
  EXPECT_FALSE(IsStrictUtf8("\xE0\x9F\xBF"));      // overlong
  EXPECT_FALSE(IsStrictUtf8("\xF0\x8F\xBF\xBF"));  // overlong
  EXPECT_FALSE(IsStrictUtf8("\xED\xBF\xBF"));      // surrogate
  EXPECT_FALSE(IsStrictUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(IsStrictUtf8("\xE4\xB8"));          // cut short
  EXPECT_FALSE(IsStrictUtf8("\xE4\x38\xAD"));      // not a continuation byte
}

TEST(AddressDecodingTest, PagesUnderThePageBaseInEveryForm) {
  TableConverter converter;
  const Utf8ToGbkConverter to_gbk = converter.Function();
  struct Case {
    std::string address;
    std::string base;
    bool under;
  } cases[] = {
      {"http://ebook/a.htm", "http://ebook/", true},
      {"HTTP://EBook/" + kZhongWenUtf8Escaped + ".htm", "http://ebook/", true},
      {"http://ebook.example/a.htm", "http://ebook/", false},
      {"http://ebook", "http://ebook/", false},
      {"C:/users/me/Temp/TMP1-2/a.htm", "C:/users/me/Temp/TMP1-2/", true},
      {"c:\\Users\\ME\\temp\\tmp1-2\\a.htm", "C:/users/me/Temp/TMP1-2/", true},
      {"file:///C:/users/me/Temp/TMP1-2/a.htm", "C:/users/me/Temp/TMP1-2/", true},
      {"file://C:/users/me/Temp/TMP1-2/a.htm", "C:/users/me/Temp/TMP1-2/", true},
      {"file:///C:/users/me/Temp/TMP1-2a.htm", "C:/users/me/Temp/TMP1-2/", false},
      {"file:///C:/users/me/Temp/TMP1-3/a.htm", "C:/users/me/Temp/TMP1-2/", false},
      // A folder with a blank and a Chinese name, as file addresses write it.
      {"file:///C:/Documents%20and%20Settings/" + kZhongWenUtf8Escaped + "/T/a.htm",
       "C:/Documents and Settings/" + kZhongWenGbk + "/T/", true},
      {"file:///C:/Documents%20and%20Settings/%D6%D0%CE%C4/T/a.htm",
       "C:/Documents and Settings/" + kZhongWenGbk + "/T/", true},
      {"file:///C:/Documents%20and%20Settings/%D6%D0%CE%C5/T/a.htm",
       "C:/Documents and Settings/" + kZhongWenGbk + "/T/", false},
      // "\" as the second byte of a double-byte character is no separator.
      {"C:/\x95\x5C/a.htm", "C:/\x95\x5C/", true},
      {"C:/\x95//a.htm", "C:/\x95\x5C/", false},
      {"C:/a.htm", "", false},
      {"", "file:///", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUnderPageBase(c.address, c.base, to_gbk), c.under) << c.address;
}

// The plain decoder that links inside a book go through: every escape, no
// converting, and what is not an escape as written.
TEST(PercentDecoded, DecodesEveryEscapeAndLeavesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b%2Fc%25d", "a b/c%d"},
      {"%e4%B8%ad", "\xE4\xB8\xAD"},  // either case of hex digit
      {"%", "%"},                     // cut short at the end
      {"x%4", "x%4"},
      {"x%41", "xA"},                                 // an escape that ends the text
      {"%4G%G4%%41", "%4G%G4%A"},                     // not hex; "%" before an escape
      {"%2541", "%41"},                               // decoded once, not again
      {std::string("%00", 3), std::string("\0", 1)},  // the zero byte is a byte like others
      {"a+b", "a+b"},                                 // "+" is not a blank in a path
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PercentDecoded(in), out) << in;
}

}  // namespace
}  // namespace ebook
