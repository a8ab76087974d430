// The driver's own tests: books built and read back, and every window
// operation tried for real against fake_reader.exe, a small program that tags
// its controls as the reader does. fake_reader.exe lies next to this program.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "core/book_image.h"
#include "core/contents_outline.h"
#include "core/errors.h"
#include "reader_driver.h"
#include "support/test_book.h"

namespace ebook::driver {
namespace {

using namespace std::chrono_literals;

// The GUI steps wait generously: a first Wine start in a fresh session is slow.
constexpr Millis kWait = 10s;

std::filesystem::path NextToThisProgram(const wchar_t* file_name) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::wstring(self, n)).parent_path() / file_name;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& kBare = test::kBareReader;

TEST(BookBuilderTest, WritesABookWhoseEntriesReadBack) {
  TempFolder scratch;
  const auto bare_path = scratch.path() / L"bare.exe";
  std::ofstream(bare_path, std::ios::binary) << kBare;

  const std::string outline = "\xB5\xDA\xD2\xBB\xD5\xC2\tCH1.HTM\n  Part\tCH1/P1.HTM\nEnd\n";  // 第一章
  std::filesystem::path folder;
  {
    BookBuilder book(bare_path);
    book.Add("INDEX.HTM", "<html>index</html>")
        .Add("CH1/P1.HTM", "part one")
        .Add("CH1.HTM", "chapter one")
        .Settings("[cSettings]\ntitle=\xB5\xE7\xD7\xD3\xCA\xE9\r\nDATA=1111\n")
        .Contents(outline)
        .AddStored("BROKEN.HTM", "not zlib data")
        .AppendBytes("trailing bytes");
    folder = book.folder();
    const auto path = book.Write();
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(path.filename(), L"book.exe");

    const BookImage image = BookImage::ReadWhole(path);
    EXPECT_EQ(image.bytes(), book.Image());
    EXPECT_EQ(image.bytes().substr(0, kBare.size()), kBare);
    EXPECT_EQ(image.bytes().substr(image.bytes().size() - 14), "trailing bytes");
    // The packer's order: a name that begins another comes first.
    EXPECT_EQ(image.EntryNames(),
              (std::vector<std::string>{"CH1.HTM", "CH1/P1.HTM", "INDEX.HTM", "XSE1.KEVU", "XTOC.KEVU", "BROKEN.HTM"}));
    EXPECT_EQ(image.GetEntry("INDEX.HTM"), "<html>index</html>");
    EXPECT_EQ(image.GetEntry("CH1.HTM"), "chapter one");
    EXPECT_EQ(image.GetEntry("CH1/P1.HTM"), "part one");
    // Bare LF line ends become CR LF; a CR LF already there stays one.
    EXPECT_EQ(image.GetEntry("XSE1.KEVU"), "[cSettings]\r\ntitle=\xB5\xE7\xD7\xD3\xCA\xE9\r\nDATA=1111\r\n");
    EXPECT_EQ(image.GetEntry("XTOC.KEVU"), WriteContentsStream(ParseOutline(outline)));
    EXPECT_THROW(image.GetEntry("BROKEN.HTM"), EZDecompressionError);

    // A second name: the same image under another file in the same folder.
    const auto again = book.Write(L"temp0a0.exe");
    EXPECT_EQ(ReadFileBytes(again), image.bytes());
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the builder's folder outlives it";
}

TEST(BookBuilderTest, RefusesWhatThePackerRefuses) {
  EXPECT_THROW(BookBuilder(std::filesystem::path(L"C:/no/such/folder/bare.exe")), FileError);
  BookBuilder book = BookBuilder::FromBytes(kBare);
  EXPECT_THROW(book.Contents("Top\n   Odd indent\n"), std::invalid_argument);
  EXPECT_EQ(book.Image(), kBare) << "a refused outline must add nothing";
}

TEST(HostPathTest, UnixPathsGoToDriveZ) {
  EXPECT_EQ(HostPath("/work/build/ebook.exe"), std::filesystem::path(L"Z:/work/build/ebook.exe"));
  EXPECT_EQ(HostPath("C:\\books\\a.exe"), std::filesystem::path(L"C:\\books\\a.exe"));
  EXPECT_EQ(HostPath("relative/a.exe"), std::filesystem::path(L"relative/a.exe"));
}

// Each test runs the fake reader as a book: its bytes with an entry appended,
// written by BookBuilder, the way the end-to-end tests run the real reader.
class FakeReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto fake = NextToThisProgram(L"fake_reader.exe");
    ASSERT_TRUE(std::filesystem::exists(fake)) << "fake_reader.exe is missing next to the test program";
    book_.emplace(fake);
    book_->Add("INDEX.HTM", "<html></html>");
    exe_ = book_->Write();
  }

