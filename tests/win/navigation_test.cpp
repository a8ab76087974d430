// The main window's navigation aids against a recording browser view (Wine
// has no HTML engine): the contents tree opening pages, the full-text search
// panel while a walk runs and after it, and the command links of pages. The
// window, its tree views, edit field, buttons, message processing and the
// book image searched are real; the book's entries, the shell and the
// registry are supplied by the test.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/search.h"
#include "support/contents_stream.h"
#include "support/test_book.h"
#include "win/process_book.h"
#include "win/main_window.h"
#include "win/fake_browser_view.h"
#include "win/ui/ui.h"

namespace ebook::win {
namespace {

using win::FakeBrowserView;

// DATA flags: all ten toolbar buttons, protocol mode, StepContents '1'.
std::string DataFlags(char extract_mode = '0', char step_contents = '1') {
  std::string data(34, '0');
  for (int i = 0; i < 10; ++i) data[static_cast<size_t>(i)] = '1';
  data[17] = extract_mode;
  data[19] = step_contents;
  return data;
}

// A contents stream written record by record (tests/support), so that a test
// can make nodes the packer never writes (no data block, a link of blanks).
using test::ContentsStream;
using TocRecord = test::ContentsRecordTree;

const std::string& kReader = test::kBareReader;

const std::string kSearching(kSearchingText);
std::string Found(int n) { return std::to_string(n) + std::string(kPagesFoundSuffix); }

class NavigationWithFakeBrowser : public ::testing::Test {
 protected:
  std::map<std::string, std::string> entries;
  std::string first_argument;
  std::string extraction_base = "C:/users/me/Temp/TMP1-2/";
  BookImage book;
  std::vector<std::string> events;  // shell X, save X, unregister, remove X
  std::vector<std::wstring> boxes;  // message box texts, in order
  FakeBrowserView* view = nullptr;
  std::unique_ptr<MainWindow> form;

  void SetUp() override {
    ui::Application::Get().SetTitle("");
    ui::Application::Get().SetMessageBoxFunction([this](const std::wstring& text, const std::wstring&, UINT) {
      boxes.push_back(text);
      return IDOK;
    });
  }
  void TearDown() override {
    form.reset();
    ui::Application::Get().ProcessMessages();
    ui::Application::Get().SetMessageBoxFunction({});
    ui::Application::Get().SetCursor(ui::Cursor::Default);
  }

  MainWindowServices Services() {
    MainWindowServices s;
    s.GetEntry = [this](std::string_view name) {
      auto it = entries.find(std::string(name));
      return it == entries.end() ? std::string() : it->second;
    };
    s.FirstArgument = [this] { return first_argument; };
    s.ExtractBook = [this](std::string& base) { base = extraction_base; };
    s.RemoveFolder = [this](const std::string& folder) { events.push_back("remove " + folder); };
    s.ShellOpen = [this](const std::string& target, HWND owner, int show) {
      events.push_back("shell " + target + (owner && owner == form->Handle() ? " owner=main" : " owner=?") +
                       (show == SW_SHOWNORMAL ? " SW_SHOWNORMAL" : " other"));
    };
    s.ReadStoredBookmark = [](std::string_view, std::string_view) { return std::string(); };
    s.SaveBookmark = [this](std::string_view, std::string_view, std::string_view address) {
      events.push_back("save " + std::string(address));
    };
    s.RegisterNamespace = [] { return S_OK; };
    s.UnregisterNamespace = [this] { events.push_back("unregister"); };
    s.ShowAbout = [](const BookSettings&) {};
    s.CreateBrowserView = [this](HWND, const RECT&) {
      auto fake = std::make_unique<FakeBrowserView>();
      view = fake.get();
      return std::unique_ptr<win::IBrowserView>(std::move(fake));
    };
    s.Book = [this]() -> const BookImage& { return book; };
    return s;
  }

