// The main window against a recording browser view (Wine has no HTML engine:
// no documents, no history, no DocumentComplete), with the book's entries,
// command line, registry and shell supplied by the test. The window itself,
// its controls, frames, message boxes, focus and keyboard state are real.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/contents_outline.h"
#include "support/bitmap_files.h"
#include "win/main_window.h"
#include "win/system/system_error.h"
#include "win/pictures.h"
#include "win/fake_browser_view.h"
#include "win/ui/dpi.h"
#include "win/ui/ui.h"

namespace ebook::win {
namespace {

using win::FakeBrowserView;

// A DATA string: 34 characters '0' with the given offsets changed.
std::string Data(std::initializer_list<std::pair<int, char>> flags) {
  // Every offset not listed stays '0'. Offsets must lie in 0..33, because each pair writes
  // straight into the 34-character string.
  std::string data(34, '0');
  // Pairs are applied in order, so a later pair for the same offset overwrites an earlier one.
  for (auto [offset, value] : flags) data[static_cast<size_t>(offset)] = value;
  return data;
}
// All ten toolbar buttons shown.
std::string AllButtons(std::initializer_list<std::pair<int, char>> more = {}) {
  // Offsets 0..9 are buttons 1..10. For example, Data({{2,'1'}}) shows button 3 only.
  std::string data = Data(more);
  // The buttons are set after `more` is applied, so a pair in `more` at offsets 0..9 is always
  // turned back to '1'. Pairs at offset 10 and above keep their value.
  for (int i = 0; i < 10; ++i) data[static_cast<size_t>(i)] = '1';
  return data;
}

// A 24-bit BMP file of one colour.
std::string Bmp(int width, int height) { return test::BmpFile(width, height); }

// GBK bytes of the window's design caption. The blank-title test expects the caption to keep this
// value.
const std::string kDianZiShu = "\xB5\xE7\xD7\xD3\xCA\xE9";  // 电子书

// The book, process and system as the window sees them, all recorded.
class MainWindowWithFakeBrowser : public ::testing::Test {
 protected:
  // Entry name to entry bytes, as GetEntry returns them. An absent name reads as an empty string,
  // the same as an entry stored empty.
  std::map<std::string, std::string> entries;
  // Every name the window asked for, in order, including misses. The hidden-toolbar test uses it
  // to prove that no picture entry was requested.
  std::vector<std::string> looked_up;
  std::string first_argument;
  std::string stored_bookmark;
  std::string extraction_base = "C:/users/me/Temp/TMP1-2/";
  std::vector<std::string> events;  // register, unregister, extract, remove X, shell X, save X, about
  std::vector<std::wstring> boxes;  // message box texts, in order
  std::vector<std::wstring> box_captions;
  // Set by CreateBrowserView when the window makes its view. The window owns the fake, and this
  // pointer only lets tests drive and inspect it.
  FakeBrowserView* view = nullptr;
  std::unique_ptr<MainWindow> form;

  // The recording box function keeps message boxes from blocking the test. It answers IDOK to each
  // one. The application title is cleared so that a title set by one test cannot leak into the
  // next.
  void SetUp() override {
    ui::Application::Get().SetTitle("");
    ui::Application::Get().SetMessageBoxFunction([this](const std::wstring& text, const std::wstring& caption, UINT) {
      boxes.push_back(text);
      box_captions.push_back(caption);
      return IDOK;
    });
  }
  void TearDown() override {
    // The window is destroyed while the recording box function is still installed, so anything
    // shown during destruction is recorded rather than displayed.
    form.reset();
    ui::Application::Get().SetMessageBoxFunction({});
    ui::Application::Get().SetTitle("");
  }

  MainWindowServices Services() {
    MainWindowServices s;
    // Unknown names come back empty. The bad-picture cases rely on this when they store an empty
    // B2.KEVU so that only the colour error remains.
    s.GetEntry = [this](std::string_view name) {
      looked_up.emplace_back(name);
      auto it = entries.find(std::string(name));
      return it == entries.end() ? std::string() : it->second;
    };
    s.FirstArgument = [this] { return first_argument; };
    // The extraction folder is handed back through the reference. This folder is the base that Go
    // addresses and the later removal are built from.
    s.ExtractBook = [this](std::string& base) {
      events.push_back("extract");
      base = extraction_base;
    };
    s.RemoveFolder = [this](const std::string& folder) { events.push_back("remove " + folder); };
    s.ShellOpen = [this](const std::string& target, HWND owner, int show) {
      events.push_back("shell " + target + (owner == ui::Application::Get().Handle() ? " app" : " ?") +
                       (show == SW_SHOW ? " SW_SHOW" : " other"));
    };
    // Title and number are joined with no separator. Title T with number 7 records "read T7".
    s.ReadStoredBookmark = [this](std::string_view title, std::string_view number) {
      events.push_back("read " + std::string(title) + std::string(number));
      return stored_bookmark;
    };
    s.SaveBookmark = [this](std::string_view title, std::string_view number, std::string_view address) {
      events.push_back("save " + std::string(title) + std::string(number) + " " + std::string(address));
    };
    s.RegisterNamespace = [this] {
      events.push_back("register");
      return S_OK;
    };
    s.UnregisterNamespace = [this] { events.push_back("unregister"); };
    s.ShowAbout = [this](const BookSettings& settings) { events.push_back("about " + settings.title); };
    // Called once per window. Each Open therefore points `view` at a new fake.
    s.CreateBrowserView = [this](HWND, const RECT&) {
      auto fake = std::make_unique<FakeBrowserView>();
      view = fake.get();
      return std::unique_ptr<win::IBrowserView>(std::move(fake));
    };
    return s;
  }

