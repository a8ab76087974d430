// The window layer under Wine: docking, toolbar placement, control names seen
// from outside, GBK texts through the W API, tree selection events, timers,
// the creation guard with its message box, BMP loading and window frames.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/bitmap_files.h"
#include "win/hand_off.h"
#include "win/ui/dpi.h"
#include "win/ui/ui.h"

namespace ebook::ui {
namespace {

// GBK texts used below, with their UTF-16 forms.
const std::string kDianZiShu = "\xB5\xE7\xD7\xD3\xCA\xE9";  // 电子书
const std::wstring kDianZiShuW = L"\u7535\u5B50\u4E66";
const std::string kMuLu = "\xC4\xBF\xC2\xBC";  // 目录
const std::wstring kMuLuW = L"\u76EE\u5F55";

// Dispatches messages for about `ms` milliseconds, or until `done` holds.
template <class Pred>
bool PumpUntil(Pred done, int ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Application::Get().ProcessMessages();
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

// What a driver in another process does: find a control by its name property.
HWND FindControlByName(HWND root, const std::wstring& name) {
  struct Search {
    std::wstring name;
    HWND found = nullptr;
  } search{name, nullptr};
  EnumChildWindows(
      root,
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(GetPropW(hwnd, L"EbookControlName")));
        wchar_t text[256] = {};
        if (atom && GlobalGetAtomNameW(atom, text, 255) && s->name == text) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring WindowText(HWND hwnd) {
  wchar_t text[512] = {};
  GetWindowTextW(hwnd, text, 511);
  return text;
}

void ExpectBounds(const Control& c, int left, int top, int width, int height) {
  EXPECT_EQ(c.Left(), left) << c.Name();
  EXPECT_EQ(c.Top(), top) << c.Name();
  EXPECT_EQ(c.Width(), width) << c.Name();
  EXPECT_EQ(c.Height(), height) << c.Name();
}

// ---- BMP files (tests/support) ----
using test::BmpHeaders;
using test::Le16;
using test::Le32;

// A 24-bit bottom-up BMP; `pixels` row by row from the top.
std::string Bmp24(int width, int height, const std::vector<COLORREF>& pixels) {
  return test::Bmp24(width, height, [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)]; });
}

// ---- Docking and placement ----

TEST(UiLayout, DocksTopLeftSplitterAndClientInCreationOrder) {
  Form form("LayoutForm");
  Panel* toolbar = form.Add<Panel>(form, "Toolbar");
  toolbar->SetHeight(50);
  toolbar->SetAlign(Align::Top);
  Panel* side = form.Add<Panel>(form, "SidePanel");
  side->SetWidth(240);
  side->SetBorderWidth(2);
  side->SetAlign(Align::Left);
  Splitter* splitter = form.Add<Splitter>(form, "SidePanelSplitter");
  splitter->SetWidth(5);
  splitter->SetMinSize(163);
  Panel* view = form.Add<Panel>(form, "View");
  view->SetAlign(Align::Client);
  Panel* inner = form.Add<Panel>(*side, "ContentsPanel");
  inner->SetAlign(Align::Client);
  form.SetClientSize(725, 488);
  ASSERT_EQ(form.ClientWidth(), 725);
  ASSERT_EQ(form.ClientHeight(), 488);

  ExpectBounds(*toolbar, 0, 0, 725, 50);
  ExpectBounds(*side, 0, 50, 240, 438);
  ExpectBounds(*splitter, 240, 50, 5, 438);
  ExpectBounds(*view, 245, 50, 480, 438);
  ExpectBounds(*inner, 2, 2, 236, 434);  // inside the 2-pixel border

  // Hidden: the view takes the room; shown again: the same order as before.
  side->Hide();
  splitter->Hide();
  ExpectBounds(*view, 0, 50, 725, 438);
  splitter->Show();
  side->Show();
  ExpectBounds(*side, 0, 50, 240, 438);
  ExpectBounds(*splitter, 240, 50, 5, 438);

  // The splitter keeps the side panel at 163 at least, and the view at 163 at least.
  splitter->MoveBy(-200);
  EXPECT_EQ(side->Width(), 163);
  ExpectBounds(*splitter, 163, 50, 5, 438);
  splitter->MoveBy(1000);
  EXPECT_EQ(view->Width(), 163);
  EXPECT_EQ(side->Width(), 725 - 5 - 163);

  // A toolbar moved to the bottom edge.
  toolbar->SetAlign(Align::Bottom);
  ExpectBounds(*toolbar, 0, 438, 725, 50);
  EXPECT_EQ(side->Top(), 0);
  EXPECT_EQ(view->Height(), 438);

  // The client area follows the form's size.
  form.SetClientSize(800, 300);
  ExpectBounds(*toolbar, 0, 250, 800, 50);
  EXPECT_EQ(view->Left() + view->Width(), 800);
}

TEST(UiLayout, ToolbarButtonsAtTheirLeftsAndAutoSizedHeight) {
  Form form("ToolbarForm");
  form.SetClientSize(600, 300);
  Panel* toolbar = form.Add<Panel>(form, "Toolbar");
  toolbar->SetAlign(Align::Top);
  Image* logo = form.Add<Image>(*toolbar, "Logo");
  logo->SetWidth(48);
  logo->SetAlign(Align::Right);
  std::vector<SpeedButton*> buttons;
  for (int i = 0; i < 4; ++i) buttons.push_back(form.Add<SpeedButton>(*toolbar, "SpeedButton" + std::to_string(i + 1)));

  toolbar->SetAutoSize(false);
  toolbar->SetHeight(48 + 6);
  toolbar->SetAutoSize(true);
  const int step = 48 + 1;
  for (size_t i = 0; i < buttons.size(); ++i) {
    buttons[i]->SetBounds(static_cast<int>(i) * step, 1, 48, 48);
  }
  buttons[2]->Hide();
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i]->Left(), static_cast<int>(i) * step);
    EXPECT_EQ(buttons[i]->Top(), 1);
    EXPECT_EQ(buttons[i]->Width(), 48);
  }
  EXPECT_EQ(toolbar->Height(), 54);  // the height given stays while the buttons fit
  ExpectBounds(*logo, 600 - 48, 0, 48, 54);

  buttons[0]->SetHeight(80);  // a taller child: the toolbar grows to hold it
  EXPECT_EQ(toolbar->Height(), 81);
  EXPECT_EQ(logo->Height(), 81);
}

