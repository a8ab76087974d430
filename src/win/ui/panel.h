// A panel: a plain container with a background colour and an inner border,
// which docks its children (see Align).
#pragma once

#include "win/ui/control.h"

namespace ebook::ui {

class Panel : public Control {
 public:
  Panel(Control& parent, std::string name);

  // Space between the edge and the docked children, in pixels (no bevel is drawn).
  int BorderWidth() const { return border_width_; }
  void SetBorderWidth(int w);

  // AutoSize: the panel's height follows its visible children: it grows to hold
  // the lowest bottom edge of the undocked ones and the heights of the top- and
  // bottom-docked ones, plus the border; it never becomes lower than the height
  // last given with SetHeight or SetBounds.
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool v);
  void SetBounds(int left, int top, int width, int height) override;

  void Realign() override;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
  RECT AlignRect() const override;

 private:
  void FitHeight();
  int border_width_ = 0;
  bool auto_size_ = false;
  int min_height_ = 0;
  bool fitting_ = false;
};

}  // namespace ebook::ui
