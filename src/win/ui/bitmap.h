// Windows bitmaps (BMP files) held as 32-bit device-independent bitmaps, for
// the pictures of speed buttons, picture controls and image lists.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace ebook::ui {

// Bytes that are not a Windows bitmap ("invalid bitmap image").
inline constexpr char kInvalidBitmapMessage[] = "位图图像无效";

class InvalidBitmap : public Exception {
 public:
  InvalidBitmap() : Exception(kInvalidBitmapMessage) {}
};

class Bitmap {
 public:
  Bitmap() = default;  // the empty bitmap, 0 x 0
  ~Bitmap();
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // A BMP file (file header, then a core, info, V4 or V5 header; 1, 4, 8, 16,
  // 24 or 32 bits; uncompressed, bit fields or RLE). Empty bytes give the empty
  // bitmap. Anything else, including a file whose pixel data is cut short,
  // raises InvalidBitmap. Never reads outside `bytes`.
  static Bitmap FromBytes(std::string_view bytes);
  // Pixels as COLORREFs, row by row from the top.
  static Bitmap FromPixels(int width, int height, const std::vector<COLORREF>& pixels);
  // A small picture drawn as text: one string per row from the top, one
  // character per pixel, each character's colour from `palette` (unknown: black).
  static Bitmap FromPattern(std::initializer_list<std::string_view> rows, const std::map<char, COLORREF>& palette);

  bool Empty() const { return handle_ == nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  HBITMAP Handle() const { return handle_; }
  COLORREF Pixel(int x, int y) const;
  // The colour that a picture treats as transparent: its bottom-left pixel.
  COLORREF BottomLeftColor() const { return Empty() ? 0 : Pixel(0, height_ - 1); }

  // Draws at (x, y) in its own size, pixels of `transparent` left out.
  void DrawTransparent(HDC dc, int x, int y, COLORREF transparent) const;
  // The same, stretched to width x height (pixels repeated, no blending, so
  // the transparent colour stays exact).
  void DrawTransparent(HDC dc, int x, int y, int width, int height, COLORREF transparent) const;
  // Draws stretched (or shrunk) to `dest`.
  void DrawStretched(HDC dc, const RECT& dest) const;
  // A copy stretched (or shrunk) to width x height, pixels repeated or left
  // out, never blended, so the transparent colour stays exact.
  Bitmap Stretched(int width, int height) const;

 private:
  void Allocate(int width, int height);
  HBITMAP handle_ = nullptr;
  uint32_t* bits_ = nullptr;  // top-down rows, 0x00RRGGBB
  int width_ = 0;
  int height_ = 0;
};

// The same as Bitmap::FromBytes.
inline Bitmap LoadBitmapFromBytes(std::string_view bytes) { return Bitmap::FromBytes(bytes); }

}  // namespace ebook::ui