// ---- Names and texts seen from outside ----

TEST(UiNames, ControlNamePropertyIsReadableThroughGlobalAtoms) {
  Form form("MainWindow");
  Panel* toolbar = form.Add<Panel>(form, "Toolbar");
  SpeedButton* button = form.Add<SpeedButton>(*toolbar, "HomeButton");
  TreeView* tree = form.Add<TreeView>(form, "ContentsTreeView");
  Edit* edit = form.Add<Edit>(form, "QueryEdit");

  for (auto [control, name] : std::vector<std::pair<Control*, std::wstring>>{
           {button, L"HomeButton"}, {tree, L"ContentsTreeView"}, {edit, L"QueryEdit"}, {toolbar, L"Toolbar"}}) {
    EXPECT_EQ(FindControlByName(form.Handle(), name), control->Handle()) << Utf16ToGbkLossy(name);
    EXPECT_EQ(Control::FromHandle(control->Handle()), control);
  }
  auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(GetPropW(form.Handle(), L"EbookControlName")));
  wchar_t text[64] = {};
  ASSERT_NE(GlobalGetAtomNameW(atom, text, 63), 0u);
  EXPECT_STREQ(text, L"MainWindow");
  EXPECT_EQ(FindControlByName(form.Handle(), L"StopButton"), nullptr);
}

TEST(UiText, GbkConversionBothWays) {
  struct Case {
    std::string gbk;
    std::wstring wide;
  };
  const std::vector<Case> cases = {
      {"", L""},
      {"abc 123", L"abc 123"},
      {kDianZiShu, kDianZiShuW},
      {"\xCE\xBB\xCD\xBC\xCD\xBC\xCF\xF1\xCE\xDE\xD0\xA7", L"\u4F4D\u56FE\u56FE\u50CF\u65E0\u6548"},  // 位图图像无效
      {"A" + kMuLu + "Z", L"A" + kMuLuW + L"Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf16Lossy(c.gbk), c.wide) << c.gbk;
    EXPECT_EQ(Utf16ToGbkLossy(c.wide), c.gbk) << c.gbk;
  }
  EXPECT_EQ(Utf16ToGbkLossy(L"a\u0E01b"), "a?b");  // a Thai letter: not in GBK
}

TEST(UiText, GbkCaptionsRoundTripThroughTheWindows) {
  Form form("TextForm");
  form.SetCaption(kDianZiShu);
  Label* label = form.Add<Label>(form, "ContentsLabel");
  label->SetCaption(kMuLu);
  Button* button = form.Add<Button>(form, "CloseButton");
  button->SetCaption(kDianZiShu);
  TreeView* tree = form.Add<TreeView>(form, "ContentsTreeView");
  TreeNode node = tree->Add(nullptr, kMuLu);

  EXPECT_EQ(WindowText(form.Handle()), kDianZiShuW);
  EXPECT_EQ(Utf16ToGbkLossy(WindowText(form.Handle())), kDianZiShu);
  EXPECT_EQ(Utf16ToGbkLossy(WindowText(label->Handle())), kMuLu);
  EXPECT_EQ(form.Caption(), kDianZiShu);
  EXPECT_EQ(button->Caption(), kDianZiShu);
  EXPECT_EQ(tree->Text(node), kMuLu);
  EXPECT_GT(label->Width(), 0);  // sized to its text

  Application::Get().SetTitle(kDianZiShu);
  EXPECT_EQ(WindowText(Application::Get().Handle()), kDianZiShuW);
  Application::Get().SetTitle("");
}

// ---- Tree view ----

TEST(UiTree, SelectionChangesFireOnChangeWhateverCausedThem) {
  Form form("TreeForm");
  form.SetClientSize(300, 300);
  TreeView* tree = form.Add<TreeView>(form, "ContentsTreeView");
  tree->SetAlign(Align::Client);
  int marker = 7;
  TreeNode a = tree->Add(nullptr, "A", &marker);
  TreeNode a1 = tree->Add(a, "A1");
  TreeNode a2 = tree->Add(a, "A2");
  TreeNode b = tree->Add(nullptr, "B");
  std::vector<TreeNode> changes;
  tree->OnChange = [&](TreeNode n) { changes.push_back(n); };

  EXPECT_EQ(tree->Count(), 4);
  EXPECT_EQ(tree->IndexOf(a2), 1);
  EXPECT_EQ(tree->IndexOf(b), 1);
  EXPECT_EQ(tree->IndexOf(a), 0);
  EXPECT_EQ(tree->Level(a1), 1);
  EXPECT_EQ(tree->Parent(a2), a);
  EXPECT_EQ(tree->Data(a), &marker);
  EXPECT_EQ(tree->Selected(), nullptr);

  EXPECT_FALSE(tree->Expanded(a));
  tree->Select(a2);  // inside a collapsed branch: the branch opens
  EXPECT_EQ(tree->Selected(), a2);
  EXPECT_TRUE(tree->Expanded(a));
  tree->Select(b);
  tree->Select(b);  // no change, no event
  tree->Select(nullptr);
  EXPECT_EQ(tree->Selected(), nullptr);
  tree->Select(nullptr);
  EXPECT_EQ(changes, (std::vector<TreeNode>{a2, b, nullptr}));

  // Deleting the selected node changes the selection too.
  changes.clear();
  tree->Select(a1);
  std::vector<TreeNode> deleted;
  tree->OnDeletion = [&](TreeNode n) { deleted.push_back(n); };
  tree->Clear();
  EXPECT_EQ(tree->Count(), 0);
  EXPECT_EQ(deleted.size(), 4u);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(), a1);
  EXPECT_EQ(tree->Selected(), nullptr);
}

