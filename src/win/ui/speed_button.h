// A flat speed button: a picture above its caption, drawn by the button
// itself. It never takes the keyboard focus. The picture's bottom-left pixel
// colour is transparent. A driver may press it with BM_CLICK.
#pragma once

#include <functional>
#include <string_view>

#include "win/ui/bitmap.h"
#include "win/ui/control.h"

namespace ebook::ui {

class SpeedButton : public Control {
 public:
  SpeedButton(Control& parent, std::string name);  // 23 x 22, flat

  // The picture (the built-in one, or one loaded from a book).
  void SetGlyph(Bitmap picture);
  const Bitmap& Glyph() const { return glyph_; }
  // Loads a BMP file as the picture; raises InvalidBitmap ("位图图像无效") for
  // bytes that are not a Windows bitmap (the picture is then unchanged).
  void LoadGlyphFromBytes(std::string_view bytes);

  // Flat: no frame until the mouse is over the button.
  bool Flat() const { return flat_; }
  void SetFlat(bool v);

  std::function<void()> OnClick;
  // Runs OnClick when the button is enabled.
  void Click();

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  void Paint(HDC dc);
  Bitmap glyph_;
  bool flat_ = true;
  bool hot_ = false;
  bool down_ = false;
  bool tracking_ = false;
};

}  // namespace ebook::ui