  MainWindow& Open(const std::string& data, const std::string& more = "") {
    entries["XSE1.KEVU"] = "[cSettings]\r\nDATA=" + data + "\r\nhome=index.htm\r\n" + more;
    form = std::make_unique<MainWindow>(Services());
    form->Create();
    SetForegroundWindow(form->Handle());
    return *form;
  }
  // The pages of the book searched: name and content; a null content makes a
  // page whose stored data cannot be inflated.
  void Pages(const std::vector<std::pair<std::string, const char*>>& pages) {
    std::string image = kReader;
    for (const auto& [name, content] : pages)
      image += content ? MakeRecord(name, content) : MakeRecordFromStored(name, "not a zlib stream");
    book = BookImage(std::move(image));
  }
  // The window with its search panel open and `query` typed into the query field.
  MainWindow& OpenSearch(const std::string& query, const std::string& more = "") {
    MainWindow& main_window = Open(DataFlags(), more);
    main_window.OnSearchClick();
    main_window.QueryEdit->SetText(query);
    return main_window;
  }
  // Three pages that all hold "hello".
  void ThreePages() { Pages({{"A.HTM", "hello"}, {"B.HTM", "hello"}, {"C.HTM", "hello"}}); }
  // Enter in the query field, with a message waiting so that the window's
  // message processing already runs before the first page.
  void PressEnter() {
    PostMessageW(form->Handle(), WM_NULL, 0, 0);
    SendMessageW(form->QueryEdit->Handle(), WM_CHAR, L'\r', 0);
  }
  // The navigations since the last call.
  std::vector<std::string> TakeNavigations() {
    std::vector<std::string> out;
    for (const std::string& c : view->calls) {
      if (c.rfind("Navigate ", 0) == 0 || c.rfind("Go ", 0) == 0) out.push_back(c);
    }
    view->calls.clear();
    return out;
  }
  std::vector<std::string> Results() const {
    std::vector<std::string> out;
    for (ui::TreeNode n = form->ResultsTree->FirstChild(nullptr); n; n = form->ResultsTree->NextSibling(n))
      out.push_back(form->ResultsTree->Text(n));
    return out;
  }
};

// Runs `fn` for every message the window processes while a search walks the
// book; `fn` sees the window as it is at that moment.
class WhileSearching {
 public:
  WhileSearching(MainWindow& form, std::function<void()> fn) {
    id_ = ui::Application::Get().AddMessageFilter([&form, fn](MSG&) {
      if (form.Searching()) fn();
      return false;
    });
  }
  ~WhileSearching() { ui::Application::Get().RemoveMessageFilter(id_); }