  // Makes the window for a book whose settings are `ini` (GBK) and runs its creation.
  MainWindow& Open(const std::string& ini) {
    // An empty `ini` leaves any XSE1.KEVU stored earlier in place.
    if (!ini.empty()) entries["XSE1.KEVU"] = ini;
    form = std::make_unique<MainWindow>(Services());
    // Create reads the settings, builds the toolbar and panels, and opens the start page. Each
    // test's expectations start after it returns.
    form->Create();
    return *form;
  }
  // Settings with DATA and home "index.htm", plus more lines.
  MainWindow& OpenWith(const std::string& data, const std::string& more = "") {
    // `more` comes after the cSettings lines, so its sections follow them. For example,
    // OpenWith(d, "[cTool]\r\nBL1=Back\r\n") adds a cTool section after home.
    return Open("[cSettings]\r\nDATA=" + data + "\r\nhome=index.htm\r\n" + more);
  }
  std::vector<std::string> Navigations() const {
    std::vector<std::string> out;
    for (const std::string& c : view->calls) {
      // rfind with position 0 matches only at the start, so this is a prefix test for "Navigate "
      // and "Go ".
      if (c.rfind("Navigate ", 0) == 0 || c.rfind("Go ", 0) == 0) out.push_back(c);
    }
    return out;
  }
};

// ---- Toolbar ----

TEST_F(MainWindowWithFakeBrowser, ToolbarPlacesShownButtonsInTheirOrderWithExitAddingNothing) {
  struct Case {
    std::string data;
    // Under AllButtons the left positions step by 49: each 48-pixel button plus one pixel. Buttons
    // are placed in the order 1, 2, 5, 3, 4, 10, 6, 7, 8, 9.
    std::map<int, int> lefts;  // button n -> left; every other button hidden
  };
  const std::vector<Case> cases = {
      {AllButtons(), {{1, 0}, {2, 49}, {5, 98}, {3, 147}, {4, 196}, {10, 245}, {6, 294}, {7, 343}, {8, 392}, {9, 441}}},
      {Data({{2, '1'}, {8, '1'}}), {{3, 0}, {9, 49}}},
      {Data({{8, '1'}, {9, '1'}}), {{10, 0}, {9, 49}}},
  };
  // Each case gets its own window, which is reset at the end of the loop before the next Open.
  for (const Case& c : cases) {
    MainWindow& main_window = OpenWith(c.data, "[cTool]\r\nbuttonwidth=48\r\nbuttonheight=40\r\n");
    // Button height 40 gives a toolbar height of 46. Without cTool sizes the toolbar is 50 high
    // (see the empty-DATA test).
    EXPECT_EQ(main_window.Toolbar->Height(), 46) << c.data;
    for (int n = 1; n <= 10; ++n) {
      ui::SpeedButton* button = main_window.ButtonNumber(n);
      EXPECT_EQ(button->Width(), 48) << n;  // every button gets the size, shown or not
      EXPECT_EQ(button->Height(), 40) << n;
      auto it = c.lefts.find(n);
      EXPECT_EQ(button->Visible(), it != c.lefts.end()) << c.data << " button " << n;
      if (it != c.lefts.end()) {
        // Hidden buttons take no room. In the second case, buttons 3 and 9 sit at 0 and 49.
        EXPECT_EQ(button->Left(), it->second) << c.data << " button " << n;
      }
    }
    form.reset();
  }
}

TEST_F(MainWindowWithFakeBrowser, ToolbarTakesCaptionsColoursPicturesAndLogoFromTheBook) {
  // Button pictures are looked up as B<n>.KEVU. B3 belongs to Reload, which is why its glyph is 20
  // wide below. The logo picture is LOGO.KEVU.
  entries["B3.KEVU"] = Bmp(20, 18);
  entries["LOGO.KEVU"] = Bmp(30, 25);
  // Offsets 15 and 16 are '1' here. Offset 15 '2' hides the logo further down.
  MainWindow& main_window = OpenWith(AllButtons({{15, '1'}, {16, '1'}}),
                                     "[cTool]\r\nbgColor=clSkyBlue\r\ntxColor=$0000FF\r\nBL3=Reload\r\nBL6=Find\r\n");
  // bgColor given by name turns into this COLORREF value. txColor $0000FF is read as hexadecimal
  // 0x0000FF.
  EXPECT_EQ(main_window.Toolbar->GetColor(), 0xF0CAA6);
  EXPECT_EQ(main_window.Button(ToolbarButton::kExit)->GetFont().color, 0x0000FF);
  EXPECT_EQ(main_window.Button(ToolbarButton::kReload)->Caption(), "Reload");
  EXPECT_EQ(main_window.SearchAllButton->Caption(), "Find");  // the search button takes button 6's caption
  EXPECT_EQ(main_window.Button(ToolbarButton::kReload)->Glyph().Width(), 20);
  EXPECT_EQ(main_window.Button(ToolbarButton::kHome)->Glyph().Width(),
            LoadBuiltInButtonPicture(4).Width());  // the built-in one stays
  EXPECT_EQ(main_window.Logo->Width(), 30);
  // The logo is stretched and right-aligned. Its left edge plus its width equals the toolbar's
  // client width.
  EXPECT_TRUE(main_window.Logo->Stretch());
  EXPECT_EQ(main_window.Logo->Left() + main_window.Logo->Width(),
            main_window.Toolbar->ClientWidth());  // at the right end
  form.reset();

  // Offset 15 set to '2' hides the logo.
  MainWindow& hidden_logo = OpenWith(AllButtons({{15, '2'}}));
  EXPECT_FALSE(hidden_logo.Logo->Visible());
}

TEST_F(MainWindowWithFakeBrowser, HiddenToolbarLooksUpNoPicturesButKeepsItsCaptions) {
  // Offset 18 '1' hides the toolbar. The invalid bgColor would raise a box if it were converted,
  // so an empty box list proves that it was not.
  MainWindow& main_window =
      OpenWith(AllButtons({{18, '1'}, {15, '1'}}), "[cTool]\r\nBL1=Back\r\nbgColor=not a colour\r\n");
  EXPECT_FALSE(main_window.Toolbar->Visible());
  EXPECT_FALSE(main_window.Toolbar->Enabled());
  EXPECT_EQ(main_window.Button(ToolbarButton::kBack)->Caption(), "Back");
  // The only .KEVU entry allowed is the settings one. Any B<n> or LOGO lookup fails the test.
  for (const std::string& name : looked_up) {
    EXPECT_TRUE(name.find(".KEVU") == std::string::npos || name == "XSE1.KEVU") << name;
  }
  EXPECT_TRUE(boxes.empty());  // the colour is never converted
  // A hidden toolbar still lets creation go on to the start page, exactly once.
  EXPECT_EQ(Navigations().size(), 1u);
}

TEST_F(MainWindowWithFakeBrowser, BadColourOrPictureEndsCreationWithItsMessageAndOpensNothing) {
  struct Case {
    std::string more;
    std::wstring message;
  };
  const std::vector<Case> cases = {
      {"[cTool]\r\nbgColor=clNoSuch\r\n", L"'clNoSuch' \u4E0D\u662F\u6709\u6548\u7684\u6574\u6570\u503C"},
      {"[cTool]\r\ntxColor=12ab\r\n", L"'12ab' \u4E0D\u662F\u6709\u6548\u7684\u6574\u6570\u503C"},
      {"", L"\u4F4D\u56FE\u56FE\u50CF\u65E0\u6548"},  // 位图图像无效, from B2.KEVU
  };
  for (const Case& c : cases) {
    boxes.clear();
    // With `more` set, B2.KEVU is empty, so the colour is the only error. With `more` empty,
    // B2.KEVU holds bytes that are no bitmap, which triggers the picture message.
    entries["B2.KEVU"] = c.more.empty() ? "not a bitmap" : "";
    // The start message "hello" would be a second box. Exactly one box proves that creation
    // stopped before it.
    MainWindow& main_window = OpenWith(AllButtons(), "[cEve]\r\nstart=hello\r\n[cInfo]\r\ntitle=Book\r\n" + c.more);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.message);
    // The error box is captioned with the book's title.
    EXPECT_EQ(box_captions[0], L"Book");
    EXPECT_TRUE(Navigations().empty());
    // Creation ended before SetOfflineOff, yet the window is still shown.
    EXPECT_FALSE(view->Called("SetOfflineOff"));
    EXPECT_TRUE(IsWindowVisible(main_window.Handle()));
    form.reset();
  }
  entries.erase("B2.KEVU");
}

// ---- Creation without DATA, titles ----

TEST_F(MainWindowWithFakeBrowser, EmptyDataSetsCaptionsAndOpensNothing) {
  // The title is trimmed of surrounding blanks to "My Book". Key 5 of the last section gives the
  // search close button's hint. No DATA key at all means no buttons and no navigation.
  MainWindow& main_window = Open(
      "[cInfo]\r\ntitle=  My Book  \r\n[cEve]\r\nstart=hello\r\nwidth=500\r\nheight=400\r\n"
      "[cTool]\r\nBL4=Home\r\n[\xCB\xD1\xCB\xF7]\r\n5=Shut\r\n");
  EXPECT_EQ(main_window.Caption(), "My Book");
  EXPECT_EQ(ui::Application::Get().Title(), "My Book");
  EXPECT_EQ(main_window.Width(), 500);
  EXPECT_EQ(main_window.Height(), 400);
  EXPECT_EQ(main_window.Button(ToolbarButton::kHome)->Caption(), "Home");
  EXPECT_EQ(main_window.SearchCloseButton->Hint(), "Shut");
  // With no value given, the label keeps the first default search text.
  EXPECT_EQ(main_window.FindInPageLabel->Caption(), std::string(kSearchTextDefaults[0]));
  EXPECT_EQ(main_window.GetPosition(), ui::Position::ScreenCenter);
  EXPECT_EQ(main_window.Toolbar->Height(), 50);
  for (int n = 1; n <= 10; ++n) EXPECT_FALSE(main_window.ButtonNumber(n)->Visible());
  EXPECT_TRUE(boxes.empty());  // no start message
  // Holds whether the window made no call on the view or made calls without SetOfflineOff.
  EXPECT_TRUE(view->calls.empty() || !view->Called("SetOfflineOff"));
  EXPECT_TRUE(Navigations().empty());
  form.reset();
  // Nothing was registered or extracted, so destruction has nothing to undo. Only the view's
  // Destroy runs.
  EXPECT_TRUE(events.empty());  // nothing registered, nothing to undo
  EXPECT_TRUE(view->destroyed);
}

TEST_F(MainWindowWithFakeBrowser, TitleOfBlanksKeepsTheDesignCaptionAndAnEmptyApplicationTitle) {
  // An all-zero DATA still counts as DATA, so the start message is shown. A title of blanks trims
  // to empty.
  MainWindow& main_window = OpenWith(Data({}), "[cInfo]\r\ntitle=   \r\n[cEve]\r\nstart=hi\r\n");
  EXPECT_EQ(main_window.Caption(), kDianZiShu);
  EXPECT_EQ(ui::Application::Get().Title(), "");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], L"hi");
}

