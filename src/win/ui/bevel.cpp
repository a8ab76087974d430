/*
 * Paints the control during background erase: it fills with its colour, then draws an etched edge
 * along the top. Mouse hits pass through to the window beneath.
 */
#include "win/ui/bevel.h"

namespace ebook::ui {

Bevel::Bevel(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(OwnWindowClass(L"EbookBevel"), WS_VISIBLE, 0, "", true, 0, 0, 50, 2);
}

LRESULT Bevel::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_ERASEBKGND) {
    HDC dc = reinterpret_cast<HDC>(wparam);
    EraseBackground(dc);
    RECT rc;
    GetClientRect(Handle(), &rc);
    DrawEdge(dc, &rc, EDGE_ETCHED, BF_TOP);
    return 1;
  }
  if (msg == WM_NCHITTEST) return HTTRANSPARENT;
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
