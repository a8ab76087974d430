// The real reader's main window, started from a packed book and driven from
// outside: the start message, the caption, the toolbar, the logo, the
// contents panel, the About box, the closing message and the exit code; the
// start page served through the book's namespace (seen in the bookmark the
// reader writes at close); extraction mode's temporary folder; a bad colour.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/reader_driver.h"
#include "support/bitmap_files.h"

namespace ebook::driver {
namespace {

namespace fs = std::filesystem;

std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

// A title no earlier run has used, so that its bookmark starts out absent.
std::string UniqueTitle(const std::string& prefix) { return prefix + std::to_string(GetTickCount64() % 100000000); }

std::wstring BookmarkKey(const std::string& gbk_title, const std::string& number) {
  return L"Software\\TESKAR eBook\\" + GbkToWide(gbk_title + number);
}

std::wstring ReadBookmark(const std::wstring& key) {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"bookmark", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return L"<none>";
  }
  return value;
}

// The TMP folders in the system's temporary folder.
std::set<fs::path> TempBookFolders() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::set<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(temp), ec)) {
    if (entry.is_directory() && entry.path().filename().wstring().rfind(L"TMP", 0) == 0) found.insert(entry.path());
  }
  return found;
}

const char kPage[] = "<html><head><title>Index</title></head><body>index</body></html>";

// A 24-bit BMP file of one colour.
std::string Bmp(int width, int height) { return ebook::test::BmpFile(width, height, 24, '\x20'); }

