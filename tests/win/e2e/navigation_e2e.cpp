// The real reader's navigation aids, driven from outside: the side panels
// opened and closed from the toolbar, a contents node selected (the page it
// opens is seen in the bookmark the reader writes at close, which holds the
// view's current address), a search typed into the query field and started
// with Enter, a command link in the start page going through the browser's
// BeforeNavigate2, and the bookmark carried across two runs in the registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "driver/reader_driver.h"

namespace ebook::driver {
namespace {

std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

// The bookmark of a book whose title no earlier run has used: absent at the
// start, and removed again at the end.
class FreshBookmark {
 public:
  explicit FreshBookmark(const std::string& prefix)
      : title(prefix + std::to_string(GetTickCount64() % 100000000)),
        key(L"Software\\TESKAR eBook\\" + GbkToWide(title)) {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }
  ~FreshBookmark() { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }

  // The stored address, "<none>" when there is none.
  std::wstring Stored() const {
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"bookmark", RRF_RT_REG_SZ, nullptr, value, &size);
    return status == ERROR_SUCCESS ? std::wstring(value) : L"<none>";
  }

  const std::string title;
  const std::wstring key;
};

// The settings of a protocol-mode book with all ten buttons and the bookmark on.
std::string BookmarkedSettings(const std::string& title, const std::string& more = "") {
  return "[cSettings]\nDATA=1111111111000000000000000000000000\nhome=INDEX.HTM\n[cEve]\nbookmark=1\n[cInfo]\ntitle=" +
         title + "\n" + more;
}

// Closes the reader from its close box and waits until it has ended.
void CloseReader(ReaderProcess& reader) {
  ASSERT_TRUE(reader.CloseMainWindow());
  ASSERT_TRUE(reader.WaitForExit(Millis(15000)));
  EXPECT_EQ(reader.ExitCode(), 0u);
}

TEST(NavigationE2e, PanelsContentsAndSearchThenTheBookmarkOpensTheSamePageNextTime) {
  const FreshBookmark bookmark("Nav");
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings(BookmarkedSettings(bookmark.title, "[PFiles]\nUseTOC=1\n"));
  book.Contents(Gbk("封面\tINDEX.HTM\n  第一章\tCH1.HTM\n第二章\tCH2.HTM\n"));
  book.Add("INDEX.HTM", "<html><head><title>Index</title></head><body>index</body></html>")
      .Add("CH1.HTM", "<html><head><title>" + Gbk("第一章") + "</title></head><body>Hello</body></html>")
      .Add("CH2.HTM", "<html><body>say hello</body></html>")
      .Add("CH3.TXT", "nothing")
      .Add("HELLO.GIF", "hello");  // not a page: never searched
  const auto exe = book.Write();

  {
    ReaderProcess reader(exe);
    ASSERT_NE(reader.WaitForMainWindow(Millis(20000)), nullptr);
    HWND panel = reader.Find(L"SidePanel");
    HWND toc_panel = reader.Find(L"ContentsPanel");
    HWND search_panel = reader.Find(L"SearchPanel");
    ASSERT_TRUE(panel && toc_panel && search_panel);
    EXPECT_FALSE(IsShown(panel));

    // The contents panel from the toolbar, and its close button.
    Click(reader.Find(L"ContentsButton"));
    ASSERT_TRUE(WaitForShown(toc_panel));
    EXPECT_FALSE(IsShown(search_panel));
    Click(reader.Find(L"ContentsCloseButton"));
    ASSERT_TRUE(WaitForShown(panel, false));
    Click(reader.Find(L"ContentsButton"));
    ASSERT_TRUE(WaitForShown(toc_panel));

    // The contents; selecting the chapter inside the collapsed first node opens its page.
    HWND toc = reader.Find(L"ContentsTreeView");
    const std::vector<TreeItem> items = ReadTree(toc);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, Utf8ToWide("封面"));
    EXPECT_EQ(items[1].text, Utf8ToWide("第一章"));
    EXPECT_EQ(items[1].depth, 1);
    EXPECT_EQ(items[2].text, Utf8ToWide("第二章"));
    EXPECT_FALSE(IsTreeItemExpanded(toc, items[0].handle));
    ASSERT_TRUE(SelectTreeItem(toc, items[1].handle));
    EXPECT_TRUE(WaitUntil([&] { return SelectedTreeItem(toc) == items[1].handle; }));
    EXPECT_TRUE(IsTreeItemExpanded(toc, items[0].handle));

    // The search panel; Enter in the query field searches all pages.
    Click(reader.Find(L"SearchButton"));
    ASSERT_TRUE(WaitForShown(search_panel));
    EXPECT_TRUE(WaitForShown(toc_panel, false));
    HWND query = reader.Find(L"QueryEdit");
    HWND status = reader.Find(L"StatusLabel");
    HWND results = reader.Find(L"ResultsTree");
    ASSERT_TRUE(query && status && results);
    EXPECT_EQ(TextW(status), L"");
    ASSERT_TRUE(SetText(query, L"HELLO"));
    SendKey(query, VK_RETURN);
    EXPECT_TRUE(WaitForText(status, Utf8ToWide("2 页面找到"), Millis(10000))) << WideToUtf8(TextW(status));
    const std::vector<TreeItem> found = ReadTree(results);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text, Utf8ToWide("第一章"));
    EXPECT_EQ(found[1].text, L"CH2.HTM");
    EXPECT_EQ(TextW(query), L"HELLO");  // Enter did not reach the field
    EXPECT_TRUE(IsEnabled(reader.Find(L"SearchAllButton")));

    Click(reader.Find(L"SearchCloseButton"));
    ASSERT_TRUE(WaitForShown(panel, false));
    CloseReader(reader);
  }
  // The page the contents node opened is the one shown at close.
  EXPECT_EQ(bookmark.Stored(), L"http://ebook/CH1.HTM");

  // The next start opens the stored page (not the home page) and stores it again at close.
  {
    ReaderProcess reader(exe);
    ASSERT_NE(reader.WaitForMainWindow(Millis(20000)), nullptr);
    CloseReader(reader);
  }
  EXPECT_EQ(bookmark.Stored(), L"http://ebook/CH1.HTM");
}

TEST(NavigationE2e, CommandLinkInTheStartPageRunsAndIsNeverLoaded) {
  const FreshBookmark bookmark("NavCmd");
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings(BookmarkedSettings(bookmark.title));
  book.Add("INDEX.HTM", "<html><body>index</body></html>");
  ReaderProcess reader(book.Write(), {L"INDEX.HTM#DO#SHOW#hello%20world"});

  HWND box = reader.WaitForDialog(Millis(20000));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(DialogMessage(box), L"HELLO WORLD");
  EXPECT_EQ(TextW(box), GbkToWide(bookmark.title));
  PressOk(box);
  ASSERT_NE(reader.WaitForMainWindow(Millis(10000)), nullptr);
  CloseReader(reader);
  // The command address was cancelled: the view never showed a page.
  EXPECT_EQ(bookmark.Stored(), L"");
}

}  // namespace
}  // namespace ebook::driver
