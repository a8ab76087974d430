/*
 * Each installed replacer pushes itself onto a thread-local list and sets its own thread CBT hook.
 * The hook's procedure hands every activation to each replacer on the list. A replacer changes
 * only standard dialogs rooted at its owner, marking each with a window property so it is handled
 * once. Its icon and caption come from the providers. The mark is removed when the window is
 * destroyed.
 */
#include "win/browser/dialog_captions.h"

#include <utility>

#include "codec/utf16.h"

namespace ebook::win {

namespace {

// Marks a dialog already handled, so that a second activation leaves its caption alone.
constexpr wchar_t kHandledProperty[] = L"ebook.caption.replaced";

// The replacers installed on this thread, newest first.
thread_local DialogCaptionReplacer* installed_replacers = nullptr;

bool IsStandardDialog(HWND window) {
  // Longer class names are cut to 15 characters, so they can never equal "#32770".
  wchar_t class_name[16] = {};
  return GetClassNameW(window, class_name, 16) > 0 && std::wstring(class_name) == L"#32770";
}

std::wstring WindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // The extra character holds the terminator; the text is then cut to what was actually copied,
  // since it may have shrunk.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

}  // namespace

// Only first occurrences change: "Microsoft Internet Explorer - Find" with title "Reader" gives
// "Reader - Find".
std::wstring ReplaceBrowserCaption(std::wstring caption, const std::wstring& application_title) {
  const std::wstring vendor = L"Microsoft ";
  const std::wstring product = L"Internet Explorer";
  size_t at = caption.find(vendor);
  if (at != std::wstring::npos) caption.erase(at, vendor.size());
  at = caption.find(product);
  if (at != std::wstring::npos) caption.replace(at, product.size(), application_title);
  return caption;
}

bool DialogCaptionReplacer::Install(HWND owner_window, std::function<std::string()> application_title,
                                    std::function<HICON()> application_icon) {
  // Reinstalling first removes the old hook and list entry, so the list never holds this replacer
  // twice.
  Uninstall();
  HWND root = owner_window ? GetAncestor(owner_window, GA_ROOT) : nullptr;
  if (!root) return false;
  hook_ = SetWindowsHookExW(WH_CBT, HookProc, nullptr, GetCurrentThreadId());
  if (!hook_) return false;
  owner_root_ = root;
  application_title_ = std::move(application_title);
  application_icon_ = std::move(application_icon);
  next_ = installed_replacers;
  installed_replacers = this;
  return true;
}

void DialogCaptionReplacer::Uninstall() {
  if (!hook_) return;
  // Walking the links themselves lets this replacer be unlinked from any position in the list.
  for (DialogCaptionReplacer** link = &installed_replacers; *link; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
  UnhookWindowsHookEx(hook_);
  hook_ = nullptr;
  next_ = nullptr;
  owner_root_ = nullptr;
}

LRESULT CALLBACK DialogCaptionReplacer::HookProc(int code, WPARAM wparam, LPARAM lparam) {
  // With several replacers, each hook runs this procedure, and every run walks the whole list; the
  // handled mark turns the repeats into no-ops.
  HHOOK hook = installed_replacers ? installed_replacers->hook_ : nullptr;
  if (code == HCBT_DESTROYWND) {
    RemovePropW(reinterpret_cast<HWND>(wparam), kHandledProperty);
  } else if (code == HCBT_ACTIVATE) {
    HWND window = reinterpret_cast<HWND>(wparam);
    // Nothing thrown by a title or icon provider may leave the hook.
    try {
      for (DialogCaptionReplacer* r = installed_replacers; r; r = r->next_) r->OnActivate(window);
    } catch (...) {
    }
  }
  return CallNextHookEx(hook, code, wparam, lparam);
}

void DialogCaptionReplacer::OnActivate(HWND window) {
  if (!window || !owner_root_ || !IsStandardDialog(window)) return;
  if (GetAncestor(window, GA_ROOTOWNER) != owner_root_) return;
  if (GetPropW(window, kHandledProperty)) return;
  // The mark comes before the providers run, so a dialog whose provider throws is still not
  // handled again.
  SetPropW(window, kHandledProperty, reinterpret_cast<HANDLE>(1));
  if (application_icon_) {
    if (HICON icon = application_icon_()) {
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
  }
  std::wstring title = application_title_ ? GbkToUtf16Lossy(application_title_()) : std::wstring();
  std::wstring caption = WindowText(window);
  std::wstring replaced = ReplaceBrowserCaption(caption, title);
  if (replaced != caption) SetWindowTextW(window, replaced.c_str());
}

}  // namespace ebook::win
