/*
 * Wraps a common-controls image list of masked 24-bit images. Add first brings a bitmap to the
 * list's height, then adds a masked copy, so the caller's bitmap stays untouched.
 */
#include "win/ui/image_list.h"

#include "win/ui/application.h"

namespace ebook::ui {

ImageList::ImageList(std::string name, int width, int height)
    : Component(std::move(name)), width_(width), height_(height) {
  Application::Get();  // common controls ready
  handle_ = ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 4, 4);
}

ImageList::~ImageList() {
  if (handle_) ImageList_Destroy(handle_);
}

void ImageList::SetImageSize(int width, int height) {
  if (!handle_ || width <= 0 || height <= 0) return;
  // The stored size changes only when the list accepted the new size.
  if (ImageList_SetIconSize(handle_, width, height)) {
    width_ = width;
    height_ = height;
  }
}

int ImageList::Add(const Bitmap& picture, COLORREF transparent) {
  if (picture.Empty() || !handle_) return -1;
  if (picture.Height() != height_) {
    // The width is scaled to keep the proportions. For example, a 32 x 16 picture for a 20-high
    // list becomes 40 x 20, and the recursive call then takes the equal-height path.
    const int width = MulDiv(picture.Width(), height_, picture.Height());
    return Add(picture.Stretched(width, height_), transparent);
  }
  // The image list blackens the masked pixels of the bitmap it gets: give it a copy.
  auto copy = static_cast<HBITMAP>(CopyImage(picture.Handle(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (!copy) return -1;
  const int index = ImageList_AddMasked(handle_, copy, transparent);
  DeleteObject(copy);
  return index;
}

int ImageList::AddIcon(HICON icon) { return handle_ && icon ? ImageList_AddIcon(handle_, icon) : -1; }

}  // namespace ebook::ui
