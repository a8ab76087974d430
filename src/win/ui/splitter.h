// A vertical splitter docked at the left, after the left-docked control it
// resizes (make it after that control, so docking puts it to its right).
// Dragging changes that control's width live: never below MinSize, and never
// so far that the client-docked sibling gets narrower than MinSize. It does not
// snap shut.
#pragma once

#include <functional>

#include "win/ui/control.h"

namespace ebook::ui {

class Splitter : public Control {
 public:
  Splitter(Control& parent, std::string name);  // 3 wide, docked left

  int MinSize() const { return min_size_; }
  void SetMinSize(int v) { min_size_ = v; }
  bool Beveled() const { return beveled_; }
  void SetBeveled(bool v);

  // The control this splitter resizes: the visible left-docked sibling that
  // ends where the splitter begins; nullptr when there is none.
  Control* Target() const;
  // Moves the splitter by `delta` pixels (what a drag does), with the limits above.
  void MoveBy(int delta);

  std::function<void()> OnMoved;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  int min_size_ = 30;
  bool beveled_ = false;
  bool dragging_ = false;
  int drag_x_ = 0;
  int start_width_ = 0;
  int start_room_ = 0;
  Control* target_ = nullptr;
};

}  // namespace ebook::ui
