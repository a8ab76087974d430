// The real reader started from damaged and hostile books: entries that fail
// to inflate, settings that make no sense, pictures that are no bitmaps, a
// splash that can't be read, contents streams cut short or announcing more
// than they hold, garbage appended to the reader and books cut in the middle.
// Every message box is read and answered; the reader must show the expected
// messages, then its main window (or, when the error escapes the program
// entry, end with exit code 1), and never crash.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/contents_outline.h"
#include "core/inflate.h"
#include "driver/reader_driver.h"
#include "support/contents_stream.h"

namespace ebook::driver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

const char kPage[] = "<html><head><title>Index</title></head><body>index</body></html>";

// A number of this run, so that bookmarks of earlier runs are never found.
const std::string& RunNumber() {
  static const std::string number = std::to_string(GetTickCount64() % 100000000);
  return number;
}

std::wstring BookmarkKey(const std::string& gbk_title) { return L"Software\\TESKAR eBook\\" + GbkToWide(gbk_title); }

std::optional<std::wstring> ReadBookmark(const std::string& gbk_title) {
  wchar_t value[1024] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, BookmarkKey(gbk_title).c_str(), L"bookmark", RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

// DATA: all ten buttons, the logo mode and content mode given, a sizeable
// centred window with all its boxes, the toolbar at the top.
std::string Data(char logo_mode = '0', char extract_mode = '0') {
  std::string data =
      "1111111111"
      "00000";
  data += logo_mode;
  data += '0';
  data += extract_mode;
  data +=
      "00"
      "00000000"
      "201110";
  return data;
}

// Settings that open INDEX.HTM and save the last page under `title` at close;
// `extra` adds sections after cInfo (cTool, PFiles).
std::string SettingsText(const std::string& data, const std::string& title, const std::string& extra = "") {
  return "[cSettings]\nDATA=" + data + "\nhome=INDEX.HTM\n[cEve]\nbookmark=1\n[cInfo]\ntitle=" + title + "\n" + extra;
}

using test::Le32;

// One record of a contents stream, written by hand so that its counts can lie.
std::string TocRecord(std::string_view text, std::string_view link, int32_t child_count, int32_t level = 1) {
  return test::ContentsRecord(text, link, child_count, {.level = level});
}

std::string RandomBytes(uint32_t seed, size_t count) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(generator));
  return bytes;
}

// A book image cut `into` bytes after the start marker of the entry `name`.
BookBuilder CutInside(const BookBuilder& book, const std::string& name, size_t into) {
  const std::string image = book.Image();
  const size_t at = image.find("#1!#" + name + "\xB6");
  if (at == std::string::npos) throw std::logic_error("no record " + name);
  return BookBuilder::FromBytes(image.substr(0, at + 4 + name.size() + 1 + into));
}

BookBuilder Bare() { return BookBuilder(HostPath(EBOOK_EXE)); }