// ---- Frame ----

TEST_F(MainWindowWithFakeBrowser, FrameStylePlacementAndTitleBarBoxes) {
  struct Case {
    // Each string is copied into offsets 28..32 of an otherwise all-zero DATA.
    const char* flags;  // offsets 28 to 32
    ui::BorderStyle style;
    ui::Position position;
    bool maximised;
    unsigned icons;
  };
  // Rows one, four and five differ only at offset 28 and give three styles. 'x' there falls back
  // to Sizeable, the same as '2' gives.
  const unsigned all = ui::kSystemMenu | ui::kMinimize | ui::kMaximize;
  const std::vector<Case> cases = {
      {"42000", ui::BorderStyle::SizeToolWin, ui::Position::ScreenCenter, false, all},
      {"20001", ui::BorderStyle::Sizeable, ui::Position::ScreenCenter, false, ui::kSystemMenu},
      {"12110", ui::BorderStyle::Single, ui::Position::Default, true, ui::kMinimize | ui::kMaximize},
      {"09000", ui::BorderStyle::None, ui::Position::ScreenCenter, false, all},
      {"3x000", ui::BorderStyle::ToolWindow, ui::Position::ScreenCenter, false, all},
      {"x2000", ui::BorderStyle::Sizeable, ui::Position::ScreenCenter, false, all},
  };
  for (const Case& c : cases) {
    std::string data = Data({});
    for (int i = 0; i < 5; ++i) data[static_cast<size_t>(28 + i)] = c.flags[i];
    MainWindow& main_window = OpenWith(data);
    EXPECT_EQ(main_window.GetBorderStyle(), c.style) << c.flags;
    EXPECT_EQ(main_window.GetPosition(), c.position) << c.flags;
    // IsZoomed returns a BOOL, so it is compared as != FALSE.
    EXPECT_EQ(IsZoomed(main_window.Handle()) != FALSE, c.maximised) << c.flags;
    EXPECT_EQ(main_window.GetBorderIcons(), c.icons) << c.flags;
    form.reset();
  }
}

