// The main window: its controls with their design values, the creation
// sequence, the frame, the toolbar and its buttons, the browser events the
// window handles, the side panel switches, the contents tree and the bookmark.
#include "win/main_window.h"

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <utility>

#include "core/book_format.h"
#include "core/errors.h"
#include "core/memory_stream.h"
#include "core/text.h"
#include "win/process_book.h"
#include "win/registry_bookmark.h"
#include "win/temp_extraction.h"
#include "win/about_box.h"
#include "win/browser/browser_view.h"
#include "win/pictures.h"
#include "win/system/system_error.h"
#include "win/ui/dpi.h"

namespace ebook::win {
namespace {

// GBK texts of the window's design.
constexpr char kContentsCaption[] = "\xC4\xBF\xC2\xBC";  // 目录
constexpr char kSearchCaption[] = "\xCB\xD1\xCB\xF7";    // 搜索
constexpr char kCloseHint[] = "\xB9\xD8\xB1\xD5";        // 关闭

// The contents tree's pictures: a closed book, an open book and a page.
ui::Bitmap ContentsPicture(int index) {
  // Each pattern row is 16 characters, one pixel per character, looked up in this palette; the '.'
  // colour fills the background around each picture.
  const std::map<char, COLORREF> palette = {{'.', RGB(255, 0, 255)},   {'k', RGB(0, 0, 0)},
                                            {'b', RGB(0, 64, 160)},    {'l', RGB(96, 160, 224)},
                                            {'w', RGB(255, 255, 255)}, {'g', RGB(128, 128, 128)}};
  // LoadContentsPictures adds the pictures for indices 0, 1 and 2 in that order, so their
  // positions in the image list match these cases; any index above 1 gives the page.
  switch (index) {
    case 0:  // closed book
      return ui::Bitmap::FromPattern({"................", "...kkkkkkkkkk...", "..kbbbbbbbbbbk..", "..kblllllllllk..",
                                      "..kbbbbbbbbbbk..", "..kbllllllllbk..", "..kbbbbbbbbbbk..", "..kbbbbbbbbbbk..",
                                      "..kbbbbbbbbbbk..", "..kbbbbbbbbbbk..", "..kbbbbbbbbbbk..", "..kbbbbbbbbbbk..",
                                      "..kbwwwwwwwwwk..", "..kbkkkkkkkkkk..", "...k............", "................"},
                                     palette);
    case 1:  // open book
      return ui::Bitmap::FromPattern({"................", "................", "................", ".kkkkkk..kkkkkk.",
                                      "kwwwwwwkkwwwwwwk", "kwggggwkkwggggwk", "kwwwwwwkkwwwwwwk", "kwggggwkkwggggwk",
                                      "kwwwwwwkkwwwwwwk", "kwggggwkkwggggwk", "kwwwwwwkkwwwwwwk", "kwwwwwwkkwwwwwwk",
                                      ".kkkkkkkkkkkkkk.", "..bbbbbbbbbbbb..", "................", "................"},
                                     palette);
    default:  // page of text
      return ui::Bitmap::FromPattern({"................", "..kkkkkkkkk.....", "..kwwwwwwwkk....", "..kwwwwwwwkwk...",
                                      "..kwggggwwkkkk..", "..kwwwwwwwwwwk..", "..kwgggggggwwk..", "..kwwwwwwwwwwk..",
                                      "..kwgggggggwwk..", "..kwwwwwwwwwwk..", "..kwgggggggwwk..", "..kwwwwwwwwwwk..",
                                      "..kwgggggwwwwk..", "..kwwwwwwwwwwk..", "..kkkkkkkkkkkk..", "................"},
                                     palette);
  }
}

// A failed browser call becomes an error with the system's message.
void CheckBrowserCall(HRESULT hr) {
  // Any success code, S_FALSE included, passes without a throw.
  if (SUCCEEDED(hr)) return;
  const std::string message = SystemErrorText(static_cast<unsigned long>(hr));
  // When the system has no text for the code, the message falls back to the code in hex.
  throw Exception(message.empty() ? "OLE error " + ErrorCodeHex(static_cast<unsigned long>(hr)) : message);
}

// The title callback asks the application each time it runs, so it returns whatever title
// OnWindowCreate set from the settings, not the title at creation.
std::unique_ptr<win::IBrowserView> CreateSystemBrowserView(HWND parent, const RECT& bounds) {
  auto view = std::make_unique<win::BrowserView>();
  // Stored before Create so the view already has it during its own creation.
  view->ApplicationTitle = [] { return ui::Application::Get().Title(); };
  view->Create(parent, bounds);
  return view;
}

}  // namespace

// Each member forwards to the free function of the same name. Register and Unregister share one
// BookNamespace through the shared_ptr, so shutting down acts on the same object that registration
// used.
MainWindowServices SystemServices(std::shared_ptr<BookProtocolSource> protocol, HRESULT class_registration) {
  MainWindowServices s;
  s.GetEntry = [](std::string_view name) { return GetEntry(name); };
  s.FirstArgument = [] { return FirstCommandLineArgument(); };
  s.ExtractBook = [](std::string& page_base) { ExtractBook(page_base); };
  s.RemoveFolder = [](const std::string& folder) { RemoveExtractionFolder(folder); };
  s.ShellOpen = [](const std::string& target, HWND owner, int show) { ShellOpen(target, owner, show); };
  s.ReadStoredBookmark = [](std::string_view title, std::string_view enumber) {
    return ReadStoredBookmark(title, enumber);
  };
  s.SaveBookmark = [](std::string_view title, std::string_view enumber, std::string_view address) {
    SaveBookmark(title, enumber, address);
  };
  auto book_namespace = std::make_shared<BookNamespace>();
  // Without a protocol source this gives E_UNEXPECTED, and a failed class registration is passed
  // on unchanged before Register is tried; only a successful Register marks the source as serving.
  s.RegisterNamespace = [protocol, class_registration, book_namespace]() -> HRESULT {
    if (!protocol) return E_UNEXPECTED;
    if (FAILED(class_registration)) return class_registration;
    const HRESULT hr = book_namespace->Register();
    if (SUCCEEDED(hr)) protocol->serving = true;
    return hr;
  };
  // serving is cleared even when no registration succeeded.
  s.UnregisterNamespace = [protocol, book_namespace] {
    book_namespace->Unregister();
    if (protocol) protocol->serving = false;
  };
  s.ShowAbout = [](const BookSettings& settings) { ShowAbout(settings); };
  s.CreateBrowserView = CreateSystemBrowserView;
  // The book image is read on the first request, and the process-wide copy is returned after that.
  s.Book = []() -> const BookImage& {
    if (ProcessBookImage().empty()) ReadBookImage();
    return ProcessBookImage();
  };
  return s;
}

// Each empty member of services takes the matching default, and members already set are kept, so a
// caller can replace only some of the services. Both arguments are taken by value, so moving from
// defaults touches no caller's object.
MainWindowServices WithDefaults(MainWindowServices services, MainWindowServices defaults) {
  // A generic lambda, so one helper serves every std::function type in the struct.
  const auto fill = [](auto& member, auto& fallback) {
    if (!member) member = std::move(fallback);
  };
  fill(services.GetEntry, defaults.GetEntry);
  fill(services.FirstArgument, defaults.FirstArgument);
  fill(services.ExtractBook, defaults.ExtractBook);
  fill(services.RemoveFolder, defaults.RemoveFolder);
  fill(services.ShellOpen, defaults.ShellOpen);
  fill(services.ReadStoredBookmark, defaults.ReadStoredBookmark);
  fill(services.SaveBookmark, defaults.SaveBookmark);
  fill(services.RegisterNamespace, defaults.RegisterNamespace);
  fill(services.UnregisterNamespace, defaults.UnregisterNamespace);
  fill(services.ShowAbout, defaults.ShowAbout);
  fill(services.CreateBrowserView, defaults.CreateBrowserView);
  fill(services.Book, defaults.Book);
  return services;
}

// With no system text the parentheses hold only the hex code; otherwise they hold the text, a
// comma and then the code.
std::string ProtocolFailureMessage(HRESULT hr) {
  const std::string code = ErrorCodeHex(static_cast<unsigned long>(hr));
  const std::string text = SystemErrorText(static_cast<unsigned long>(hr));
  return "The book's pages cannot be served inside the reader (" + (text.empty() ? code : text + ", " + code) +
         "); they are shown from a temporary copy instead.";
}

// WithDefaults fills every unset service from SystemServices before any control is built. The
// controls are created first, then the handlers are assigned, and making the window visible is the
// last step.
MainWindow::MainWindow(MainWindowServices services)
    : ui::Form("MainWindow"), services_(WithDefaults(std::move(services), SystemServices())) {
  SetCaption(kMainWindowDesignCaption);
  ApplyIcons();
  SetBounds(Left(), Top(), Scaled(725), Scaled(488));
  CreateToolbar();
  CreateSidePanel();
  CreateBrowserHost();
  // Created hidden, without word wrap, and not placed in any panel.
  HiddenMemo = Add<ui::Memo>(*this, "HiddenMemo", ui::MemoOptions{.word_wrap = false});
  HiddenMemo->Hide();

  OnCreate = [this] { OnWindowCreate(); };
  OnShow = [this] { OnWindowShow(); };
  OnClose = [this](ui::CloseAction& action) { OnWindowClose(action); };
  OnDestroy = [this] { OnWindowDestroy(); };
  // Everything sized from pictures or fixed design values is redone here: icons, contents
  // pictures, the splitter minimum and both panel layouts. The built-in logo is reloaded only
  // while it is still the one shown, so a logo from the book is kept.
  OnDpiChanged = [this](int) {
    ApplyIcons();
    LoadContentsPictures();
    if (showing_built_in_logo_) LoadBuiltInLogoPicture();
    SidePanelSplitter->SetMinSize(Scaled(163));
    LayoutTocPanel();
    LayoutSearchPanel();
  };
  WireNavigation();  // contents selection, search panel, page commands (main_window_navigation.cpp)
  SetVisible(true);  // shown when its creation has ended
}

// The filter is removed before Destroy because its lambda captures this and reads view_.
MainWindow::~MainWindow() {
  if (key_filter_) ui::Application::Get().RemoveMessageFilter(key_filter_);
  Destroy();
}

// Rounds half away from zero from design DPI to the window's DPI, then clamps to int. At 144 DPI
// with a design DPI of 96: (725*144+48)/96 = 1088; and -3 gives (-432-48)/96 = -5.
int MainWindow::ScaledBookSize(int64_t design) const {
  const int64_t dpi = Dpi();
  // 64-bit arithmetic, so book sizes near the int limits do not overflow before the clamp.
  const int64_t v = (design * dpi + (design < 0 ? -ui::kDesignDpi / 2 : ui::kDesignDpi / 2)) / ui::kDesignDpi;
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// The logo as the application's icon, at the sizes the window's DPI asks for.
void MainWindow::ApplyIcons() {
  // The large and small icon sizes come from system metrics for this window's DPI, not for the
  // system DPI.
  SetIcons(ApplicationIcon(ui::SystemMetricForDpi(SM_CXICON, Dpi())),
           ApplicationIcon(ui::SystemMetricForDpi(SM_CXSMICON, Dpi())));
}

// The contents tree's node pictures, 16 pixels square at 96 DPI.
void MainWindow::LoadContentsPictures() {
  // The image size is set before the pictures are added to the list.
  ContentsImages->SetImageSize(Scaled(16), Scaled(16));
  for (int i = 0; i < 3; ++i) ContentsImages->AddMasked(ContentsPicture(i));
  ContentsTreeView->SetImages(ContentsImages);  // again: the tree measures its rows by the images
}

// The logo beside the toolbar when the book brings none, drawn from the icon
// image that suits the window's DPI.
void MainWindow::LoadBuiltInLogoPicture() {
  // If no icon loads, the old picture stays, but the flag is still set, so the next DPI change
  // tries again.
  if (HICON logo = LoadBuiltInLogoSized(Scaled(kBuiltInLogoSize))) Logo->SetIcon(logo);
  showing_built_in_logo_ = true;
}

// Every button starts hidden at its design slot of 49 pixels, 48 wide plus a 1-pixel gap, with a
// built-in glyph; LayOutToolbar later shows those the book enables and repositions them.
void MainWindow::CreateToolbar() {
  Toolbar = Add<ui::Panel>(*this, "Toolbar");
  Toolbar->SetHeight(Scaled(50));
  Toolbar->SetAlign(ui::Align::Top);

  Logo = Add<ui::Image>(*Toolbar, "Logo");
  Logo->SetWidth(Scaled(48));
  Logo->SetAlign(ui::Align::Right);
  Logo->SetCenter(true);
  Logo->SetCursor(ui::Cursor::Hand);
  LoadBuiltInLogoPicture();
  Logo->OnClick = [this] { OnLogoClick(); };

  struct ButtonDesign {
    const char* name;
    void (MainWindow::*on_click)();
  };
  // Pairs each control name with its click handler as a pointer to member; the table order fixes
  // the button numbers.
  static constexpr ButtonDesign kButtons[kToolbarButtonCount] = {
      {"BackButton", &MainWindow::OnBackClick},     {"ForwardButton", &MainWindow::OnForwardClick},
      {"ReloadButton", &MainWindow::OnReloadClick}, {"HomeButton", &MainWindow::OnHomeClick},
      {"StopButton", &MainWindow::OnStopClick},     {"SearchButton", &MainWindow::OnSearchClick},
      {"PrintButton", &MainWindow::OnPrintClick},   {"AboutButton", &MainWindow::OnAboutClick},
      {"ExitButton", &MainWindow::OnExitClick},     {"ContentsButton", &MainWindow::OnContentsClick}};
  for (size_t i = 0; i < kToolbarButtonCount; ++i) {
    // Button numbers are 1-based, as ButtonNumber and the picture lookups use them; button 3,
    // ReloadButton, starts at Scaled(98).
    const int n = static_cast<int>(i) + 1;
    ui::SpeedButton* button = Add<ui::SpeedButton>(*Toolbar, kButtons[i].name);
    button->SetBounds(Scaled((n - 1) * 49), Scaled(1), Scaled(48), Scaled(45));
    button->SetGlyph(LoadBuiltInButtonPicture(n));
    button->Hide();
    // The member pointer is captured by value, so each lambda calls its own handler on this
    // window.
    button->OnClick = [this, on_click = kButtons[i].on_click] { (this->*on_click)(); };
    ToolbarButtons[i] = button;
  }
}

// Both panels are client-aligned inside SidePanel, and OnContentsClick and OnSearchClick show only
// one of them at a time. Each one lays out its own children again whenever it resizes.
void MainWindow::CreateSidePanel() {
  SidePanel = Add<ui::Panel>(*this, "SidePanel");
  SidePanel->SetWidth(Scaled(240));
  SidePanel->SetBorderWidth(Scaled(2));
  SidePanel->SetAlign(ui::Align::Left);
  SidePanel->Hide();

  // A bold copy of the window's font, for the two "X" close buttons.
  ui::Font bold = GetFont();
  bold.bold = true;

  // The search panel.
  SearchPanel = Add<ResizingPanel>(*SidePanel, "SearchPanel");
  SearchPanel->SetAlign(ui::Align::Client);
  SearchPanel->Hide();
  SearchLabel = Add<ui::Label>(*SearchPanel, "SearchLabel");
  SearchLabel->SetBold(true);
  SearchLabel->SetCaption(kSearchCaption);
  SearchCloseButton = Add<ui::SpeedButton>(*SearchPanel, "SearchCloseButton");
  SearchCloseButton->SetFont(bold);
  SearchCloseButton->SetCaption("X");
  SearchCloseButton->SetHint(kCloseHint);
  SearchCloseButton->OnClick = [this] { OnCloseSidePanelClick(); };
  SearchTopBevel = Add<ui::Bevel>(*SearchPanel, "SearchTopBevel");
  FindInPageLabel = Add<ui::Label>(*SearchPanel, "FindInPageLabel");
  FindInPageButton = Add<ui::Button>(*SearchPanel, "FindInPageButton");
  FindInPageBevel = Add<ui::Bevel>(*SearchPanel, "FindInPageBevel");
  QueryLabel = Add<ui::Label>(*SearchPanel, "QueryLabel");
  QueryEdit = Add<ui::Edit>(*SearchPanel, "QueryEdit");
  SearchAllButton = Add<ui::Button>(*SearchPanel, "SearchAllButton");
  QueryBevel = Add<ui::Bevel>(*SearchPanel, "QueryBevel");
  ResultsLabel = Add<ui::Label>(*SearchPanel, "ResultsLabel");
  StatusPanel = Add<ui::Panel>(*SearchPanel, "StatusPanel");
  StatusPanel->SetHeight(Scaled(20));
  StatusPanel->SetAlign(ui::Align::Bottom);
  StatusLabel = Add<ui::Label>(*StatusPanel, "StatusLabel");
  StatusLabel->SetBounds(Scaled(6), Scaled(4), Scaled(10), Scaled(12));
  ResultsTree = Add<ui::TreeView>(*SearchPanel, "ResultsTree");
  ResultsTree->SetReadOnly(true);
  ResultsTree->SetShowLines(false);
  ResultsTree->SetShowRoot(false);
  ResultsTree->SetShowButtons(false);
  ResultsTree->SetRowSelect(true);
  // Tab order runs from the query to its button, then find-in-page, the status panel and the
  // results.
  QueryEdit->SetTabOrder(0);
  SearchAllButton->SetTabOrder(1);
  FindInPageButton->SetTabOrder(2);
  StatusPanel->SetTabOrder(3);
  ResultsTree->SetTabOrder(4);
  SearchPanel->OnResize = [this] { LayoutSearchPanel(); };

  // The contents panel.
  ContentsPanel = Add<ResizingPanel>(*SidePanel, "ContentsPanel");
  ContentsPanel->SetAlign(ui::Align::Client);
  ContentsPanel->Hide();
  ContentsLabel = Add<ui::Label>(*ContentsPanel, "ContentsLabel");
  ContentsLabel->SetBold(true);
  ContentsLabel->SetCaption(kContentsCaption);
  ContentsCloseButton = Add<ui::SpeedButton>(*ContentsPanel, "ContentsCloseButton");
  ContentsCloseButton->SetFont(bold);
  ContentsCloseButton->SetCaption("X");
  ContentsCloseButton->SetHint(kCloseHint);
  ContentsCloseButton->OnClick = [this] { OnCloseSidePanelClick(); };
  ContentsBevel = Add<ui::Bevel>(*ContentsPanel, "ContentsBevel");
  // The image list belongs to the form, not to a panel, and it exists before LoadContentsPictures,
  // which fills it and hands it to the tree.
  ContentsImages = Add<ui::ImageList>("ContentsImages");
  ContentsTreeView = Add<ui::TreeView>(*ContentsPanel, "ContentsTreeView");
  // Called after the tree exists, because LoadContentsPictures assigns the list to
  // ContentsTreeView.
  LoadContentsPictures();
  ContentsTreeView->SetIndent(Scaled(19));
  ContentsTreeView->SetReadOnly(true);
  ContentsTreeView->SetShowLines(true);
  ContentsTreeView->SetShowButtons(true);
  ContentsTreeView->SetShowRoot(true);
  ContentsTreeView->OnGetImageIndex = [this](ui::TreeNode node) { OnContentsGetImageIndex(node); };
  ContentsTreeView->OnGetSelectedIndex = [this](ui::TreeNode node) { OnContentsGetSelectedIndex(node); };
  ContentsPanel->OnResize = [this] { LayoutTocPanel(); };

  // The minimum of 163 design pixels is scaled again in the DPI handler.
  SidePanelSplitter = Add<ui::Splitter>(*this, "SidePanelSplitter");
  SidePanelSplitter->SetWidth(Scaled(5));
  SidePanelSplitter->SetMinSize(Scaled(163));
  SidePanelSplitter->SetBeveled(true);
  SidePanelSplitter->Hide();

  // The first layout happens at creation; later layouts come from the panels' OnResize.
  LayoutTocPanel();
  LayoutSearchPanel();
}

// Fixed design offsets, with the close button kept 24 design pixels from the right edge; the tree
// fills everything below 31. At 96 DPI a client height of 20 gives the tree a height of 0, not
// -11.
void MainWindow::LayoutTocPanel() {
  const int w = ContentsPanel->ClientWidth();
  const int h = ContentsPanel->ClientHeight();
  ContentsLabel->SetLeft(Scaled(6));
  ContentsLabel->SetTop(Scaled(7));
  ContentsCloseButton->SetBounds(w - Scaled(24), Scaled(2), Scaled(22), Scaled(22));
  ContentsBevel->SetBounds(0, Scaled(27), w, Scaled(2));
  ContentsTreeView->SetBounds(0, Scaled(31), w, h > Scaled(31) ? h - Scaled(31) : 0);
}

void MainWindow::LayoutSearchPanel() {
  const int w = SearchPanel->ClientWidth();
  // A visible status panel is left out of h, so the results tree ends above it.
  const int h = SearchPanel->ClientHeight() - (StatusPanel->Visible() ? StatusPanel->Height() : 0);
  // Leaves a 6-pixel margin on each side; on a panel narrower than 12 the width is 0.
  const int inner = w > Scaled(12) ? w - Scaled(12) : 0;
  SearchLabel->SetLeft(Scaled(6));
  SearchLabel->SetTop(Scaled(7));
  SearchCloseButton->SetBounds(w - Scaled(24), Scaled(2), Scaled(22), Scaled(22));
  SearchTopBevel->SetBounds(0, Scaled(27), w, Scaled(2));
  FindInPageLabel->SetLeft(Scaled(6));
  FindInPageLabel->SetTop(Scaled(35));
  FindInPageButton->SetBounds(Scaled(6), Scaled(52), inner, Scaled(25));
  FindInPageBevel->SetBounds(0, Scaled(85), w, Scaled(2));
  QueryLabel->SetLeft(Scaled(6));
  QueryLabel->SetTop(Scaled(93));
  QueryEdit->SetBounds(Scaled(6), Scaled(110), inner, Scaled(21));
  // Right-aligned: at 96 DPI on a 228-wide panel its left edge is 228-6-75 = 147.
  SearchAllButton->SetBounds(w - Scaled(6) - Scaled(75), Scaled(136), Scaled(75), Scaled(25));
  QueryBevel->SetBounds(0, Scaled(168), w, Scaled(2));
  ResultsLabel->SetLeft(Scaled(6));
  ResultsLabel->SetTop(Scaled(176));
  ResultsTree->SetBounds(0, Scaled(193), w, h > Scaled(193) ? h - Scaled(193) : 0);
}

// The view is created inside the application's Guard. If that leaves view_ empty, the handlers
// below are not attached and View() throws on later browser commands.
void MainWindow::CreateBrowserHost() {
  BrowserHost = Add<ResizingPanel>(*this, "BrowserHost");
  BrowserHost->SetAlign(ui::Align::Client);
  BrowserHost->SetColor(ui::kClWindow);
  // The first bounds come from the current client size; OnResize keeps the view the same size as
  // the host.
  const RECT bounds{0, 0, BrowserHost->ClientWidth(), BrowserHost->ClientHeight()};
  ui::Application::Get().Guard([&] { view_ = services_.CreateBrowserView(BrowserHost->Handle(), bounds); });
  BrowserHost->OnResize = [this] {
    if (view_) view_->SetBounds(RECT{0, 0, BrowserHost->ClientWidth(), BrowserHost->ClientHeight()});
  };
  if (!view_) return;
  // Keys aimed at the page go to the page first; activation of the window reaches it too.
  key_filter_ =
      ui::Application::Get().AddMessageFilter([this](MSG& msg) { return view_ && view_->TranslateKeyMessage(msg); });
  OnActivate = [this](bool active) {
    if (view_) view_->FrameWindowActivated(active);
  };
  // Runs under Guard like the creation above, so a throw in the handler is treated the same way.
  view_->OnDocumentComplete = [this] { ui::Application::Get().Guard([this] { OnDocumentComplete(); }); };
  view_->OnCommandStateChange = [this](long command, bool enable) { OnCommandStateChange(command, enable); };
  view_->OnShowContextMenu = [this] { return OnShowContextMenu(); };
  view_->OnTranslateAccelerator = [this](const MSG*) { return OnTranslateAccelerator(); };
  // An std::exception is shown with its text converted to UTF-8; an exception of any other type is
  // swallowed.
  view_->OnHandlerError = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ui::Application::Get().ShowException(Utf8Text(e.what()));
    } catch (...) {
    }
  };
}

