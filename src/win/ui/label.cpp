/*
 * Implements a label on a STATIC window with SS_NOTIFY, so clicks arrive as STN_CLICKED commands
 * and run OnClick. Caption, auto-size and font changes all pass through FitText, which resizes the
 * window to its text.
 */
#include "win/ui/label.h"

#include <string>

#include "win/ui/application.h"
#include "codec/utf16.h"

namespace ebook::ui {

Label::Label(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOTIFY, 0, "", false, 0, 0, 0, 0);
  FitText();
}

void Label::SetCaption(const std::string& gbk) {
  Control::SetCaption(gbk);
  FitText();
}

void Label::SetAutoSize(bool v) {
  auto_size_ = v;
  FitText();
}

void Label::SetBold(bool v) {
  Font f = GetFont();
  f.bold = v;
  SetFont(f);
}

void Label::FontChanged() { FitText(); }

void Label::FitText() {
  // This also runs from the constructor, where the window starts at 0 x 0.
  if (!auto_size_ || !Handle()) return;
  std::wstring text = GbkToUtf16Lossy(Caption());
  HDC dc = GetDC(Handle());
  HGDIOBJ old = SelectObject(dc, Application::Get().FontHandle(GetFont()));
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT would give an empty rectangle for no text, so an empty label keeps one line's
  // height and zero width.
  if (text.empty()) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    r.bottom = tm.tmHeight;
  } else {
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_LEFT);
  }
  // The previous font goes back into the DC before the DC is released.
  SelectObject(dc, old);
  ReleaseDC(Handle(), dc);
  SetWindowPos(Handle(), nullptr, 0, 0, r.right, r.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Label::HandleCommand(WORD code) {
  if (code == STN_CLICKED) FireEvent(OnClick);
}

}  // namespace ebook::ui