// ---- Content mode and start page ----

TEST_F(MainWindowWithFakeBrowser, StartPagePrecedenceInProtocolMode) {
  struct Case {
    std::string argument, stored;
    bool bookmark;
    std::string expected;
  };
  // Precedence: a command-line argument beats a stored bookmark, which beats home. The stored
  // address is used only when bookmark=1 and it is nonempty. "deltemp" gets no special treatment
  // in this mode and is opened as a page name.
  const std::vector<Case> cases = {
      {"", "", false, "Navigate http://ebook/index.htm"},
      {"", "http://ebook/B.HTM", false, "Navigate http://ebook/index.htm"},  // switch off: not used
      {"", "", true, "Navigate http://ebook/index.htm"},                     // nothing stored
      {"", "http://ebook/B.HTM", true, "Navigate http://ebook/B.HTM"},
      {"C.HTM", "http://ebook/B.HTM", true, "Navigate http://ebook/C.HTM"},
      {"deltemp", "", false, "Navigate http://ebook/deltemp"},
  };
  for (const Case& c : cases) {
    first_argument = c.argument;
    stored_bookmark = c.stored;
    events.clear();
    // Offset 17 '2' selects protocol mode. title=T and enumber=7 form the bookmark key "T7".
    OpenWith(Data({{17, '2'}}),
             std::string("[cEve]\r\nbookmark=") + (c.bookmark ? "1" : "0") + "\r\n[cInfo]\r\ntitle=T\r\nenumber=7\r\n");
    EXPECT_EQ(Navigations(), std::vector<std::string>{c.expected}) << c.argument << "|" << c.stored;
    EXPECT_EQ(form->PageBase(), "http://ebook/");
    EXPECT_EQ(form->Mode(), ContentMode::kProtocol);
    // SetOfflineOff's index must equal the index of the first call that is not SetBounds. Sizing
    // may come first, but nothing else may.
    EXPECT_EQ(std::find(view->calls.begin(), view->calls.end(), "SetOfflineOff") - view->calls.begin(),
              std::find_if(view->calls.begin(), view->calls.end(), [](const std::string& call) {
                return call != "SetBounds";
              }) - view->calls.begin());  // before anything else but sizing
    std::vector<std::string> expected_events;
    // The bookmark is read before the namespace is registered, and only when the switch is on.
    if (c.bookmark) expected_events.push_back("read T7");
    expected_events.push_back("register");
    EXPECT_EQ(events, expected_events);
    form.reset();
    // Destruction unregisters last, after stopping and destroying the view.
    EXPECT_EQ(events.back(), "unregister");
    EXPECT_TRUE(view->Called("Stop"));
    EXPECT_TRUE(view->destroyed);
  }
}

TEST_F(MainWindowWithFakeBrowser, ExtractionModeGoesToTheStartPageWaitsWhileBusyAndRemovesTheFolder) {
  first_argument = "";
  // The timer fires only while messages are pumped inside Create. On its third tick it clears
  // `busy`, so the count proves that Create waited.
  ui::Timer done("Done");
  done.SetInterval(30);
  int ticks_while_busy = 0;
  done.OnTimer = [&] {
    if (view && view->busy && ++ticks_while_busy == 3) view->busy = false;
  };
  // Offset 17 '1' selects extraction. The home name contains a space to show that it is appended
  // without escaping.
  entries["XSE1.KEVU"] = "[cSettings]\r\nDATA=" + Data({{17, '1'}}) + "\r\nhome=a b.htm\r\n";
  form = std::make_unique<MainWindow>(Services());
  // The view exists from the constructor on, so `busy` can be set before Create.
  view->busy = true;  // the first page takes a while to load
  done.SetEnabled(true);
  form->Create();
  done.SetEnabled(false);
  EXPECT_EQ(ticks_while_busy, 3);  // messages were processed until the view was no longer busy
  EXPECT_FALSE(view->busy);
  // Extraction mode joins the base and the home name into a Go with the bytes unchanged.
  EXPECT_EQ(Navigations(), std::vector<std::string>{"Go C:/users/me/Temp/TMP1-2/a b.htm"});
  EXPECT_EQ(events, std::vector<std::string>{"extract"});

  // Home and entry names navigate as the mode requires: a byte-string Go.
  form->OnHomeClick();
  // Surrounding blanks and the CR LF are trimmed. The GBK name bytes reach Go unchanged.
  form->OpenPageByEntryName("  SUB/\xCA\xE9.HTM \r\n");
  EXPECT_EQ(view->calls.back(), "Go C:/users/me/Temp/TMP1-2/SUB/\xCA\xE9.HTM");
  // The Home click produced the Go before it, again to the home page.
  EXPECT_EQ(view->calls[view->calls.size() - 2], "Go C:/users/me/Temp/TMP1-2/a b.htm");
  form.reset();
  // Removal takes the base with backslashes and without its trailing slash.
  EXPECT_EQ(events.back(), "remove C:\\users\\me\\Temp\\TMP1-2");
}

