// A picture control: shows a bitmap or an icon, in its own size at the top
// left, centred, or stretched to fill the control. Clicks run OnClick (a driver
// may also send BM_CLICK).
#pragma once

#include <functional>
#include <string_view>

#include "win/ui/bitmap.h"
#include "win/ui/control.h"

namespace ebook::ui {

class Image : public Control {
 public:
  Image(Control& parent, std::string name);  // 105 x 105
  ~Image() override;

  // Replaces the picture with a bitmap (an empty bitmap: no picture).
  void SetPicture(Bitmap picture);
  // Loads a BMP file; raises InvalidBitmap ("位图图像无效") for bytes that are
  // not a Windows bitmap (the picture is then unchanged). Empty bytes give an
  // empty bitmap.
  void LoadFromBytes(std::string_view bytes);
  // Replaces the picture with an icon, which the control then owns.
  void SetIcon(HICON icon);
  const Bitmap& Picture() const { return bitmap_; }
  HICON Icon() const { return icon_; }
  // The picture's size (the bitmap's or the icon's; 0 x 0 without a picture).
  int PictureWidth() const;
  int PictureHeight() const;

  bool Center() const { return center_; }
  void SetCenter(bool v);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v);

  std::function<void()> OnClick;

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  void Paint(HDC dc);
  void FreeIcon();
  Bitmap bitmap_;
  HICON icon_ = nullptr;
  bool center_ = false;
  bool stretch_ = false;
  bool tracking_ = false;
};

}  // namespace ebook::ui
