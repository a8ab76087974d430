#include "core/page_command.h"

#include <gtest/gtest.h>

namespace ebook {
namespace {

TEST(PageCommandTest, ParsesCommandLinks) {
  using K = PageCommandKind;
  struct Case {
    std::string address;
    bool is_command;
    K kind;
    std::string word;
    std::string argument;
  } cases[] = {
      {"http://ebook/PAGE1.HTM", false, K::kOther, "", ""},
      {"http://ebook/A.HTM#DO#SHOW#Hello%20world", true, K::kShow, "SHOW#", "HELLO WORLD"},
      {"http://ebook/A.HTM#DO#show#abc", true, K::kShow, "SHOW#", "ABC"},
      {"http://ebook/A.HTM#do#SHOW#abc", false, K::kOther, "", ""},  // the marker matches in upper case only
      {"#DO#OPEN#$DRV$%5CTOOLS%5CSETUP.EXE", true, K::kOpen, "OPEN#", "$DRV$\\TOOLS\\SETUP.EXE"},
      {"#DO#Open#$win$%5Cnotepad.exe", true, K::kOpen, "OPEN#", "$WIN$\\NOTEPAD.EXE"},
      {"x#DO#EXIT#", true, K::kExit, "EXIT#", ""},
      {"x#DO#find#", true, K::kFind, "FIND#", ""},
      {"x#DO#toc1#", true, K::kToc, "TOC1#", ""},
      {"x#DO#PRIN#now", true, K::kPrint, "PRIN#", "NOW"},
      {"x#DO#EXIT", true, K::kOther, "EXIT", ""},  // cut short by the end of the address
      {"x#DO#", true, K::kOther, "", ""},
      {"x#DO#HELLO", true, K::kOther, "HELLO", ""},  // outside the table
      {"x#DO#SHOWX", true, K::kOther, "SHOWX", ""},
      {"x#DO#SHOW#", true, K::kShow, "SHOW#", ""},  // an empty message
      // A second marker belongs to the argument.
      {"x#DO#SHOW#a#DO#EXIT#", true, K::kShow, "SHOW#", "A#DO#EXIT#"},
      // Only "%5C" with a capital C and "%20" are decoded; nothing else.
      {"x#DO#SHOW#a%5cb%5Cc%2fd%20e", true, K::kShow, "SHOW#", "A%5CB\\C%2FD E"},
      // Upper-casing is byte by byte: a second byte of a GBK character in a-z changes too.
      {"x#DO#SHOW#\xB0\x61\xD6\xD0z", true, K::kShow, "SHOW#", "\xB0\x41\xD6\xD0Z"},
  };
  for (const Case& c : cases) {
    const std::optional<PageCommand> parsed = ParsePageCommand(c.address);
    ASSERT_EQ(parsed.has_value(), c.is_command) << c.address;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, c.kind) << c.address;
    EXPECT_EQ(parsed->word, c.word) << c.address;
    EXPECT_EQ(parsed->argument, c.argument) << c.address;
  }
}

TEST(PageCommandTest, CommandWordsOfTheKinds) {
  EXPECT_EQ(PageCommandWord(PageCommandKind::kToc), "TOC1#");
  EXPECT_EQ(PageCommandWord(PageCommandKind::kPrint), "PRIN#");
  EXPECT_EQ(PageCommandWord(PageCommandKind::kOther), "");
}

TEST(PageCommandTest, OpenPlaceholders) {
  struct Case {
    std::string link;
    std::string exe_folder;
    std::string windows_folder;
    std::string opened;
  } cases[] = {
      {"#DO#OPEN#$DRV$%5CTOOLS%5CSETUP.EXE", "D:\\BOOKS\\READER", "C:\\WINDOWS", "D:\\TOOLS\\SETUP.EXE"},
      {"#DO#OPEN#$WIN$%5CNOTEPAD.EXE", "D:\\BOOKS", "C:\\WINDOWS", "C:\\NOTEPAD.EXE"},
      {"#DO#OPEN#$drv$%5Ca;$DRV$%5Cb;$win$", "E:\\", "C:\\WINDOWS", "E:\\A;E:\\B;C:"},
      // A network folder gives its two leading backslashes.
      {"#DO#OPEN#$DRV$%5CSHARE%5CX.EXE", "\\\\SERVER\\BOOKS", "C:\\WINDOWS", "\\\\\\SHARE\\X.EXE"},
      {"#DO#OPEN#HTTP://WWW.EXAMPLE.COM/", "D:\\", "C:\\WINDOWS", "HTTP://WWW.EXAMPLE.COM/"},
  };
  for (const Case& c : cases) {
    const std::optional<PageCommand> parsed = ParsePageCommand(c.link);
    ASSERT_TRUE(parsed && parsed->kind == PageCommandKind::kOpen) << c.link;
    EXPECT_EQ(ReplaceOpenPlaceholders(parsed->argument, c.exe_folder, c.windows_folder), c.opened) << c.link;
  }
}

}  // namespace
}  // namespace ebook
