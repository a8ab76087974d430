/*
 * Subclasses the system EDIT class as a single-line field whose typed characters pass through
 * OnKeyPress first.
 */
#include "win/ui/edit.h"

#include "win/ui/application.h"

namespace ebook::ui {

Edit::Edit(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(L"EDIT", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, "", false, 0, 0, 121, 21);
}

LRESULT Edit::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CHAR && OnKeyPress) {
    auto key = static_cast<wchar_t>(wparam);
    FireEvent(OnKeyPress, key);
    // A zeroed key, or a field the handler destroyed, ends the message here.
    if (key == 0 || !Handle()) return 0;
    wparam = key;
  }
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
