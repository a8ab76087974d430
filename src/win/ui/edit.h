// A single-line text field.
#pragma once

#include <functional>
#include <string>

#include "win/ui/control.h"

namespace ebook::ui {

class Edit : public Control {
 public:
  Edit(Control& parent, std::string name);  // 121 x 21, sunken border, tab stop

  std::string Text() const { return Caption(); }
  void SetText(const std::string& gbk) { SetCaption(gbk); }

  // Runs for each character typed, before the field takes it. Setting `key` to
  // 0 discards the character (no insertion, no beep); another value replaces it.
  std::function<void(wchar_t& key)> OnKeyPress;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
  HBRUSH HandleCtlColor(HDC) override { return nullptr; }
};

}  // namespace ebook::ui