 private:
  int id_;
};

// ---- Contents ----

std::vector<TocRecord> SampleContents() {
  return {{"A", " a.htm\t", {{"A1", "SUB/a1.htm", {}}}},
          {"Blank", "   ", {}},
          {"NoData", std::nullopt, {}},
          {"NoLink", "", {}},
          {"B", "b.htm", {}}};
}

TEST_F(NavigationWithFakeBrowser, ContentsSelectionByMouseKeyboardAndSteppingOpensTheTrimmedLink) {
  entries["XTOC.KEVU"] = ContentsStream(SampleContents());
  MainWindow& main_window = Open(DataFlags(), "[PFiles]\r\nUseTOC=1\r\nUseTOCauto=1\r\n");
  ui::TreeView& tree = *main_window.ContentsTreeView;
  ASSERT_EQ(tree.Count(), 6);
  TakeNavigations();
  auto node = [&](const std::string& text) {
    for (ui::TreeNode n = tree.FirstChild(nullptr); n; n = tree.NextSibling(n))
      if (tree.Text(n) == text) return n;
    return ui::TreeNode{};
  };

  // Mouse: a click on "B" selects it and opens its page; the tree takes the focus.
  tree.Select(node("A"));
  TakeNavigations();
  SetFocus(main_window.Handle());
  RECT item{};
  ASSERT_TRUE(TreeView_GetItemRect(tree.Handle(), node("B"), &item, TRUE));
  const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  PostMessageW(tree.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(tree.Handle(), WM_LBUTTONUP, 0, at);
  for (int i = 0; i < 50 && tree.Selected() != node("B"); ++i) {
    ui::Application::Get().ProcessMessages();
    Sleep(10);
  }
  EXPECT_EQ(tree.Text(tree.Selected()), "B");
  EXPECT_EQ(TakeNavigations(), std::vector<std::string>{"Navigate http://ebook/b.htm"});
  EXPECT_EQ(GetFocus(), tree.Handle());

  // Keyboard: each node passed with the arrow keys opens its page; a node
  // without a data block or with a link length of 0 opens nothing, a link of
  // blanks opens the page base itself.
  tree.Select(node("A"));
  TakeNavigations();
  tree.Expand(node("A"));
  for (int i = 0; i < 5; ++i) SendMessageW(tree.Handle(), WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(TakeNavigations(), (std::vector<std::string>{"Navigate http://ebook/SUB/a1.htm", "Navigate http://ebook/",
                                                         "Navigate http://ebook/b.htm"}));
  EXPECT_EQ(tree.Text(tree.Selected()), "B");

  // Stepping with the toolbar moves the focus into the tree of the open
  // panel, whether or not the node opens a page.
  SetFocus(main_window.Handle());
  main_window.OnBackClick();
  EXPECT_EQ(tree.Text(tree.Selected()), "NoLink");
  EXPECT_EQ(GetFocus(), tree.Handle());
  EXPECT_TRUE(TakeNavigations().empty());

  // With the contents panel closed the focus stays where it is.
  main_window.OnCloseSidePanelClick();
  SetFocus(main_window.Handle());
  tree.Select(node("A"));
  EXPECT_EQ(TakeNavigations(), std::vector<std::string>{"Navigate http://ebook/a.htm"});
  EXPECT_EQ(GetFocus(), main_window.Handle());
}

TEST_F(NavigationWithFakeBrowser, SteppingOpensEachNodeExpandsCollapsedBranchesAndClearsAtBothEnds) {
  entries["XTOC.KEVU"] = ContentsStream(SampleContents());
  MainWindow& main_window = Open(DataFlags(), "[PFiles]\r\nUseTOC=1\r\nUseTOCauto=1\r\n");
  ui::TreeView& tree = *main_window.ContentsTreeView;
  const ui::TreeNode a = tree.FirstChild(nullptr);
  // The image the control draws: asked for through the window's handler.
  auto drawn_image = [&](ui::TreeNode n) {
    TVITEMW it{};
    it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    it.hItem = n;
    SendMessageW(tree.Handle(), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    EXPECT_EQ(it.iImage, it.iSelectedImage);
    return it.iImage;
  };
  ASSERT_FALSE(tree.Expanded(a));
  EXPECT_EQ(drawn_image(a), 0);  // a closed book
  TakeNavigations();

  struct Step {
    bool forward;
    const char* selected;  // "-": none
    const char* opened;    // nullptr: nothing
  };
  const Step steps[] = {
      {true, "A", "Navigate http://ebook/a.htm"},
      {true, "A1", "Navigate http://ebook/SUB/a1.htm"},
      {true, "Blank", "Navigate http://ebook/"},
      {true, "NoData", nullptr},
      {true, "NoLink", nullptr},
      {true, "B", "Navigate http://ebook/b.htm"},
      {true, "-", nullptr},
      {true, "A", "Navigate http://ebook/a.htm"},
      {false, "-", nullptr},
      {false, "A", "Navigate http://ebook/a.htm"},
  };
  int i = 0;
  for (const Step& s : steps) {
    SetFocus(main_window.Handle());  // the focus is elsewhere, in the page for example
    if (s.forward) {
      main_window.OnForwardClick();
    } else {
      main_window.OnBackClick();
    }
    const ui::TreeNode selected = tree.Selected();
    EXPECT_EQ(selected ? tree.Text(selected) : "-", s.selected) << "step " << i;
    EXPECT_EQ(TakeNavigations(), s.opened ? std::vector<std::string>{s.opened} : std::vector<std::string>{})
        << "step " << i;
    if (std::string(s.selected) == "A1") {
      EXPECT_TRUE(tree.Expanded(a));
      EXPECT_EQ(drawn_image(a), 1);  // now an open book
      EXPECT_EQ(drawn_image(selected), 2);
    }
    ++i;
  }
}

// ---- Full-text search ----

TEST_F(NavigationWithFakeBrowser, SearchShowsResultsOneByOneWithCaptionsAndStatus) {
  Pages({{"A.HTM", "<html><TITLE> Alpha\r\n</Title>Hello world</html>"},
         {"PIC.GIF", "hello"},  // not a page
         {"B.TXT", "nothing here"},
         {"C.HTML", "say HeLLo"},  // no title: listed under its name
         {"D.TXT", "<title></title>hello"}});
  MainWindow& main_window = OpenSearch("  HELLO ");
  EXPECT_EQ(main_window.StatusLabel->Caption(), "");

  struct Seen {
    size_t results;
    std::string status;
    bool button_enabled;
    ui::Cursor cursor;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  bool clicked = false;
  WhileSearching watch(main_window, [&] {
    const Seen now{static_cast<size_t>(main_window.ResultsTree->Count()), main_window.StatusLabel->Caption(),
                   main_window.SearchAllButton->Enabled(), ui::Application::Get().GetCursor()};
    if (seen.empty() || !(seen.back() == now)) seen.push_back(now);
    if (now.results == 1 && !clicked) {  // a result can be opened while the walk goes on
      clicked = true;
      main_window.ResultsTree->Select(main_window.ResultsTree->FirstChild(nullptr));
      main_window.OnResultClick();
    }
  });
  TakeNavigations();
  PostMessageW(main_window.Handle(), WM_NULL, 0, 0);  // something to process before the first page
  main_window.SearchAllButton->Click();

  ASSERT_GE(seen.size(), 3u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.status, kSearching);
    EXPECT_FALSE(s.button_enabled);
    EXPECT_EQ(s.cursor, ui::Cursor::Hourglass);
  }
  EXPECT_EQ(seen.front().results, 0u);
  EXPECT_EQ(seen[1].results, 1u);
  EXPECT_EQ(seen.back().results, 2u);  // the last page is processed after the second result
  EXPECT_TRUE(clicked);
  EXPECT_EQ(TakeNavigations(), std::vector<std::string>{"Navigate http://ebook/A.HTM"});

  EXPECT_EQ(Results(), (std::vector<std::string>{"Alpha", "C.HTML", ""}));
  EXPECT_EQ(main_window.SearchList(), (std::vector<std::string>{"A.HTM", "C.HTML", "D.TXT"}));
  EXPECT_EQ(main_window.StatusLabel->Caption(), Found(3));
  EXPECT_TRUE(main_window.SearchAllButton->Enabled());
  EXPECT_EQ(ui::Application::Get().GetCursor(), ui::Cursor::Default);
  EXPECT_TRUE(boxes.empty());

  // Every click opens the selected result, the already selected one again.
  main_window.ResultsTree->Select(main_window.ResultsTree->NextSibling(main_window.ResultsTree->FirstChild(nullptr)));
  main_window.OnResultClick();
  main_window.OnResultClick();
  EXPECT_EQ(TakeNavigations(),
            (std::vector<std::string>{"Navigate http://ebook/C.HTML", "Navigate http://ebook/C.HTML"}));

  // Nothing found: an empty list and "0 页面找到".
  main_window.QueryEdit->SetText("absent");
  main_window.SearchAllButton->Click();
  EXPECT_TRUE(Results().empty());
  EXPECT_TRUE(main_window.SearchList().empty());
  EXPECT_EQ(main_window.StatusLabel->Caption(), Found(0));
  main_window.OnResultClick();  // nothing selected: nothing opens
  EXPECT_TRUE(TakeNavigations().empty());

  main_window.OnFindInPageClick();  // search this page: the view's find dialog
  EXPECT_EQ(view->calls, std::vector<std::string>{"ShowFindDialog"});
}

TEST_F(NavigationWithFakeBrowser, BlankQueryChangesNothingAndEnterSearchesWithoutReachingTheField) {
  Pages({{"A.HTM", "hello"}, {"B.HTM", "hello again"}});
  MainWindow& main_window = OpenSearch("hello");
  SendMessageW(main_window.QueryEdit->Handle(), WM_CHAR, L'\r', 0);  // Enter in the query field
  EXPECT_EQ(main_window.SearchList(), (std::vector<std::string>{"A.HTM", "B.HTM"}));
  EXPECT_EQ(main_window.QueryEdit->Text(), "hello");
  EXPECT_EQ(main_window.StatusLabel->Caption(), Found(2));

  for (const char* blank : {"", "   ", " \t "}) {
    main_window.QueryEdit->SetText(blank);
    main_window.OnSearchAllClick();
    SendMessageW(main_window.QueryEdit->Handle(), WM_CHAR, L'\r', 0);
    EXPECT_EQ(Results(), (std::vector<std::string>{"A.HTM", "B.HTM"})) << '"' << blank << '"';
    EXPECT_EQ(main_window.SearchList().size(), 2u);
    EXPECT_EQ(main_window.StatusLabel->Caption(), Found(2));
    EXPECT_TRUE(main_window.SearchAllButton->Enabled());
  }
  // Other keys reach the field.
  main_window.QueryEdit->SetText("");
  SendMessageW(main_window.QueryEdit->Handle(), WM_CHAR, L'x', 0);
  EXPECT_EQ(main_window.QueryEdit->Text(), "x");
}

TEST_F(NavigationWithFakeBrowser, EnterDuringASearchStartsNoSecondSearch) {
  ThreePages();
  MainWindow& main_window = OpenSearch("hello");
  int enters = 0;
  WhileSearching watch(main_window, [&] {
    if (main_window.ResultsTree->Count() == 1 && enters == 0) {
      ++enters;
      main_window.QueryEdit->SetText("again");
      SendMessageW(main_window.QueryEdit->Handle(), WM_CHAR, L'\r', 0);
    }
  });
  PressEnter();
  EXPECT_EQ(enters, 1);
  // One walk, from start to end: no result list emptied or replaced half-way.
  EXPECT_EQ(main_window.SearchList(), (std::vector<std::string>{"A.HTM", "B.HTM", "C.HTM"}));
  EXPECT_EQ(Results().size(), 3u);
  EXPECT_EQ(main_window.StatusLabel->Caption(), Found(3));
  EXPECT_FALSE(main_window.Searching());
}

TEST_F(NavigationWithFakeBrowser, ClosingTheWindowDuringASearchEndsTheWalk) {
  ThreePages();
  MainWindow& main_window = OpenSearch("hello", "[cEve]\r\nclose=bye\r\n");
  bool closed = false;
  WhileSearching watch(main_window, [&] {
    if (main_window.ResultsTree->Count() == 1 && !closed) {
      closed = true;
      PostMessageW(main_window.Handle(), WM_CLOSE, 0, 0);  // the close box
    }
  });
  PressEnter();
  ASSERT_TRUE(closed);
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"bye"});                     // the window's closing ran once
  EXPECT_EQ(main_window.SearchList(), std::vector<std::string>{"A.HTM"});  // the walk ended there
  EXPECT_EQ(main_window.StatusLabel->Caption(), Found(1));
  EXPECT_TRUE(main_window.SearchAllButton->Enabled());
  EXPECT_EQ(ui::Application::Get().GetCursor(), ui::Cursor::Default);
  EXPECT_FALSE(IsWindowVisible(main_window.Handle()));
}

// Closing the search panel, or switching the side panel to the contents,
// during a search ends the walk; the window stays.
TEST_F(NavigationWithFakeBrowser, ClosingTheSearchPanelDuringASearchEndsTheWalk) {
  for (const bool to_contents : {false, true}) {
    ThreePages();
    MainWindow& main_window = OpenSearch("hello");
    bool closed = false;
    WhileSearching watch(main_window, [&] {
      if (main_window.ResultsTree->Count() == 1 && !closed) {
        closed = true;
        if (to_contents)
          main_window.OnContentsClick();
        else
          main_window.OnCloseSidePanelClick();
      }
    });
    PressEnter();
    ASSERT_TRUE(closed);
    EXPECT_EQ(main_window.SearchList(), std::vector<std::string>{"A.HTM"}) << to_contents;  // the walk ended there
    EXPECT_EQ(main_window.StatusLabel->Caption(), Found(1));
    EXPECT_FALSE(main_window.Searching());
    EXPECT_TRUE(main_window.SearchAllButton->Enabled());
    EXPECT_TRUE(IsWindowVisible(main_window.Handle()));
  }
}

TEST_F(NavigationWithFakeBrowser, WindowFreedOnClosingDuringASearchIsDestroyedOnlyAfterTheWalk) {
  ThreePages();
  MainWindow& main_window = OpenSearch("hello");
  // A window that frees itself when it is closed.
  auto close = main_window.OnClose;
  main_window.OnClose = [close](ui::CloseAction& action) {
    action = ui::CloseAction::Free;
    close(action);
  };
  bool destroyed_during_walk = false;
  bool closed = false;
  WhileSearching watch(main_window, [&] {
    if (main_window.Destroyed()) destroyed_during_walk = true;
    if (main_window.ResultsTree && !closed && !main_window.Destroyed() && main_window.ResultsTree->Count() == 1) {
      closed = true;
      PostMessageW(main_window.Handle(), WM_CLOSE, 0, 0);
    }
  });
  PressEnter();  // through the query field: the field's own handling goes on after the walk
  ASSERT_TRUE(closed);
  EXPECT_FALSE(destroyed_during_walk);
  EXPECT_FALSE(main_window.Destroyed());
  EXPECT_EQ(main_window.SearchList(), std::vector<std::string>{"A.HTM"});
  for (int i = 0; i < 20 && !main_window.Destroyed(); ++i) ui::Application::Get().ProcessMessages();
  EXPECT_TRUE(main_window.Destroyed());  // destroyed as soon as the walk had unwound
  EXPECT_TRUE(view->destroyed);
  EXPECT_EQ(events, std::vector<std::string>{"unregister"});
}

TEST_F(NavigationWithFakeBrowser, WindowDestroyedDuringASearchEndsTheWalkWithoutTouchingItsControls) {
  ThreePages();
  MainWindow& main_window = OpenSearch("hello");
  int destroyed = 0;
  WhileSearching watch(main_window, [&] {
    if (!main_window.Destroyed() && main_window.ResultsTree->Count() == 1) {
      ++destroyed;
      main_window.Destroy();  // its controls are gone from here on
    }
  });
  PostMessageW(main_window.Handle(), WM_NULL, 0, 0);
  main_window.OnSearchAllClick();
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(main_window.Destroyed());
  EXPECT_FALSE(main_window.Searching());
  EXPECT_EQ(main_window.SearchList(), std::vector<std::string>{"A.HTM"});
  EXPECT_EQ(ui::Application::Get().GetCursor(), ui::Cursor::Default);
  EXPECT_EQ(events, std::vector<std::string>{"unregister"});  // OnWindowDestroy ran
  main_window.OnSearchAllClick();                             // a destroyed window searches nothing
  EXPECT_TRUE(boxes.empty());
}

TEST_F(NavigationWithFakeBrowser, DamagedPageEndsTheWalkWithItsErrorShownAndEarlierResultsKept) {
  Pages({{"A.HTM", "<title>First</title>hello"}, {"BAD.HTM", nullptr}, {"C.HTM", "hello"}});
  MainWindow& main_window = OpenSearch("hello");
  main_window.SearchAllButton->Click();  // as the button does: the framework shows the error
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes[0].empty());
  EXPECT_EQ(Results(), std::vector<std::string>{"First"});
  EXPECT_EQ(main_window.SearchList(), std::vector<std::string>{"A.HTM"});
  EXPECT_EQ(main_window.StatusLabel->Caption(), Found(1));
  EXPECT_TRUE(main_window.SearchAllButton->Enabled());
  EXPECT_EQ(ui::Application::Get().GetCursor(), ui::Cursor::Default);

  // Enter reports it the same way, and the key is still discarded.
  boxes.clear();
  SendMessageW(main_window.QueryEdit->Handle(), WM_CHAR, L'\r', 0);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(main_window.QueryEdit->Text(), "hello");
}

// ---- Page commands ----

TEST_F(NavigationWithFakeBrowser, PageCommandsRunAndEveryCommandAddressIsCancelled) {
  struct Case {
    std::wstring url;
    bool cancelled;
    std::vector<std::wstring> boxes;
    std::vector<std::string> events;
  };
  const std::string exe_drive = ExecutableDrive();
  const std::string win_drive = WindowsDrive();
  ASSERT_EQ(exe_drive.size(), 2u);
  ASSERT_EQ(win_drive.size(), 2u);
  const std::vector<Case> cases = {
      {L"http://ebook/index.htm#DO#SHOW#Hello%20world", true, {L"HELLO WORLD"}, {}},
      {L"HTTP://EBook/a.htm#DO#show#abc", true, {L"ABC"}, {}},
      {L"http://ebook/a.htm#DO#SHOW#", true, {L""}, {}},
      {L"http://ebook/a.htm#DO#SHOW#x#DO#EXIT#", true, {L"X#DO#EXIT#"}, {}},
      {L"http://ebook/a.htm#DO#SHOW#\u4E66abc", true, {L"\u4E66ABC"}, {}},
      {L"http://ebook/a.htm#do#SHOW#abc", false, {}, {}},  // an ordinary address
      {L"http://ebook/a.htm#DO#OPEN#$DRV$%5CTOOLS%5CSETUP.EXE",
       true,
       {},
       {"shell " + exe_drive + "\\TOOLS\\SETUP.EXE owner=main SW_SHOWNORMAL"}},
      {L"http://ebook/a.htm#DO#OPEN#$win$%5Cnotepad.exe",
       true,
       {},
       {"shell " + win_drive + "\\NOTEPAD.EXE owner=main SW_SHOWNORMAL"}},
      {L"http://ebook/a.htm#DO#EXIT", true, {}, {}},   // cut short
      {L"http://ebook/a.htm#DO#HELLO", true, {}, {}},  // no such command
  };
  MainWindow& main_window = Open(DataFlags());
  const std::wstring shown = L"http://ebook/index.htm";  // links in a book page
  for (const Case& c : cases) {
    boxes.clear();
    events.clear();
    view->location = shown;
    EXPECT_EQ(view->FireBeforeNavigate2(c.url), c.cancelled) << FakeBrowserView::Narrow(c.url);
    EXPECT_EQ(boxes, c.boxes) << FakeBrowserView::Narrow(c.url);
    EXPECT_EQ(events, c.events) << FakeBrowserView::Narrow(c.url);
  }
  // Through a navigation of the reader itself: the command runs and the address never loads.
  boxes.clear();
  main_window.NavigateTo("http://ebook/a.htm#DO#SHOW#x");
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"X"});
  EXPECT_EQ(view->location, shown);