TEST(UiTree, ImagesAreAskedForWhenDrawnAndClicksSeeTheNewSelection) {
  Form form("TreeForm2");
  form.SetClientSize(300, 300);
  ImageList* images = form.Add<ImageList>("ContentsImages");
  const Bitmap picture = Bitmap::FromPixels(32, 16, std::vector<COLORREF>(32 * 16, RGB(255, 0, 0)));
  EXPECT_EQ(images->AddMasked(picture), 0);  // two 16 x 16 images
  EXPECT_EQ(images->Count(), 2);
  EXPECT_EQ(picture.Pixel(0, 15), RGB(255, 0, 0));  // the list worked on a copy
  TreeView* tree = form.Add<TreeView>(form, "ContentsTreeView");
  tree->SetAlign(Align::Client);
  tree->SetImages(images);
  tree->SetReadOnly(true);
  TreeNode top = tree->Add(nullptr, "Top");
  TreeNode second = tree->Add(nullptr, "Second");
  std::vector<TreeNode> asked;
  tree->OnGetImageIndex = [&](TreeNode n) {
    asked.push_back(n);
    tree->SetImageIndex(n, tree->Expanded(n) ? 1 : 0);
  };
  tree->OnGetSelectedIndex = [&](TreeNode n) { tree->SetSelectedIndex(n, tree->ImageIndex(n)); };
  form.Show();
  form.Create();
  UpdateWindow(tree->Handle());
  PumpUntil([&] { return asked.size() >= 2; }, 500);
  EXPECT_NE(std::find(asked.begin(), asked.end(), top), asked.end());
  EXPECT_EQ(tree->ImageIndex(top), 0);

  TreeNode selected_at_click = nullptr;
  int clicks = 0;
  tree->OnClick = [&] {
    ++clicks;
    selected_at_click = tree->Selected();
  };
  RECT item{};
  ASSERT_TRUE(TreeView_GetItemRect(tree->Handle(), second, &item, TRUE));
  const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  PostMessageW(tree->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(tree->Handle(), WM_LBUTTONUP, 0, at);
  PumpUntil([&] { return clicks > 0; }, 1000);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(selected_at_click, second);
}

// ---- Messages, timers, quitting ----

TEST(UiMessages, TimerFiresWhileMessagesAreProcessed) {
  Timer timer("DurationTimer");
  timer.SetEnabled(false);
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  timer.SetInterval(10);
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(ticks, 0);  // disabled

  timer.SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return ticks > 0; }));
  // A handler that disables its own timer fires once.
  ticks = 0;
  timer.OnTimer = [&] {
    ++ticks;
    timer.SetEnabled(false);
  };
  PumpUntil([&] { return ticks > 0; });
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(ticks, 1);

  timer.SetInterval(0);
  timer.SetEnabled(true);  // an interval of 0 never fires
  ticks = 0;
  PumpUntil([] { return false; }, 60);
  EXPECT_EQ(ticks, 0);
}

bool QuitQueued() {
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

// Serves a quit request taken by the test, so the next test starts with a
// clean application; Run must return at once here (never block the test).
void ServeQuit() {
  auto& app = Application::Get();
  ASSERT_TRUE(app.Terminated()) << "Run would wait for ever";
  app.Run();
  EXPECT_FALSE(app.Terminated()) << "Run serves the request";
  EXPECT_FALSE(QuitQueued()) << "Run leaves no quit request behind";
}

TEST(UiMessages, ProcessMessagesConsumesAQuitRequestSoAWaitDoesNotSpin) {
  auto& app = Application::Get();
  EXPECT_FALSE(app.ProcessMessages());
  EXPECT_FALSE(app.Terminated());
  PostQuitMessage(0);
  EXPECT_TRUE(app.ProcessMessages());
  EXPECT_TRUE(app.Terminated());
  EXPECT_FALSE(QuitQueued()) << "taken, not posted again";
  EXPECT_TRUE(app.ProcessMessages()) << "the flag keeps every later wait ended";

  // A wait that sleeps until the queue wakes it must not be woken over and
  // over by a quit request that the pump keeps posting back.
  int wakes = 0;
  for (int i = 0; i < 50; ++i) {
    app.ProcessMessages();
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT) == WAIT_OBJECT_0) ++wakes;
  }
  EXPECT_EQ(wakes, 0);
  ServeQuit();
}

