// The main window: its controls with their design values, the creation
// sequence, the frame, the toolbar and its buttons, the browser events the
// window handles, the side panel switches, the contents tree and the bookmark.
#include "win/Unit1.h"

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <utility>

#include "core/errors.h"
#include "core/memory_stream.h"
#include "core/text.h"
#include "win/SimExe.h"
#include "win/Unit2.h"
#include "win/browser/browser_view.h"
#include "win/pictures.h"
#include "win/ui/dpi.h"

namespace ebook {
namespace {

// GBK texts of the window's design.
constexpr char kContentsCaption[] = "\xC4\xBF\xC2\xBC";  // 目录
constexpr char kSearchCaption[] = "\xCB\xD1\xCB\xF7";    // 搜索
constexpr char kCloseHint[] = "\xB9\xD8\xB1\xD5";        // 关闭

// The contents tree's pictures: a closed book, an open book and a page.
ui::Bitmap ContentsPicture(int index) {
  // Each pattern row is one pixel row of 16 cells, and each character picks its colour from this
  // palette, so every picture below is 16 by 16 design pixels. The index order (0 closed book, 1
  // open book, 2 page) is the order LoadContentsPictures adds them to the image list.
  const std::map<char, COLORREF> palette = {
      {'.', RGB(255, 0, 255)}, {'k', RGB(0, 0, 0)},       {'b', RGB(0, 64, 160)},
      {'l', RGB(96, 160, 224)}, {'w', RGB(255, 255, 255)}, {'g', RGB(128, 128, 128)}};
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
    // Any index other than 0 or 1 falls here, so the function always returns a picture.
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
  // Success codes, including S_FALSE, pass silently; only failure codes become exceptions.
  if (SUCCEEDED(hr)) return;
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address into
  // `text`, which is why a pointer to the pointer is passed. The return value is the character
  // count without the terminator.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  // System messages end with a line break, so the text is trimmed after conversion to GBK.
  if (n && text) message = TrimCopy(ui::ToGbk(std::wstring_view(text, n)));
  // A buffer from FORMAT_MESSAGE_ALLOCATE_BUFFER must be released with LocalFree, whether or not
  // its text was used.
  if (text) LocalFree(text);
  // When the system has no text for the code, the hex value stands in: an hr of 0x8000FFFF gives
  // "OLE error 8000FFFF".
  if (message.empty()) {
    char code[32];
    wsprintfA(code, "%08X", static_cast<unsigned>(hr));
    message = std::string("OLE error ") + code;
  }
  throw Exception(message);
}

std::unique_ptr<win::IBrowserView> CreateSystemBrowserView(HWND parent, const RECT& bounds) {
  auto view = std::make_unique<win::BrowserView>();
  // The title is read each time the view asks, so a title set later in FormCreate is the one it
  // sees.
  view->ApplicationTitle = [] { return ui::Application::Get().Title(); };
  view->Create(parent, bounds);
  return view;
}

}  // namespace

// Construction builds every control hidden or at design size. The book's settings are applied only
// in FormCreate, which runs when creation ends.
TBB1::TBB1(MainWindowServices services) : ui::Form("BB1"), services_(std::move(services)) {
  SetCaption(kMainWindowDesignCaption);
  ApplyIcons();
  SetBounds(Left(), Top(), Scaled(725), Scaled(488));
  CreateToolbar();
  CreateSidePanel();
  CreateBrowserHost();
  Memo1 = Add<ui::Memo>(*this, "Memo1", ui::MemoOptions{.word_wrap = false});
  Memo1->Hide();

  OnCreate = [this] { FormCreate(); };
  OnShow = [this] { FormShow(); };
  OnClose = [this](ui::CloseAction& action) { FormClose(action); };
  OnDestroy = [this] { FormDestroy(); };
  // On a DPI change, every size derived from Scaled is redone. The built-in logo is redrawn only
  // while it is shown, so a picture loaded from the book is not replaced.
  OnDpiChanged = [this](int) {
    ApplyIcons();
    LoadContentsPictures();
    if (showing_built_in_logo_) LoadBuiltInLogoPicture();
    Splitter1->SetMinSize(Scaled(163));
    LayoutTocPanel();
    LayoutSearchPanel();
  };
  WireNavigation();  // contents selection, search panel, page commands (Unit1_navigation.cpp)
  SetVisible(true);  // shown when its creation has ended
}

// The message filter captures `this`, so it is removed before Destroy; otherwise a message could
// reach a filter pointing at a dying window.
TBB1::~TBB1() {
  if (key_filter_) ui::Application::Get().RemoveMessageFilter(key_filter_);
  Destroy();
}

// Scales a 96-DPI design value to the window's DPI, rounding half away from zero in 64 bits and
// clamping to the int range. At 144 DPI, 725 gives (104400 + 48) / 96 = 1088, and -3 gives (-432 -
// 48) / 96 = -5. Extreme 32-bit book values cannot overflow the product.
int TBB1::ScaledBookSize(int64_t design) const {
  const int64_t dpi = Dpi();
  const int64_t v = (design * dpi + (design < 0 ? -ui::kDesignDpi / 2 : ui::kDesignDpi / 2)) / ui::kDesignDpi;
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// The logo as the application's icon, at the sizes the window's DPI asks for.
void TBB1::ApplyIcons() {
  // Large and small icons are sized by the system metrics for this window's DPI rather than the
  // primary screen's.
  SetIcons(ApplicationIcon(ui::SystemMetricForDpi(SM_CXICON, Dpi())),
           ApplicationIcon(ui::SystemMetricForDpi(SM_CXSMICON, Dpi())));
}

// The contents tree's node pictures, 16 pixels square at 96 DPI.
void TBB1::LoadContentsPictures() {
  ImagesVST2->SetImageSize(Scaled(16), Scaled(16));
  for (int i = 0; i < 3; ++i) ImagesVST2->AddMasked(ContentsPicture(i));
  // The images are set on the tree again after reloading, so the tree measures its rows at the new
  // picture size.
  TOCtree->SetImages(ImagesVST2);  // again: the tree measures its rows by the images
}

// The logo beside the toolbar when the book brings none, drawn from the icon
// image that suits the window's DPI.
void TBB1::LoadBuiltInLogoPicture() {
  // The flag is set even when no icon could be loaded. It marks that the logo slot holds the
  // built-in picture, not a book picture.
  if (HICON logo = LoadBuiltInLogoSized(Scaled(kBuiltInLogoSize))) Image1->SetIcon(logo);
  showing_built_in_logo_ = true;
}

void TBB1::CreateToolbar() {
  Panel1 = Add<ui::Panel>(*this, "Panel1");
  Panel1->SetHeight(Scaled(50));
  Panel1->SetAlign(ui::Align::Top);

  Image1 = Add<ui::Image>(*Panel1, "Image1");
  Image1->SetWidth(Scaled(48));
  Image1->SetAlign(ui::Align::Right);
  Image1->SetCenter(true);
  Image1->SetCursor(ui::Cursor::Hand);
  LoadBuiltInLogoPicture();
  Image1->OnClick = [this] { Image1Click(); };

  // The tenth toolbar slot is SpeedButton12, because SpeedButton10 and SpeedButton11 are the close
  // buttons of the side panels. ToolbarButton uses the same mapping in reverse.
  ui::SpeedButton** slots[10] = {&SpeedButton1, &SpeedButton2, &SpeedButton3, &SpeedButton4, &SpeedButton5,
                                 &SpeedButton6, &SpeedButton7, &SpeedButton8, &SpeedButton9, &SpeedButton12};
  for (int n = 1; n <= 10; ++n) {
    const std::string name = "SpeedButton" + std::to_string(n == 10 ? 12 : n);
    ui::SpeedButton* button = Add<ui::SpeedButton>(*Panel1, name);
    // Slots sit 49 design pixels apart with 48-pixel buttons, which leaves a one-pixel gap; slot 3
    // starts at 98. All buttons stay hidden until set_toolbar shows the ones the book enables.
    button->SetBounds(Scaled((n - 1) * 49), Scaled(1), Scaled(48), Scaled(45));
    button->SetGlyph(LoadBuiltInButtonPicture(n));
    button->Hide();
    *slots[n - 1] = button;
  }
  SpeedButton1->OnClick = [this] { SpeedButton1Click(); };
  SpeedButton2->OnClick = [this] { SpeedButton2Click(); };
  SpeedButton3->OnClick = [this] { SpeedButton3Click(); };
  SpeedButton4->OnClick = [this] { SpeedButton4Click(); };
  SpeedButton5->OnClick = [this] { SpeedButton5Click(); };
  SpeedButton6->OnClick = [this] { SpeedButton6Click(); };
  SpeedButton7->OnClick = [this] { SpeedButton7Click(); };
  SpeedButton8->OnClick = [this] { SpeedButton8Click(); };
  SpeedButton9->OnClick = [this] { SpeedButton9Click(); };
  SpeedButton12->OnClick = [this] { SpeedButton12Click(); };
}

// The side panel holds two client-aligned panels, contents and search, and at most one of them is
// shown at a time by the side panel switches. Both are laid out by hand in LayoutTocPanel and
// LayoutSearchPanel.
void TBB1::CreateSidePanel() {
  Panel2 = Add<ui::Panel>(*this, "Panel2");
  Panel2->SetWidth(Scaled(240));
  Panel2->SetBorderWidth(Scaled(2));
  Panel2->SetAlign(ui::Align::Left);
  Panel2->Hide();

  ui::Font bold = GetFont();
  bold.bold = true;

  // The search panel.
  SearchPanel = Add<ResizingPanel>(*Panel2, "SearchPanel");
  SearchPanel->SetAlign(ui::Align::Client);
  SearchPanel->Hide();
  SearchLabel = Add<ui::Label>(*SearchPanel, "SearchLabel");
  SearchLabel->SetBold(true);
  SearchLabel->SetCaption(kSearchCaption);
  SpeedButton10 = Add<ui::SpeedButton>(*SearchPanel, "SpeedButton10");
  SpeedButton10->SetFont(bold);
  SpeedButton10->SetCaption("X");
  SpeedButton10->SetHint(kCloseHint);
  SpeedButton10->OnClick = [this] { SpeedButton10Click(); };
  SearchBevel1 = Add<ui::Bevel>(*SearchPanel, "SearchBevel1");
  Label4 = Add<ui::Label>(*SearchPanel, "Label4");
  Button2 = Add<ui::Button>(*SearchPanel, "Button2");
  SearchBevel2 = Add<ui::Bevel>(*SearchPanel, "SearchBevel2");
  Label1 = Add<ui::Label>(*SearchPanel, "Label1");
  Edit1 = Add<ui::Edit>(*SearchPanel, "Edit1");
  Button1 = Add<ui::Button>(*SearchPanel, "Button1");
  SearchBevel3 = Add<ui::Bevel>(*SearchPanel, "SearchBevel3");
  Label2 = Add<ui::Label>(*SearchPanel, "Label2");
  Panel4 = Add<ui::Panel>(*SearchPanel, "Panel4");
  Panel4->SetHeight(Scaled(20));
  Panel4->SetAlign(ui::Align::Bottom);
  Label3 = Add<ui::Label>(*Panel4, "Label3");
  Label3->SetBounds(Scaled(6), Scaled(4), Scaled(10), Scaled(12));
  SearchTree = Add<ui::TreeView>(*SearchPanel, "SearchTree");
  SearchTree->SetReadOnly(true);
  SearchTree->SetShowLines(false);
  SearchTree->SetShowRoot(false);
  SearchTree->SetShowButtons(false);
  SearchTree->SetRowSelect(true);
  Edit1->SetTabOrder(0);
  Button1->SetTabOrder(1);
  Button2->SetTabOrder(2);
  Panel4->SetTabOrder(3);
  SearchTree->SetTabOrder(4);
  SearchPanel->OnResize = [this] { LayoutSearchPanel(); };

  // The contents panel.
  TocPanel = Add<ResizingPanel>(*Panel2, "TocPanel");
  TocPanel->SetAlign(ui::Align::Client);
  TocPanel->Hide();
  TocLabel = Add<ui::Label>(*TocPanel, "TocLabel");
  TocLabel->SetBold(true);
  TocLabel->SetCaption(kContentsCaption);
  SpeedButton11 = Add<ui::SpeedButton>(*TocPanel, "SpeedButton11");
  SpeedButton11->SetFont(bold);
  SpeedButton11->SetCaption("X");
  SpeedButton11->SetHint(kCloseHint);
  // The contents panel's close button shares the search panel's handler, since closing either one
  // hides the whole side panel.
  SpeedButton11->OnClick = [this] { SpeedButton10Click(); };
  TocBevel = Add<ui::Bevel>(*TocPanel, "TocBevel");
  ImagesVST2 = Add<ui::ImageList>("ImagesVST2");
  TOCtree = Add<ui::TreeView>(*TocPanel, "TOCtree");
  // The pictures are loaded before the indent and styles are set, so the tree has its row height
  // from the start.
  LoadContentsPictures();
  TOCtree->SetIndent(Scaled(19));
  TOCtree->SetReadOnly(true);
  TOCtree->SetShowLines(true);
  TOCtree->SetShowButtons(true);
  TOCtree->SetShowRoot(true);
  TOCtree->OnGetImageIndex = [this](ui::TreeNode node) { TOCtreeGetImageIndex(node); };
  TOCtree->OnGetSelectedIndex = [this](ui::TreeNode node) { TOCtreeGetSelectedIndex(node); };
  TocPanel->OnResize = [this] { LayoutTocPanel(); };

  Splitter1 = Add<ui::Splitter>(*this, "Splitter1");
  Splitter1->SetWidth(Scaled(5));
  Splitter1->SetMinSize(Scaled(163));
  Splitter1->SetBeveled(true);
  Splitter1->Hide();

  LayoutTocPanel();
  LayoutSearchPanel();
}

// Positions the contents panel's children from its client size. The tree fills everything below
// the bevel and gets height 0 rather than a negative height when the panel is shorter than 31
// design pixels.
void TBB1::LayoutTocPanel() {
  const int w = TocPanel->ClientWidth();
  const int h = TocPanel->ClientHeight();
  TocLabel->SetLeft(Scaled(6));
  TocLabel->SetTop(Scaled(7));
  SpeedButton11->SetBounds(w - Scaled(24), Scaled(2), Scaled(22), Scaled(22));
  TocBevel->SetBounds(0, Scaled(27), w, Scaled(2));
  TOCtree->SetBounds(0, Scaled(31), w, h > Scaled(31) ? h - Scaled(31) : 0);
}

void TBB1::LayoutSearchPanel() {
  const int w = SearchPanel->ClientWidth();
  // Panel4 is bottom-aligned, so its height is taken off only while it is visible; otherwise the
  // search tree would run under it.
  const int h = SearchPanel->ClientHeight() - (Panel4->Visible() ? Panel4->Height() : 0);
  // The inset width is clamped at 0. At 96 DPI with a 240-pixel panel it is 228, and Button1 sits
  // at 240 - 6 - 75 = 159, flush with the right margin.
  const int inner = w > Scaled(12) ? w - Scaled(12) : 0;
  SearchLabel->SetLeft(Scaled(6));
  SearchLabel->SetTop(Scaled(7));
  SpeedButton10->SetBounds(w - Scaled(24), Scaled(2), Scaled(22), Scaled(22));
  SearchBevel1->SetBounds(0, Scaled(27), w, Scaled(2));
  Label4->SetLeft(Scaled(6));
  Label4->SetTop(Scaled(35));
  Button2->SetBounds(Scaled(6), Scaled(52), inner, Scaled(25));
  SearchBevel2->SetBounds(0, Scaled(85), w, Scaled(2));
  Label1->SetLeft(Scaled(6));
  Label1->SetTop(Scaled(93));
  Edit1->SetBounds(Scaled(6), Scaled(110), inner, Scaled(21));
  Button1->SetBounds(w - Scaled(6) - Scaled(75), Scaled(136), Scaled(75), Scaled(25));
  SearchBevel3->SetBounds(0, Scaled(168), w, Scaled(2));
  Label2->SetLeft(Scaled(6));
  Label2->SetTop(Scaled(176));
  SearchTree->SetBounds(0, Scaled(193), w, h > Scaled(193) ? h - Scaled(193) : 0);
}

void TBB1::CreateBrowserHost() {
  webbrowser1 = Add<ResizingPanel>(*this, "webbrowser1");
  webbrowser1->SetAlign(ui::Align::Client);
  webbrowser1->SetColor(ui::kClWindow);
  const RECT bounds{0, 0, webbrowser1->ClientWidth(), webbrowser1->ClientHeight()};
  // When a CreateBrowserView service is set, it replaces the system browser view.
  ui::Application::Get().Guard([&] {
    view_ = services_.CreateBrowserView ? services_.CreateBrowserView(webbrowser1->Handle(), bounds)
                                        : CreateSystemBrowserView(webbrowser1->Handle(), bounds);
  });
  webbrowser1->OnResize = [this] {
    if (view_) view_->SetBounds(RECT{0, 0, webbrowser1->ClientWidth(), webbrowser1->ClientHeight()});
  };
  // If the guarded creation produced no view, the window goes on without the key filter and the
  // browser events; View() then throws on use.
  if (!view_) return;
  // Keys aimed at the page go to the page first; activation of the window reaches it too.
  key_filter_ =
      ui::Application::Get().AddMessageFilter([this](MSG& msg) { return view_ && view_->TranslateKeyMessage(msg); });
  OnActivate = [this](bool active) {
    if (view_) view_->FrameWindowActivated(active);
  };
  // Document completion runs under the application's guard, so an error in the handler goes to the
  // application.
  view_->OnDocumentComplete = [this] { ui::Application::Get().Guard([this] { webbrowser1DocumentComplete(); }); };
  view_->OnCommandStateChange = [this](long command, bool enable) { webbrowser1CommandStateChange(command, enable); };
  view_->OnShowContextMenu = [this] { return webbrowser1ShowContextMenu(); };
  view_->OnTranslateAccelerator = [this](const MSG*) { return webbrowser1TranslateAccelerator(); };
  // Errors raised in the view's handlers are reported by their text when they are std::exception.
  // Any other thrown value is dropped without a message.
  view_->OnHandlerError = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ui::Application::Get().ShowException(e.what());
    } catch (...) {
    }
  };
}