// A book protocol that cannot be registered: the window says why and reads
// the book from an extracted copy, as a book that asks for extraction is read.
TEST_F(MainWindowWithFakeBrowser, AFailedProtocolRegistrationIsShownAndTheBookIsExtracted) {
  // Each code must give the same fallback. SCOPED_TRACE labels failures with the code.
  const HRESULT failures[] = {E_FAIL, CO_E_OBJISREG, E_OUTOFMEMORY};
  for (const HRESULT failure : failures) {
    SCOPED_TRACE(failure);
    events.clear();
    boxes.clear();
    MainWindowServices services = Services();
    services.RegisterNamespace = [this, failure] {
      events.push_back("register");
      return failure;
    };
    entries["XSE1.KEVU"] = "[cSettings]\r\nDATA=" + Data({{17, '2'}}) + "\r\nhome=index.htm\r\n";
    form = std::make_unique<MainWindow>(std::move(services));
    form->Create();
    ASSERT_EQ(boxes.size(), 1u);
    // The box holds ProtocolFailureMessage's GBK text, widened. The next check requires the code's
    // hex form inside it.
    EXPECT_EQ(boxes[0], GbkToUtf16Lossy(ProtocolFailureMessage(failure)));
    EXPECT_NE(boxes[0].find(Utf8ToUtf16Lossy(ErrorCodeHex(static_cast<unsigned long>(failure)))), std::wstring::npos);
    EXPECT_EQ(form->Mode(), ContentMode::kExtraction);
    EXPECT_EQ(Navigations(), std::vector<std::string>{"Go C:/users/me/Temp/TMP1-2/index.htm"});
    // Registration is tried first. Its failure leads to extraction, exactly as offset 17 '1'
    // would.
    EXPECT_EQ(events, (std::vector<std::string>{"register", "extract"}));
    // Its pages are the extracted ones: their command links run, the protocol's do not.
    EXPECT_TRUE(form->IsBookPageAddress("C:/users/me/Temp/TMP1-2/index.htm"));
    EXPECT_FALSE(form->IsBookPageAddress("http://ebook/index.htm"));
    form.reset();
    // Registration failed, so destruction only removes the extracted folder.
    EXPECT_EQ(events.back(), "remove C:\\users\\me\\Temp\\TMP1-2");  // nothing to unregister
  }
}

TEST_F(MainWindowWithFakeBrowser, ExtractionThatNeverStartedRemovesNothing) {
  // The broken button 1 picture ends creation with its message before extraction starts.
  entries["B1.KEVU"] = "broken";
  OpenWith(AllButtons({{17, '1'}}));
  ASSERT_EQ(boxes.size(), 1u);
  form.reset();
  EXPECT_TRUE(events.empty());  // no folder was made, so no removal of an empty path
}

// ---- Back and Forward ----

TEST_F(MainWindowWithFakeBrowser, BackAndForwardFollowStepContents) {
  // '0': the browser's history, only once it reported the step as possible.
  MainWindow& history = OpenWith(AllButtons({{19, '0'}}));
  // The fake would step either way, but the window must not call it until the control reports the
  // command as enabled.
  view->can_go_back = view->can_go_forward = true;
  history.OnBackClick();
  history.OnForwardClick();
  EXPECT_FALSE(view->Called("GoBack"));
  EXPECT_FALSE(view->Called("GoForward"));
  view->FireCommandStateChange(win::kCommandBack, true);
  // A report for any other command id leaves Forward disabled.
  view->FireCommandStateChange(3, true);
  history.OnBackClick();
  EXPECT_TRUE(view->Called("GoBack"));
  EXPECT_FALSE(history.ForwardEnabled());
  view->FireCommandStateChange(win::kCommandForward, true);
  // Now only Forward is enabled, so Back makes no call.
  view->FireCommandStateChange(win::kCommandBack, false);
  view->calls.clear();
  history.OnBackClick();
  history.OnForwardClick();
  EXPECT_EQ(view->calls, std::vector<std::string>{"GoForward"});
  form.reset();

  // '2': nothing at all, and the reports are not even recorded.
  MainWindow& none = OpenWith(AllButtons({{19, '2'}}));
  // In mode '2' these reports are ignored, so Back stays disabled.
  view->FireCommandStateChange(win::kCommandBack, true);
  view->FireCommandStateChange(win::kCommandForward, true);
  EXPECT_FALSE(none.BackEnabled());
  view->calls.clear();
  none.OnBackClick();
  none.OnForwardClick();
  EXPECT_TRUE(view->calls.empty());
  form.reset();

  // '1': the contents tree's previous and next node, wrapping through "nothing selected".
  std::vector<OutlineNode> outline = ParseOutline("A\ta.htm\n  A1\ta1.htm\nB\tb.htm\n");
  entries["XTOC.KEVU"] = WriteContentsStream(outline);
  MainWindow& steps = OpenWith(AllButtons({{19, '1'}}), "[PFiles]\r\nUseTOC=1\r\n");
  ASSERT_EQ(steps.ContentsTreeView->Count(), 3);
  auto selected = [&] {
    ui::TreeNode node = steps.ContentsTreeView->Selected();
    return node ? steps.ContentsTreeView->Text(node) : std::string("-");
  };
  std::string seen;
  for (int i = 0; i < 5; ++i) {
    // Forward goes to the next node in tree order, including children. After the last node it
    // clears the selection, and from nothing it goes to the first node.
    steps.OnForwardClick();
    seen += selected() + " ";
  }
  EXPECT_EQ(seen, "A A1 B - A ");
  EXPECT_TRUE(
      steps.ContentsTreeView->Expanded(steps.ContentsTreeView->FirstChild(nullptr)));  // stepping onto A1 opened A
  steps.OnForwardClick();
  // From A, two steps reach A1 and then B.
  steps.OnForwardClick();
  ASSERT_EQ(selected(), "B");
  seen.clear();
  // Back from B visits A1 and A, then clears the selection, then returns to the first node. Both
  // directions wrap through the empty selection.
  for (int i = 0; i < 4; ++i) {
    steps.OnBackClick();
    seen += selected() + " ";
  }
  EXPECT_EQ(seen, "A1 A - A ");  // before the first node: cleared, then the first node again
  EXPECT_FALSE(view->Called("GoBack"));
}

