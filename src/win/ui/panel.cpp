/*
 * Implements a container window that erases its own background and shrinks the docking area by the
 * border width. With AutoSize on, it recomputes its height after each realign to fit its visible
 * children.
 */
#include "win/ui/panel.h"

#include <algorithm>

namespace ebook::ui {

Panel::Panel(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(OwnWindowClass(L"EbookPanel"), WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, "", true, 0, 0, 185,
               41);
  // The creation height is also the first floor below which AutoSize never shrinks the panel.
  min_height_ = 41;
}

void Panel::SetBorderWidth(int w) {
  border_width_ = std::max(w, 0);
  Realign();
}

void Panel::SetAutoSize(bool v) {
  auto_size_ = v;
  if (v) FitHeight();
}

void Panel::SetBounds(int left, int top, int width, int height) {
  // While fitting_ is set, as during FitHeight's own resize, the height is not taken as the new
  // floor.
  if (!fitting_) min_height_ = height;
  Control::SetBounds(left, top, width, height);
}

RECT Panel::AlignRect() const {
  RECT r = Control::AlignRect();
  InflateRect(&r, -border_width_, -border_width_);
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  return r;
}

void Panel::Realign() {
  Control::Realign();
  if (auto_size_) FitHeight();
}

void Panel::FitHeight() {
  if (fitting_ || !Handle()) return;
  int docked = 0;
  int lowest = 0;
  for (Control* c : Children()) {
    if (!c->Visible()) continue;
    if (c->GetAlign() == Align::Top || c->GetAlign() == Align::Bottom) docked += c->Height();
    if (c->GetAlign() == Align::None) lowest = std::max(lowest, c->Top() + c->Height());
  }
  // frame is the non-client part of the height, such as a border, which the children's sizes do
  // not include.
  const int frame = Height() - ClientHeight();
  // For example, with floor 41, border 4, frame 0, an undocked child whose bottom is at 60 and
  // docked children 30 high in total: max(41, 64, 38) = 64.
  const int wanted = std::max({min_height_, lowest + border_width_ + frame, docked + 2 * border_width_ + frame});
  if (wanted == Height()) return;
  fitting_ = true;
  SetHeight(wanted);
  fitting_ = false;
}

LRESULT Panel::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_ERASEBKGND) {
    EraseBackground(reinterpret_cast<HDC>(wparam));
    return 1;
  }
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