// Every page command goes through here, so a missing view gives an exception instead of a null
// dereference.
win::IBrowserView& TBB1::View() {
  if (!view_) throw Exception("The browser view is not available");
  return *view_;
}

// Inverse of the slot array in CreateToolbar: slots 1 to 9 map to the buttons of the same number
// and slot 10 to SpeedButton12. Callers loop over 1 to 10, so they never receive the null from the
// default case.
ui::SpeedButton* TBB1::ToolbarButton(int n) const {
  switch (n) {
    case 1: return SpeedButton1;
    case 2: return SpeedButton2;
    case 3: return SpeedButton3;
    case 4: return SpeedButton4;
    case 5: return SpeedButton5;
    case 6: return SpeedButton6;
    case 7: return SpeedButton7;
    case 8: return SpeedButton8;
    case 9: return SpeedButton9;
    case 10: return SpeedButton12;
    default: return nullptr;
  }
}

std::string TBB1::Entry(std::string_view name) const {
  // A GetEntry service, when set, replaces the book's own entry reader. All reads in this window
  // go through here.
  return services_.GetEntry ? services_.GetEntry(name) : GetEntry(name);
}

// ---------------------------------------------------------------------------
// Creation

void TBB1::FormCreate() {
  // The navigation flags start false. Back and forward become usable only after the browser
  // reports their state, and the first completed document is recognised by first_document_ still
  // being false.
  back_enabled_ = false;
  forward_enabled_ = false;
  first_document_ = false;

  // The settings: size, frame, captions and search texts as they are read.
  Settings = ReadBookSettingsFromText(Entry(kSettingsEntry));
  // The book's size is in 96-DPI pixels and is scaled and clamped by ScaledBookSize.
  SetBounds(Left(), Top(), ScaledBookSize(Settings.width), ScaledBookSize(Settings.height));
  ApplyFrame();
  ApplySettingsToControls();

  // The stored bookmark is read before PrepareAndOpen, because StartPage may choose it as the
  // first page.
  doregistry();

  if (!Settings.title.empty()) {
    SetCaption(Settings.title);
    ui::Application::Get().SetTitle(Settings.title);
  }
  // A book without DATA keeps its title and frame but gets no toolbar setup, no contents and no
  // page.
  if (Settings.DATA.empty()) return;

  if (Settings.ToolbarBottom() == '1') Panel1->SetAlign(ui::Align::Bottom);
  set_toolbar(Settings.buttonwidth, Settings.buttonheight);

  if (!Settings.start.empty()) ui::Application::Get().MessageDialog(Settings.start);
  // The contents are loaded before the optional automatic display, so the panel never opens on an
  // empty tree.
  if (Settings.UseTOC) extract_olista();
  if (Settings.UseTOCauto) SpeedButton12Click();

  PrepareAndOpen();
}