TEST_F(MainWindowWithFakeBrowser, ContentsLoadWhenAskedAndThePanelOpensAtStart) {
  entries["XTOC.KEVU"] = WriteContentsStream(ParseOutline("One\t1.htm\n  Two\t2.htm\n"));
  // UseTOCauto opens the side panel but loads no contents.
  MainWindow& main_window = OpenWith(AllButtons(), "[PFiles]\r\nUseTOCauto=1\r\n");  // panel without contents
  EXPECT_TRUE(main_window.SidePanel->Visible());
  EXPECT_TRUE(main_window.ContentsPanel->Visible());
  EXPECT_TRUE(main_window.SidePanelSplitter->Visible());
  EXPECT_FALSE(main_window.SearchPanel->Visible());
  EXPECT_EQ(main_window.ContentsTreeView->Count(), 0);
  form.reset();

  // UseTOC=1 loads the tree but leaves the panel closed.
  MainWindow& loaded = OpenWith(AllButtons(), "[PFiles]\r\nUseTOC=1\r\n");
  EXPECT_FALSE(loaded.SidePanel->Visible());
  ASSERT_EQ(loaded.ContentsTreeView->Count(), 2);
  ui::TreeNode one = loaded.ContentsTreeView->FirstChild(nullptr);
  EXPECT_EQ(loaded.ContentsTreeView->Text(one), "One");
  // TocNode and TocTreeNode map between the tree control's nodes and outline nodes, in both
  // directions.
  EXPECT_EQ(loaded.TocTreeNode(loaded.TocNode(one)), one);
  EXPECT_EQ(NodeLink(*loaded.TocNode(loaded.ContentsTreeView->FirstChild(one))).value_or("?"), "2.htm");
}

// ---- Panels ----

TEST_F(MainWindowWithFakeBrowser, PanelSwitchesShowOnePanelAtATime) {
  MainWindow& main_window = OpenWith(AllButtons());
  // Opening one panel hides the other inside the shared side panel.
  main_window.OnSearchClick();
  EXPECT_TRUE(main_window.SearchPanel->Visible());
  EXPECT_FALSE(main_window.ContentsPanel->Visible());
  EXPECT_TRUE(main_window.SidePanel->Visible());
  // The splitter sits at the side panel's right edge.
  EXPECT_EQ(main_window.SidePanelSplitter->Left(), main_window.SidePanel->Width());
  main_window.OnContentsClick();
  EXPECT_TRUE(main_window.ContentsPanel->Visible());
  EXPECT_FALSE(main_window.SearchPanel->Visible());
  main_window.ContentsCloseButton->Click();  // the contents panel's own close button
  EXPECT_FALSE(main_window.SidePanel->Visible());
  EXPECT_FALSE(main_window.SidePanelSplitter->Visible());
  EXPECT_FALSE(main_window.ContentsPanel->Visible());
  // With the side panel closed, the browser host takes the whole width from 0.
  EXPECT_EQ(main_window.BrowserHost->Left(), 0);
}

// ---- Browser events ----

TEST_F(MainWindowWithFakeBrowser, DocumentCompleteFocusesThePageThenTheOpenPanelsTree) {
  MainWindow& main_window = OpenWith(AllButtons());
  SetForegroundWindow(main_window.Handle());
  view->calls.clear();
  view->FireDocumentComplete();
  // The first document complete only focuses the page and marks the first document as seen.
  EXPECT_EQ(view->calls, std::vector<std::string>{"FocusDocument"});
  EXPECT_TRUE(main_window.FirstDocumentSeen());

  main_window.OnSearchClick();
  main_window.QueryEdit->SetFocus();
  view->FireDocumentComplete();
  // With the search panel open, a later document moves the focus from the query field to the
  // results tree.
  EXPECT_EQ(GetFocus(), main_window.ResultsTree->Handle());

  form.reset();
  MainWindow& toc = OpenWith(AllButtons(), "[PFiles]\r\nUseTOCauto=1\r\n");
  SetForegroundWindow(toc.Handle());
  // QueryEdit is hidden while the contents panel is showing, so this call does not take the focus.
  toc.QueryEdit->SetFocus();  // hidden: the focus stays where it was
  const HWND before = GetFocus();
  view->FireDocumentComplete();  // the first document keeps the focus in the page
  EXPECT_EQ(GetFocus(), before);
  EXPECT_NE(GetFocus(), toc.ContentsTreeView->Handle());
  view->FireDocumentComplete();
  // Only from the second document on does the focus go to the open contents tree.
  EXPECT_EQ(GetFocus(), toc.ContentsTreeView->Handle());
  EXPECT_EQ(std::count(view->calls.begin(), view->calls.end(), "FocusDocument"),
            3);  // OnWindowShow, then each document
}

