#include "win/about_box.h"

#include <windows.h>

#include "core/text.h"
#include "win/process_book.h"
#include "win/ui/application.h"

namespace ebook::win {
namespace {

// " 关于" (About): the design caption, replaced whenever the box is shown.
constexpr char kDesignCaption[] = " \xB9\xD8\xD3\xDA";
// "关闭" (Close): the close button's design caption.
constexpr char kCloseCaption[] = "\xB9\xD8\xB1\xD5";
// "使用 Teskar 电子书编译器创建" (created with the Teskar e-book compiler).
constexpr char kMadeWithCaption[] =
    "\xCA\xB9\xD3\xC3 Teskar \xB5\xE7\xD7\xD3\xCA\xE9\xB1\xE0\xD2\xEB\xC6\xF7\xB4\xB4\xBD\xA8";
// The page behind the label. The label is disabled, so it is never opened.
constexpr char kMakerPage[] = "https://www.example.com/";

constexpr ui::Color kGrey = 0x808080;

AboutBox* g_about = nullptr;

}  // namespace

AboutBox::AboutBox() : ui::Form("AboutBox") {
  SetBorderStyle(ui::BorderStyle::Dialog);
  SetBorderIcons(ui::kSystemMenu);
  SetPosition(ui::Position::OwnerCenter);
  SetCaption(kDesignCaption);
  SetFont(ui::Font{});  // 宋体, 12 pixels
  SetClientSize(Scaled(361), Scaled(277));

  TopBevel = Add<ui::Bevel>(*this, "TopBevel");
  TopBevel->SetBounds(Scaled(8), Scaled(6), Scaled(345), Scaled(2));

  ui::MemoOptions memo;
  memo.read_only = true;
  memo.vertical_scroll_bar = true;
  memo.centered = true;
  memo.border = false;
  AboutText = Add<ui::Memo>(*this, "AboutText", memo);
  AboutText->SetBounds(Scaled(8), Scaled(8), Scaled(345), Scaled(233));
  AboutText->SetTabStop(false);
  ui::Font memo_font;
  memo_font.height = 14;
  AboutText->SetFont(memo_font);

  BottomBevel = Add<ui::Bevel>(*this, "BottomBevel");
  BottomBevel->SetBounds(Scaled(8), Scaled(242), Scaled(345), Scaled(2));

  CloseButton = Add<ui::Button>(*this, "CloseButton");
  CloseButton->SetBounds(Scaled(291), Scaled(248), Scaled(57), Scaled(25));
  CloseButton->SetCaption(kCloseCaption);
  CloseButton->OnClick = [this] { OnCloseClick(); };
  SetCancelButton(CloseButton);  // Esc closes the box
  // The box opens with the focus on its close button.
  OnShow = [this] {
    if (CloseButton) CloseButton->SetFocus();
  };

  MadeWithLabel = Add<ui::Label>(*this, "MadeWithLabel");
  MadeWithLabel->SetLeft(Scaled(13));
  MadeWithLabel->SetTop(Scaled(254));
  MadeWithLabel->SetCaption(kMadeWithCaption);
  MadeWithLabel->SetFontColor(kGrey);
  MadeWithLabel->SetCursor(ui::Cursor::Hand);
  MadeWithLabel->OnClick = [this] { OnMadeWithClick(); };
  MadeWithLabel->SetEnabled(false);

  if (!g_about) g_about = this;
}

AboutBox::~AboutBox() {
  if (g_about == this) g_about = nullptr;
  Destroy();
}

std::vector<std::string> AboutLines(const BookSettings& settings) {
  std::vector<std::string> lines{""};
  for (const std::string* value :
       {&settings.title, &settings.enumber, &settings.author, &settings.web, &settings.email, &settings.about}) {
    std::string line = value == &settings.title ? TrimCopy(*value) : *value;
    if (line.empty()) continue;
    lines.push_back(std::move(line));
    lines.emplace_back();
  }
  return lines;
}

void AboutBox::Fill(const BookSettings& settings) {
  CloseButton->SetCaption(settings.search[4]);  // the hint of the search panel's close button
  SetCaption(settings.BL[7]);                   // the About button's caption
  std::string text;
  for (const std::string& line : AboutLines(settings)) text += line + "\r\n";
  AboutText->SetText(text);
}

void AboutBox::ShowAbout(const BookSettings& settings) {
  Fill(settings);
  CenterOnOwner();
  ShowModal();
}

void AboutBox::OnCloseClick() { Close(); }

void AboutBox::OnMadeWithClick() { ShellOpen(kMakerPage, Handle(), SW_SHOW); }

AboutBox* CurrentAboutBox() { return g_about; }

void ShowAbout(const BookSettings& settings) {
  if (AboutBox* box = CurrentAboutBox()) box->ShowAbout(settings);
}

}  // namespace ebook::win