void TBB1::ApplyFrame() {
  // Placement and border icons apply only to the single and sizeable frames ('1' and '2'). Every
  // other style, including unknown ones, is centred on the screen.
  const char style = Settings.FrameStyle();
  switch (style) {
    case '0': SetBorderStyle(ui::BorderStyle::None); break;
    case '1': SetBorderStyle(ui::BorderStyle::Single); break;
    case '2': SetBorderStyle(ui::BorderStyle::Sizeable); break;
    case '3': SetBorderStyle(ui::BorderStyle::ToolWindow); break;
    case '4': SetBorderStyle(ui::BorderStyle::SizeToolWin); break;
    default: break;
  }
  if (style == '1' || style == '2') {
    switch (Settings.Placement()) {
      case '0': SetPosition(ui::Position::ScreenCenter); break;
      case '1': SetWindowState(ui::WindowState::Minimized); break;
      case '2': SetWindowState(ui::WindowState::Maximized); break;
      default: break;
    }
    unsigned icons = GetBorderIcons();
    const std::pair<char, unsigned> boxes[] = {
        {Settings.MinimizeIcon(), ui::kMinimize}, {Settings.MaximizeIcon(), ui::kMaximize},
        {Settings.SystemMenuIcon(), ui::kSystemMenu}};
    // A '0' flag removes the box and any other character adds it. For example, MinimizeIcon '0'
    // with MaximizeIcon '1' drops minimize and adds maximize.
    for (const auto& [flag, box] : boxes) icons = flag == '0' ? (icons & ~box) : (icons | box);
    SetBorderIcons(icons);
  } else {
    SetPosition(ui::Position::ScreenCenter);
  }
}