TEST(MainWindowE2e, BookOpensWithItsToolbarContentsAboutBoxAndClosesWithItsMessage) {
  const std::string title = UniqueTitle(Gbk("主窗口测试"));
  const std::wstring key = BookmarkKey(title, "42");
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());

  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings(
      "[cSettings]\nDATA=1111111111000001000000000000201110\nhome=INDEX.HTM\n"
      "[cEve]\nstart=" +
      Gbk("欢迎阅读") + "\nclose=" + Gbk("谢谢") +
      "\nwidth=800\nheight=600\nbookmark=1\n"
      "[cInfo]\ntitle=" +
      title + "\nenumber=42\nauthor=" + Gbk("作者") + "\n[cTool]\nbuttonwidth=48\nbuttonheight=45\nBL1=" + Gbk("后退") +
      "\nBL8=" + Gbk("关于") + "\n[PFiles]\nUseTOC=1\nUseTOCauto=1\n");
  book.Contents(Gbk("封面\tINDEX.HTM\n  第一章\tCH1.HTM\n"));
  book.Add("INDEX.HTM", kPage).Add("CH1.HTM", kPage);
  book.Add("LOGO.KEVU", Bmp(40, 30));
  ReaderProcess reader(book.Write());

  // The start message comes before the window shows.
  HWND start = reader.WaitForDialog(Millis(20000));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(DialogMessage(start), Utf8ToWide("欢迎阅读"));
  EXPECT_EQ(TextW(start), GbkToWide(title));
  PressOk(start);

  HWND main = reader.WaitForMainWindow(Millis(10000));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(TextGbk(main), title);
  EXPECT_EQ(Width(WindowRect(main)), 800);
  EXPECT_EQ(Height(WindowRect(main)), 600);

  // The toolbar: all ten buttons in their order, 49 apart, the Exit button last.
  const std::map<std::wstring, int> lefts = {{L"BackButton", 0},     {L"ForwardButton", 49}, {L"StopButton", 98},
                                             {L"ReloadButton", 147}, {L"HomeButton", 196},   {L"ContentsButton", 245},
                                             {L"SearchButton", 294}, {L"PrintButton", 343},  {L"AboutButton", 392},
                                             {L"ExitButton", 441}};
  for (const auto& [name, left] : lefts) {
    HWND button = reader.Find(name);
    ASSERT_NE(button, nullptr) << WideToUtf8(name);
    EXPECT_TRUE(IsShown(button)) << WideToUtf8(name);
    EXPECT_EQ(WindowRect(button).left, left) << WideToUtf8(name);
    EXPECT_EQ(Width(WindowRect(button)), 48) << WideToUtf8(name);
  }
  EXPECT_EQ(TextW(reader.Find(L"BackButton")), Utf8ToWide("后退"));
  HWND toolbar = reader.Find(L"Toolbar");
  EXPECT_EQ(WindowRect(toolbar).top, 0);
  EXPECT_EQ(Height(WindowRect(toolbar)), 51);
  // The book's logo at the toolbar's right end, as wide as its bitmap.
  HWND logo = reader.Find(L"Logo");
  EXPECT_TRUE(IsShown(logo));
  EXPECT_EQ(Width(WindowRect(logo)), 40);
  EXPECT_EQ(WindowRect(logo).right, Width(ClientRect(toolbar)));

  // The contents panel is open with the book's contents.
  EXPECT_TRUE(IsShown(reader.Find(L"ContentsPanel")));
  EXPECT_TRUE(IsShown(reader.Find(L"SidePanel")));
  EXPECT_FALSE(IsShown(reader.Find(L"SearchPanel")));
  const std::vector<TreeItem> items = ReadTree(reader.Find(L"ContentsTreeView"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, Utf8ToWide("封面"));
  EXPECT_EQ(items[1].depth, 1);

  // The About box, from its toolbar button.
  Click(reader.Find(L"AboutButton"));
  HWND about = reader.WaitFor(L"AboutBox");
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(WaitForShown(about));
  EXPECT_EQ(TextW(about), Utf8ToWide("关于"));
  const std::wstring about_text = TextW(reader.Find(L"AboutText"));
  EXPECT_NE(about_text.find(GbkToWide(title)), std::wstring::npos);
  EXPECT_NE(about_text.find(Utf8ToWide("作者")), std::wstring::npos);
  HWND close_about = nullptr;
  for (const NamedControl& c : reader.Controls()) {
    if (c.name == L"CloseButton" && IsChild(about, c.hwnd)) close_about = c.hwnd;
  }
  ASSERT_NE(close_about, nullptr);
  Click(close_about);
  ASSERT_TRUE(WaitForShown(about, false));

  // Exit: the closing message, then the process ends with 0.
  Click(reader.Find(L"ExitButton"));
  HWND bye = reader.WaitForDialog(Millis(10000));
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(DialogMessage(bye), Utf8ToWide("谢谢"));
  PressOk(bye);
  ASSERT_TRUE(reader.WaitForExit(Millis(15000)));
  EXPECT_EQ(reader.ExitCode(), 0u);

  // The page shown at close was the start page, requested from the book's namespace.
  EXPECT_EQ(ReadBookmark(key), L"http://ebook/INDEX.HTM");
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(MainWindowE2e, ExtractionModeWritesATemporaryFolderAndRemovesItAtExit) {
  const std::set<fs::path> before = TempBookFolders();
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings("[cSettings]\nDATA=1000000010000000010000000000000000\nhome=INDEX.HTM\n[cInfo]\ntitle=Extracted\n");
  book.Add("INDEX.HTM", kPage).Add("SUB/CH1.HTM", kPage);
  ReaderProcess reader(book.Write());
  HWND main = reader.WaitForMainWindow(Millis(20000));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(TextW(main), L"Extracted");

  fs::path folder;
  ASSERT_TRUE(WaitUntil([&] {
    for (const fs::path& p : TempBookFolders()) {
      if (!before.count(p)) folder = p;
    }
    return !folder.empty();
  }));
  EXPECT_TRUE(fs::exists(folder / "INDEX.HTM"));
  EXPECT_TRUE(fs::exists(folder / "SUB" / "CH1.HTM"));

  ASSERT_TRUE(reader.CloseMainWindow());
  ASSERT_TRUE(reader.WaitForExit(Millis(15000)));
  EXPECT_EQ(reader.ExitCode(), 0u);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(MainWindowE2e, BadColourShowsItsMessageAndTheWindowStillShows) {
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings(
      "[cSettings]\nDATA=1111111111000000000000000000000000\nhome=INDEX.HTM\n"
      "[cInfo]\ntitle=Colours\n[cTool]\nbgColor=clNotAColour\n");
  book.Add("INDEX.HTM", kPage);
  ReaderProcess reader(book.Write());
  HWND box = reader.WaitForDialog(Millis(20000));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(DialogMessage(box), Utf8ToWide("'clNotAColour' 不是有效的整数值"));
  EXPECT_EQ(TextW(box), L"Colours");
  PressOk(box);
  HWND main = reader.WaitForMainWindow(Millis(10000));
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(IsShown(reader.Find(L"BackButton")));  // the toolbar was not laid out
  ASSERT_TRUE(reader.CloseMainWindow());
  ASSERT_TRUE(reader.WaitForExit(Millis(15000)));
  EXPECT_EQ(reader.ExitCode(), 0u);
}

}  // namespace
}  // namespace ebook::driver