// A visible dialog of another process than the reader and this test: Wine's
// crash report ("Program Error"), when its debugger is set to show one, comes
// from the debugger, not from the reader. Otherwise a crash shows as the
// exception's code for the exit code (0xC0000005).
HWND ForeignDialog(DWORD reader_pid) {
  struct Search {
    DWORD reader;
    HWND found;
  } search{reader_pid, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid != s->reader && pid != GetCurrentProcessId() && IsWindowVisible(hwnd) && ClassName(hwnd) == L"#32770") {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Box {
  std::wstring caption;
  std::wstring message;
};

// What a start of the reader showed: its message boxes in order, each
// answered with OK, and then its main window, or its end.
struct StartUp {
  std::vector<Box> boxes;
  HWND main = nullptr;
  bool splash_seen = false;
  HWND crash_report = nullptr;
};

// Answers every message box until the main window has shown and no box came
// for a moment, or the process has ended; gives up as any wait of the driver
// does (see Patience): past `timeout`, once the reader no longer works.
StartUp AnswerStartUp(ReaderProcess& reader, Millis timeout = Millis(20000)) {
  StartUp seen;
  Patience patience(timeout);
  auto quiet_since = std::chrono::steady_clock::time_point::max();  // max: no main window yet, or a box since
  while (patience.Lasts()) {
    if (reader.Find(L"SplashWindow")) seen.splash_seen = true;
    if (HWND crash = ForeignDialog(reader.pid())) {
      seen.crash_report = crash;
      return seen;
    }
    if (HWND box = FindDialog(reader.pid())) {
      seen.boxes.push_back({TextW(box), DialogMessage(box)});
      PressOk(box);
      WaitForWindowGone(box, Millis(3000));
      quiet_since = std::chrono::steady_clock::time_point::max();
      continue;
    }
    if (!reader.Running()) return seen;
    if (HWND main = reader.MainWindow()) {
      seen.main = main;
      const auto now = std::chrono::steady_clock::now();
      if (quiet_since == std::chrono::steady_clock::time_point::max()) quiet_since = now;
      if (now - quiet_since >= 400ms) return seen;
    }
    Sleep(static_cast<DWORD>(kPollInterval.count()));
  }
  return seen;
}

std::string Describe(const std::vector<Box>& boxes) {
  std::string text;
  for (const Box& b : boxes) {
    text += '[';
    text += WideToUtf8(b.caption);
    text += "] ";
    text += WideToUtf8(b.message);
    text += '\n';
  }
  return text.empty() ? "(no message box)" : text;
}

// Closes the reader's main window and checks that it ends with exit code 0.
void CloseAndExpectCleanExit(ReaderProcess& reader) {
  ASSERT_TRUE(reader.CloseMainWindow());
  ASSERT_TRUE(reader.WaitForExit(Millis(15000)));
  EXPECT_EQ(reader.ExitCode(), 0u);
  EXPECT_EQ(ForeignDialog(reader.pid()), nullptr) << "a crash report came up";
}

// ---------------------------------------------------------------------------
// The table

struct ExpectedBox {
  std::optional<std::string> caption;  // UTF-8, "{title}" for the book's title; nothing: not checked
  std::string message;                 // UTF-8
};

struct DamageCase {
  std::string name;
  std::function<BookBuilder(const std::string& title)> make;  // `title`: unique to the case and the run
  std::vector<ExpectedBox> boxes;                             // in the order they come
  bool exits_with_one = false;  // the error escapes the program entry: no main window, exit code 1
  // Checks of the running reader once its main window shows.
  std::function<void(ReaderProcess& reader, const StartUp& seen)> check;
  // The last page that the reader saves at close for books whose settings
  // were read: "" when no page was opened (the browser view must then have
  // made no document view either). Nothing: not checked.
  std::optional<std::string> bookmark;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The control `name` inside the reader's control `parent_name`.
HWND ChildNamed(const ReaderProcess& reader, std::wstring_view parent_name, std::wstring_view name) {
  HWND parent = reader.Find(parent_name);
  for (const NamedControl& c : reader.Controls()) {
    if (c.name == name && parent && IsChild(parent, c.hwnd)) return c.hwnd;
  }
  return nullptr;
}

// Whether the browser view was asked for a page: it makes its document view
// window then (even under Wine, where no page renders).
bool PageRequested(const ReaderProcess& reader, bool expected) {
  HWND view = reader.Find(L"BrowserHost");
  auto has_document_view = [view] {
    HWND found = nullptr;
    EnumChildWindows(
        view,
        [](HWND hwnd, LPARAM param) -> BOOL {
          if (ClassName(hwnd) != L"Shell DocObject View") return TRUE;
          *reinterpret_cast<HWND*>(param) = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found != nullptr;
  };
  if (!view) return false;
  return expected ? WaitUntil(has_document_view, Millis(3000)) : has_document_view();
}

// The window as designed: no settings applied.
void ExpectDesignWindow(ReaderProcess& reader, const StartUp& seen) {
  const HWND main = seen.main;
  EXPECT_EQ(TextW(seen.main), Utf8ToWide("电子书"));
  EXPECT_EQ(Width(WindowRect(main)), 725);
  EXPECT_EQ(Height(WindowRect(main)), 488);
  EXPECT_FALSE(HasVisibleStyle(reader.Find(L"BackButton")));
  EXPECT_FALSE(HasVisibleStyle(reader.Find(L"ExitButton")));
  EXPECT_FALSE(PageRequested(reader, false));
}

// The toolbar as laid out for Data(): all ten buttons shown.
void ExpectToolbarLaidOut(ReaderProcess& reader, const StartUp&) {
  EXPECT_TRUE(IsShown(reader.Find(L"BackButton")));
  EXPECT_TRUE(IsShown(reader.Find(L"ExitButton")));
}

// The contents tree holds exactly these captions at these depths.
std::function<void(ReaderProcess&, const StartUp&)> ExpectTree(std::vector<std::pair<std::string, int>> expected) {
  return [expected](ReaderProcess& reader, const StartUp&) {
    HWND tree = reader.Find(L"ContentsTreeView");
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(IsShown(tree));  // the panel opened after loading
    std::vector<std::pair<std::string, int>> items;
    for (const TreeItem& item : ReadTree(tree)) items.emplace_back(WideToUtf8(item.text), item.depth);
    EXPECT_EQ(items, expected);
  };
}

const char kNotABitmap[] = "GIF89a this is not a Windows bitmap";

std::string ContentsSettings(const std::string& title) {
  return SettingsText(Data(), title, "[PFiles]\nUseTOC=1\nUseTOCauto=1\n");
}

BookBuilder BookWithContents(const std::string& title, const std::string& stream) {
  BookBuilder book = Bare();
  book.Settings(ContentsSettings(title)).Add("INDEX.HTM", kPage).Add("A.HTM", kPage).Add("B.HTM", kPage);
  book.AddStored("XTOC.KEVU", DeflateContent(stream));
  return book;
}

std::vector<DamageCase> Cases() {
  std::vector<DamageCase> cases;

  // --- The settings entry
  cases.push_back({"SettingsNotZlib",
                   [](const std::string&) {
                     BookBuilder book = Bare();
                     book.Add("INDEX.HTM", kPage).AddStored("XSE1.KEVU", "not zlib");
                     return book;
                   },
                   {{"", "data error"}},  // the application's title is still empty
                   false,
                   ExpectDesignWindow,
                   std::nullopt});
  cases.push_back({"SettingsTruncated",
                   [](const std::string& title) {
                     const std::string stored = DeflateContent(SettingsText(Data(), title));
                     BookBuilder book = Bare();
                     book.Add("INDEX.HTM", kPage).AddStored("XSE1.KEVU", stored.substr(0, stored.size() / 2));
                     return book;
                   },
                   {{"", "buffer error"}},
                   false,
                   ExpectDesignWindow,
                   std::nullopt});
  cases.push_back(
      {"BadBackgroundColour",
       [](const std::string& title) {
         BookBuilder book = Bare();
         book.Settings(SettingsText(Data(), title, "[cTool]\nbgColor=" + Gbk("红色") + "\n")).Add("INDEX.HTM", kPage);
         return book;
       },
       {{"{title}", "'红色' 不是有效的整数值"}},
       false,
       [](ReaderProcess& reader, const StartUp&) { EXPECT_FALSE(HasVisibleStyle(reader.Find(L"BackButton"))); },
       ""});
  cases.push_back(
      {"BadTextColour",
       [](const std::string& title) {
         BookBuilder book = Bare();
         book.Settings(SettingsText(Data(), title, "[cTool]\nbgColor=clSkyBlue\ntxColor=12abc\n"))
             .Add("INDEX.HTM", kPage);
         return book;
       },
       {{"{title}", "'12abc' 不是有效的整数值"}},
       false,
       [](ReaderProcess& reader, const StartUp&) { EXPECT_FALSE(HasVisibleStyle(reader.Find(L"BackButton"))); },
       ""});
  cases.push_back({"ShortData",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText("10", title)).Add("INDEX.HTM", kPage);
                     return book;
                   },
                   {},
                   false,
                   [](ReaderProcess& reader, const StartUp&) {
                     EXPECT_TRUE(IsShown(reader.Find(L"BackButton")));      // Back, flag 0
                     EXPECT_FALSE(IsShown(reader.Find(L"ForwardButton")));  // Forward, flag 1 '0'
                     EXPECT_FALSE(IsShown(reader.Find(L"ExitButton")));     // Exit, past the end
                   },
                   "http://ebook/INDEX.HTM"});  // protocol mode all the same
  cases.push_back({"EmptyData",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(
                             "[cSettings]\nDATA=\nhome=INDEX.HTM\n[cEve]\nstart=never shown\nbookmark=1\n"
                             "[cInfo]\ntitle=" +
                             title + "\n")
                         .Add("INDEX.HTM", kPage);
                     return book;
                   },
                   {},
                   false,
                   [](ReaderProcess& reader, const StartUp& seen) {
                     EXPECT_EQ(TextW(seen.main).substr(0, 3), L"Dmg");
                     EXPECT_FALSE(HasVisibleStyle(reader.Find(L"BackButton")));
                   },
                   ""});
  for (uint32_t seed : {1u, 2u}) {
    cases.push_back({"SettingsOfRandomBytes" + std::to_string(seed),
                     [seed](const std::string&) {
                       BookBuilder book = Bare();
                       book.Settings(RandomBytes(seed, 3000)).Add("INDEX.HTM", kPage);
                       return book;
                     },
                     {},
                     false,
                     [](ReaderProcess& reader, const StartUp& seen) {
                       EXPECT_EQ(TextW(seen.main), L"TESKAR eBook");
                       EXPECT_FALSE(PageRequested(reader, false));
                     },
                     std::nullopt});
  }
  // Sizes at the ends of the integer range: nothing may wrap round or fail.
  for (const char* sizes : {"2147483647", "-2147483648"}) {
    cases.push_back({std::string("ExtremeSizes") + (sizes[0] == '-' ? "Negative" : "Positive"),
                     [sizes](const std::string& title) {
                       const std::string s = sizes;
                       BookBuilder book = Bare();
                       book.Settings("[cSettings]\nDATA=" + Data() + "\nhome=INDEX.HTM\n[cEve]\nwidth=" + s +
                                     "\nheight=" + s + "\nbookmark=1\n[cInfo]\ntitle=" + title +
                                     "\n[cTool]\nbuttonwidth=" + s + "\nbuttonheight=" + s + "\n")
                           .Add("INDEX.HTM", kPage);
                       return book;
                     },
                     {},
                     false,
                     nullptr,
                     "http://ebook/INDEX.HTM"});
  }
  cases.push_back({"SettingsOfOneHugeLine",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data(), title) + "[cTool]\nBL1=" + std::string(4 << 20, 'W'))
                         .Add("INDEX.HTM", kPage);
                     return book;
                   },
                   {},
                   false,
                   [](ReaderProcess& reader, const StartUp&) {
                     EXPECT_EQ(TextW(reader.Find(L"BackButton")).size(), 4096u - 4u);  // the line is cut
                   },
                   "http://ebook/INDEX.HTM"});

  // --- The contents entry
  cases.push_back({"ContentsNotZlib",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(ContentsSettings(title)).Add("INDEX.HTM", kPage);
                     book.AddStored("XTOC.KEVU", "garbage, no zlib stream");
                     return book;
                   },
                   {{"{title}", "data error"}},
                   false,
                   [](ReaderProcess& reader, const StartUp&) {
                     ExpectToolbarLaidOut(reader, StartUp{});
                     EXPECT_EQ(TreeItemCount(reader.Find(L"ContentsTreeView")), 0);
                     EXPECT_FALSE(IsShown(reader.Find(L"ContentsPanel")));  // never opened
                   },
                   ""});
  cases.push_back({"ContentsCutInsideTheThirdRecord",
                   [](const std::string& title) {
                     const std::string stream = WriteContentsStream(ParseOutline("A\tA.HTM\nB\tB.HTM\nC\tC.HTM\n"));
                     return BookWithContents(title, stream.substr(0, stream.size() - 300));
                   },
                   {},
                   false,
                   ExpectTree({{"A", 0}, {"B", 0}}),
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"ContentsRootCountBeyondTheRecords",
                   [](const std::string& title) {
                     return BookWithContents(title,
                                             Le32(INT32_MAX) + TocRecord("A", "A.HTM", 0) + TocRecord("B", "B.HTM", 0));
                   },
                   {},
                   false,
                   ExpectTree({{"A", 0}, {"B", 0}}),
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"ContentsChildCountBeyondTheRecords",
                   [](const std::string& title) {
                     return BookWithContents(
                         title, Le32(2) + TocRecord("A", "A.HTM", INT32_MAX) + TocRecord("A1", "B.HTM", 0));
                   },
                   {},
                   false,
                   ExpectTree({{"A", 0}, {"A1", 1}}),
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"ContentsTextLengthBeyondTheStream",
                   [](const std::string& title) {
                     return BookWithContents(title, Le32(3) + TocRecord("A", "A.HTM", 0) + Le32(INT32_MAX) + "B");
                   },
                   {},
                   false,
                   ExpectTree({{"A", 0}}),
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"ContentsNegativeCountsAndHugeDataSize",
                   [](const std::string& title) {
                     // A record with negative text length and data size and no children,
                     // then one whose data size is beyond the stream.
                     const std::string negative =
                         Le32(-7) + Le32(1) + Le32(0) + Le32(0) + Le32(0) + Le32(-5) + Le32(-3);
                     const std::string huge = Le32(1) + "Z" + Le32(1) + Le32(0) + Le32(0) + Le32(0) + Le32(0x7FFFFFF0) +
                                              std::string(64, 'x');
                     return BookWithContents(title, Le32(3) + TocRecord("A", "A.HTM", -1) + negative + huge);
                   },
                   {},
                   false,
                   ExpectTree({{"A", 0}, {"", 0}}),
                   "http://ebook/INDEX.HTM"});

  // --- Toolbar pictures
  cases.push_back({"LogoNotABitmap",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data('1'), title)).Add("INDEX.HTM", kPage);
                     book.Add("LOGO.KEVU", kNotABitmap);
                     return book;
                   },
                   {{"{title}", "位图图像无效"}},
                   false,
                   ExpectToolbarLaidOut,
                   ""});
  cases.push_back({"ButtonPictureNotABitmap",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data('1'), title)).Add("INDEX.HTM", kPage);
                     book.Add("B3.KEVU", kNotABitmap);  // and no LOGO.KEVU: an empty logo
                     return book;
                   },
                   {{"{title}", "位图图像无效"}},
                   false,
                   [](ReaderProcess& reader, const StartUp& seen) {
                     ExpectToolbarLaidOut(reader, seen);
                     HWND logo = ChildNamed(reader, L"Toolbar", L"Logo");
                     ASSERT_NE(logo, nullptr);
                     EXPECT_EQ(Width(WindowRect(logo)), 0);
                   },
                   ""});

  // --- The splash entries
  cases.push_back({"SplashDurationNotANumber",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data(), title)).Add("INDEX.HTM", kPage).Add("XSEI.KEVU", "abc");
                     return book;
                   },
                   {{std::nullopt, "'abc' 不是有效的整数值"}},
                   false,
                   [](ReaderProcess& reader, const StartUp&) {
                     // Stays, empty and 0 x 0, until shut-down.
                     Sleep(300);
                     HWND splash = reader.Find(L"SplashWindow");
                     ASSERT_NE(splash, nullptr);
                     EXPECT_EQ(Width(WindowRect(splash)), 0);
                     EXPECT_EQ(Height(WindowRect(splash)), 0);
                   },
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"SplashDurationBeyondTheIntegerRange",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data(), title)).Add("INDEX.HTM", kPage);
                     book.Add("XSEI.KEVU", "4294967296");
                     return book;
                   },
                   {{std::nullopt, "'4294967296' 不是有效的整数值"}},
                   false,
                   nullptr,
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"SplashPictureNotABitmap",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data(), title)).Add("INDEX.HTM", kPage);
                     book.Add("XSEI.KEVU", "1").Add("XSE0.KEVU", kNotABitmap);
                     return book;
                   },
                   {{std::nullopt, "位图图像无效"}},
                   false,
                   [](ReaderProcess& reader, const StartUp& seen) {
                     // The timer was armed before the picture failed: the window goes.
                     EXPECT_TRUE(WaitUntil([&] { return reader.Find(L"SplashWindow") == nullptr; }, Millis(5000)));
                     EXPECT_TRUE(seen.splash_seen);
                     EXPECT_TRUE(IsShown(seen.main));
                   },
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"SplashDurationNotZlib",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data(), title)).Add("INDEX.HTM", kPage);
                     book.AddStored("XSEI.KEVU", "no zlib here");
                     return book;
                   },
                   {{"book", "data error"}},  // by the program entry, under the file's name
                   true,
                   nullptr,
                   std::nullopt});

  // --- Pages
  cases.push_back({"StartPageNotZlibInProtocolMode",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(SettingsText(Data(), title)).AddStored("INDEX.HTM", "no zlib here");
                     return book;
                   },
                   {},  // the protocol handler reports the failure to the browser, not to the user
                   false,
                   ExpectToolbarLaidOut,
                   "http://ebook/INDEX.HTM"});

  // --- Whole books
  for (uint32_t seed : {11u, 12u, 13u}) {
    cases.push_back({"RandomGarbageAppended" + std::to_string(seed),
                     [seed](const std::string&) {
                       BookBuilder book = Bare();
                       book.AppendBytes(RandomBytes(seed, 40000));
                       return book;
                     },
                     {},
                     false,
                     [](ReaderProcess& reader, const StartUp& seen) {
                       EXPECT_EQ(TextW(seen.main), L"TESKAR eBook");  // no settings: the default title
                       EXPECT_FALSE(HasVisibleStyle(reader.Find(L"BackButton")));
                       EXPECT_FALSE(PageRequested(reader, false));
                     },
                     std::nullopt});
  }
  cases.push_back({"ControlEntryMarkersAmidGarbage",
                   [](const std::string&) {
                     // Start markers with no end markers after them: empty stored data.
                     BookBuilder book = Bare();
                     book.AppendBytes(RandomBytes(21, 5000) + "#1!#XSE1.KEVU\xB6" + RandomBytes(22, 5000) +
                                      "#1!#XTOC.KEVU\xB6" + RandomBytes(23, 5000) + "#1!#LOGO.KEVU");
                     return book;
                   },
                   {{"", "buffer error"}},
                   false,
                   ExpectDesignWindow,
                   std::nullopt});
  cases.push_back({"BookCutInsideTheStartPage",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Settings(ContentsSettings(title)).Contents("A\tA.HTM\n").Add("A.HTM", kPage);
                     book.AddStored("INDEX.HTM", DeflateContent(std::string(kPage) + std::string(2000, ' ')));
                     return CutInside(book, "INDEX.HTM", 12);
                   },
                   {},
                   false,
                   ExpectTree({{"A", 0}}),
                   "http://ebook/INDEX.HTM"});
  cases.push_back({"BookCutInsideTheSettings",
                   [](const std::string& title) {
                     BookBuilder book = Bare();
                     book.Add("INDEX.HTM", kPage).Add("A.HTM", kPage);
                     book.AddStored("XSE1.KEVU", DeflateContent(SettingsText(Data(), title)));
                     return CutInside(book, "XSE1.KEVU", 20);
                   },
                   {{"", "buffer error"}},
                   false,
                   ExpectDesignWindow,
                   std::nullopt});
  return cases;
}