TEST(UiMessages, AQuitRequestEndsDelayShowModalAndTheBoxesOnTheWay) {
  auto& app = Application::Get();
  Timer quit("QuitTimer");
  quit.SetInterval(20);
  quit.OnTimer = [&] {
    quit.SetEnabled(false);
    PostQuitMessage(0);
  };
  {
    const DWORD start = GetTickCount();
    win::Delay(60000);
    EXPECT_LT(GetTickCount() - start, 30000u) << "the quit request ends the wait";
    EXPECT_TRUE(app.Terminated());
    ServeQuit();
  }
  {
    Form dialog("QuitModal");
    dialog.SetBorderStyle(BorderStyle::Dialog);
    dialog.Create();
    quit.SetEnabled(true);
    EXPECT_EQ(dialog.ShowModal(), kModalCancel);
    EXPECT_TRUE(app.Terminated());
    EXPECT_FALSE(QuitQueued());
    EXPECT_FALSE(IsWindowVisible(dialog.Handle()));
    EXPECT_EQ(dialog.ShowModal(), kModalCancel) << "a modal form opened afterwards ends at once";
    ServeQuit();
  }
  {
    // As in a start-up asked to quit: a wait takes the request, then a real
    // message box is shown. It ends by itself; a timer answers it only if not.
    bool had_to_answer = false;
    Timer answer("AnswerTimer");
    answer.SetInterval(2000);
    answer.OnTimer = [&] {
      answer.SetEnabled(false);
      EnumThreadWindows(
          GetCurrentThreadId(),
          [](HWND hwnd, LPARAM data) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(hwnd, cls, 31);
            if (std::wstring(cls) != L"#32770") return TRUE;
            *reinterpret_cast<bool*>(data) = true;
            PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&had_to_answer));
    };
    PostQuitMessage(0);
    EXPECT_TRUE(app.ProcessMessages());
    app.MessageDialog("start message");
    answer.SetEnabled(false);
    EXPECT_FALSE(had_to_answer);
    ServeQuit();
  }
}

TEST(UiMessages, ClosingTheMainFormEndsRunAndDestroyRunsOnDestroy) {
  auto& app = Application::Get();
  ASSERT_EQ(app.MainForm(), nullptr);
  std::vector<std::string> events;
  {
    Form main("MainForm");
    main.OnCreate = [&] { events.push_back("create"); };
    main.OnShow = [&] { events.push_back("show"); };
    main.OnClose = [&](CloseAction&) { events.push_back("close"); };
    main.OnDestroy = [&] { events.push_back("destroy"); };
    app.CreateForm(main);
    EXPECT_EQ(app.MainForm(), &main);
    EXPECT_FALSE(IsWindowVisible(main.Handle()));  // not asked to show at creation
    PostMessageW(main.Handle(), WM_CLOSE, 0, 0);
    app.Run();  // shows the main form, then ends with the close
    EXPECT_EQ(events, (std::vector<std::string>{"create", "show", "close"}));
    app.DestroyForms();
    EXPECT_EQ(app.MainForm(), nullptr);
    EXPECT_EQ(main.Handle(), nullptr);
  }
  EXPECT_EQ(events.back(), "destroy");
}

TEST(UiMessages, ShowModalReturnsWhenClosedAndDisablesTheOtherForms) {
  Form other("Other");
  other.SetVisible(true);
  other.Create();
  Form dialog("AboutBox");
  dialog.SetBorderStyle(BorderStyle::Dialog);
  dialog.SetPosition(Position::ScreenCenter);
  dialog.Create();
  Timer timer("CloseTimer");
  timer.SetInterval(20);
  bool other_enabled_during_modal = true;
  timer.OnTimer = [&] {
    timer.SetEnabled(false);
    other_enabled_during_modal = IsWindowEnabled(other.Handle()) != FALSE;
    dialog.Close();
  };
  EXPECT_EQ(dialog.ShowModal(), kModalCancel);
  EXPECT_FALSE(other_enabled_during_modal);
  EXPECT_TRUE(IsWindowEnabled(other.Handle()));
  EXPECT_FALSE(IsWindowVisible(dialog.Handle()));
}

