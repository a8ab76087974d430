// While a modal window is up the other windows of the thread take no input:
// this object disables every visible, enabled top-level window of the thread
// except `keep` (the modal window itself, or the owner that a message box
// disables on its own) and enables them again when it goes.
#pragma once

#include <windows.h>

#include <vector>

namespace ebook::ui {

class ThreadWindowsDisabled {
 public:
  explicit ThreadWindowsDisabled(HWND keep);
  ~ThreadWindowsDisabled();
  ThreadWindowsDisabled(const ThreadWindowsDisabled&) = delete;
  ThreadWindowsDisabled& operator=(const ThreadWindowsDisabled&) = delete;

 private:
  HWND keep_;
  std::vector<HWND> disabled_;
};

}  // namespace ebook::ui