void TBB1::ApplySettingsToControls() {
  for (int n = 1; n <= 10; ++n) ToolbarButton(n)->SetCaption(Settings.BL[static_cast<size_t>(n - 1)]);
  Label4->SetCaption(Settings.search[0]);
  Button2->SetCaption(Settings.search[1]);
  Label1->SetCaption(Settings.search[2]);
  Label2->SetCaption(Settings.search[3]);
  SpeedButton10->SetHint(Settings.search[4]);
  // The search button in the panel takes the sixth toolbar caption, not one of the five search
  // texts.
  Button1->SetCaption(Settings.BL[5]);
}

void TBB1::set_toolbar(int button_width, int button_height) {
  if (Settings.HideToolbar() == '1') {
    Panel1->Hide();
    Panel1->SetEnabled(false);
    return;
  }
  // Sizes come from the book as any 32-bit values: add in 64 bits so that
  // extreme ones cannot overflow, and hand the window only what fits.
  // They are 96-DPI values, shown at the window's DPI.
  const auto fit = [this](int64_t v) { return ScaledBookSize(v); };
  // Each shown button advances the next one by its width plus a one-pixel gap, summed in 64 bits.
  const int64_t step = int64_t{button_width} + 1;
  // AutoSize is switched off so the explicit height takes hold, then switched back on.
  Panel1->SetAutoSize(false);
  Panel1->SetHeight(fit(int64_t{button_height} + 6));
  Panel1->SetAutoSize(true);

  if (!Settings.bgColor.empty()) Panel1->SetColor(StringToColor(Settings.bgColor));
  if (!Settings.txColor.empty()) {
    const ui::Color text = StringToColor(Settings.txColor);
    for (int n = 1; n <= 10; ++n) ToolbarButton(n)->SetFontColor(text);
  }
  for (int n = 1; n <= 10; ++n) {
    ui::SpeedButton* button = ToolbarButton(n);
    button->SetBounds(button->Left(), button->Top(), fit(button_width), fit(button_height));
  }
  int64_t x = 0;
  // Buttons are placed in kToolbarButtonOrder and only those whose data flag is '1' are shown.
  // Skipped buttons take no space, so with width 48 the shown ones sit at 0, 49 and 98 design
  // pixels.
  for (int n : kToolbarButtonOrder) {
    if (Settings.DataFlag(static_cast<size_t>(n - 1)) != '1') continue;
    ui::SpeedButton* button = ToolbarButton(n);
    button->SetLeft(fit(x));
    button->Show();
    if (n != 9) x += step;  // Exit, the last one, adds nothing
  }

  switch (Settings.LogoMode()) {
    case '1': {
      // A book logo replaces the built-in one. Clearing the flag keeps DPI changes from reloading
      // the built-in picture over it.
      Image1->LoadFromBytes(Entry("LOGO.KEVU"));
      showing_built_in_logo_ = false;
      Image1->SetWidth(Scaled(Image1->PictureWidth()));
      Image1->SetHeight(Scaled(Image1->PictureHeight()));
      if (Settings.LogoStretch() == '1') Image1->SetStretch(true);
      break;
    }
    case '2': Image1->Hide(); break;
    default: break;
  }

  for (int n = 1; n <= 10; ++n) {
    // Button pictures are entries "B1.KEVU" to "B10.KEVU" by slot number. An empty entry leaves
    // the built-in glyph in place.
    const std::string picture = Entry("B" + std::to_string(n) + ".KEVU");
    if (!picture.empty()) ToolbarButton(n)->LoadGlyphFromBytes(picture);
  }
}

