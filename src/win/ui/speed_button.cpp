/*
 * Implements an owner-drawn button. The window procedure tracks hover in hot_, a press in down_,
 * and capture in tracking_. Paint draws into an off-screen bitmap the frame that this state calls
 * for, then the glyph centred above the caption, and copies the result to the screen in one
 * BitBlt. A press released inside the button runs Click, which runs OnClick only while the window
 * is enabled.
 */
#include "win/ui/speed_button.h"

#include <algorithm>
#include <string>

#include "win/ui/application.h"
#include "win/ui/dpi.h"

namespace ebook::ui {

SpeedButton::SpeedButton(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(OwnWindowClass(L"EbookSpeedButton"), WS_VISIBLE, 0, "", true, 0, 0, 23, 22);
}

void SpeedButton::SetGlyph(Bitmap picture) {
  glyph_ = std::move(picture);
  InvalidateRect(Handle(), nullptr, TRUE);
}

void SpeedButton::LoadGlyphFromBytes(std::string_view bytes) { SetGlyph(Bitmap::FromBytes(bytes)); }

void SpeedButton::SetFlat(bool v) {
  flat_ = v;
  InvalidateRect(Handle(), nullptr, TRUE);
}

void SpeedButton::Click() {
  if (Handle() && IsWindowEnabled(Handle())) FireEvent(OnClick);
}

void SpeedButton::Paint(HDC target) {
  RECT rc;
  GetClientRect(Handle(), &rc);
  HDC dc = CreateCompatibleDC(target);
  // The bitmap is at least 1 x 1 so that a zero-sized button still gets a usable bitmap.
  HBITMAP buffer = CreateCompatibleBitmap(target, std::max<LONG>(rc.right, 1), std::max<LONG>(rc.bottom, 1));
  HGDIOBJ old_buffer = SelectObject(dc, buffer);

  FillRect(dc, &rc, Application::Get().BrushFor(GetColor()));
  const bool enabled = IsWindowEnabled(Handle()) != FALSE;
  // A disabled button never looks pressed, even while the mouse is held on it.
  const bool pressed = down_ && enabled;
  // Pressed shows a sunken edge, thin when flat. A non-flat button is otherwise always raised. A
  // flat one shows a thin raised edge only while hovered and enabled, and no frame otherwise.
  if (pressed) {
    DrawEdge(dc, &rc, flat_ ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
  } else if (!flat_) {
    DrawEdge(dc, &rc, EDGE_RAISED, BF_RECT);
  } else if (hot_ && enabled) {
    DrawEdge(dc, &rc, BDR_RAISEDINNER, BF_RECT);
  }

  // The buffer has one more place for the terminator, and it is then cut to the count actually
  // copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(Handle())) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(Handle(), text.data(), static_cast<int>(text.size()))));
  HGDIOBJ old_font = SelectObject(dc, Application::Get().FontHandle(GetFont()));
  SIZE text_size{0, 0};
  if (!text.empty()) GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &text_size);
  // The picture and the gap below it are 96-DPI sizes, shown at the window's DPI.
  const int dpi = WindowDpi(Handle());
  const int glyph_width = ScaleForDpi(glyph_.Width(), dpi);
  const int glyph_height = ScaleForDpi(glyph_.Height(), dpi);
  const int spacing = (!glyph_.Empty() && !text.empty()) ? ScaleForDpi(4, dpi) : 0;
  // The glyph, gap and text are stacked and centred as one block. For example, a 16-high glyph, a
  // 4-pixel gap and 13-high text make a 33-high block, so in a 41-high client it starts at y = 4.
  const int block = glyph_height + spacing + text_size.cy;
  // A pressed button draws its content one pixel right and down.
  const int shift = pressed ? 1 : 0;
  int y = (rc.bottom - block) / 2 + shift;
  if (!glyph_.Empty()) {
    glyph_.DrawTransparent(dc, (rc.right - glyph_width) / 2 + shift, y, glyph_width, glyph_height,
                           glyph_.BottomLeftColor());
    y += glyph_height + spacing;
  }
  if (!text.empty()) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, enabled ? ResolveColor(GetFont().color) : GetSysColor(COLOR_GRAYTEXT));
    RECT tr{rc.left + shift, y, rc.right + shift, y + text_size.cy};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &tr, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  SelectObject(dc, old_font);

  // The screen is updated only once the whole image is ready in memory, so it never shows a
  // half-drawn state.
  BitBlt(target, 0, 0, rc.right, rc.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old_buffer);
  DeleteObject(buffer);
  DeleteDC(dc);
}

LRESULT SpeedButton::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return AnswerPaint([this](HDC dc) { Paint(dc); });
    // Draws into the DC the sender supplies, with the same code as on-screen painting.
    case WM_PRINTCLIENT: Paint(reinterpret_cast<HDC>(wparam)); return 0;
    case WM_MOUSEMOVE: {
      if (!hot_) {
        hot_ = true;
        // The leave notice is requested once per entry. WM_MOUSELEAVE clears hot_, so the next
        // move requests it again.
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, Handle(), 0};
        TrackMouseEvent(&tme);
        InvalidateRect(Handle(), nullptr, FALSE);
      }
      if (tracking_) {
        RECT rc;
        GetClientRect(Handle(), &rc);
        POINT pt{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        const bool inside = PtInRect(&rc, pt) != FALSE;
        // While the mouse is captured, down_ follows whether the pointer is inside, so dragging
        // out releases the look and dragging back presses it again.
        if (inside != down_) {
          down_ = inside;
          InvalidateRect(Handle(), nullptr, FALSE);
        }
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      hot_ = false;
      InvalidateRect(Handle(), nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(Handle());
      tracking_ = true;
      down_ = true;
      InvalidateRect(Handle(), nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      if (!tracking_) return 0;
      // down_ is read before it is cleared, since it decides whether the release counts as a
      // click.
      const bool inside = down_;
      tracking_ = false;
      down_ = false;
      ReleaseCapture();
      InvalidateRect(Handle(), nullptr, FALSE);
      if (inside) Click();
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Losing the capture cancels the press without a click.
      if (tracking_) {
        tracking_ = false;
        down_ = false;
        InvalidateRect(Handle(), nullptr, FALSE);
      }
      return 0;
    case BM_CLICK: Click(); return 0;
    case WM_SETTEXT:
    // Caption and enabled state both change the drawing, so the button repaints after the base
    // handling.
    case WM_ENABLE: {
      LRESULT r = Control::WndProc(msg, wparam, lparam);
      InvalidateRect(Handle(), nullptr, FALSE);
      return r;
    }
    default: break;
  }
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
