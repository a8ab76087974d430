// A list of same-sized masked images (16 x 16 by default) for tree views.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "win/ui/bitmap.h"
#include "win/ui/control.h"

namespace ebook::ui {

class ImageList : public Component {
 public:
  explicit ImageList(std::string name, int width = 16, int height = 16);
  ~ImageList() override;

  HIMAGELIST Handle() const { return handle_; }
  // Empties the list and makes its images width x height (for a new DPI).
  void SetImageSize(int width, int height);
  // Adds a picture (wider pictures become several images); pixels of
  // `transparent` are left out. A picture of another height is stretched to
  // the list's height first, keeping its proportions (pixels repeated).
  // Returns the index of the first image, -1 on failure.
  int Add(const Bitmap& picture, COLORREF transparent);
  // The same with the picture's bottom-left pixel colour as the transparent one.
  int AddMasked(const Bitmap& picture) { return Add(picture, picture.BottomLeftColor()); }
  int AddIcon(HICON icon);
  int Count() const { return ImageList_GetImageCount(handle_); }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  HIMAGELIST handle_ = nullptr;
  int width_;
  int height_;
};

}  // namespace ebook::ui