TEST_F(MainWindowWithFakeBrowser, ContextMenuByTheBookAndCtrlKeysNeverReachThePage) {
  // Offset 10 '1': the window handles the context menu itself and answers S_OK. With '0' it
  // answers S_FALSE and leaves the control's own menu.
  OpenWith(AllButtons({{10, '1'}}));
  EXPECT_EQ(view->FireShowContextMenu(), S_OK);
  form.reset();
  OpenWith(AllButtons({{10, '0'}}));
  EXPECT_EQ(view->FireShowContextMenu(), S_FALSE);

  BYTE keys[256] = {};
  ASSERT_TRUE(GetKeyboardState(keys));
  BYTE held[256];
  std::copy(std::begin(keys), std::end(keys), held);
  // Both the generic and the left Ctrl keys are marked down (high bit set) in the thread's key
  // state.
  held[VK_CONTROL] = 0x80;
  held[VK_LCONTROL] = 0x80;
  ASSERT_TRUE(SetKeyboardState(held));
  // With Ctrl held the accelerator is taken (S_OK), whatever the message. Without it the answer is
  // S_FALSE.
  EXPECT_EQ(view->FireTranslateAccelerator(nullptr), S_OK);
  held[VK_CONTROL] = 0;
  held[VK_LCONTROL] = 0;
  ASSERT_TRUE(SetKeyboardState(held));
  EXPECT_EQ(view->FireTranslateAccelerator(nullptr), S_FALSE);
  // The saved state is restored so that later tests see no held keys.
  SetKeyboardState(keys);
}

// The message loop offers every key message aimed at the page to the view before dispatching it; a key the
// page consumes never reaches its window. Other windows' keys are not the page's.
TEST_F(MainWindowWithFakeBrowser, MessageLoopOffersKeysAimedAtThePageToTheViewFirst) {
  MainWindow& main_window = OpenWith(AllButtons());
  // A window standing for the page, counting the key messages dispatched to it.
  static int dispatched = 0;
  dispatched = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_KEYDOWN) ++dispatched;
    return DefWindowProcW(h, m, w, l);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"FakePageWindow";
  RegisterClassW(&wc);
  // A child of the browser host, so the key filter sees messages aimed at it as the page's.
  view->window = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                 main_window.BrowserHost->Handle(), nullptr, wc.hInstance, nullptr);
  ASSERT_NE(view->window, nullptr);
  view->calls.clear();

  auto dispatch = [](HWND target, WPARAM key) {
    // Fields in order: hwnd, message, wParam, lParam, time, pt.
    MSG msg{target, WM_KEYDOWN, key, 0, 0, {}};
    ui::Application::Get().DispatchOne(msg);
  };
  view->consume_keys = true;
  dispatch(view->window, VK_F5);
  // A consumed key is not dispatched to its window.
  EXPECT_EQ(dispatched, 0);
  view->consume_keys = false;
  dispatch(view->window, VK_BACK);
  EXPECT_EQ(dispatched, 1);
  dispatch(main_window.QueryEdit->Handle(), 'A');  // the search field's key is not offered
  // 256 is WM_KEYDOWN, 116 is VK_F5 and 8 is VK_BACK. The search field's 'A' is not recorded.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"Key 256 116", "Key 256 8"}));

  // Once the window is gone, its filter is too.
  const HWND page = view->window;
  form.reset();
  // This has no expectation. It checks that dispatching after destruction does not crash.
  dispatch(page, VK_F5);  // must not reach a destroyed window's view
}

