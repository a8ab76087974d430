// A horizontal etched line along the top of its area.
#pragma once

#include "win/ui/control.h"

namespace ebook::ui {

class Bevel : public Control {
 public:
  Bevel(Control& parent, std::string name);  // 50 x 2

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
};

}  // namespace ebook::ui