class DamagedBookE2e : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedBookE2e, ShowsItsMessagesAndNeverCrashes) {
  const DamageCase& c = GetParam();
  const std::string title = "Dmg" + c.name + RunNumber();
  RegDeleteTreeW(HKEY_CURRENT_USER, BookmarkKey(title).c_str());

  BookBuilder book = c.make(title);
  ReaderProcess reader(book.Write());
  const StartUp seen = AnswerStartUp(reader);
  ASSERT_EQ(seen.crash_report, nullptr) << "the reader crashed; its messages:\n" << Describe(seen.boxes);

  std::vector<ExpectedBox> got;
  for (const Box& b : seen.boxes) got.push_back({WideToUtf8(b.caption), WideToUtf8(b.message)});
  ASSERT_EQ(got.size(), c.boxes.size()) << Describe(seen.boxes);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, c.boxes[i].message) << "box " << i;
    if (c.boxes[i].caption) {
      EXPECT_EQ(got[i].caption, *c.boxes[i].caption == "{title}" ? WideToUtf8(GbkToWide(title)) : *c.boxes[i].caption)
          << "box " << i;
    }
  }

  if (c.exits_with_one) {
    EXPECT_EQ(seen.main, nullptr);
    ASSERT_TRUE(reader.WaitForExit(Millis(10000)));
    EXPECT_EQ(reader.ExitCode(), 1u);
    return;
  }
  ASSERT_NE(seen.main, nullptr) << "no main window; the process "
                                << (reader.Running() ? std::string("still runs")
                                                     : "ended with exit code " + std::to_string(*reader.ExitCode()));
  if (c.check) c.check(reader, seen);
  if (c.bookmark) {
    const bool opened = !c.bookmark->empty();
    EXPECT_EQ(PageRequested(reader, opened), opened);
  }
  CloseAndExpectCleanExit(reader);

  if (c.bookmark) {
    EXPECT_EQ(ReadBookmark(title), Utf8ToWide(*c.bookmark)) << "the page open at close";
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, BookmarkKey(title).c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBookE2e, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Extraction mode: an entry that fails to inflate stops the extraction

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

TEST(DamagedBookE2e, ExtractionStopsAtADamagedEntryAndItsFolderIsStillRemovedAtExit) {
  const std::string title = "DmgExtract" + RunNumber();
  BookBuilder book = Bare();
  book.Settings(SettingsText(Data('0', '1'), title)).Add("INDEX.HTM", kPage);
  book.AddStored("BROKEN.HTM", "no zlib here").AddStored("LATER.HTM", DeflateContent(kPage));

  const std::set<fs::path> before = TempBookFolders();
  ReaderProcess reader(book.Write());
  const StartUp seen = AnswerStartUp(reader);
  ASSERT_EQ(seen.crash_report, nullptr) << Describe(seen.boxes);
  ASSERT_EQ(seen.boxes.size(), 1u) << Describe(seen.boxes);
  EXPECT_EQ(seen.boxes[0].message, L"data error");
  EXPECT_EQ(seen.boxes[0].caption, GbkToWide(title));
  ASSERT_NE(seen.main, nullptr);

  std::vector<fs::path> made;
  for (const fs::path& p : TempBookFolders()) {
    if (!before.count(p)) made.push_back(p);
  }
  ASSERT_EQ(made.size(), 1u);
  const fs::path folder = made[0];
  EXPECT_TRUE(fs::exists(folder / "INDEX.HTM"));  // written before the damaged entry
  EXPECT_FALSE(fs::exists(folder / "BROKEN.HTM"));
  EXPECT_FALSE(fs::exists(folder / "LATER.HTM"));  // the extraction stopped
  EXPECT_FALSE(PageRequested(reader, false));

  CloseAndExpectCleanExit(reader);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ReadBookmark(title), L"");  // no page was opened
  RegDeleteTreeW(HKEY_CURRENT_USER, BookmarkKey(title).c_str());
}

