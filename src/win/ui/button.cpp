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

}  // namespace ebook::ui