void TBB1::PrepareAndOpen() {
  // Both content modes end in NavigateTo with the page chosen by StartPage. They differ only in
  // how the page base is made and what FormDestroy has to undo.
  View().SetOfflineOff();
  const std::string first_argument = services_.FirstArgument ? services_.FirstArgument() : FirstCommandLineArgument();
  if (Mode() == ContentMode::kExtraction) {
    std::string base;
    try {
      if (services_.ExtractBook) {
        services_.ExtractBook(base);
      } else {
        ExtractBook(base);
      }
    } catch (...) {
      // The base is recorded before rethrowing, so the folder made by a failed extraction is still
      // removed by FormDestroy.
      page_base_ = base;  // the folder exists: shut-down removes it
      throw;
    }
    page_base_ = base;
    NavigateTo(StartPage(page_base_, Settings.home, first_argument, Settings.bookmark, stored_bookmark_));
    // Other handlers may run while the first page loads; a quit request ends the wait.
    while (!ui::Application::Get().ProcessMessages() && view_ && view_->Busy()) {
    }
    return;
  }

  // In protocol mode the namespace is registered before the first navigation, so the page base can
  // resolve.
  if (services_.RegisterNamespace) {
    services_.RegisterNamespace();
  } else {
    namespace_.Register();
  }
  page_base_ = ProtocolPageBase();
  SetProtocolMode(true);
  NavigateTo(StartPage(page_base_, Settings.home, first_argument, Settings.bookmark, stored_bookmark_));
}

