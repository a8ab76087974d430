// Standard dialog boxes (window class "#32770") that open over the reader's window while the browser view
// exists take the application's icon, and their captions lose the browser's product name: the first
// "Microsoft " is removed and the first "Internet Explorer" becomes the application title.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace ebook::win {

// The caption rule alone.
std::wstring ReplaceBrowserCaption(std::wstring caption, const std::wstring& application_title);

// Watches the dialogs the user-interface thread activates, through a thread CBT hook, while installed.
class DialogCaptionReplacer {
 public:
  DialogCaptionReplacer() = default;
  ~DialogCaptionReplacer() { Uninstall(); }
  DialogCaptionReplacer(const DialogCaptionReplacer&) = delete;
  DialogCaptionReplacer& operator=(const DialogCaptionReplacer&) = delete;

  // `owner_window` is any window of the reader's top-level window; dialogs whose root owner is that
  // top-level window are changed. The title comes as GBK text, read each time a dialog opens.
  // Returns false when the hook cannot be installed.
  bool Install(HWND owner_window, std::function<std::string()> application_title,
               std::function<HICON()> application_icon);
  void Uninstall();
  bool installed() const { return hook_ != nullptr; }

 private:
  static LRESULT CALLBACK HookProc(int code, WPARAM wparam, LPARAM lparam);
  void OnActivate(HWND window);

  HHOOK hook_ = nullptr;
  HWND owner_root_ = nullptr;
  std::function<std::string()> application_title_;
  std::function<HICON()> application_icon_;
  DialogCaptionReplacer* next_ = nullptr;  // other replacers installed on the same thread
};

}  // namespace ebook::win