  // Panels and print preview.
  view->FireBeforeNavigate2(L"http://ebook/a.htm#DO#FIND#");
  EXPECT_TRUE(main_window.SearchPanel->Visible());
  EXPECT_TRUE(main_window.SidePanel->Visible());
  view->FireBeforeNavigate2(L"http://ebook/a.htm#DO#TOC1#");
  EXPECT_TRUE(main_window.ContentsPanel->Visible());
  EXPECT_FALSE(main_window.SearchPanel->Visible());
  view->calls.clear();
  view->FireBeforeNavigate2(L"http://ebook/a.htm#DO#PRIN#");
  EXPECT_EQ(view->calls, std::vector<std::string>{"ExecPrintPreview"});
  EXPECT_TRUE(IsWindowVisible(main_window.Handle()));
}

TEST_F(NavigationWithFakeBrowser, ExitCommandClosesTheWindowAsTheExitButtonDoes) {
  MainWindow& main_window = Open(DataFlags(), "[cEve]\r\nbookmark=1\r\nclose=bye\r\n");
  view->location = L"http://ebook/b.htm";
  EXPECT_TRUE(view->FireBeforeNavigate2(L"http://ebook/b.htm#DO#EXIT#"));
  EXPECT_EQ(events, std::vector<std::string>{"save http://ebook/b.htm"});
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"bye"});
  EXPECT_FALSE(IsWindowVisible(main_window.Handle()));
  form.reset();

  // The start page itself: the window closes once its creation has ended.
  boxes.clear();
  events.clear();
  first_argument = "index.htm#DO#EXIT#";
  MainWindow& started = Open(DataFlags(), "[cEve]\r\nclose=bye\r\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(IsWindowVisible(started.Handle()));
  for (int i = 0; i < 100 && boxes.empty(); ++i) {
    ui::Application::Get().ProcessMessages();
    Sleep(5);
  }
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"bye"});
  EXPECT_FALSE(IsWindowVisible(started.Handle()));
}