// ---------------------------------------------------------------------------
// Page addressing

void TBB1::NavigateTo(const std::string& address) {
  win::IBrowserView& view = View();
  // The address is recorded before the browser call, so events raised during the navigation can
  // recognise it as the window's own. It is cleared again if the call fails, and only then does
  // CheckBrowserCall throw.
  own_navigation_ = address;
  // Extraction mode hands the GBK address to Go; protocol mode converts it to wide text for
  // Navigate.
  const HRESULT hr = Mode() == ContentMode::kExtraction ? view.Go(address) : view.Navigate(ui::ToWide(address));
  if (FAILED(hr)) own_navigation_.reset();
  CheckBrowserCall(hr);
}

void TBB1::OpenPageByEntryName(std::string_view name) { NavigateTo(PageAddress(page_base_, name)); }

// ---------------------------------------------------------------------------
// Showing, closing, destruction

void TBB1::FormShow() {
  if (view_) view_->FocusDocument();
}

void TBB1::FormClose(ui::CloseAction& /*action*/) {
  // The current page is saved as the bookmark before any closing message, while the view still
  // holds the location.
  if (Settings.bookmark) bookmarkLAST();
  if (!Settings.close.empty()) ui::Application::Get().MessageDialog(Settings.close);
}

void TBB1::FormDestroy() {
  if (view_) {
    // The view is stopped and destroyed first, so nothing is still loading from the namespace or
    // the folder when it is unregistered or removed.
    view_->Stop();
    view_->Destroy();
  }
  switch (Mode()) {
    case ContentMode::kProtocol:
      if (services_.UnregisterNamespace) {
        services_.UnregisterNamespace();
      } else {
        namespace_.Unregister();
      }
      break;
    case ContentMode::kExtraction:
      // Only a folder that this run made: with no page base there is nothing to remove.
      if (!page_base_.empty()) {
        const std::string folder = FolderFromPageBase(page_base_);
        if (services_.RemoveFolder) {
          services_.RemoveFolder(folder);
        } else {
          RemoveExtractionFolder(folder);
        }
      }
      break;
    case ContentMode::kNone: break;
  }
}