  // Starts the book and waits for its main window.
  HWND Start(std::vector<std::wstring> args = {}) {
    reader_.emplace(exe_, args);
    HWND main = reader_->WaitForMainWindow(kWait);
    EXPECT_NE(main, nullptr) << "no visible main window within " << kWait.count() << " ms";
    return main;
  }

  HWND Control(const wchar_t* name) {
    HWND hwnd = reader_->Find(name);
    EXPECT_NE(hwnd, nullptr) << "no control named " << WideToUtf8(name);
    return hwnd;
  }

  // Declared in this order, so the process ends before its folder goes.
  std::optional<BookBuilder> book_;
  std::filesystem::path exe_;
  std::optional<ReaderProcess> reader_;
};

TEST_F(FakeReaderTest, StartsInItsFolderAndEndsWithItsExitCodeWhenClosed) {
  TempFolder scratch;
  const auto marker = scratch.path() / L"exited.txt";
  HWND main = Start({L"--marker", marker.wstring(), L"--exit-code", L"0"});
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(reader_->Running());
  EXPECT_FALSE(reader_->ExitCode().has_value());

  ASSERT_TRUE(reader_->CloseMainWindow());
  ASSERT_TRUE(reader_->WaitForExit(kWait)) << "still running after WM_CLOSE";
  EXPECT_EQ(reader_->ExitCode(), 0u);
  EXPECT_FALSE(IsWindow(main));
  // A path with spaces would have split: four arguments arrived as four.
  const std::string expected = "cwd=" + WideToUtf8(book_->folder().wstring()) + "\nargs=4\n";
  EXPECT_EQ(ReadText(marker), expected);
}

TEST_F(FakeReaderTest, ExitCodesAndEndingTheProcess) {
  Start({L"--exit-code", L"3"});
  ASSERT_TRUE(reader_->CloseMainWindow());
  ASSERT_TRUE(reader_->WaitForExit(kWait));
  EXPECT_EQ(reader_->ExitCode(), 3u);

  // A process that ends before showing a window: the wait gives up at once.
  reader_.emplace(exe_, std::vector<std::wstring>{L"--no-window"});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(reader_->WaitForMainWindow(kWait), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, kWait / 2) << "the wait did not notice the process end";
  EXPECT_EQ(reader_->ExitCode(), 0u);

  // Kill, and the destructor of a process still running.
  Start();
  reader_->Kill();
  EXPECT_FALSE(reader_->Running());
  EXPECT_EQ(reader_->ExitCode(), 1u);
  Start();
  HANDLE watch = OpenProcess(SYNCHRONIZE, FALSE, reader_->pid());
  ASSERT_NE(watch, nullptr);
  reader_.reset();
  EXPECT_EQ(WaitForSingleObject(watch, 5000), WAIT_OBJECT_0) << "the process outlived its ReaderProcess";
  CloseHandle(watch);

  EXPECT_THROW(ReaderProcess(book_->folder() / L"missing.exe"), std::runtime_error);
}