// Throws instead of handing back null, so every browser command without a view ends in an error.
win::IBrowserView& MainWindow::View() {
  if (!view_) throw Exception("The browser view is not available");
  return *view_;
}

// 1-based; any number outside 1..kToolbarButtonCount gives nullptr.
ui::SpeedButton* MainWindow::ButtonNumber(int n) const {
  return n >= 1 && n <= static_cast<int>(kToolbarButtonCount) ? ToolbarButtons[static_cast<size_t>(n - 1)] : nullptr;
}

std::string MainWindow::Entry(std::string_view name) const { return services_.GetEntry(name); }

// ---------------------------------------------------------------------------
// Creation

void MainWindow::OnWindowCreate() {
  // The state is reset before the settings are read. first_document_ stays false until the first
  // page completes, which keeps that page from moving focus to the contents tree.
  back_enabled_ = false;
  forward_enabled_ = false;
  first_document_ = false;

  // The settings: size, frame, captions and search texts as they are read.
  Settings = ReadBookSettingsFromText(Entry(kSettingsEntry));
  // Book sizes are 96-DPI values and are scaled like the design sizes.
  SetBounds(Left(), Top(), ScaledBookSize(Settings.width), ScaledBookSize(Settings.height));
  ApplyFrame();
  ApplySettingsToControls();

  LoadStoredBookmark();

  // An empty title keeps the design caption and the application's current title.
  if (!Settings.title.empty()) {
    SetCaption(Settings.title);
    ui::Application::Get().SetTitle(Settings.title);
  }
  // Without DATA the method stops here: the buttons stay hidden, no contents tree is built and no
  // page is opened.
  if (Settings.DATA.empty()) return;

  if (Settings.ToolbarBottom() == '1') Toolbar->SetAlign(ui::Align::Bottom);
  LayOutToolbar(Settings.buttonwidth, Settings.buttonheight);

  // The book's start message is shown before the contents are built and before the first page
  // opens.
  if (!Settings.start.empty()) ui::Application::Get().MessageDialog(Settings.start);
  if (Settings.UseTOC) BuildContentsTree();
  // UseTOCauto opens the contents panel at once.
  if (Settings.UseTOCauto) OnContentsClick();

  // Runs last, once every control is set up, and can throw if extraction fails.
  PrepareAndOpen();
}

