// Small value types shared by the window layer: colours, fonts, cursors.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace ebook::ui {

// A colour as the book's settings give it: 0x00BBGGRR for a plain colour, or
// 0x80000000 plus a system colour index (GetSysColor) for a system colour.
using Color = int32_t;
constexpr Color SystemColor(int index) { return static_cast<Color>(0x80000000u | static_cast<uint32_t>(index)); }
constexpr Color kClBtnFace = SystemColor(COLOR_BTNFACE);
constexpr Color kClWindow = SystemColor(COLOR_WINDOW);
constexpr Color kClWindowText = SystemColor(COLOR_WINDOWTEXT);
constexpr Color kClBtnText = SystemColor(COLOR_BTNTEXT);
constexpr Color kClGrayText = SystemColor(COLOR_GRAYTEXT);

// The COLORREF to draw with.
inline COLORREF ResolveColor(Color c) {
  const auto u = static_cast<uint32_t>(c);
  if (u & 0x80000000u) return GetSysColor(static_cast<int>(u & 0xFFu));
  return static_cast<COLORREF>(u & 0x00FFFFFFu);
}

// The mouse cursor of a control, or the application-wide cursor.
enum class Cursor { Default, Hourglass, Hand, SizeWE };
HCURSOR CursorHandle(Cursor c);

// A control's font. The face name is GBK; the default is 宋体 (SimSun), 12
// pixels high, the window font of the reader's windows.
struct Font {
  std::string name = "\xCB\xCE\xCC\xE5";  // 宋体
  int height = 12;                        // character height in pixels
  bool bold = false;
  Color color = kClWindowText;  // text colour (captions of buttons and labels)

  bool SameFace(const Font& o) const { return name == o.name && height == o.height && bold == o.bold; }
};

}  // namespace ebook::ui