// ---------------------------------------------------------------------------
// Toolbar buttons and logo

void TBB1::SpeedButton1Click() {
  // A StepContents setting of '1' makes Back step the contents tree, and '0' makes it use browser
  // history. History is used only once the browser has reported Back as enabled; any other value
  // does nothing.
  switch (Settings.StepContents()) {
    case '1': listaBack(); break;
    case '0':
      if (back_enabled_) CheckBrowserCall(View().GoBack());
      break;
    default: break;
  }
}

void TBB1::SpeedButton2Click() {
  switch (Settings.StepContents()) {
    case '1': listaNext(); break;
    case '0':
      if (forward_enabled_) CheckBrowserCall(View().GoForward());
      break;
    default: break;
  }
}

void TBB1::SpeedButton3Click() { CheckBrowserCall(View().Refresh()); }
void TBB1::SpeedButton4Click() { NavigateTo(HomeAddress(page_base_, Settings.home)); }
void TBB1::SpeedButton5Click() { CheckBrowserCall(View().Stop()); }
void TBB1::SpeedButton7Click() { View().ExecPrintPreview(); }

void TBB1::SpeedButton8Click() {
  if (services_.ShowAbout) {
    services_.ShowAbout(Settings);
  } else {
    ShowAbout(Settings);
  }
}

void TBB1::SpeedButton9Click() { Close(); }

void TBB1::ShellOpenTarget(const std::string& target, int show) {
  HWND owner = ui::Application::Get().Handle();
  if (services_.ShellOpen) {
    services_.ShellOpen(target, owner, show);
  } else {
    ShellOpen(target, owner, show);
  }
}

void TBB1::Image1Click() {
  if (!Settings.logoURL.empty()) ShellOpenTarget(Settings.logoURL, SW_SHOW);
}

// ---------------------------------------------------------------------------
// The side panel

void TBB1::SpeedButton12Click() {
  TocPanel->Show();
  SearchPanel->Hide();
  Splitter1->Show();
  Panel2->Show();
}

void TBB1::SpeedButton6Click() {
  SearchPanel->Show();
  TocPanel->Hide();
  Splitter1->Show();
  Panel2->Show();
}

void TBB1::SpeedButton10Click() {
  Panel2->Hide();
  Splitter1->Hide();
  TocPanel->Hide();
  SearchPanel->Hide();
}

// ---------------------------------------------------------------------------
// Browser events

void TBB1::webbrowser1DocumentComplete() {
  if (view_) view_->FocusDocument();
  // The document takes the focus first, and an open side panel then takes it back, so keyboard use
  // stays in the side panel.
  if (SearchPanel->Visible()) SearchTree->SetFocus();
  // The contents tree takes the focus only from the second completed document onward, because
  // first_document_ is still false at the first one.
  if (first_document_ && TocPanel->Visible()) TOCtree->SetFocus();
  first_document_ = true;
}

void TBB1::webbrowser1CommandStateChange(long command, bool enable) {
  // Outside history mode the flags stay false, since the Back and Forward buttons then step the
  // contents tree instead.
  if (Settings.StepContents() != '0') return;
  if (command == win::kCommandForward) forward_enabled_ = enable;
  if (command == win::kCommandBack) back_enabled_ = enable;
}

// S_OK tells the browser the menu was handled, which suppresses it when NoContextMenu is '1'.
// S_FALSE lets the default menu show.
HRESULT TBB1::webbrowser1ShowContextMenu() { return Settings.NoContextMenu() == '1' ? S_OK : S_FALSE; }

// A negative GetKeyState means Control is down. Returning S_OK then swallows every Control
// accelerator before the page handles it.
HRESULT TBB1::webbrowser1TranslateAccelerator() { return GetKeyState(VK_CONTROL) < 0 ? S_OK : S_FALSE; }

// ---------------------------------------------------------------------------
// Contents