void MainWindow::ApplyFrame() {
  // Frame style characters '0' to '4' pick a border; any other value keeps the design border.
  const char style = Settings.FrameStyle();
  switch (style) {
    case '0': SetBorderStyle(ui::BorderStyle::None); break;
    case '1': SetBorderStyle(ui::BorderStyle::Single); break;
    case '2': SetBorderStyle(ui::BorderStyle::Sizeable); break;
    case '3': SetBorderStyle(ui::BorderStyle::ToolWindow); break;
    case '4': SetBorderStyle(ui::BorderStyle::SizeToolWin); break;
    default: break;
  }
  // Placement and title-bar boxes apply only to the single and sizeable frames; every other style
  // is just centred.
  if (style == '1' || style == '2') {
    switch (Settings.Placement()) {
      case '0': SetPosition(ui::Position::ScreenCenter); break;
      case '1': SetWindowState(ui::WindowState::Minimized); break;
      case '2': SetWindowState(ui::WindowState::Maximized); break;
      default: break;
    }
    unsigned icons = GetBorderIcons();
    const std::pair<char, unsigned> boxes[] = {{Settings.MinimizeIcon(), ui::kMinimize},
                                               {Settings.MaximizeIcon(), ui::kMaximize},
                                               {Settings.SystemMenuIcon(), ui::kSystemMenu}};
    // A '0' clears that box and any other character sets it: MinimizeIcon '0' removes kMinimize,
    // while '1' or ' ' adds it.
    for (const auto& [flag, box] : boxes) icons = flag == '0' ? (icons & ~box) : (icons | box);
    SetBorderIcons(icons);
  } else {
    SetPosition(ui::Position::ScreenCenter);
  }
}