// Message boxes and modal forms belong to a window of the reader: the modal
// form that is up, else the main form, also while its creation still runs.
TEST(UiMessages, MessageBoxesAndModalFormsAreOwnedByTheMainFormOrTheModalOne) {
  auto& app = Application::Get();
  struct Box {
    HWND owner = nullptr;
    HWND root_owner = nullptr;
    bool other_enabled = true;
  };
  std::vector<Box> boxes;
  Form other("Other");
  other.SetVisible(true);
  other.Create();
  // Answers this process's visible message box, noting its owner.
  Timer answer("Answer");
  answer.SetInterval(30);
  answer.OnTimer = [&] {
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      wchar_t cls[32] = {};
      GetClassNameW(h, cls, 31);
      if (pid != GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !IsWindowVisible(h)) continue;
      boxes.push_back({GetWindow(h, GW_OWNER), GetAncestor(h, GA_ROOTOWNER), IsWindowEnabled(other.Handle()) != FALSE});
      PostMessageW(h, WM_COMMAND, IDOK, 0);
      return;
    }
  };

  Form main("Main");
  HWND owner_of_modal = nullptr;
  main.OnCreate = [&] { app.MessageDialog(kMuLu); };  // a start message: the main form is still hidden
  main.SetVisible(true);
  app.CreateForm(main);
  ASSERT_EQ(app.MainForm(), &main);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, main.Handle());
  EXPECT_FALSE(boxes[0].other_enabled);  // the other windows are disabled meanwhile
  EXPECT_TRUE(IsWindowEnabled(other.Handle()));

  Form dialog("AboutBox");
  dialog.SetBorderStyle(BorderStyle::Dialog);
  dialog.Create();
  Timer in_modal("InModal");
  in_modal.SetInterval(20);
  in_modal.OnTimer = [&] {
    in_modal.SetEnabled(false);
    owner_of_modal = GetWindow(dialog.Handle(), GW_OWNER);
    app.ShowException(Utf8Text("while modal"));
    dialog.Close();
  };
  dialog.ShowModal();
  answer.SetEnabled(false);
  EXPECT_EQ(owner_of_modal, main.Handle());
  ASSERT_EQ(boxes.size(), 2u);
  // Asked to be owned by the modal form; the system may hand it on to that form's own owner.
  EXPECT_TRUE(boxes[1].owner == dialog.Handle() || boxes[1].owner == main.Handle());
  EXPECT_EQ(boxes[1].root_owner, main.Handle());
  EXPECT_TRUE(IsWindowEnabled(main.Handle()));
  EXPECT_TRUE(IsWindowEnabled(other.Handle()));
  main.Destroy();
  EXPECT_EQ(app.MainForm(), nullptr);
}

// Each form gives the focus back to the control that had it when the form is
// activated again; in a form with a cancel button Esc clicks that button, and
// Enter clicks a focused push button.
TEST(UiFocus, FocusComesBackAfterAModalFormWhichEscAndEnterClose) {
  Form main("Main");
  Button* first = main.Add<Button>(main, "First");
  Edit* field = main.Add<Edit>(main, "Field");
  field->SetBounds(0, 40, 100, 21);
  main.SetVisible(true);
  main.Create();
  SetForegroundWindow(main.Handle());
  field->SetFocus();
  ASSERT_EQ(GetFocus(), field->Handle());

  Form dialog("Dialog");
  dialog.SetBorderStyle(BorderStyle::Dialog);
  Button* other = dialog.Add<Button>(dialog, "Other");
  Button* close = dialog.Add<Button>(dialog, "Close");
  close->SetLeft(80);
  int closed = 0;
  close->OnClick = [&] {
    ++closed;
    dialog.Close();
  };
  dialog.SetCancelButton(close);
  dialog.Create();

  // Round 1: Esc, sent to another control of the box. Round 2: Enter on the focused close button.
  for (UINT key : {VK_ESCAPE, VK_RETURN}) {
    HWND focus_in_modal = nullptr;
    Timer press("Press");
    press.SetInterval(30);
    press.OnTimer = [&] {
      press.SetEnabled(false);
      if (key == VK_ESCAPE) {
        other->SetFocus();
      } else {
        close->SetFocus();
      }
      focus_in_modal = GetFocus();
      PostMessageW(GetFocus(), WM_KEYDOWN, key, 0);
    };
    Timer give_up("GiveUp");
    give_up.SetInterval(3000);
    give_up.OnTimer = [&] { dialog.Close(); };
    const int before = closed;
    dialog.ShowModal();
    EXPECT_EQ(closed, before + 1) << key;
    EXPECT_EQ(focus_in_modal, key == VK_ESCAPE ? other->Handle() : close->Handle());
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() == field->Handle(); })) << key;
  }
  EXPECT_NE(GetFocus(), first->Handle());
  EXPECT_EQ(main.RememberedFocus(), field->Handle());
}

// ---- Errors and message boxes ----

TEST(UiErrors, ExceptionInOnCreateIsShownAndTheFormStillShows) {
  auto& app = Application::Get();
  app.SetTitle(kDianZiShu);
  // Answers the real message box the way a driver does: find this process's
  // dialog window, read its text, press OK.
  struct Seen {
    std::wstring text, caption;
    bool answered = false;
  } seen;
  Timer answer("Answer");
  answer.SetInterval(30);
  answer.OnTimer = [&] {
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Seen*>(data);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          wchar_t cls[32] = {};
          GetClassNameW(hwnd, cls, 31);
          if (pid != GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !IsWindowVisible(hwnd)) return TRUE;
          wchar_t text[256] = {};
          GetDlgItemTextW(hwnd, 0xFFFF, text, 255);
          s->text = text;
          s->caption = WindowText(hwnd);
          s->answered = true;
          PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&seen));
  };

  Form form("ErrorForm");
  SpeedButton* button = form.Add<SpeedButton>(form, "BackButton");
  bool after_error = false;
  form.OnCreate = [&] {
    form.SetCaption(kMuLu);
    button->LoadGlyphFromBytes("not a bitmap at all");
    after_error = true;
  };
  form.SetVisible(true);
  form.Create();
  answer.SetEnabled(false);
  app.SetTitle("");

  EXPECT_TRUE(seen.answered);
  EXPECT_EQ(seen.text, L"\u4F4D\u56FE\u56FE\u50CF\u65E0\u6548");  // 位图图像无效
  EXPECT_EQ(seen.caption, kDianZiShuW);
  EXPECT_FALSE(after_error);
  EXPECT_EQ(form.Caption(), kMuLu);  // the steps before the error stay done
  EXPECT_TRUE(button->Glyph().Empty());
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
}

