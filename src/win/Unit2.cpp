#include "win/Unit2.h"

#include <windows.h>

#include "core/text.h"
#include "win/SimExe.h"
#include "win/ui/application.h"

namespace ebook {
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

TBB2* g_about = nullptr;

}  // namespace

TBB2::TBB2() : ui::Form("BB2") {
  SetBorderStyle(ui::BorderStyle::Dialog);
  SetBorderIcons(ui::kSystemMenu);
  SetPosition(ui::Position::OwnerCenter);
  SetCaption(kDesignCaption);
  SetFont(ui::Font{});  // 宋体, 12 pixels
  SetClientSize(Scaled(361), Scaled(277));

  Bevel1 = Add<ui::Bevel>(*this, "Bevel1");
  Bevel1->SetBounds(Scaled(8), Scaled(6), Scaled(345), Scaled(2));

  ui::MemoOptions memo;
  memo.read_only = true;
  memo.vertical_scroll_bar = true;
  memo.centered = true;
  memo.border = false;
  aboutms = Add<ui::Memo>(*this, "aboutms", memo);
  aboutms->SetBounds(Scaled(8), Scaled(8), Scaled(345), Scaled(233));
  aboutms->SetTabStop(false);
  ui::Font memo_font;
  memo_font.height = 14;
  aboutms->SetFont(memo_font);

  Bevel8 = Add<ui::Bevel>(*this, "Bevel8");
  Bevel8->SetBounds(Scaled(8), Scaled(242), Scaled(345), Scaled(2));

  Button1 = Add<ui::Button>(*this, "Button1");
  Button1->SetBounds(Scaled(291), Scaled(248), Scaled(57), Scaled(25));
  Button1->SetCaption(kCloseCaption);
  Button1->OnClick = [this] { Button1Click(); };
  SetCancelButton(Button1);  // Esc closes the box
  // The box opens with the focus on its close button.
  OnShow = [this] {
    if (Button1) Button1->SetFocus();
  };

  Label1 = Add<ui::Label>(*this, "Label1");
  Label1->SetLeft(Scaled(13));
  Label1->SetTop(Scaled(254));
  Label1->SetCaption(kMadeWithCaption);
  Label1->SetFontColor(kGrey);
  Label1->SetCursor(ui::Cursor::Hand);
  Label1->OnClick = [this] { Label1Click(); };
  Label1->SetEnabled(false);

  if (!g_about) g_about = this;
}

TBB2::~TBB2() {
  if (g_about == this) g_about = nullptr;
  Destroy();
}

std::vector<std::string> AboutLines(const BookSettings& settings) {
  std::vector<std::string> lines{""};
  for (const std::string* value : {&settings.title, &settings.enumber, &settings.author, &settings.web,
                                   &settings.email, &settings.about}) {
    std::string line = value == &settings.title ? TrimCopy(*value) : *value;
    if (line.empty()) continue;
    lines.push_back(std::move(line));
    lines.emplace_back();
  }
  return lines;
}

void TBB2::Fill(const BookSettings& settings) {
  Button1->SetCaption(settings.search[4]);  // the hint of the search panel's close button
  SetCaption(settings.BL[7]);               // the About button's caption
  std::string text;
  for (const std::string& line : AboutLines(settings)) text += line + "\r\n";
  aboutms->SetText(text);
}

void TBB2::ShowAbout(const BookSettings& settings) {
  Fill(settings);
  CenterOnOwner();
  ShowModal();
}

void TBB2::Button1Click() { Close(); }

void TBB2::Label1Click() { ShellOpen(kMakerPage, Handle(), SW_SHOW); }

TBB2* AboutBox() { return g_about; }

void ShowAbout(const BookSettings& settings) {
  if (TBB2* box = AboutBox()) box->ShowAbout(settings);
}

}  // namespace ebook