// Whoever navigates writes the address, so the rule looks at where the
// navigation starts: the document shown in the navigating frame and the
// top-level document around it must both be book pages.
TEST_F(NavigationWithFakeBrowser, CommandLinksRunOnlyFromTheBooksOwnPages) {
  using win::NavigationOrigin;
  struct Case {
    const char* what;
    NavigationOrigin origin;
    bool runs;
  };
  auto top = [](std::wstring location) { return NavigationOrigin{true, true, location, location}; };
  auto frame = [](std::wstring frame_location, std::wstring top_location) {
    return NavigationOrigin{true, false, std::move(frame_location), std::move(top_location)};
  };
  const std::wstring book = L"http://ebook/index.htm";
  const std::vector<Case> protocol = {
      {"book page", top(book), true},
      {"book page, any letter case", top(L"Http://EBOOK/sub/a.htm"), true},
      {"book page with a UTF-8 escaped Chinese name", top(L"http://ebook/%E4%B8%AD%E6%96%87.htm"), true},
      {"remote page", top(L"http://evil.example/"), false},
      {"look-alike host", top(L"http://ebook.example.com/a.htm"), false},
      {"https", top(L"https://ebook/a.htm"), false},
      {"file on the disk", top(L"file:///C:/users/me/Temp/TMP1-2/a.htm"), false},
      {"blank page", top(L"about:blank"), false},
      {"nothing shown yet", top(L""), false},
      {"remote iframe inside a book page", frame(L"http://evil.example/ad.htm", book), false},
      {"book iframe inside a remote page", frame(L"http://ebook/a.htm", L"http://evil.example/"), false},
      {"book iframe inside a book page", frame(L"http://ebook/a.htm", book), true},
      {"frame object that is no browser", NavigationOrigin{false, false, book, book}, false},
  };
  const std::wstring folder = L"C:/users/me/Temp/TMP1-2/";
  const std::vector<Case> extraction = {
      {"path", top(folder + L"a.htm"), true},
      {"path, other case and separators", top(L"c:\\Users\\ME\\temp\\tmp1-2\\sub\\a.htm"), true},
      {"file address", top(L"file:///" + folder + L"a.htm"), true},
      {"file address with escapes", top(L"file:///C:/users/me/Temp/TMP1%2D2/a.htm"), false},
      {"another extraction folder", top(L"file:///C:/users/me/Temp/TMP1-3/a.htm"), false},
      {"a file beside the folder", top(L"file:///C:/users/me/Temp/TMP1-2a.htm"), false},
      {"protocol mode's address", top(L"http://ebook/a.htm"), false},
      {"another folder", top(L"D:/evil/a.htm"), false},
      {"remote iframe inside a book page", frame(L"http://evil.example/", L"file:///" + folder + L"a.htm"), false},
      {"book iframe inside a book page", frame(folder + L"b.htm", L"file:///" + folder + L"a.htm"), true},
  };
  for (const auto& [data, list] : {std::pair{DataFlags('0'), protocol}, std::pair{DataFlags('1'), extraction}}) {
    Open(data);
    for (const Case& c : list) {
      boxes.clear();
      // The target names a book page in both modes: it proves nothing.
      for (const wchar_t* target : {L"http://ebook/x#DO#SHOW#x", L"C:/users/me/Temp/TMP1-2/x#DO#SHOW#x"}) {
        EXPECT_TRUE(view->FireBeforeNavigate2(target, c.origin)) << c.what;  // always cancelled
      }
      EXPECT_EQ(boxes.size(), c.runs ? 2u : 0u) << c.what;
    }
    form.reset();
  }

  // A folder with a blank and a Chinese name, as the browser writes it in a file address.
  extraction_base = "C:/Documents and Settings/\xCA\xE9/Temp/TMP9-9/";
  MainWindow& spaced = Open(DataFlags('1'));
  EXPECT_TRUE(spaced.IsBookPageAddress("file:///C:/Documents%20and%20Settings/\xCA\xE9/Temp/TMP9-9/a.htm#DO#"));
  EXPECT_TRUE(spaced.IsBookPageAddress("file:///C:/Documents%20and%20Settings/%E4%B9%A6/Temp/TMP9-9/a.htm"));
  EXPECT_TRUE(spaced.IsBookPageAddress("file:///C:/Documents%20and%20Settings/%CA%E9/Temp/TMP9-9/a.htm"));
  EXPECT_FALSE(spaced.IsBookPageAddress("file:///C:/Documents%20and%20Settings/\xCA\xE8/Temp/TMP9-9/a.htm"));
  form.reset();

  // No DATA flags: no page is ever opened, and no command runs.
  entries["XSE1.KEVU"] = "[cInfo]\r\ntitle=T\r\n";
  form = std::make_unique<MainWindow>(Services());
  form->Create();
  boxes.clear();
  view->location = L"http://ebook/a.htm";
  EXPECT_TRUE(view->FireBeforeNavigate2(L"http://ebook/a.htm#DO#SHOW#x"));
  EXPECT_TRUE(boxes.empty());
}

