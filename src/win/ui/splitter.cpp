/*
 * Implements a vertical splitter that resizes the left-docked sibling ending at its left edge. On
 * press, a drag records the target, the cursor's screen x, the target's width and the client
 * sibling's width. Each move then sets the target's width to the start width plus the cursor
 * travel, within the limits, and OnMoved fires on release. MoveBy applies the same limits in one
 * step and fires OnMoved only when the width changes.
 */
#include "win/ui/splitter.h"

#include <algorithm>
#include <climits>

#include "win/ui/application.h"

namespace ebook::ui {
namespace {
// How far the client-docked sibling of `c` can shrink: its width, or no limit.
int ClientRoom(const Control& self) {
  // INT_MAX / 2 stands for no limit and leaves headroom for the additions made with it.
  if (!self.Parent()) return INT_MAX / 2;
  for (Control* c : self.Parent()->Children()) {
    if (c->Visible() && c->GetAlign() == Align::Client) return c->Width();
  }
  return INT_MAX / 2;
}
}  // namespace

Splitter::Splitter(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(OwnWindowClass(L"EbookSplitter"), WS_VISIBLE, 0, "", true, 0, 0, 3, 100);
  SetCursor(Cursor::SizeWE);
  SetAlign(Align::Left);
}

void Splitter::SetBeveled(bool v) {
  beveled_ = v;
  InvalidateRect(Handle(), nullptr, TRUE);
}

Control* Splitter::Target() const {
  if (!Parent()) return nullptr;
  Control* best = nullptr;
  for (Control* c : Parent()->Children()) {
    if (c == this || !c->Visible() || c->GetAlign() != Align::Left) continue;
    // If several siblings qualify, the last one in child order wins.
    if (c->Left() + c->Width() == Left()) best = c;
  }
  return best;
}

void Splitter::MoveBy(int delta) {
  Control* target = Target();
  if (!target) return;
  const int width = target->Width();
  const int room = ClientRoom(*this);
  // For example, width 100, client sibling 200 and MinSize 30 give most = 270, so the range is
  // [30, 270]. If the target is already below MinSize, min and max swap the bounds so the clamp
  // range stays ordered.
  const int most = width + std::max(room - min_size_, 0);
  const int wanted = std::clamp(width + delta, std::min(min_size_, most), std::max(most, min_size_));
  if (wanted != width) {
    target->SetWidth(wanted);
    FireEvent(OnMoved);
  }
}

LRESULT Splitter::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      EraseBackground(dc);
      if (beveled_) {
        RECT rc;
        GetClientRect(Handle(), &rc);
        DrawEdge(dc, &rc, BDR_RAISEDINNER, BF_RECT);
      }
      return 1;
    }
    case WM_LBUTTONDOWN: {
      target_ = Target();
      if (!target_) return 0;
      POINT pt;
      // Screen coordinates stay valid while docking moves the splitter itself under the cursor.
      GetCursorPos(&pt);
      drag_x_ = pt.x;
      start_width_ = target_->Width();
      start_room_ = ClientRoom(*this);
      dragging_ = true;
      SetCapture(Handle());
      return 0;
    }
    case WM_MOUSEMOVE:
      if (dragging_ && target_) {
        POINT pt;
        GetCursorPos(&pt);
        const int most = start_width_ + std::max(start_room_ - min_size_, 0);
        const int wanted = std::clamp(start_width_ + static_cast<int>(pt.x - drag_x_), std::min(min_size_, most),
                                      std::max(most, min_size_));
        if (wanted != target_->Width()) {
          target_->SetWidth(wanted);
          // Repainting the parent immediately makes the resize visible during the drag.
          UpdateWindow(Parent() ? Parent()->Handle() : Handle());
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
        FireEvent(OnMoved);
      }
      return 0;
    // Losing the capture ends the drag without OnMoved.
    case WM_CAPTURECHANGED: dragging_ = false; return 0;
    default: break;
  }
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