void MainWindow::ApplySettingsToControls() {
  // Button n takes BL[n-1]; SearchAllButton below reuses BL[5], the caption of button 6,
  // SearchButton.
  for (int n = 1; n <= 10; ++n) ButtonNumber(n)->SetCaption(Settings.BL[static_cast<size_t>(n - 1)]);
  // The five search texts go, in order, to the find label, the find button, the query label, the
  // results label and the close hint.
  FindInPageLabel->SetCaption(Settings.search[0]);
  FindInPageButton->SetCaption(Settings.search[1]);
  QueryLabel->SetCaption(Settings.search[2]);
  ResultsLabel->SetCaption(Settings.search[3]);
  SearchCloseButton->SetHint(Settings.search[4]);
  SearchAllButton->SetCaption(Settings.BL[5]);
}

void MainWindow::LayOutToolbar(int button_width, int button_height) {
  // A hidden toolbar is also disabled, and everything below, including logo and button pictures,
  // is skipped.
  if (Settings.HideToolbar() == '1') {
    Toolbar->Hide();
    Toolbar->SetEnabled(false);
    return;
  }
  // Sizes come from the book as any 32-bit values: add in 64 bits so that
  // extreme ones cannot overflow, and hand the window only what fits.
  // They are 96-DPI values, shown at the window's DPI.
  const auto fit = [this](int64_t v) { return ScaledBookSize(v); };
  // Each shown button advances by its width plus 1 design pixel: with width 60 the lefts are 0,
  // 61, 122 before scaling.
  const int64_t step = int64_t{button_width} + 1;
  Toolbar->SetAutoSize(false);
  // The height is the button height plus 6. AutoSize is off while it is set and back on
  // afterwards.
  Toolbar->SetHeight(fit(int64_t{button_height} + 6));
  Toolbar->SetAutoSize(true);

  if (!Settings.bgColor.empty()) Toolbar->SetColor(StringToColor(Settings.bgColor));
  if (!Settings.txColor.empty()) {
    const ui::Color text = StringToColor(Settings.txColor);
    for (int n = 1; n <= 10; ++n) ButtonNumber(n)->SetFontColor(text);
  }
  for (int n = 1; n <= 10; ++n) {
    ui::SpeedButton* button = ButtonNumber(n);
    // Only the size changes here; the left edge is set in the loop below.
    button->SetBounds(button->Left(), button->Top(), fit(button_width), fit(button_height));
  }
  int64_t x = 0;
  // Buttons are placed in kToolbarButtonOrder and x advances only past shown ones, so a disabled
  // button leaves no gap.
  for (int n : kToolbarButtonOrder) {
    if (Settings.DataFlag(static_cast<size_t>(n - 1)) != '1') continue;
    ui::SpeedButton* button = ButtonNumber(n);
    button->SetLeft(fit(x));
    button->Show();
    if (n != 9) x += step;  // Exit, the last one, adds nothing
  }

  // In mode '1' the book's own logo replaces the built-in one at its picture size, scaled, and the
  // flag keeps DPI changes from reloading the built-in picture. Mode '2' hides the logo; any other
  // value keeps the built-in one.
  switch (Settings.LogoMode()) {
    case '1': {
      Logo->LoadFromBytes(Entry(kLogoEntry));
      showing_built_in_logo_ = false;
      Logo->SetWidth(Scaled(Logo->PictureWidth()));
      Logo->SetHeight(Scaled(Logo->PictureHeight()));
      if (Settings.LogoStretch() == '1') Logo->SetStretch(true);
      break;
    }
    case '2': Logo->Hide(); break;
    default: break;
  }

  for (int n = 1; n <= 10; ++n) {
    // A book picture replaces the built-in glyph only when its entry is non-empty.
    const std::string picture = Entry(ButtonPictureEntry(n));
    if (!picture.empty()) ButtonNumber(n)->LoadGlyphFromBytes(picture);
  }
}