// The reader's own navigations (start page, Home, contents, search results,
// the bookmark) run their command whatever page is shown, when the top-level
// frame reports them - inside Navigate or later - in any of the forms the
// browser writes the address. Each is recognised once.
TEST_F(NavigationWithFakeBrowser, TheReadersOwnNavigationRunsItsCommandWhateverPageShows) {
  MainWindow& main_window = Open(DataFlags());
  view->location = L"http://evil.example/";
  boxes.clear();
  main_window.NavigateTo("http://ebook/index.htm#DO#SHOW#own");  // reported inside Navigate
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"OWN"});
  EXPECT_EQ(view->location, L"http://evil.example/");
  // The remote page navigating to the same address afterwards is not the reader.
  boxes.clear();
  EXPECT_TRUE(view->FireBeforeNavigate2(L"http://ebook/index.htm#DO#SHOW#own"));
  EXPECT_TRUE(boxes.empty());

  // Reported later, with the Chinese name escaped as UTF-8; a frame reporting
  // the same address first is not the reader's navigation.
  view->report_inside_navigate = false;
  main_window.NavigateTo("http://ebook/\xD6\xD0\xCE\xC4.htm#DO#SHOW#late");
  EXPECT_TRUE(boxes.empty());
  const std::wstring reported = L"http://ebook/%E4%B8%AD%E6%96%87.htm#DO#SHOW#late";
  EXPECT_TRUE(view->FireBeforeNavigate2(reported, view->FrameOrigin(L"http://evil.example/ad.htm")));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(view->FireBeforeNavigate2(reported, view->TopLevelOrigin()));
  EXPECT_EQ(boxes, std::vector<std::wstring>{L"LATE"});
  // A newer navigation of the reader replaces the one waiting.
  boxes.clear();
  main_window.NavigateTo("http://ebook/a.htm#DO#SHOW#first");
  main_window.OnHomeClick();  // Home
  EXPECT_TRUE(view->FireBeforeNavigate2(L"http://ebook/a.htm#DO#SHOW#first"));
  EXPECT_TRUE(boxes.empty());
  form.reset();

  // Extraction mode: the reader goes to a path, the control reports a file address, or the path itself.
  for (const std::wstring& as_reported : {std::wstring(L"file:///C:/users/me/Temp/TMP1-2/index.htm#DO#SHOW#x"),
                                          std::wstring(L"C:\\users\\me\\Temp\\TMP1-2\\index.htm#DO#SHOW#x")}) {
    MainWindow& extracted = Open(DataFlags('1'));
    view->location = L"http://evil.example/";
    view->report_inside_navigate = false;
    boxes.clear();
    extracted.OpenPageByEntryName(" index.htm#DO#SHOW#x ");
    EXPECT_EQ(view->unreported, std::vector<std::wstring>{L"C:/users/me/Temp/TMP1-2/index.htm#DO#SHOW#x"});
    EXPECT_TRUE(view->FireBeforeNavigate2(as_reported, view->TopLevelOrigin()));
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"X"}) << FakeBrowserView::Narrow(as_reported);
    form.reset();
  }
}