TEST_F(MainWindowWithFakeBrowser, ActivationOfTheWindowReachesTheView) {
  MainWindow& main_window = OpenWith(AllButtons());
  view->calls.clear();
  SendMessageW(main_window.Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  SendMessageW(main_window.Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  // WA_INACTIVE and WA_ACTIVE reach the view in order, as 0 then 1.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"Activate 0", "Activate 1"}));
}

// The book logo is the application icon, big and small at the sizes of the window's DPI, on the window and
// its class.
TEST_F(MainWindowWithFakeBrowser, LogoIsTheWindowsIconBigAndSmall) {
  MainWindow& main_window = OpenWith(AllButtons());
  auto big = reinterpret_cast<HICON>(SendMessageW(main_window.Handle(), WM_GETICON, ICON_BIG, 0));
  auto small = reinterpret_cast<HICON>(SendMessageW(main_window.Handle(), WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(main_window.Handle(), GCLP_HICON)), big);
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(main_window.Handle(), GCLP_HICONSM)), small);
  // The lambda reads the width of the icon's colour bitmap, or of its mask when it has no colour
  // bitmap. It deletes both bitmaps that GetIconInfo created.
  auto side = [](HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return 0;
    BITMAP bm{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return static_cast<int>(bm.bmWidth);
  };
  EXPECT_EQ(side(big), ui::SystemMetricForDpi(SM_CXICON, main_window.Dpi()));
  EXPECT_EQ(side(small), ui::SystemMetricForDpi(SM_CXSMICON, main_window.Dpi()));
  // One icon is cached per size, so asking again for the big size returns the same handle.
  EXPECT_EQ(ApplicationIcon(side(big)), big);  // one icon per size for the run: a second window shares it
}

// Moved to a monitor of another DPI: the window takes the suggested rectangle, every control keeps its place
// and size in 96-DPI terms, fonts are made at the new DPI and the panels are laid out again.
TEST_F(MainWindowWithFakeBrowser, DpiChangeScalesControlsFontsAndPanelsAndTakesTheSuggestedRectangle) {
  MainWindow& main_window = OpenWith(AllButtons());
  // Every expected 96-DPI size below is a base for the 144-DPI checks.
  ASSERT_EQ(main_window.Dpi(), 96);  // the prefix's DPI
  main_window.OnSearchClick();       // the search panel
  const int button_height = main_window.Button(ToolbarButton::kHome)->Height();
  const int panel_width = main_window.SidePanel->Width();
  auto font_height = [](HWND hwnd) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font.lfHeight;
  };
  // -12 at 96 DPI becomes -12 × 144 / 96 = -18 after the change.
  EXPECT_EQ(font_height(main_window.QueryEdit->Handle()), -12);
  EXPECT_EQ(main_window.ContentsImages->Height(), 16);
  EXPECT_EQ(main_window.Logo->PictureWidth(), 32);  // the built-in logo

  // A 1100 × 800 rectangle at (20, 30), passed through lParam as WM_DPICHANGED carries it.
  RECT suggested{20, 30, 20 + 1100, 30 + 800};
  SendMessageW(main_window.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(main_window.Dpi(), 144);
  RECT now{};
  GetWindowRect(main_window.Handle(), &now);
  EXPECT_EQ(now.left, suggested.left);
  EXPECT_EQ(now.top, suggested.top);
  EXPECT_EQ(now.right, suggested.right);
  EXPECT_EQ(now.bottom, suggested.bottom);
  // Sizes scale by MulDiv, which rounds. For example, the query field's top of 110 becomes 110 ×
  // 144 / 96 = 165.
  EXPECT_EQ(main_window.Button(ToolbarButton::kHome)->Height(), MulDiv(button_height, 144, 96));
  EXPECT_EQ(main_window.SidePanel->Width(), MulDiv(panel_width, 144, 96));
  EXPECT_EQ(main_window.QueryEdit->Top(), 165);  // 110 at 96 DPI
  EXPECT_EQ(font_height(main_window.QueryEdit->Handle()), -18);
  // The contents pictures and the built-in logo drawn for the new DPI.
  EXPECT_EQ(main_window.ContentsImages->Height(), 24);
  // The image list is rebuilt with the same three pictures at 24 pixels and set on the tree again.
  EXPECT_EQ(main_window.ContentsImages->Count(), 3);
  EXPECT_EQ(TreeView_GetImageList(main_window.ContentsTreeView->Handle(), TVSIL_NORMAL),
            main_window.ContentsImages->Handle());
  EXPECT_EQ(main_window.Logo->PictureWidth(), 48);

  // And back: the 96-DPI sizes again.
  SendMessageW(main_window.Handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), 0);
  EXPECT_EQ(main_window.Button(ToolbarButton::kHome)->Height(), button_height);
  EXPECT_EQ(main_window.SidePanel->Width(), panel_width);
  EXPECT_EQ(main_window.QueryEdit->Top(), 110);
  EXPECT_EQ(font_height(main_window.QueryEdit->Handle()), -12);
  EXPECT_EQ(main_window.ContentsImages->Height(), 16);
  EXPECT_EQ(main_window.ContentsImages->Count(), 3);
  EXPECT_EQ(main_window.Logo->PictureWidth(), 32);
}

// ---- Buttons, logo, closing ----

TEST_F(MainWindowWithFakeBrowser, ButtonsCallTheViewAboutAndShell) {
  MainWindow& main_window =
      OpenWith(AllButtons(), "[cInfo]\r\ntitle=T\r\n[cTool]\r\nlogoURL=http://x.example/?a=b\r\n");
  view->calls.clear();
  main_window.Button(ToolbarButton::kReload)->Click();
  main_window.Button(ToolbarButton::kStop)->Click();
  main_window.Button(ToolbarButton::kPrint)->Click();
  main_window.Button(ToolbarButton::kHome)->Click();
  // In protocol mode, Home navigates to the page base plus the home name.
  EXPECT_EQ(view->calls,
            (std::vector<std::string>{"Refresh", "Stop", "ExecPrintPreview", "Navigate http://ebook/index.htm"}));
  main_window.Button(ToolbarButton::kAbout)->Click();
  main_window.Logo->OnClick();
  // "register" comes from creation. About passes the settings whose title is T.
  EXPECT_EQ(events, (std::vector<std::string>{"register", "about T", "shell http://x.example/?a=b app SW_SHOW"}));
  form.reset();

  events.clear();
  MainWindow& quiet = OpenWith(AllButtons());
  // Without logoURL, a logo click records no event.
  quiet.Logo->OnClick();  // no logoURL: nothing happens
  EXPECT_EQ(events, std::vector<std::string>{"register"});
}

TEST_F(MainWindowWithFakeBrowser, ClosingSavesTheBookmarkThenShowsTheClosingMessage) {
  MainWindow& main_window =
      OpenWith(AllButtons(), "[cEve]\r\nbookmark=1\r\nclose=bye\r\n[cInfo]\r\ntitle=T\r\nenumber=9\r\n");
  // The saved address is converted to GBK bytes, so this page name ends up as the two bytes shown
  // in the expected save event.
  view->location = L"http://ebook/\u4E66.htm";  // 书
  bool saved_before_message = false;
  // This box function checks, at the moment the box appears, whether the last event was a save.
  ui::Application::Get().SetMessageBoxFunction([&](const std::wstring& text, const std::wstring&, UINT) {
    boxes.push_back(text);
    saved_before_message = !events.empty() && events.back().rfind("save ", 0) == 0;
    return IDOK;
  });
  ui::CloseAction action = ui::CloseAction::Free;
  main_window.OnWindowClose(action);
  // The bookmark key is title T plus number 9, and the address is saved after one space.
  EXPECT_EQ(events.back(), "save T9 http://ebook/\xCA\xE9.htm");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], L"bye");
  EXPECT_TRUE(saved_before_message);
  form.reset();

  events.clear();
  boxes.clear();
  // With bookmark=0 nothing is read or saved. With no close key, no closing box appears.
  MainWindow& off = OpenWith(AllButtons(), "[cEve]\r\nbookmark=0\r\n");
  off.OnWindowClose(action);
  EXPECT_EQ(events, std::vector<std::string>{"register"});  // nothing read, nothing saved
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace ebook::win