void MainWindow::PrepareAndOpen() {
  // Set before any navigation.
  View().SetOfflineOff();
  // Read once, then passed with the home page, the bookmark flag and the stored bookmark to
  // StartPage on either path.
  const std::string first_argument = services_.FirstArgument();
  // Protocol mode opens the first page and returns without waiting for it; on failure it records
  // the extraction fallback and goes on to the extraction path below.
  if (Mode() == ContentMode::kProtocol) {
    const HRESULT hr = services_.RegisterNamespace();
    if (SUCCEEDED(hr)) {
      page_base_ = ProtocolPageBase();
      NavigateTo(StartPage(page_base_, Settings.home, first_argument, Settings.bookmark, stored_bookmark_));
      return;
    }
    // The book cannot be served inside the reader: it is read from an
    // extracted copy, as a book that asks for extraction is.
    ui::Application::Get().MessageDialog(Utf8Text(ProtocolFailureMessage(hr)));
    mode_fallback_ = ContentMode::kExtraction;
  }

  std::string base;
  try {
    // ExtractBook fills base as it works, so a partial folder is known even when it throws.
    services_.ExtractBook(base);
  } catch (...) {
    page_base_ = base;  // the folder exists: shut-down removes it
    throw;
  }
  page_base_ = base;
  NavigateTo(StartPage(page_base_, Settings.home, first_argument, Settings.bookmark, stored_bookmark_));
  // Other handlers may run while the first page loads; a quit request ends the wait.
  while (!ui::Application::Get().ProcessMessages() && view_ && view_->Busy()) {
  }
}

