// The real reader: the splash window a book carries, and the About box behind
// the toolbar's About button.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "driver/reader_driver.h"
#include "support/bitmap_files.h"

namespace ebook::driver {
namespace {

using namespace std::chrono_literals;

// DATA: only the About button shown (offset 7); a sizeable window (28 '2')
// centred (29 '0') with all its title-bar boxes (30..32 '1'), toolbar at the top.
const std::string kData = std::string("0000000100") + "0000000000" + "00000000" + "201110";

// GBK: 关于本书 (about this book), 书名 (book title), 作者 (author), 关闭 (close).
const std::string kAboutThisBook = "\xB9\xD8\xD3\xDA\xB1\xBE\xCA\xE9";
const std::string kBookTitle = "\xCA\xE9\xC3\xFB";
const std::string kAuthor = "\xD7\xF7\xD5\xDF";
const std::string kClose = "\xB9\xD8\xB1\xD5";

std::string Settings() {
  return "[cSettings]\nDATA=" + kData +
         "\nhome=INDEX.HTM\n[cEve]\nwidth=500\nheight=400\n[cInfo]\ntitle=" + kBookTitle + "\nauthor=" + kAuthor +
         "\n[cTool]\nBL8=" + kAboutThisBook + "\n";
}

// A 24-bit BMP file of one colour.
std::string Bmp(int width, int height) { return ebook::test::BmpFile(width, height, 24, '\x60'); }

BookBuilder Book() {
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings(Settings()).Add("INDEX.HTM", "<html><body>page</body></html>");
  return book;
}

// The named child `name` of `parent` in the reader's process.
HWND ChildNamed(const ReaderProcess& reader, HWND parent, std::wstring_view name) {
  for (const NamedControl& c : reader.Controls()) {
    if (c.parent == parent && c.name == name) return c.hwnd;
  }
  return nullptr;
}

TEST(SplashE2E, ShownAboveTheMainWindowAtThePictureSizeAndGoneAfterItsDuration) {
  BookBuilder book = Book();
  book.Add("XSEI.KEVU", "2").Add("XSE0.KEVU", Bmp(120, 60));
  ReaderProcess reader(book.Write());
  const HWND splash = reader.WaitFor(L"SplashWindow");
  ASSERT_NE(splash, nullptr);
  const auto seen = std::chrono::steady_clock::now();
  const HWND main = reader.WaitForMainWindow();
  ASSERT_NE(main, nullptr);
  if (IsWindow(splash)) {  // still up once the main window shows (2 s)
    EXPECT_TRUE(IsShown(splash));
    const RECT r = WindowRect(splash);
    EXPECT_EQ(Width(r), 120);
    EXPECT_EQ(Height(r), 60);
    EXPECT_NE(ExStyle(splash) & WS_EX_TOPMOST, 0);
    const std::vector<HWND> order = TopLevelWindows(reader.pid());  // z-order, topmost first
    const auto splash_at = std::find(order.begin(), order.end(), splash);
    const auto main_at = std::find(order.begin(), order.end(), main);
    ASSERT_NE(splash_at, order.end());
    ASSERT_NE(main_at, order.end());
    EXPECT_LT(splash_at - order.begin(), main_at - order.begin());
  } else {
    ADD_FAILURE() << "the splash window went before the main window showed";
  }
  EXPECT_TRUE(WaitForWindowGone(splash, 8000ms));
  const auto shown_for = std::chrono::steady_clock::now() - seen;
  EXPECT_GE(shown_for, 1500ms);  // about its 2 seconds, counted from its creation
  EXPECT_TRUE(IsShown(main));    // the reader goes on
  EXPECT_TRUE(reader.CloseMainWindow());
  EXPECT_TRUE(reader.WaitForExit());
  EXPECT_EQ(reader.ExitCode(), 0u);
}

TEST(SplashE2E, NoDurationEntryNoSplash) {
  BookBuilder book = Book();
  book.Add("XSE0.KEVU", Bmp(120, 60));
  ReaderProcess reader(book.Write());
  ASSERT_NE(reader.WaitForMainWindow(), nullptr);
  EXPECT_EQ(reader.Find(L"SplashWindow"), nullptr);
  reader.CloseMainWindow();
  EXPECT_TRUE(reader.WaitForExit());
}

TEST(AboutE2E, AboutButtonShowsTheBooksValuesUnderTheButtonsCaption) {
  BookBuilder book = Book();
  ReaderProcess reader(book.Write());
  const HWND main = reader.WaitForMainWindow();
  ASSERT_NE(main, nullptr);
  const HWND about_button = reader.WaitFor(L"AboutButton");
  ASSERT_NE(about_button, nullptr);
  ASSERT_TRUE(WaitForShown(about_button));
  const HWND box = reader.Find(L"AboutBox");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(IsShown(box));  // made hidden at start-up

  Click(about_button);
  ASSERT_TRUE(WaitForShown(box));
  EXPECT_EQ(TextGbk(box), kAboutThisBook);
  const HWND text = ChildNamed(reader, box, L"AboutText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(TextGbk(text), "\r\n" + kBookTitle + "\r\n\r\n" + kAuthor + "\r\n\r\n");
  const HWND close = ChildNamed(reader, box, L"CloseButton");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(TextGbk(close), kClose);  // the default of the search panel's close text
  EXPECT_FALSE(IsEnabled(main));      // modal

  Click(close);
  EXPECT_TRUE(WaitForShown(box, false));
  EXPECT_TRUE(WaitUntil([&] { return IsEnabled(main); }));
  reader.CloseMainWindow();
  EXPECT_TRUE(reader.WaitForExit());
}

// The keyboard focus of the reader's thread, seen from outside.
HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

// The About box opens with the focus on its close button; Esc and Enter close
// it, and the focus goes back to where it was in the main window.
TEST(AboutE2E, OpensWithTheFocusOnCloseAndGivesItBackWhenClosedByEscOrEnter) {
  BookBuilder book(HostPath(EBOOK_EXE));
  // The search button (offset 5) and the About button (offset 7).
  book.Settings("[cSettings]\nDATA=0000010100" + kData.substr(10) +
                "\nhome=INDEX.HTM\n[cEve]\nwidth=500\n"
                "height=400\n")
      .Add("INDEX.HTM", "<html><body>page</body></html>");
  ReaderProcess reader(book.Write());
  const HWND main = reader.WaitForMainWindow();
  ASSERT_NE(main, nullptr);
  const HWND search_button = reader.WaitFor(L"SearchButton");
  ASSERT_TRUE(WaitForShown(search_button));
  Click(search_button);
  const HWND field = reader.WaitFor(L"QueryEdit");
  ASSERT_TRUE(WaitForShown(field));
  SetForegroundWindow(main);
  Click(field);  // the field takes the focus as a click gives it
  ASSERT_TRUE(WaitUntil([&] { return FocusOf(main) == field; }));

  const HWND box = reader.Find(L"AboutBox");
  const HWND close = ChildNamed(reader, box, L"CloseButton");
  ASSERT_NE(close, nullptr);
  for (UINT key : {VK_ESCAPE, VK_RETURN}) {
    Click(reader.Find(L"AboutButton"));
    ASSERT_TRUE(WaitForShown(box)) << key;
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(box) == close; })) << key;
    SendKey(close, key);
    EXPECT_TRUE(WaitForShown(box, false)) << key;
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(main) == field; })) << key;
  }
  reader.CloseMainWindow();
  EXPECT_TRUE(reader.WaitForExit());
}

