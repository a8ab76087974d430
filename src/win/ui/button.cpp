#include "win/ui/button.h"

#include "win/ui/application.h"

namespace ebook::ui {

Button::Button(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, "", false, 0, 0, 75, 25);
}

void Button::Click() {
  if (Handle() && IsWindowEnabled(Handle())) FireEvent(OnClick);
}

void Button::HandleCommand(WORD code) {
  if (code == BN_CLICKED) FireEvent(OnClick);
}

LRESULT Button::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Outside a dialog box Enter does not reach a button as a click by itself.
  if (msg == WM_KEYDOWN && wparam == VK_RETURN) {
    SendMessageW(Handle(), BM_CLICK, 0, 0);
    return 0;
  }
  if (msg == WM_CHAR && (wparam == L'\r' || wparam == L'\n')) return 0;  // no beep for the Enter character
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