// ---------------------------------------------------------------------------
// Page addressing

void MainWindow::NavigateTo(const std::string& address) {
  win::IBrowserView& view = View();
  // Recorded before the call and cleared if the call fails, so it only ever names a navigation the
  // view accepted. Extraction mode passes the GBK address unchanged to Go; otherwise it is
  // converted to UTF-16 for Navigate.
  own_navigation_ = address;
  const HRESULT hr = Mode() == ContentMode::kExtraction ? view.Go(address) : view.Navigate(GbkToUtf16Lossy(address));
  if (FAILED(hr)) own_navigation_.reset();
  CheckBrowserCall(hr);
}

void MainWindow::OpenPageByEntryName(std::string_view name) { NavigateTo(PageAddress(page_base_, name)); }

// ---------------------------------------------------------------------------
// Showing, closing, destruction

void MainWindow::OnWindowShow() {
  if (view_) view_->FocusDocument();
}

void MainWindow::OnWindowClose(ui::CloseAction& /*action*/) {
  // The bookmark is saved before the close message, and the close action is left as it is, so
  // closing goes on.
  if (Settings.bookmark) SaveLastPageBookmark();
  if (!Settings.close.empty()) ui::Application::Get().MessageDialog(Settings.close);
}

void MainWindow::OnWindowDestroy() {
  // The view is stopped and destroyed before the page source is taken down.
  if (view_) {
    view_->Stop();
    view_->Destroy();
  }
  switch (Mode()) {
    case ContentMode::kProtocol: services_.UnregisterNamespace(); break;
    case ContentMode::kExtraction:
      // Only a folder that this run made: with no page base there is nothing to remove.
      if (!page_base_.empty()) {
        const std::string folder = FolderFromPageBase(page_base_);
        services_.RemoveFolder(folder);
      }
      break;
    case ContentMode::kNone: break;
  }
}

