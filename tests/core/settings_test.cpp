/*
 * Tests the settings reader from the bottom up. It covers how ForEachSettingsLine splits text into
 * lines, how IniText finds only the keys it was asked for, the integer rules of TextToInt, colour
 * names and numbers in StringToColor and its error message, and how ReadBookSettingsFromText and
 * ReadBookSettings fill a BookSettings. Two helpers support the tests: Text builds CR LF settings
 * text and SplitLines gathers lines. ValueOf turns selected fields into text so that one table of
 * cases can check many settings. The later tests check the defaults, and they check the DATA flag
 * accessors against both the name table and short strings.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <climits>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/errors.h"
#include "support/test_book.h"

namespace ebook {
namespace {

// The settings text of a book, lines joined by CR LF as the book compiler writes them.
std::string Text(std::initializer_list<std::string> lines) {
  std::string text;
  // CR LF follows every line, including the last, so each text ends with a line break.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  // Lines are gathered in the order the callback delivers them.
  ForEachSettingsLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(SettingsTextTest, SplitsIntoLines) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string text;
    Lines expected;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n\r\nc", {"a", "b", "", "c"}},
      {"whole text trimmed first", " \r\n\r\n\t [s]\r\nk=v \r\n\r\n ", {"[s]", "k=v"}},
      {"lone LF ends a line", "a\nb", {"a", "b"}},
      {"lone CR ends a line", "a\rb", {"a", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR", "a\n\rb", {"a", "", "b"}},
      {"empty", "", {}},
      {"blanks only", " \r\n\t\x01 ", {}},
      {"inner blanks kept", "a \r\n b", {"a ", " b"}},
  };
  // Blanks and control characters such as \x01 are trimmed from the whole text first. Then CR LF,
  // a lone CR and a lone LF each end one line, so "a\r\r\nb" holds an empty line and so does
  // "a\n\rb".
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text), c.expected) << c.what;
}

TEST(SettingsTextTest, LineKeepsAtMost4096Bytes) {
  const std::string exact(4096, 'x');
  const std::string longer = std::string(4096, 'y') + "tail";
  const auto lines = SplitLines(exact + "\r\n" + longer + "\r\nnext");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], exact);
  // The limit is 4096 bytes per line, and the bytes beyond it are discarded rather than carried to
  // the next line.
  EXPECT_EQ(lines[1], std::string(4096, 'y'));  // the tail is dropped, not a new line
  EXPECT_EQ(lines[2], "next");

  // A value cut at the limit: what lies beyond it never reaches the setting.
  const std::string key = "logoURL=";
  const std::string value(5000, 'v');
  const BookSettings s = ReadBookSettingsFromText(Text({"[cTool]", key + value}));
  // With the 8-byte key "logoURL=", the value keeps 4096 - 8 = 4088 characters.
  EXPECT_EQ(s.logoURL, std::string(4096 - key.size(), 'v'));
}

TEST(IniTextTest, ParsingAndLookup) {
  const std::string text = Text({
      "orphan=before any section",
      "[ Main ]",
      "; comment=skipped",
      "  Key  =  value  ",
      "empty=",
      "url=http://x/?a=1&b=2",
      "no equals sign",
      "key=second key line",
      " = nameless",
      "[]",
      "k=in the nameless section",
      "[main]",
      "other=in the second Main",
      "[Next]",
      "x=1",
  });
  // The cases show that names are trimmed and compared without regard to letter case. The first
  // key line wins, splitting happens at the first '=', lines without '=' and ';' comments are
  // skipped, and keys before any section are lost. A repeated section name is ignored, and the
  // nameless section "[]" is searchable.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"Main", "Key", "value"},
      {"MAIN", "key", "value"},  // letter case of names does not matter; first key line wins
      {"main", "KEY", "value"},
      {"Main", "empty", ""},                 // present, even when empty
      {"Main", "url", "http://x/?a=1&b=2"},  // split at the first "="
      {"Main", "no equals sign", std::nullopt},
      {"Main", "; comment", std::nullopt},
      {"Main", "", "nameless"},
      {"Main", "other", std::nullopt},  // the second section of a name is never consulted
      {"Main", "orphan", std::nullopt},
      {"", "k", "in the nameless section"},
      {"Next", "x", "1"},
      {"Next", "Key", std::nullopt},
      {"Missing", "x", std::nullopt},
      {" Main ", "Key", std::nullopt},  // names looked up as given
  };
  // Every key passed to Find must also be listed here, because IniText keeps only the keys it was
  // asked for. The first three entries are there for the ReadString checks.
  std::vector<IniKey> keys = {{"Main", "empty"}, {"Main", "absent"}, {"Absent", "Key"}};
  for (const Case& c : cases) keys.push_back({c.section, c.key});
  const IniText ini(text, keys);
  for (const Case& c : cases) EXPECT_EQ(ini.Find(c.section, c.key), c.expected) << c.section << "/" << c.key;

  // An empty value is present and wins. ReadString returns the fallback only when the section or
  // the key is missing.
  EXPECT_EQ(ini.ReadString("Main", "empty", "fallback"), "");
  EXPECT_EQ(ini.ReadString("Main", "absent", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadString("Absent", "Key", "fallback"), "fallback");
}

TEST(IniTextTest, CaseRuleTouchesOnlyLatinLetters) {
  // 0xC1 and 0xE1 differ by 0x20 like 'A' and 'a', but are not Latin letters.
  const IniText ini(Text({"[s]", "\xC1=upper", "\xE1=lower", "k\xC1=x"}),
                    {{"s", "\xC1"}, {"s", "\xE1"}, {"S", "K\xC1"}, {"s", "K\xE1"}});
  // Because only A to Z fold to lower case, these two bytes name different keys, and "K\xE1" does
  // not find "k\xC1".
  EXPECT_EQ(ini.Find("s", "\xC1"), "upper");
  EXPECT_EQ(ini.Find("s", "\xE1"), "lower");
  EXPECT_EQ(ini.Find("S", "K\xC1"), "x");
  EXPECT_EQ(ini.Find("s", "K\xE1"), std::nullopt);
}

// Only the keys asked for are kept; lines between them, however many, and
// keys nobody asked for are read past.
TEST(IniTextTest, KeepsOnlyTheKeysAskedFor) {
  std::string text = "[a]\r\n";
  // Each line ends with "\r\n\n\r", so under the splitting rules every key is followed by blank
  // lines.
  for (int i = 0; i < 1000; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\r\n\n\r";
  text += "wanted=last\r\n[b]\r\nwanted=b\r\n[A]\r\nwanted=second a\r\n";
  const IniText ini(text, {{"A", "WANTED"}, {"a", "k999"}, {"b", "wanted"}});
  // The key is found in [a], the first section named that way, so the "second a" under [A] is
  // never used.
  EXPECT_EQ(ini.Find("a", "wanted"), "last");
  EXPECT_EQ(ini.Find("a", "k999"), "999");
  EXPECT_EQ(ini.Find("B", "Wanted"), "b");
  EXPECT_EQ(ini.Find("a", "k1"), std::nullopt);  // present, but not asked for
}

// The rules these cases show are as follows. Decimal or hex with a 0x, 0X, $, x or X prefix is
// accepted, and a sign may come before $ or x. The 0x form works only at the very start, so
// "-0x10" fails while "-$10" gives -16. Only leading spaces are skipped, nothing may follow the
// digits, and results must fit in int32.
TEST(IntegerTextTest, Conversion) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  } cases[] = {
      {"768", 768},
      {"0x300", 768},
      {"0X300", 768},
      {"$300", 768},
      {"x300", 768},
      {"X1f", 31},
      {"$aBc", 0xABC},
      {"-12", -12},
      {"+12", 12},
      {"-$10", -16},
      {"  42", 42},  // leading spaces
      {"007", 7},
      {"0", 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"-$80000000", INT32_MIN},
      {"00000000000000000000001", 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$80000000", std::nullopt},
      {"0xFFFFFFFF", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1e3", std::nullopt},
      {"12 ", std::nullopt},  // trailing blank
      {"1.5", std::nullopt},
      {"0x", std::nullopt},  // too short for the replacement; "x" is no digit
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"+$", std::nullopt},
      {"-0x10", std::nullopt},  // "0x" is replaced only at the very start
      {"$-10", std::nullopt},
      {"--1", std::nullopt},
      {"\t1", std::nullopt},  // only spaces lead
      {"$G", std::nullopt},
      {"0x0x1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ColourTextTest, NamesAndNumbers) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"clSkyBlue", 0xF0CAA6},     {"CLSKYBLUE", 0xF0CAA6},
      {"clskyblue", 0xF0CAA6},     {"$F0CAA6", 0xF0CAA6},
      {"0xF0CAA6", 0xF0CAA6},      {"15780518", 0xF0CAA6},
      {"clBlack", 0x000000},       {"clRed", 0x0000FF},
      {"clNavy", 0x800000},        {"clMoneyGreen", 0xC0DCC0},
      {"clCream", 0xF0FBFF},       {"clMedGray", 0xA4A0A0},
      {"clNone", 0x1FFFFFFF},      {"clDefault", 0x20000000},
      {"clScrollBar", 0x80000000}, {"clBackground", 0x80000001},
      {"clWindow", 0x80000005},    {"clWindowText", 0x80000008},
      {"clBtnFace", 0x8000000F},   {"clHotLight", 0x8000001A},
      {"clInfoBk", 0x80000018},    {"clMenuHighlight", 0x8000001D},
      {"clMenuBar", 0x8000001E},   {"cl3DDkShadow", 0x80000015},
      {"-1", 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(StringToColor(c.text)), c.expected) << c.text;

  // A name must match exactly, including the "cl" prefix, with no trailing blank and no empty
  // text.
  EXPECT_FALSE(ColorNameToValue("Black"));
  EXPECT_FALSE(ColorNameToValue("clBlack "));
  EXPECT_FALSE(ColorNameToValue(""));
}

TEST(ColourTextTest, BadColourRaisesConvertErrorWithTheText) {
  // "$80000000" is rejected even though clScrollBar has that value, because numeric text is held
  // to the int32 range.
  for (const std::string text : {"red", "clBlak", "#FF0000", "$80000000", "1e3", ""}) {
    try {
      StringToColor(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      // The rejected text is quoted at the front of a fixed message.
      EXPECT_EQ(std::string(e.what()), "'" + text + "' 不是有效的整数值");
    }
  }
  // A text holding "%s" is put in once, as it is.
  EXPECT_EQ(NotAnIntegerMessage("a%sb"), "'a%sb' 不是有效的整数值");
  // The setting's text is GBK; the message is UTF-8.
  EXPECT_EQ(NotAnIntegerMessage("\xBA\xEC\xC9\xAB"), "'红色' 不是有效的整数值");  // 红色 in GBK
}

TEST(BookSettingsTest, EmptyTextGivesEveryDefault) {
  const BookSettings s = ReadBookSettingsFromText("");
  // The defaults are compared against a value-initialised BookSettings, so the checks below also
  // pin down what its constructor sets.
  EXPECT_EQ(s, BookSettings());
  // What a book without settings shows: the reader's own title, a 640 x 480
  // window, 48 x 45 buttons, the search panel's own texts, no DATA flags.
  EXPECT_EQ(s.title, "TESKAR eBook");
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.buttonwidth, 48);
  EXPECT_EQ(s.buttonheight, 45);
  for (size_t i = 0; i < s.search.size(); ++i) EXPECT_EQ(s.search[i], kSearchTextDefaults[i]) << i;
  EXPECT_EQ(s.FrameStyle(), '\0');
  // Every other text is empty and every switch off.
  for (const SettingKey& k : kSettingKeys) {
    // These entries are skipped because the title, the search texts and the integers have defaults
    // of their own. A switch is shown through SettingText as "0".
    if (k.field == "title" || k.section == kSearchSection || k.kind == SettingKind::kInteger) continue;
    EXPECT_EQ(SettingText(s, k), k.kind == SettingKind::kSwitch ? "0" : "") << k.key;
  }
}

TEST(BookSettingsTest, ReadsEveryKeyOfAFullText) {
  std::string data = "1111111111000000000000000000201110";
  std::initializer_list<std::string> lines = {"[cSettings]",
                                              "DATA=" + data,
                                              "home=index.htm",
                                              "[cEve]",
                                              "start=hello",
                                              "close=bye",
                                              "width=800",
                                              "height=600",
                                              "bookmark=1",
                                              "[cInfo]",
                                              "title=  My Book  ",
                                              "enumber=001",
                                              "author=A",
                                              "email=a@b",
                                              "web=http://w/",
                                              "about=text",
                                              "[cTool]",
                                              "logoURL=http://x/?q=1",
                                              "bgColor=clBtnFace",
                                              "txColor=$FF",
                                              "buttonheight=30",
                                              "buttonwidth=60",
                                              "BL1=b1",
                                              "BL2=b2",
                                              "BL3=b3",
                                              "BL4=b4",
                                              "BL5=b5",
                                              "BL6=b6",
                                              "BL7=b7",
                                              "BL8=b8",
                                              "BL9=b9",
                                              "BL10=b10",
                                              "[\xCB\xD1\xCB\xF7]",
                                              "1=s1",
                                              "2=s2",
                                              "3=s3",
                                              "4=s4",
                                              "5=s5",
                                              "[PFiles]",
                                              "UseTOCauto=1",
                                              "UseTOC=-1"};
  // The cases show three rules. Title values are trimmed ("  My Book  " reads as "My Book").
  // Colours stay as their text and are not converted. UseTOC=-1 counts as true.
  const BookSettings s = ReadBookSettingsFromText(Text(lines));
  EXPECT_EQ(s.DATA, data);
  EXPECT_EQ(s.home, "index.htm");
  EXPECT_EQ(s.start, "hello");
  EXPECT_EQ(s.close, "bye");
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.height, 600);
  EXPECT_TRUE(s.bookmark);
  EXPECT_EQ(s.title, "My Book");
  EXPECT_EQ(s.enumber, "001");
  EXPECT_EQ(s.author, "A");
  EXPECT_EQ(s.email, "a@b");
  EXPECT_EQ(s.web, "http://w/");
  EXPECT_EQ(s.about, "text");
  EXPECT_EQ(s.logoURL, "http://x/?q=1");
  EXPECT_EQ(s.bgColor, "clBtnFace");
  EXPECT_EQ(s.txColor, "$FF");
  EXPECT_EQ(s.buttonheight, 30);
  EXPECT_EQ(s.buttonwidth, 60);
  for (size_t i = 0; i < s.BL.size(); ++i) EXPECT_EQ(s.BL[i], "b" + std::to_string(i + 1));
  for (size_t i = 0; i < s.search.size(); ++i) EXPECT_EQ(s.search[i], "s" + std::to_string(i + 1));
  EXPECT_TRUE(s.UseTOCauto);
  EXPECT_TRUE(s.UseTOC);
}

// The setting named `name` as text.
std::string ValueOf(const std::string& name, const BookSettings& s) {
  // Booleans are returned as "true" or "false", and an unknown name fails the test and returns "".
  if (name == "title") return s.title;
  if (name == "width") return std::to_string(s.width);
  if (name == "UseTOC") return s.UseTOC ? "true" : "false";
  if (name == "bookmark") return s.bookmark ? "true" : "false";
  if (name == "BL1") return s.BL[0];
  if (name == "logoURL") return s.logoURL;
  if (name == "search1") return s.search[0];
  ADD_FAILURE() << "no such value " << name;
  return "";
}

TEST(BookSettingsTest, ValuesFromTheText) {
  struct Case {
    const char* what;
    std::string value;
    std::string text;
    std::string expected;
  } cases[] = {
      {"leading blank lines and spaces", "title", "\r\n\r\n   \r\n  [cInfo]\r\ntitle=T", "T"},
      {"empty title is not the default", "title", Text({"[cInfo]", "title="}), ""},
      {"blank title trims to empty", "title", Text({"[cInfo]", "title=   "}), ""},
      {"absent title", "title", Text({"[cInfo]", "author=x"}), "TESKAR eBook"},
      {"key Title", "title", Text({"[cInfo]", "Title=a"}), "a"},
      {"key TITLE", "title", Text({"[cInfo]", "TITLE=a"}), "a"},
      {"blanks around the key", "title", Text({"[cInfo]", "  title   =   a b  "}), "a b"},
      {"section cinfo", "title", Text({"[cinfo]", "title=a"}), "a"},
      {"section [ cInfo ]", "title", Text({"[ cInfo ]", "title=a"}), "a"},
      {"key before any section", "title", Text({"title=a", "[cInfo]"}), "TESKAR eBook"},
      {"key in another section", "title", Text({"[cTool]", "title=a"}), "TESKAR eBook"},
      {"commented key", "title", Text({"[cInfo]", ";title=a"}), "TESKAR eBook"},
      {"width 0x300", "width", Text({"[cEve]", "width=0x300"}), "768"},
      {"width $300", "width", Text({"[cEve]", "width=$300"}), "768"},
      {"width abc", "width", Text({"[cEve]", "width=abc"}), "640"},
      {"width 1e3", "width", Text({"[cEve]", "width=1e3"}), "640"},
      {"width empty", "width", Text({"[cEve]", "width="}), "640"},
      {"width blanks around", "width", Text({"[cEve]", "width =  700 "}), "700"},
      {"width negative", "width", Text({"[cEve]", "width=-5"}), "-5"},
      {"width too large", "width", Text({"[cEve]", "width=2147483648"}), "640"},
      {"UseTOC true", "UseTOC", Text({"[PFiles]", "UseTOC=true"}), "false"},
      {"UseTOC 1", "UseTOC", Text({"[PFiles]", "UseTOC=1"}), "true"},
      {"UseTOC -1", "UseTOC", Text({"[PFiles]", "UseTOC=-1"}), "true"},
      {"UseTOC 0", "UseTOC", Text({"[PFiles]", "UseTOC=0"}), "false"},
      {"UseTOC $10", "UseTOC", Text({"[PFiles]", "UseTOC=$10"}), "true"},
      {"bookmark yes", "bookmark", Text({"[cEve]", "bookmark=yes"}), "false"},
      {"two cTool sections", "BL1", Text({"[cTool]", "BL2=x", "[cTool]", "BL1=second"}), ""},
      {"two BL1 lines", "BL1", Text({"[cTool]", "BL1=first", "BL1=second"}), "first"},
      {"line without = does not match", "BL1", Text({"[cTool]", "BL1", "BL1=b"}), "b"},
      {"= inside the value", "logoURL", Text({"[cTool]", "logoURL=http://x/a?b=c=d"}), "http://x/a?b=c=d"},
      {"search text given", "search1", Text({"[\xCB\xD1\xCB\xF7]", "1=find"}), "find"},
      {"search text empty", "search1", Text({"[\xCB\xD1\xCB\xF7]", "1="}), ""},
      {"lone LF lines", "title", "[cInfo]\ntitle=unix", "unix"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueOf(c.value, ReadBookSettingsFromText(c.text)), c.expected) << c.what;
}

TEST(BookSettingsTest, DataFlagsByName) {
  //                         0         1         2         3
  //                         0123456789012345678901234567890123
  BookSettings s;
  // The dots fill offsets 11 to 14 and 20 to 27, where no accessor reads, and the digits 2 to 7
  // sit at offsets 28 to 33.
  s.DATA = "ABCDEFGHIJK....PQRST........234567";
  ASSERT_EQ(s.DATA.size(), 34u);
  EXPECT_EQ(s.ShowBack(), 'A');
  EXPECT_EQ(s.ShowForward(), 'B');
  EXPECT_EQ(s.ShowReload(), 'C');
  EXPECT_EQ(s.ShowHome(), 'D');
  EXPECT_EQ(s.ShowStop(), 'E');
  EXPECT_EQ(s.ShowSearch(), 'F');
  EXPECT_EQ(s.ShowPrint(), 'G');
  EXPECT_EQ(s.ShowAbout(), 'H');
  EXPECT_EQ(s.ShowExit(), 'I');
  EXPECT_EQ(s.ShowContents(), 'J');
  EXPECT_EQ(s.NoContextMenu(), 'K');
  EXPECT_EQ(s.LogoMode(), 'P');
  EXPECT_EQ(s.LogoStretch(), 'Q');
  EXPECT_EQ(s.ExtractMode(), 'R');
  EXPECT_EQ(s.HideToolbar(), 'S');
  EXPECT_EQ(s.StepContents(), 'T');
  EXPECT_EQ(s.FrameStyle(), '2');
  EXPECT_EQ(s.Placement(), '3');
  EXPECT_EQ(s.MinimizeIcon(), '4');
  EXPECT_EQ(s.MaximizeIcon(), '5');
  EXPECT_EQ(s.SystemMenuIcon(), '6');
  EXPECT_EQ(s.ToolbarBottom(), '7');

  // The name table and the accessors read the same characters.
  for (const DataFlagInfo& f : kDataFlags) EXPECT_EQ(s.DataFlag(f.offset), s.DATA[f.offset]) << f.name;
}

TEST(BookSettingsTest, ShortDataNeverReadsPastItsEnd) {
  BookSettings s;
  // NoContextMenu reads offset 10 and LogoStretch offset 16, the last character here. ExtractMode
  // reads offset 17, just past the end, so it gives '\0'.
  s.DATA = "11111111111000011";  // 17 characters: offsets 0 to 16
  EXPECT_EQ(s.NoContextMenu(), '1');
  EXPECT_EQ(s.LogoStretch(), '1');
  EXPECT_EQ(s.ExtractMode(), '\0');
  EXPECT_EQ(s.ToolbarBottom(), '\0');
  EXPECT_EQ(s.DataFlag(1000), '\0');
  s.DATA.clear();
  for (const DataFlagInfo& f : kDataFlags) EXPECT_EQ(s.DataFlag(f.offset), '\0') << f.name;
}

TEST(BookSettingsTest, ReadFromTheBooksSettingsEntry) {
  const BookImage book(test::kBareReader + MakeRecord("INDEX.HTM", "<html></html>") +
                       MakeRecord("XSE1.KEVU", Text({"[cInfo]", "title=Entry Title", "[cEve]", "width=$400"})));
  // The settings come from the book's XSE1.KEVU record, and width=$400 parses as 1024.
  const BookSettings s = ReadBookSettings(book);
  EXPECT_EQ(s.title, "Entry Title");
  EXPECT_EQ(s.width, 1024);

  // A book without that record gets every default.
  const BookSettings none = ReadBookSettings(BookImage(test::kBareReader + MakeRecord("INDEX.HTM", "x")));
  EXPECT_EQ(none.title, "TESKAR eBook");
  EXPECT_EQ(none.width, 640);

  // A damaged settings entry is an error, not a crash.
  const BookImage damaged(test::kBareReader + "#1!#XSE1.KEVU\xB6" + "not zlib data" + "!2!#XSE1.KEVU");
  // The decompression failure passes out of ReadBookSettings as EZDecompressionError instead of
  // being replaced by defaults.
  EXPECT_THROW(ReadBookSettings(damaged), EZDecompressionError);
}

}  // namespace
}  // namespace ebook