namespace {

// The contents tree shows at most this many nodes: a stream of a few dozen
// kilobytes can hold millions of records, each of which costs the tree
// control time and memory (about 55 microseconds and 0.5 KB apiece).
constexpr size_t kMaxShownContentsNodes = 100000;
// "目录的节点太多：只显示前 100000 个" - "too many contents nodes: only the first 100000 are shown".
constexpr char kContentsCutMessage[] =
    "\xC4\xBF\xC2\xBC\xB5\xC4\xBD\xDA\xB5\xE3\xCC\xAB\xB6\xE0\xA3\xBA\xD6\xBB\xCF\xD4\xCA\xBE\xC7\xB0 100000 "
    "\xB8\xF6";
static_assert(kMaxShownContentsNodes == 100000, "the message names the limit");

}  // namespace

void TBB1::extract_olista() {
  MemoryStream stream;
  EntryToStream(Entry(kContentsEntryName), stream);
  ContentsTree loaded;
  // The stream is read into a local tree first, so a throwing load leaves the shown tree and
  // contents_ as they were. A false result means the load stopped at the node limit.
  const bool complete = loaded.LoadTreeFromStream(&stream, kMaxShownContentsNodes);

  TOCtree->Clear();
  toc_nodes_.clear();
  // The map keys and item data are addresses of nodes inside contents_, so they are taken only
  // after the move.
  contents_ = std::move(loaded);
  TOCtree->BeginUpdate();
  struct UpdateEnd {
    ui::TreeView* tree;
    ~UpdateEnd() { tree->EndUpdate(); }
  } update_end{TOCtree};
  contents_.ForEachInTreeOrder([this](const ContentsNode& node, size_t) {
    // Tree order visits every parent before its children, so the parent's item is already in the
    // map. at() throws instead of inserting a null item.
    ui::TreeNode parent = node.parent ? toc_nodes_.at(node.parent) : nullptr;
    ui::TreeNode item = TOCtree->Add(parent, node.text, const_cast<ContentsNode*>(&node));
    TOCtree->SetImageIndex(item, node.image_index);
    TOCtree->SetStateIndex(item, node.state_index);
    TOCtree->SetSelectedIndex(item, node.selected_index);
    toc_nodes_[&node] = item;
  });
  if (!complete) ui::Application::Get().MessageDialog(kContentsCutMessage);
}

const ContentsNode* TBB1::TocNode(ui::TreeNode node) const {
  return node ? static_cast<const ContentsNode*>(TOCtree->Data(node)) : nullptr;
}

ui::TreeNode TBB1::TocTreeNode(const ContentsNode* node) const {
  if (!node) return nullptr;
  auto it = toc_nodes_.find(node);
  return it == toc_nodes_.end() ? nullptr : it->second;
}

void TBB1::StepContents(ContentsNode* (*step)(const ContentsTree&, const ContentsNode*)) {
  if (TOCtree->Count() == 0 || contents_.empty()) return;
  // With nothing selected, the step function receives a null node and decides where to start.
  const ContentsNode* target = step(contents_, TocNode(TOCtree->Selected()));
  TOCtree->Select(TocTreeNode(target));  // a null target clears the selection
}

void TBB1::listaNext() { StepContents(&ebook::listaNext); }
void TBB1::listaBack() { StepContents(&ebook::listaBack); }

void TBB1::TOCtreeGetImageIndex(ui::TreeNode node) {
  // The picture depends only on whether the node is top-level and whether it is expanded. The
  // other indexes returned by ContentsImagesFor are ignored here.
  const ContentsNodeImages images = ContentsImagesFor(TOCtree->Level(node) == 0, TOCtree->Expanded(node));
  TOCtree->SetImageIndex(node, images.image);
}

// The selected picture mirrors the normal one, so selecting a node does not change its icon.
void TBB1::TOCtreeGetSelectedIndex(ui::TreeNode node) { TOCtree->SetSelectedIndex(node, TOCtree->ImageIndex(node)); }

// ---------------------------------------------------------------------------
// Bookmark

void TBB1::doregistry() {
  if (!Settings.bookmark) return;
  // The bookmark is keyed by the book's title and enumber; nothing is read when the book turns
  // bookmarks off.
  stored_bookmark_ = services_.ReadStoredBookmark ? services_.ReadStoredBookmark(Settings.title, Settings.enumber)
                                                  : ReadStoredBookmark(Settings.title, Settings.enumber);
}

// A book page is stored decoded, as the reader composes its addresses (GBK
// entry names); any other address as the browser reports it.
void TBB1::bookmarkLAST() {
  // Without a view the empty address is saved, which replaces any earlier bookmark for this book.
  std::string address = view_ ? ui::ToGbk(view_->LocationURL()) : std::string();
  if (IsBookPageAddress(address)) address = DecodeBrowserAddress(address);
  if (services_.SaveBookmark) {
    services_.SaveBookmark(Settings.title, Settings.enumber, address);
  } else {
    SaveBookmark(Settings.title, Settings.enumber, address);
  }
}

}  // namespace ebook
