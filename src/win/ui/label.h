// A text label. With AutoSize (the default) its size follows its caption and font.
// A disabled label shows grey text and gets no clicks.
#pragma once

#include <functional>

#include "win/ui/control.h"

namespace ebook::ui {

class Label : public Control {
 public:
  Label(Control& parent, std::string name);

  void SetCaption(const std::string& gbk) override;
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool v);
  void SetBold(bool v);

  std::function<void()> OnClick;

 protected:
  void HandleCommand(WORD code) override;
  void FontChanged() override;

 private:
  void FitText();
  bool auto_size_ = true;
};

}  // namespace ebook::ui