TEST_F(FakeReaderTest, FindsControlsByNameAndReadsTheirState) {
  HWND main = Start();
  ASSERT_NE(main, nullptr);

  std::vector<std::wstring> names;
  for (const NamedControl& c : reader_->Controls()) names.push_back(c.name);
  for (const wchar_t* name : {L"MainWindow", L"AboutBox", L"Toolbar", L"BackButton", L"SearchAllButton",
                              L"FindInPageButton", L"QueryEdit", L"StatusLabel", L"SidePanel", L"ContentsTreeView"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << WideToUtf8(name) << " not listed";
  EXPECT_EQ(reader_->Find(L"NoSuchControl"), nullptr);
  EXPECT_EQ(reader_->Find(L"MainWindow"), main);

  // The caption as GBK bytes: 电子书.
  EXPECT_EQ(TextGbk(main), "\xB5\xE7\xD7\xD3\xCA\xE9");
  EXPECT_EQ(TextW(main), L"\u7535\u5b50\u4e66");
  EXPECT_EQ(Width(WindowRect(main)), 640);
  EXPECT_EQ(Height(WindowRect(main)), 480);
  EXPECT_TRUE(Style(main) & WS_THICKFRAME);

  HWND panel = Control(L"Toolbar");
  HWND speed = Control(L"BackButton");
  EXPECT_EQ(ClassName(speed), L"FakeSpeedButton");
  EXPECT_EQ(GetAncestor(speed, GA_PARENT), panel);
  const RECT in_panel = WindowRect(speed);  // relative to the panel's client area
  EXPECT_EQ(in_panel.left, 5);
  EXPECT_EQ(in_panel.top, 3);
  EXPECT_EQ(Width(in_panel), 40);
  EXPECT_EQ(Height(in_panel), 40);
  const RECT panel_client = ClientRect(panel);
  EXPECT_EQ(panel_client.left, 0);
  EXPECT_EQ(Width(panel_client), 600);
  EXPECT_EQ(Height(panel_client), 50);

  HWND edit = Control(L"QueryEdit");
  EXPECT_EQ(lstrcmpiW(ClassName(edit).c_str(), L"Edit"), 0) << WideToUtf8(ClassName(edit));
  EXPECT_TRUE(ExStyle(edit) & WS_EX_CLIENTEDGE);
  EXPECT_TRUE(Style(edit) & ES_AUTOHSCROLL);
  EXPECT_EQ(WindowRect(edit).top, 100);

  EXPECT_EQ(TextW(Control(L"SearchAllButton")), L"Show message");
  EXPECT_TRUE(IsEnabled(Control(L"SearchAllButton")));
  EXPECT_FALSE(IsEnabled(Control(L"FindInPageButton")));
  EXPECT_EQ(TextW(Control(L"StatusLabel")), L"ready");
  EXPECT_TRUE(IsShown(Control(L"StatusLabel")));
  EXPECT_FALSE(IsShown(Control(L"SidePanel")));
  EXPECT_FALSE(HasVisibleStyle(Control(L"SidePanel")));
  HWND about = Control(L"AboutBox");
  EXPECT_FALSE(IsShown(about));
  EXPECT_FALSE(Style(about) & WS_CHILD);
}

TEST_F(FakeReaderTest, ButtonOpensAMessageBoxThatOkCloses) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(reader_->WaitForDialog(100ms), nullptr) << "a dialog before any click";
  Click(Control(L"SearchAllButton"));
  HWND box = reader_->WaitForDialog(kWait);
  ASSERT_NE(box, nullptr) << "no message box after the click";
  EXPECT_EQ(ClassName(box), L"#32770");
  EXPECT_EQ(TextW(box), L"\u63d0\u793a");                            // 提示
  EXPECT_EQ(DialogMessage(box), L"\u4f60\u597d\uff0c\u4e16\u754c");  // 你好，世界
  EXPECT_EQ(WideToGbk(DialogMessage(box)), "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7");
  EXPECT_EQ(DialogTexts(box).size(), 1u);

  PressOk(box);
  EXPECT_TRUE(WaitForWindowGone(box, kWait)) << "the message box stayed after OK";
  EXPECT_TRUE(WaitForText(Control(L"StatusLabel"), L"message result 1", kWait))
      << "the box did not return IDOK; StatusLabel reads: " << WideToUtf8(TextW(Control(L"StatusLabel")));
}

TEST_F(FakeReaderTest, StartMessageComesBeforeTheMainWindow) {
  reader_.emplace(exe_, std::vector<std::wstring>{L"--start-message"});
  HWND box = reader_->WaitForDialog(kWait);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(DialogMessage(box), L"\u5f00\u59cb");  // 开始
  EXPECT_EQ(reader_->MainWindow(), nullptr) << "the main window showed before the start message was closed";
  PressOk(box);
  EXPECT_NE(reader_->WaitForMainWindow(kWait), nullptr);
}

TEST_F(FakeReaderTest, MouseClickReachesAControlThatIsNoButton) {
  ASSERT_NE(Start(), nullptr);
  HWND speed = Control(L"BackButton");
  Click(speed);
  EXPECT_TRUE(WaitForText(speed, L"clicked 1", kWait)) << WideToUtf8(TextW(speed));
  Click(speed);
  EXPECT_TRUE(WaitForText(speed, L"clicked 2", kWait)) << WideToUtf8(TextW(speed));
  // A press and release outside the control is no click: after one more real
  // click the count is 3 and stays there.
  ClickAt(speed, POINT{200, 200});
  Click(speed);
  EXPECT_TRUE(WaitForText(speed, L"clicked 3", kWait)) << WideToUtf8(TextW(speed));
  Sleep(100);
  EXPECT_EQ(TextW(speed), L"clicked 3");
}

TEST_F(FakeReaderTest, EditTextAndKeys) {
  ASSERT_NE(Start(), nullptr);
  HWND edit = Control(L"QueryEdit");
  HWND label = Control(L"StatusLabel");
  ASSERT_TRUE(SetText(edit, L"\u641c\u7d22\u8bcd"));  // 搜索词
  EXPECT_EQ(TextGbk(edit), "\xCB\xD1\xCB\xF7\xB4\xCA");

  // The program itself sees the text we set.
  SendChar(edit, L'\r');
  EXPECT_TRUE(WaitForText(label, L"keydown 0 char 1: \u641c\u7d22\u8bcd", kWait)) << WideToUtf8(TextW(label));

  ASSERT_TRUE(SetTextGbk(edit, "abc \xB5\xE7"));  // abc 电
  EXPECT_EQ(TextW(edit), L"abc \u7535");
  SendKey(edit, VK_RETURN);
  // The program's TranslateMessage may add a character of its own; the key press is what counts.
  EXPECT_TRUE(WaitUntil([&] { return TextW(label).rfind(L"keydown 1 char ", 0) == 0; }, kWait))
      << WideToUtf8(TextW(label));
  EXPECT_NE(TextW(label).find(L": abc \u7535"), std::wstring::npos) << WideToUtf8(TextW(label));
}

TEST_F(FakeReaderTest, TreeItemsAreReadAndSelectedAcrossProcesses) {
  ASSERT_NE(Start(), nullptr);
  HWND tree = Control(L"ContentsTreeView");
  EXPECT_EQ(TreeItemCount(tree), 4);
  const std::vector<TreeItem> items = ReadTree(tree);
  ASSERT_EQ(items.size(), 4u);
  const struct {
    const wchar_t* text;
    int depth;
    bool has_children;
  } expected[] = {{L"\u7b2c\u4e00\u7ae0", 0, true},    // 第一章
                  {L"\u7b2c\u4e00\u8282", 1, false},   // 第一节 (inside a collapsed branch)
                  {L"\u7b2c\u4e8c\u8282", 1, false},   // 第二节
                  {L"\u7b2c\u4e8c\u7ae0", 0, false}};  // 第二章
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].text, expected[i].text) << "item " << i;
    EXPECT_EQ(items[i].depth, expected[i].depth) << "item " << i;
    EXPECT_EQ(items[i].has_children, expected[i].has_children) << "item " << i;
  }
  EXPECT_EQ(TreeItemText(tree, items[3].handle), L"\u7b2c\u4e8c\u7ae0");
  EXPECT_EQ(SelectedTreeItem(tree), nullptr);
  EXPECT_FALSE(IsTreeItemExpanded(tree, items[0].handle));

  // Selecting an item in a collapsed branch: the tree notifies its parent and opens the branch.
  ASSERT_TRUE(SelectTreeItem(tree, items[2].handle));
  EXPECT_TRUE(WaitForText(Control(L"StatusLabel"), L"selected \u7b2c\u4e8c\u8282", kWait))
      << WideToUtf8(TextW(Control(L"StatusLabel")));
  EXPECT_TRUE(IsTreeItemExpanded(tree, items[0].handle));
  ASSERT_TRUE(SelectTreeItem(tree, items[3].handle));
  EXPECT_TRUE(WaitForText(Control(L"StatusLabel"), L"selected \u7b2c\u4e8c\u7ae0", kWait));
}

}  // namespace
}  // namespace ebook::driver
