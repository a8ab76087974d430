/*
 * Implements a picture control that holds either a Bitmap or an owned HICON, and never both at
 * once. SetPicture and SetIcon each release the other kind before storing theirs, then repaint.
 * Paint fills the background and then draws the picture at its own size, centred, or stretched.
 * The window procedure turns a left press that is released inside the client area into OnClick.
 */
#include "win/ui/image.h"

#include <algorithm>

#include "win/ui/application.h"

namespace ebook::ui {
namespace {
// GetIconInfo hands back copies of the icon's bitmaps, which must be deleted here. A monochrome
// icon has no colour bitmap, and its mask stacks the AND and XOR halves, so a 32 x 64 mask means a
// 32 x 32 icon.
SIZE IconSize(HICON icon) {
  SIZE size{0, 0};
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return size;
  BITMAP bm{};
  if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm)) {
    size = {bm.bmWidth, bm.bmHeight};
  } else if (info.hbmMask && GetObjectW(info.hbmMask, sizeof bm, &bm)) {
    size = {bm.bmWidth, bm.bmHeight / 2};  // mask and image in one monochrome bitmap
  }
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return size;
}
}  // namespace

Image::Image(Control& parent, std::string name) : Control(&parent, std::move(name)) {
  CreateHandle(OwnWindowClass(L"EbookImage"), WS_VISIBLE, 0, "", true, 0, 0, 105, 105);
}

Image::~Image() { FreeIcon(); }

void Image::FreeIcon() {
  if (icon_) DestroyIcon(icon_);
  icon_ = nullptr;
}

void Image::SetPicture(Bitmap picture) {
  FreeIcon();
  bitmap_ = std::move(picture);
  InvalidateRect(Handle(), nullptr, TRUE);
}

void Image::LoadFromBytes(std::string_view bytes) { SetPicture(Bitmap::FromBytes(bytes)); }

void Image::SetIcon(HICON icon) {
  FreeIcon();
  bitmap_ = Bitmap();
  icon_ = icon;
  InvalidateRect(Handle(), nullptr, TRUE);
}

int Image::PictureWidth() const { return icon_ ? IconSize(icon_).cx : bitmap_.Width(); }
int Image::PictureHeight() const { return icon_ ? IconSize(icon_).cy : bitmap_.Height(); }

void Image::SetCenter(bool v) {
  center_ = v;
  InvalidateRect(Handle(), nullptr, TRUE);
}

void Image::SetStretch(bool v) {
  stretch_ = v;
  InvalidateRect(Handle(), nullptr, TRUE);
}

void Image::Paint(HDC dc) {
  RECT rc;
  GetClientRect(Handle(), &rc);
  FillRect(dc, &rc, Application::Get().BrushFor(GetColor()));
  const int w = PictureWidth();
  const int h = PictureHeight();
  // With no icon and an empty bitmap the size is 0 x 0, so only the background is drawn.
  if (w == 0 || h == 0) return;
  RECT dest{0, 0, w, h};
  if (stretch_) {
    dest = rc;
  } else if (center_) {
    // For example, a 32-pixel-wide picture in a 105-wide client starts at (105 - 32) / 2 = 36. A
    // picture larger than the control gets a negative offset and is clipped on both sides.
    OffsetRect(&dest, (rc.right - w) / 2, (rc.bottom - h) / 2);
  }
  if (icon_) {
    DrawIconEx(dc, dest.left, dest.top, icon_, dest.right - dest.left, dest.bottom - dest.top, 0, nullptr, DI_NORMAL);
  } else {
    bitmap_.DrawStretched(dc, dest);
  }
}

LRESULT Image::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    // Paint fills the whole client area itself, so skipping the erase avoids flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return AnswerPaint([this](HDC dc) { Paint(dc); });
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(Handle());
      tracking_ = true;
      return 0;
    case WM_LBUTTONUP: {
      if (!tracking_) return 0;
      tracking_ = false;
      ReleaseCapture();
      RECT rc;
      GetClientRect(Handle(), &rc);
      // Signed shorts keep positions left of or above the window negative while captured, so
      // PtInRect rejects them.
      POINT pt{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      if (PtInRect(&rc, pt)) FireEvent(OnClick);
      return 0;
    }
    // Losing the capture to another window cancels the pending click.
    case WM_CAPTURECHANGED: tracking_ = false; return 0;
    case BM_CLICK: FireEvent(OnClick); return 0;
    default: break;
  }
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