TEST(UiErrors, MessageBoxesCarryTheTitleAndTheirKind) {
  auto& app = Application::Get();
  struct Shown {
    std::wstring text, caption;
    UINT flags;
  };
  std::vector<Shown> shown;
  app.SetMessageBoxFunction([&](const std::wstring& text, const std::wstring& caption, UINT flags) {
    shown.push_back({text, caption, flags});
    return IDOK;
  });
  app.SetTitle(kDianZiShu);
  app.MessageDialog(kMuLu);
  app.ShowException(Utf8Text("boom"));
  {
    Form form("Throwing");
    Button* button = form.Add<Button>(form, "CloseButton");
    button->OnClick = [] { throw Exception("from a handler"); };
    button->Click();  // shown, not thrown
  }
  app.SetMessageBoxFunction(nullptr);
  app.SetTitle("");

  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, kMuLuW);
  EXPECT_EQ(shown[0].caption, kDianZiShuW);
  EXPECT_EQ(shown[0].flags & (MB_ICONMASK | MB_TYPEMASK), static_cast<UINT>(MB_OK));
  EXPECT_EQ(shown[1].text, L"boom");
  EXPECT_EQ(shown[1].flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(shown[2].text, L"from a handler");
}

// ---- Bitmaps ----

TEST(UiBitmap, RejectsBytesThatAreNotAWindowsBitmap) {
  const std::string good = Bmp24(2, 2, {RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9), RGB(10, 11, 12)});
  std::string bad_bpp = good;
  bad_bpp[28] = 7;
  std::string zero_width = good;
  zero_width.replace(18, 4, Le32(0));
  std::string far_offset = good;
  far_offset.replace(10, 4, Le32(0x7FFFFFF0));
  std::string huge_height = good;
  huge_height.replace(22, 4, Le32(30000));  // pixel data for 2 rows only
  std::string bad_header_size = good;
  bad_header_size.replace(14, 4, Le32(20));
  std::string huge_header_size = good;
  huge_header_size.replace(14, 4, Le32(0xFFFFFFF0));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"text", "not a bitmap at all"},
      {"PNG", "\x89PNG\r\n\x1a\n" + std::string(64, '\0')},
      {"header only", good.substr(0, 20)},
      {"pixels cut short", good.substr(0, good.size() - 3)},
      {"bit count 7", bad_bpp},
      {"width 0", zero_width},
      {"pixel offset past the end", far_offset},
      {"more rows than data", huge_height},
      {"header size 20", bad_header_size},
      {"header size past the end", huge_header_size},
  };
  for (const auto& [what, bytes] : cases) {
    try {
      Bitmap::FromBytes(bytes);
      ADD_FAILURE() << what << ": accepted";
    } catch (const InvalidBitmap& e) {
      EXPECT_STREQ(e.what(), "位图图像无效") << what;  // messages are UTF-8
    }
  }
}

// The reader draws by the core's rule: what pack and check refuse, it refuses.
TEST(UiBitmap, RefusesWhatTheCoresRuleRefuses) {
  for (const test::BitmapCase& c : test::FormerBitmapDisagreements())
    EXPECT_THROW(Bitmap::FromBytes(c.bytes), InvalidBitmap) << c.what;
  EXPECT_EQ(Bitmap::FromBytes(test::Rle8File()).Width(), 4);
}

// Draws with `draw` onto a white field of `size` x `size` pixels and counts
// the pixels of `colour` and those of any colour but it and white.
struct FieldCount {
  int colour = 0;
  int other = 0;
};
FieldCount DrawOnWhiteField(int size, COLORREF colour, const std::function<void(HDC)>& draw) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP field = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(dc, field);
  RECT all{0, 0, size, size};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  draw(dc);
  FieldCount count;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      if (c == colour)
        ++count.colour;
      else if (c != RGB(255, 255, 255))
        ++count.other;
    }
  }
  SelectObject(dc, old);
  DeleteObject(field);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return count;
}

// A button picture at 144 DPI: 4 x 4 with a red 2 x 2 block on a transparent
// (bottom-left) colour, drawn 1.5 times as large onto a white field.
TEST(UiBitmap, TransparentPictureStretchedKeepsItsTransparency) {
  const COLORREF clear = RGB(255, 0, 255), red = RGB(255, 0, 0);
  std::vector<COLORREF> pixels(16, clear);
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) pixels[static_cast<size_t>(y * 4 + x)] = red;
  const Bitmap picture = LoadBitmapFromBytes(Bmp24(4, 4, pixels));

  const FieldCount drawn = DrawOnWhiteField(8, red, [&](HDC dc) {
    picture.DrawTransparent(dc, 1, 1, ScaleForDpi(4, 144), ScaleForDpi(4, 144), picture.BottomLeftColor());
  });
  EXPECT_EQ(drawn.colour, 9) << "the 2 x 2 block as 3 x 3";
  EXPECT_EQ(drawn.other, 0) << "the transparent colour never shows";
}