TEST(DamagedBookE2e, ExtractionRefusesEntryNamesThatLeadOutOfItsFolder) {
  const std::string title = "DmgEscape" + RunNumber();
  BookBuilder book = Bare();
  book.Settings(SettingsText(Data('0', '1'), title)).Add("INDEX.HTM", kPage);
  const std::vector<std::string> hostile = {
      "../ESCAPE1.HTM", "SUB\\..\\..\\ESCAPE2.HTM", "C:/ESCAPE3.HTM", "/ESCAPE4.HTM", "CON", "AUX.HTM"};
  for (const std::string& name : hostile) book.AddStored(name, DeflateContent("escaped"));
  book.AddStored("LATER.HTM", DeflateContent(kPage));

  wchar_t temp_dir[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp_dir);
  const std::vector<fs::path> outside = {fs::path(temp_dir) / "ESCAPE1.HTM", fs::path(temp_dir) / "ESCAPE2.HTM",
                                         fs::path(L"C:\\ESCAPE3.HTM"),       book.folder() / "ESCAPE1.HTM",
                                         fs::path(L"Z:\\ESCAPE4.HTM"),       fs::path(L"C:\\ESCAPE4.HTM")};
  const std::set<fs::path> before = TempBookFolders();
  ReaderProcess reader(book.Write());
  const StartUp seen = AnswerStartUp(reader);
  ASSERT_EQ(seen.crash_report, nullptr) << Describe(seen.boxes);
  EXPECT_TRUE(seen.boxes.empty()) << Describe(seen.boxes);
  ASSERT_NE(seen.main, nullptr);

  std::vector<fs::path> made;
  for (const fs::path& p : TempBookFolders()) {
    if (!before.count(p)) made.push_back(p);
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(fs::exists(made[0] / "INDEX.HTM"));
  EXPECT_TRUE(fs::exists(made[0] / "LATER.HTM"));  // the refused names did not stop the extraction
  for (const fs::path& p : outside) {
    EXPECT_FALSE(fs::exists(p)) << p.string();
    std::error_code ec;
    fs::remove(p, ec);
  }
  EXPECT_TRUE(PageRequested(reader, true));

  CloseAndExpectCleanExit(reader);
  EXPECT_FALSE(fs::exists(made[0]));
  RegDeleteTreeW(HKEY_CURRENT_USER, BookmarkKey(title).c_str());
}

// Books of a few dozen kilobytes that inflate to tens of megabytes: settings
// of blank lines, and millions of empty contents records. The reader comes up
// (the time it took is printed: speed is the benchmarks' business) and its
// memory stays in proportion.
TEST(DamagedBookE2e, HostileSettingsAndContentsOpenWithinBoundedMemory) {
  struct Case {
    const char* what;
    std::function<BookBuilder(const std::string& title)> make;
    std::vector<std::string> messages;  // UTF-8
  } cases[] = {
      {"60 MB of blank lines in the settings (CR LF each)",
       [](const std::string& title) {
         std::string text = SettingsText(Data(), title);
         text.append(30u << 20, '\n');
         BookBuilder book = Bare();
         book.Settings(text).Add("INDEX.HTM", kPage);
         return book;
       },
       {}},
      {"two million empty contents records",
       [](const std::string& title) {
         const int32_t count = 2000000;
         std::string stream = Le32(count);
         const std::string record = Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
         stream.reserve(stream.size() + record.size() * count);
         for (int32_t i = 0; i < count; ++i) stream += record;
         return BookWithContents(title, stream);
       },
       {"目录的节点太多：只显示前 100000 个"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title = "DmgBounded" + RunNumber();
    BookBuilder book = c.make(title);
    ASSERT_LT(fs::file_size(book.Write()), fs::file_size(HostPath(EBOOK_EXE)) + (1u << 20));
    ReaderProcess reader(book.Write());
    const auto started = std::chrono::steady_clock::now();
    const StartUp seen = AnswerStartUp(reader);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(seen.crash_report, nullptr) << Describe(seen.boxes);
    ASSERT_NE(seen.main, nullptr) << Describe(seen.boxes);
    ASSERT_EQ(seen.boxes.size(), c.messages.size()) << Describe(seen.boxes);
    // (A box read the moment it appears may not hold its text yet on a loaded machine.)
    for (size_t i = 0; i < c.messages.size(); ++i) {
      if (!seen.boxes[i].message.empty()) {
        EXPECT_EQ(seen.boxes[i].message, Utf8ToWide(c.messages[i]));
      }
    }
    PROCESS_MEMORY_COUNTERS memory{};
    ASSERT_TRUE(GetProcessMemoryInfo(reader.handle(), &memory, sizeof memory));
    std::printf("%s: main window after %.1f s, peak private memory %zu MB, peak working set %zu MB\n", c.what, seconds,
                static_cast<size_t>(memory.PeakPagefileUsage >> 20),
                static_cast<size_t>(memory.PeakWorkingSetSize >> 20));
    EXPECT_LT(memory.PeakPagefileUsage, size_t{600} << 20);
    CloseAndExpectCleanExit(reader);
    RegDeleteTreeW(HKEY_CURRENT_USER, BookmarkKey(title).c_str());
  }
}

}  // namespace
}  // namespace ebook::driver
