// A push button. A driver may press it with BM_CLICK; with the focus, Enter
// clicks it as Space does.
#pragma once

#include <functional>

#include "win/ui/control.h"

namespace ebook::ui {

class Button : public Control {
 public:
  Button(Control& parent, std::string name);  // 75 x 25, tab stop

  std::function<void()> OnClick;
  // Runs OnClick when the button is enabled.
  void Click();

 protected:
  void HandleCommand(WORD code) override;
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
};

}  // namespace ebook::ui