// The contents tree's pictures at 144 DPI: a 16 x 16 picture (a red 2 x 2
// block on its transparent colour) added to a 24 x 24 list is stretched to
// fit, and its transparent pixels stay out when the list draws it.
TEST(UiImageList, PicturesOfAnotherSizeAreStretchedToTheListsSize) {
  const COLORREF clear = RGB(255, 0, 255), red = RGB(255, 0, 0);
  std::vector<COLORREF> pixels(32 * 16, clear);
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) pixels[static_cast<size_t>(y * 32 + x)] = red;
  const Bitmap picture = Bitmap::FromPixels(32, 16, pixels);  // two images
  Form form("ImageForm");
  ImageList* images = form.Add<ImageList>("Images");
  images->SetImageSize(ScaleForDpi(16, 144), ScaleForDpi(16, 144));
  EXPECT_EQ(images->AddMasked(picture), 0);
  EXPECT_EQ(images->Count(), 2);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(images->Handle(), &cx, &cy));
  EXPECT_EQ(cx, 24);
  EXPECT_EQ(cy, 24);

  const FieldCount drawn =
      DrawOnWhiteField(24, red, [&](HDC dc) { ImageList_Draw(images->Handle(), 0, dc, 0, 0, ILD_TRANSPARENT); });
  EXPECT_EQ(drawn.colour, 9) << "the 2 x 2 block as 3 x 3";
  EXPECT_EQ(drawn.other, 0) << "the transparent colour never shows";
}

TEST(UiBitmap, LoadsBitmapsBuiltHere) {
  // 3 x 2, 24 bits: rows from the top.
  const std::vector<COLORREF> pixels = {RGB(255, 0, 0),  RGB(0, 255, 0),  RGB(0, 0, 255),
                                        RGB(10, 20, 30), RGB(40, 50, 60), RGB(70, 80, 90)};
  Bitmap b = LoadBitmapFromBytes(Bmp24(3, 2, pixels));
  ASSERT_FALSE(b.Empty());
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Pixel(x, y), pixels[static_cast<size_t>(y * 3 + x)]) << x << "," << y;
  }
  EXPECT_EQ(b.BottomLeftColor(), RGB(10, 20, 30));

  // 8 bits with a palette of two colours, 2 x 2, rows padded to 4 bytes.
  const std::string palette = Le32(0x00FF8000) + Le32(0x00000080);  // BGRA: (R=255,G=128,B=0), (R=0,G=0,B=128)
  const std::string data = std::string("\x01\x00\0\0", 4) + std::string("\x00\x01\0\0", 4);  // bottom row first
  Bitmap p = Bitmap::FromBytes(BmpHeaders(2, 2, 8, 2, data.size()) + palette + data);
  EXPECT_EQ(p.Pixel(0, 1), RGB(0, 0, 128));
  EXPECT_EQ(p.Pixel(1, 1), RGB(255, 128, 0));
  EXPECT_EQ(p.Pixel(0, 0), RGB(255, 128, 0));

  // Empty bytes: an empty picture, 0 x 0.
  Bitmap none = Bitmap::FromBytes("");
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Width(), 0);

  // Into a picture control: its size comes from the bitmap.
  Form form("PictureForm");
  Image* image = form.Add<Image>(form, "Logo");
  image->LoadFromBytes(Bmp24(3, 2, pixels));
  EXPECT_EQ(image->PictureWidth(), 3);
  EXPECT_EQ(image->PictureHeight(), 2);
  EXPECT_THROW(image->LoadFromBytes("BM garbage"), InvalidBitmap);
  EXPECT_EQ(image->PictureWidth(), 3);  // unchanged by the failure
}