// No window of the reader but the main window has a taskbar button of its own:
// message boxes and the About box are owned by the main window (so they never
// hide behind it while it is disabled), the splash is a tool window.
TEST(OwnedWindowsE2E, MessageBoxesAndTheAboutBoxBelongToTheMainWindowAndTheSplashIsAToolWindow) {
  BookBuilder book(HostPath(EBOOK_EXE));
  book.Settings("[cSettings]\nDATA=" + kData +
                "\nhome=INDEX.HTM\n[cEve]\nwidth=500\nheight=400\nstart=hello\n"
                "close=bye\n[cTool]\nBL8=" +
                kAboutThisBook + "\n")
      .Add("INDEX.HTM", "<html><body>page</body></html>")
      .Add("XSEI.KEVU", "3")
      .Add("XSE0.KEVU", Bmp(40, 20));
  ReaderProcess reader(book.Write());
  const HWND splash = reader.WaitFor(L"SplashWindow");
  ASSERT_NE(splash, nullptr);
  // Found by its name as soon as the window exists: its styles are final once its construction ends.
  EXPECT_TRUE(WaitUntil([&] { return (ExStyle(splash) & WS_EX_TOOLWINDOW) != 0; }));
  EXPECT_EQ(ExStyle(splash) & WS_EX_APPWINDOW, 0);

  // The start message comes while the main window is being created (hidden).
  const HWND start = reader.WaitForDialog();
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(DialogMessage(start), L"hello");
  const HWND main_window = reader.Find(L"MainWindow");
  ASSERT_NE(main_window, nullptr);
  EXPECT_EQ(GetWindow(start, GW_OWNER), main_window);
  PressOk(start);
  const HWND main = reader.WaitForMainWindow();
  ASSERT_EQ(main, main_window);
  EXPECT_EQ(ExStyle(main) & WS_EX_TOOLWINDOW, 0);

  const HWND about_button = reader.WaitFor(L"AboutButton");
  ASSERT_TRUE(WaitForShown(about_button));
  const HWND box = reader.Find(L"AboutBox");
  ASSERT_NE(box, nullptr);
  Click(about_button);
  ASSERT_TRUE(WaitForShown(box));
  EXPECT_EQ(GetWindow(box, GW_OWNER), main);
  EXPECT_EQ(ExStyle(box) & WS_EX_APPWINDOW, 0);
  Click(ChildNamed(reader, box, L"CloseButton"));
  ASSERT_TRUE(WaitForShown(box, false));
  ASSERT_TRUE(WaitUntil([&] { return IsEnabled(main); }));

  // The closing message, after the window was asked to close.
  reader.CloseMainWindow();
  const HWND bye = reader.WaitForDialog();
  ASSERT_NE(bye, nullptr);
  EXPECT_EQ(DialogMessage(bye), L"bye");
  EXPECT_EQ(GetWindow(bye, GW_OWNER), main);
  PressOk(bye);
  EXPECT_TRUE(reader.WaitForExit());
}

}  // namespace
}  // namespace ebook::driver
