/*
 * Tests that BookmarkSubkeyName trims blanks from the title, appends the number exactly as read
 * and strips leading backslashes, so the name always stays under the reader's key. Inner
 * backslashes and high bytes are kept. BookmarkKeyPath puts that name under the fixed base key, or
 * returns the base key alone when the name is empty. The second test checks that blanks around a
 * title don't split one book's bookmarks, while a different number does.
 */
#include "core/bookmark.h"

#include <gtest/gtest.h>

namespace ebook {
namespace {

TEST(BookmarkKeyTest, SubkeyNameAndKeyPath) {
  // Each case pairs a title and number with the subkey they must give; `what` labels a failing
  // case.
  struct Case {
    const char* what;
    std::string title, number, subkey;
  } cases[] = {
      {"title then number, no separator", "My Book", "001", "My Book001"},
      {"title trimmed, number as read", " \tMy Book \r\n", " 7", "My Book 7"},
      {"default title", std::string(kDefaultTitle), "", "TESKAR eBook"},
      {"blank title, no number: the key itself", "   ", "", ""},
      {"no title, a number", "", "42", "42"},
      {"GBK title", "\xD6\xD0\xCE\xC4\xCA\xE9", "1",
       "\xD6\xD0\xCE\xC4\xCA\xE9"
       "1"},
      {"a character whose second byte is 0x5C", "\x81\x5C", "1",
       "\x81\x5C"
       "1"},
      {"a \\ inside nests, as the registry does", "Books\\Novel", "2", "Books\\Novel2"},
      {"trailing \\ kept", "Book\\", "", "Book\\"},
      {"a leading \\ stays inside the reader's key", "\\Software\\Other", "", "Software\\Other"},
      {"several leading \\", "\\\\\\X", "3", "X3"},
      {"leading \\ after trimming", "  \\X", "", "X"},
      {"nothing but \\", "\\", "", ""},
      {"number beginning with \\ and no title", "", "\\5", "5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BookmarkSubkeyName(c.title, c.number), c.subkey) << c.what;
    // An empty subkey must give the base path with no trailing backslash, not the base followed by
    // an empty component.
    const std::string expected_path =
        c.subkey.empty() ? "Software\\TESKAR eBook" : "Software\\TESKAR eBook\\" + c.subkey;
    EXPECT_EQ(BookmarkKeyPath(c.title, c.number), expected_path) << c.what;
  }
}

TEST(BookmarkKeyTest, BooksShareAKeyOnlyWithTitleAndNumberAlike) {
  // Titles that differ only in surrounding blanks share one key.
  EXPECT_EQ(BookmarkKeyPath("Book", "1"), BookmarkKeyPath(" Book ", "1"));
  EXPECT_NE(BookmarkKeyPath("Book", "1"), BookmarkKeyPath("Book", "2"));
}

}  // namespace
}  // namespace ebook