// ---------------------------------------------------------------------------
// Toolbar buttons and logo

void MainWindow::OnBackClick() {
  // StepContents '1' walks the contents tree, '0' uses browser history only while
  // OnCommandStateChange reports it enabled, and any other value does nothing.
  switch (Settings.StepContents()) {
    case '1': StepContentsBack(); break;
    case '0':
      if (back_enabled_) CheckBrowserCall(View().GoBack());
      break;
    default: break;
  }
}

void MainWindow::OnForwardClick() {
  switch (Settings.StepContents()) {
    case '1': StepContentsForward(); break;
    case '0':
      if (forward_enabled_) CheckBrowserCall(View().GoForward());
      break;
    default: break;
  }
}

void MainWindow::OnReloadClick() { CheckBrowserCall(View().Refresh()); }
void MainWindow::OnHomeClick() { NavigateTo(HomeAddress(page_base_, Settings.home)); }
void MainWindow::OnStopClick() { CheckBrowserCall(View().Stop()); }
void MainWindow::OnPrintClick() { View().ExecPrintPreview(); }

void MainWindow::OnAboutClick() { services_.ShowAbout(Settings); }

void MainWindow::OnExitClick() { Close(); }

void MainWindow::ShellOpenTarget(const std::string& target, int show) {
  // The dialog owner is the application's window handle, not this form's.
  HWND owner = ui::Application::Get().Handle();
  services_.ShellOpen(target, owner, show);
}

void MainWindow::OnLogoClick() {
  // An empty logoURL makes the click do nothing.
  if (!Settings.logoURL.empty()) ShellOpenTarget(Settings.logoURL, SW_SHOW);
}

// ---------------------------------------------------------------------------
// The side panel

void MainWindow::OnContentsClick() {
  // Shows the contents, hides the search panel and shows the splitter and the side panel together.
  if (searching_) panel_closed_during_search_ = true;  // ends the walk
  ContentsPanel->Show();
  SearchPanel->Hide();
  SidePanelSplitter->Show();
  SidePanel->Show();
}

// Leaves panel_closed_during_search_ alone, unlike the other two switches, since the search panel
// stays in view.
void MainWindow::OnSearchClick() {
  SearchPanel->Show();
  ContentsPanel->Hide();
  SidePanelSplitter->Show();
  SidePanel->Show();
}

void MainWindow::OnCloseSidePanelClick() {
  if (searching_) panel_closed_during_search_ = true;  // ends the walk
  SidePanel->Hide();
  SidePanelSplitter->Hide();
  ContentsPanel->Hide();
  SearchPanel->Hide();
}

// ---------------------------------------------------------------------------
// Browser events

void MainWindow::OnDocumentComplete() {
  // The document takes focus first; then a visible search panel gives it to the results, and a
  // visible contents panel gives it to the contents tree from the second page on, once
  // first_document_ has become true.
  if (view_) view_->FocusDocument();
  if (SearchPanel->Visible()) ResultsTree->SetFocus();
  if (first_document_ && ContentsPanel->Visible()) ContentsTreeView->SetFocus();
  first_document_ = true;
}

void MainWindow::OnCommandStateChange(long command, bool enable) {
  // Tracked only in mode '0', the one mode in which the Back and Forward handlers read these
  // flags.
  if (Settings.StepContents() != '0') return;
  if (command == win::kCommandForward) forward_enabled_ = enable;
  if (command == win::kCommandBack) back_enabled_ = enable;
}