// The bookmark holds a book page as the reader composes its addresses: the
// browser's escapes undone, the entry name in GBK.
TEST_F(NavigationWithFakeBrowser, BookmarkStoresBookPagesDecoded) {
  struct Case {
    std::wstring location;
    std::string saved;
  } cases[] = {
      {L"http://ebook/%E4%B8%AD%E6%96%87.htm", "http://ebook/\xD6\xD0\xCE\xC4.htm"},
      {L"http://ebook/%D6%D0%CE%C4.htm", "http://ebook/\xD6\xD0\xCE\xC4.htm"},
      {L"http://ebook/my%20page.htm", "http://ebook/my page.htm"},
      {L"http://ebook/a%2Fb.htm", "http://ebook/a%2Fb.htm"},
      {L"http://example.com/%E4%B8%AD%20x", "http://example.com/%E4%B8%AD%20x"},  // not the book's: as reported
      {L"", ""},
  };
  for (const Case& c : cases) {
    Open(DataFlags(), "[cEve]\r\nbookmark=1\r\n");
    events.clear();
    view->location = c.location;
    form->Close();
    EXPECT_EQ(events, std::vector<std::string>{"save " + c.saved}) << FakeBrowserView::Narrow(c.location);
    form.reset();
  }
}

}  // namespace
}  // namespace ebook::win