TEST(UiBitmap, SpeedButtonDrawsItsPictureWithTheBottomLeftColourTransparent) {
  Form form("GlyphForm");
  form.SetClientSize(100, 100);
  form.SetColor(RGB(0, 200, 0));
  SpeedButton* button = form.Add<SpeedButton>(form, "BackButton");
  button->SetBounds(0, 0, 40, 40);
  // 16 x 16: magenta background (bottom-left), a black square in the middle.
  std::vector<COLORREF> pixels(256, RGB(255, 0, 255));
  for (int y = 6; y < 10; ++y)
    for (int x = 6; x < 10; ++x) pixels[static_cast<size_t>(y * 16 + x)] = RGB(0, 0, 0);
  button->SetGlyph(Bitmap::FromPixels(16, 16, pixels));
  form.SetVisible(true);
  form.Create();
  // Paint into a memory bitmap and look at the pixels.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP target = CreateCompatibleBitmap(screen, 40, 40);
  HGDIOBJ old = SelectObject(dc, target);
  SendMessageW(button->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  const COLORREF corner = GetPixel(dc, 12, 12);  // inside the picture's transparent area
  const COLORREF middle = GetPixel(dc, 20, 20);  // the black square (picture centred)
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(corner, RGB(0, 200, 0));
  EXPECT_EQ(middle, RGB(0, 0, 0));
}

// ---- Frames ----

TEST(UiForm, BorderStyleAndIconsGiveTheWindowStyles) {
  struct Case {
    BorderStyle style;
    unsigned icons;
    DWORD present, absent, ex_present, ex_absent;
  };
  const DWORD boxes = WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  const std::vector<Case> cases = {
      {BorderStyle::Sizeable, kSystemMenu | kMinimize | kMaximize, WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | boxes, 0,
       0, WS_EX_TOOLWINDOW},
      {BorderStyle::Sizeable, kSystemMenu, WS_THICKFRAME | WS_SYSMENU, boxes, 0, 0},
      {BorderStyle::Single, kSystemMenu | kMinimize, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
       WS_THICKFRAME | WS_MAXIMIZEBOX, 0, 0},
      {BorderStyle::Single, 0, WS_CAPTION, WS_SYSMENU | boxes | WS_THICKFRAME, 0, 0},
      {BorderStyle::None, kSystemMenu | kMinimize | kMaximize, WS_POPUP,
       WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | boxes, 0, WS_EX_TOOLWINDOW},
      {BorderStyle::Dialog, kSystemMenu | kMinimize | kMaximize, WS_CAPTION | WS_SYSMENU, WS_THICKFRAME | boxes,
       WS_EX_DLGMODALFRAME, 0},
      {BorderStyle::ToolWindow, kSystemMenu | kMaximize, WS_CAPTION | WS_SYSMENU, WS_THICKFRAME | boxes,
       WS_EX_TOOLWINDOW, 0},
      {BorderStyle::SizeToolWin, kSystemMenu | kMinimize, WS_CAPTION | WS_THICKFRAME, boxes, WS_EX_TOOLWINDOW, 0},
  };
  Form form("FrameForm");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    form.SetBorderStyle(c.style);
    form.SetBorderIcons(c.icons);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(form.Handle(), GWL_STYLE));
    const auto ex = static_cast<DWORD>(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE));
    EXPECT_EQ(style & c.present, c.present) << "case " << i;
    EXPECT_EQ(style & c.absent, 0u) << "case " << i;
    EXPECT_EQ(ex & c.ex_present, c.ex_present) << "case " << i;
    EXPECT_EQ(ex & c.ex_absent, 0u) << "case " << i;
  }
}

TEST(UiForm, PositionStateAndStayOnTopApplyWhenShown) {
  Form centred("Centred");
  centred.SetBounds(0, 0, 200, 100);
  centred.SetPosition(Position::ScreenCenter);
  centred.SetStayOnTop(true);
  centred.SetVisible(true);
  centred.Create();
  EXPECT_EQ(centred.Left(), (GetSystemMetrics(SM_CXSCREEN) - 200) / 2);
  EXPECT_EQ(centred.Top(), (GetSystemMetrics(SM_CYSCREEN) - 100) / 2);
  EXPECT_NE(GetWindowLongPtrW(centred.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  Form maximised("Maximised");
  maximised.SetWindowState(WindowState::Maximized);
  maximised.SetVisible(true);
  maximised.Create();
  EXPECT_TRUE(IsZoomed(maximised.Handle()));
  EXPECT_EQ(maximised.GetWindowState(), WindowState::Maximized);
}

// ---- Input ----

TEST(UiInput, EditKeyPressCanDiscardOrReplaceAKey) {
  Form form("EditForm");
  Edit* edit = form.Add<Edit>(form, "QueryEdit");
  int enters = 0;
  edit->OnKeyPress = [&](wchar_t& key) {
    if (key == L'\r') {
      ++enters;
      key = 0;
    } else if (key == L'b') {
      key = L'c';
    }
  };
  for (wchar_t ch : {L'a', L'\r', L'b', L'\u4E66'}) SendMessageW(edit->Handle(), WM_CHAR, ch, 1);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(edit->Text(), "ac\xCA\xE9");  // 书 in GBK
}

TEST(UiInput, ApplicationCursorWinsOverEveryControl) {
  auto& app = Application::Get();
  Form form("CursorForm");
  Image* logo = form.Add<Image>(form, "Logo");
  logo->SetCursor(Cursor::Hand);
  form.SetVisible(true);
  form.Create();
  const LPARAM client = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
  EXPECT_TRUE(SendMessageW(logo->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(logo->Handle()), client));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  app.SetCursor(Cursor::Hourglass);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  EXPECT_TRUE(SendMessageW(logo->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(logo->Handle()), client));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  app.SetCursor(Cursor::Default);
  SendMessageW(logo->Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(logo->Handle()), client);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
}

TEST(UiInput, MemoLinesAndSpeedButtonClickByMessage) {
  Form form("AboutForm");
  Memo* memo = form.Add<Memo>(form, "AboutText", MemoOptions{true, true, true, false, false});
  memo->Clear();
  memo->Add("");
  memo->Add(kDianZiShu);
  memo->Add("");
  EXPECT_EQ(memo->Lines(), (std::vector<std::string>{"", kDianZiShu, ""}));
  EXPECT_TRUE(memo->ReadOnly());
  const auto style = GetWindowLongPtrW(memo->Handle(), GWL_STYLE);
  EXPECT_NE(style & ES_CENTER, 0);
  EXPECT_NE(style & WS_VSCROLL, 0);

  SpeedButton* button = form.Add<SpeedButton>(form, "AboutButton");
  int clicks = 0;
  button->OnClick = [&] { ++clicks; };
  SendMessageW(button->Handle(), BM_CLICK, 0, 0);
  button->SetEnabled(false);
  SendMessageW(button->Handle(), BM_CLICK, 0, 0);  // disabled: nothing
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace ebook::ui