// S_OK when NoContextMenu is '1', reporting the menu as handled; S_FALSE otherwise.
HRESULT MainWindow::OnShowContextMenu() { return Settings.NoContextMenu() == '1' ? S_OK : S_FALSE; }

// A negative GetKeyState means Control is down; then S_OK reports the key as handled, otherwise
// S_FALSE.
HRESULT MainWindow::OnTranslateAccelerator() { return GetKeyState(VK_CONTROL) < 0 ? S_OK : S_FALSE; }

// ---------------------------------------------------------------------------
// Contents

namespace {

// The contents tree shows at most this many nodes: a stream of a few dozen
// kilobytes can hold millions of records, each of which costs the tree
// control time and memory (about 55 microseconds and 0.5 KB apiece).
constexpr size_t kMaxShownContentsNodes = 100000;
// "目录的节点太多：只显示前 100000 个" - "too many contents nodes: only the first 100000 are shown".
constexpr char kContentsCutMessage[] = "目录的节点太多：只显示前 100000 个";
// Ties the message text to the limit, so changing one without the other fails to compile.
static_assert(kMaxShownContentsNodes == 100000, "the message names the limit");

}  // namespace

// Loads into a local tree first, so a load that throws leaves the shown tree and contents_ as they
// were. ForEachInTreeOrder must visit a parent before its children, because at() throws for a
// parent not yet added. update_end calls EndUpdate on every exit, throws included.
void MainWindow::BuildContentsTree() {
  MemoryStream stream;
  EntryToStream(Entry(kContentsEntryName), stream);
  ContentsTree loaded;
  // Returns false when the stream holds more nodes than the limit; only the first
  // kMaxShownContentsNodes are kept.
  const bool complete = loaded.LoadTreeFromStream(&stream, kMaxShownContentsNodes);

  ContentsTreeView->Clear();
  toc_nodes_.clear();
  contents_ = std::move(loaded);
  ContentsTreeView->BeginUpdate();
  struct UpdateEnd {
    ui::TreeView* tree;
    ~UpdateEnd() { tree->EndUpdate(); }
  } update_end{ContentsTreeView};
  contents_.ForEachInTreeOrder([this](const ContentsNode& node, size_t) {
    ui::TreeNode parent = node.parent ? toc_nodes_.at(node.parent) : nullptr;
    // The item data is a pointer into contents_, read back by TocNode; it stays valid only until
    // the next rebuild.
    ui::TreeNode item = ContentsTreeView->Add(parent, node.text, const_cast<ContentsNode*>(&node));
    ContentsTreeView->SetImageIndex(item, node.image_index);
    ContentsTreeView->SetStateIndex(item, node.state_index);
    ContentsTreeView->SetSelectedIndex(item, node.selected_index);
    toc_nodes_[&node] = item;
  });
  if (!complete) ui::Application::Get().MessageDialog(Utf8Text(kContentsCutMessage));
}

// Maps a tree item back to its contents node through the item data; a null item gives null.
const ContentsNode* MainWindow::TocNode(ui::TreeNode node) const {
  return node ? static_cast<const ContentsNode*>(ContentsTreeView->Data(node)) : nullptr;
}

// The reverse lookup through toc_nodes_; a node that was not added, or null, gives null.
ui::TreeNode MainWindow::TocTreeNode(const ContentsNode* node) const {
  if (!node) return nullptr;
  auto it = toc_nodes_.find(node);
  return it == toc_nodes_.end() ? nullptr : it->second;
}

void MainWindow::StepContentsWith(ContentsNode* (*step)(const ContentsTree&, const ContentsNode*)) {
  // An empty tree or empty contents does nothing.
  if (ContentsTreeView->Count() == 0 || contents_.empty()) return;
  // The step gets the current node, which is null when nothing is selected, and returns the node
  // to move to.
  const ContentsNode* target = step(contents_, TocNode(ContentsTreeView->Selected()));
  ContentsTreeView->Select(TocTreeNode(target));  // a null target clears the selection
}

void MainWindow::StepContentsForward() { StepContentsWith(&NextContentsNode); }
void MainWindow::StepContentsBack() { StepContentsWith(&PreviousContentsNode); }

void MainWindow::OnContentsGetImageIndex(ui::TreeNode node) {
  // The picture depends only on whether the node is at the top level and whether it is expanded.
  const ContentsNodeImages images =
      ContentsImagesFor(ContentsTreeView->Level(node) == 0, ContentsTreeView->Expanded(node));
  ContentsTreeView->SetImageIndex(node, images.image);
}

void MainWindow::OnContentsGetSelectedIndex(ui::TreeNode node) {
  // A selected node keeps the same picture it has unselected.
  ContentsTreeView->SetSelectedIndex(node, ContentsTreeView->ImageIndex(node));
}

// ---------------------------------------------------------------------------
// Bookmark

void MainWindow::LoadStoredBookmark() {
  // Read only when the book keeps bookmarks, keyed by title and enumber.
  if (!Settings.bookmark) return;
  stored_bookmark_ = services_.ReadStoredBookmark(Settings.title, Settings.enumber);
}

// A book page is stored decoded, as the reader composes its addresses (GBK
// entry names); any other address as the browser reports it.
void MainWindow::SaveLastPageBookmark() {
  // Without a view an empty address is saved.
  std::string address = view_ ? Utf16ToGbkLossy(view_->LocationURL()) : std::string();
  if (IsBookPageAddress(address)) address = DecodeBrowserAddress(address);
  services_.SaveBookmark(Settings.title, Settings.enumber, address);
}

}  // namespace ebook::win
