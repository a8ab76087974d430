// Dots per inch. Every size of the reader's design and every pixel size a book
// gives is a 96-DPI value; a window shows it scaled by its own DPI. The
// per-monitor functions are looked up at run time (older systems lack them),
// falling back to the screen's DPI.
#pragma once

#include <windows.h>

namespace ebook::ui {

inline constexpr int kDesignDpi = 96;

// The DPI of the window (GetDpiForWindow), else the screen's.
int WindowDpi(HWND hwnd);
// A system metric at a DPI (GetSystemMetricsForDpi), else the metric at the
// screen's DPI scaled to `dpi`.
int SystemMetricForDpi(int index, int dpi);
// A 96-DPI value at `dpi`, rounded to the nearest pixel.
inline int ScaleForDpi(int value, int dpi) { return dpi == kDesignDpi ? value : MulDiv(value, dpi, kDesignDpi); }

}  // namespace ebook::ui
