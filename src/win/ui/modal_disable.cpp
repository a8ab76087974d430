/*
 * Disables, on construction, the thread's visible and enabled top-level windows except keep. It
 * records them, so the destructor re-enables exactly those windows.
 */
#include "win/ui/modal_disable.h"

namespace ebook::ui {

ThreadWindowsDisabled::ThreadWindowsDisabled(HWND keep) : keep_(keep) {
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* self = reinterpret_cast<ThreadWindowsDisabled*>(data);
        if (hwnd != self->keep_ && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
          EnableWindow(hwnd, FALSE);
          self->disabled_.push_back(hwnd);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(this));
}

ThreadWindowsDisabled::~ThreadWindowsDisabled() {
  for (HWND h : disabled_) {
    // Windows destroyed in the meantime are skipped.
    if (IsWindow(h)) EnableWindow(h, TRUE);
  }
}

}  // namespace ebook::ui
