/*
 * Tests the addressing helpers: how DATA picks the content mode, how an extraction folder becomes
 * a page base and back, how page, home and start addresses are built from a base, and how GBK path
 * text is split and rewritten. Each test runs a table of cases through one function and tags every
 * failure with its input, so a failing row names itself.
 */
#include "core/addressing.h"

#include <gtest/gtest.h>

#include <string>

namespace ebook {
namespace {

// Builds a 34-byte DATA of '0's, the length of the DATA values in the settings tests, with only
// the mode byte at kExtractModeOffset set to `flag`.
std::string DataWithFlag17(char flag) {
  std::string data(34, '0');
  data[kExtractModeOffset] = flag;
  return data;
}

// Only a '1' at offset 17 selects extraction; any other byte, or a DATA of 17 bytes or fewer,
// gives protocol mode; only an empty DATA gives kNone.
TEST(AddressingTest, ContentModeComesFromTheExtractModeFlag) {
  struct Case {
    std::string data;
    ContentMode expected;
  } cases[] = {
      {"", ContentMode::kNone},  // no DATA: nothing is prepared
      {DataWithFlag17('1'), ContentMode::kExtraction},
      {DataWithFlag17('0'), ContentMode::kProtocol},
      {DataWithFlag17('2'), ContentMode::kProtocol},
      {DataWithFlag17('x'), ContentMode::kProtocol},
      {std::string(17, '1'), ContentMode::kProtocol},  // too short to hold offset 17
      {std::string(18, '1'), ContentMode::kExtraction},
      {std::string(17, '0') + "1", ContentMode::kExtraction},
      {std::string(16, '0') + "10", ContentMode::kProtocol},  // '1' one place too early
  };
  // The data is printed in quotes so the empty case shows as "" in a failure.
  for (const Case& c : cases) EXPECT_EQ(ContentModeOf(c.data), c.expected) << '"' << c.data << '"';
}

// ExtractionPageBase turns each backslash separator into '/' and adds a closing '/';
// FolderFromPageBase undoes both.
TEST(AddressingTest, PageBasesAndTheFolderBack) {
  EXPECT_EQ(ProtocolPageBase(), "http://ebook/");

  struct Case {
    std::string folder;
    std::string base;
  } cases[] = {
      {"C:\\TEMP\\TMP4711-815", "C:/TEMP/TMP4711-815/"},
      {"C:\\Users\\\xD5\xC5\xC8\xFD\\Temp\\TMP0-0", "C:/Users/\xD5\xC5\xC8\xFD/Temp/TMP0-0/"},
      // 0x5C as the second byte of a GBK character is no separator and stays.
      {"C:\\\x81\x5C\\TMP1-2", "C:/\x81\x5C/TMP1-2/"},
      {"/tmp/TMP1-2", "/tmp/TMP1-2/"},
  };
  for (const Case& c : cases) {
    const std::string base = ExtractionPageBase(c.folder);
    EXPECT_EQ(base, c.base) << c.folder;
    EXPECT_EQ(base.back(), '/');
    // Folders already written with '/' are left out of the round trip, because FolderFromPageBase
    // writes '\' separators, as the "/tmp" check below shows.
    if (c.folder[0] != '/') {
      EXPECT_EQ(FolderFromPageBase(base), c.folder) << "the round trip gives the folder back";
    }
  }
  EXPECT_EQ(FolderFromPageBase("C:/TEMP/TMP4711-815/"), "C:\\TEMP\\TMP4711-815");
  EXPECT_EQ(FolderFromPageBase("/tmp/TMP1-2/"), "\\tmp\\TMP1-2");
}

// PageAddress trims blanks and control bytes from both ends of the name before appending it;
// HomeAddress appends the name byte for byte.
TEST(AddressingTest, OpenPageTrimsTheNameButHomeIsTakenAsItIs) {
  struct Case {
    std::string name;
    std::string page;
    std::string home;
  } cases[] = {
      {"index.htm", "http://ebook/index.htm", "http://ebook/index.htm"},
      {"  index.htm\t\r\n", "http://ebook/index.htm", "http://ebook/  index.htm\t\r\n"},
      {"", "http://ebook/", "http://ebook/"},
      {"\xD5\xC2/\xCE\xC4.HTM ", "http://ebook/\xD5\xC2/\xCE\xC4.HTM", "http://ebook/\xD5\xC2/\xCE\xC4.HTM "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageAddress("http://ebook/", c.name), c.page) << c.name;
    EXPECT_EQ(HomeAddress("http://ebook/", c.name), c.home) << c.name;
  }
  // An extraction base is handled the same way, and the letter case of the name is kept.
  EXPECT_EQ(PageAddress("C:/TEMP/TMP1-2/", " IMAGES/A.HTM "), "C:/TEMP/TMP1-2/IMAGES/A.HTM");
}

// Precedence: a non-empty argument wins and is appended to the base untrimmed; otherwise, with the
// switch on, a non-empty stored bookmark is returned unchanged; otherwise the untrimmed home is
// appended to the base.
TEST(AddressingTest, StartPagePrecedence) {
  const std::string base = "http://ebook/";
  const std::string stored = "http://ebook/chapter3.htm";
  struct Case {
    const char* what;
    std::string home, argument;
    bool bookmark_switch;
    std::string bookmark, expected;
  } cases[] = {
      {"home only", "index.htm", "", false, "", "http://ebook/index.htm"},
      {"switch off ignores a stored bookmark", "index.htm", "", false, stored, "http://ebook/index.htm"},
      {"stored bookmark used unchanged", "index.htm", "", true, stored, stored},
      {"bookmark of an earlier extraction is not re-based", "index.htm", "", true, "C:/TEMP/TMP9-9/a.htm",
       "C:/TEMP/TMP9-9/a.htm"},
      {"switch on, nothing stored", "index.htm", "", true, "", "http://ebook/index.htm"},
      {"argument beats the bookmark", "index.htm", "b.htm", true, stored, "http://ebook/b.htm"},
      {"argument appended whatever it is", "index.htm", "http://x/y", false, "", "http://ebook/http://x/y"},
      {"the hand-off's argument", "index.htm", "deltemp", true, stored, "http://ebook/deltemp"},
      {"argument not trimmed", "index.htm", " b.htm", false, "", "http://ebook/ b.htm"},
      {"home not trimmed", " index.htm", "", false, "", "http://ebook/ index.htm"},
      {"empty home opens the base", "", "", false, "", "http://ebook/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StartPage(base, c.home, c.argument, c.bookmark_switch, c.bookmark), c.expected) << c.what;
}

// ReplacePathChar skips the byte after each GBK lead byte, so only separators outside double-byte
// characters are replaced.
TEST(AddressingTest, PathTextKeepsDoubleByteCharacters) {
  // "\x81\x5C" is one GBK character whose second byte is "\".
  EXPECT_EQ(ReplacePathChar("A\\\x81\x5C\\B", '\\', '/'), "A/\x81\x5C/B");
  // A lead byte with nothing after it is copied as it is, without reading past the end.
  EXPECT_EQ(ReplacePathChar("A\\B\x81", '\\', '/'), "A/B\x81");  // a lone lead byte at the end
  EXPECT_EQ(ReplacePathChar("\x81", '\\', '/'), "\x81");

  using Parts = std::vector<std::string_view>;
  // Both '/' and '\' split, and empty parts are kept: a leading separator gives "" first, each
  // trailing one adds a "".
  EXPECT_EQ(SplitPath("A/B\\C"), (Parts{"A", "B", "C"}));
  EXPECT_EQ(SplitPath("/A"), (Parts{"", "A"}));
  EXPECT_EQ(SplitPath("A//"), (Parts{"A", "", ""}));
  // The 0x5C here is the second byte of a double-byte character, so nothing is split.
  EXPECT_EQ(SplitPath("\x81\x5C.HTM"), (Parts{"\x81\x5C.HTM"}));
  // Empty text still yields one empty part, never an empty list.
  EXPECT_EQ(SplitPath(""), (Parts{""}));

  // The result is what follows the last separator, with either separator counted.
  EXPECT_EQ(FileNamePart("C:\\R\\temp0a0.exe"), "temp0a0.exe");
  EXPECT_EQ(FileNamePart("C:/R/reader.exe"), "reader.exe");
  EXPECT_EQ(FileNamePart("reader.exe"), "reader.exe");
  // A path ending in a separator has an empty file name.
  EXPECT_EQ(FileNamePart("C:\\R\\"), "");
  // The 0x5C after 0x81 belongs to a double-byte character, so the last separator is the one after
  // "C:", and the name begins at "X".
  EXPECT_EQ(FileNamePart("C:\\X\x81\x5Creader.exe"), "X\x81\x5Creader.exe");
}

}  // namespace
}  // namespace ebook
