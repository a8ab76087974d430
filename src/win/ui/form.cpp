/*
 * Runs the life of a top-level window. The constructor makes the hidden window and registers the
 * form, Create runs OnCreate and shows it, Close picks an action, and Destroy removes the window
 * before the components. The flags created_, destroyed_, modal_ and shown_once_ make repeated or
 * late calls do nothing. ShowModal pumps the application's messages itself until a result is set,
 * and WM_ACTIVATE, WM_CANCELMODE and WM_DPICHANGED save the focus, restore it and rescale
 * descendants.
 */
#include "win/ui/form.h"

#include <algorithm>
#include <optional>

#include "win/ui/application.h"
#include "win/ui/dpi.h"
#include "win/ui/modal_disable.h"

namespace ebook::ui {
namespace {

// Every bit StyleFor and ExStyleFor can set; ApplyFrame clears exactly these, so other styles such
// as WS_CLIPCHILDREN survive a border change.
constexpr DWORD kFrameStyles =
    WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_MODALFRAME;
constexpr DWORD kFrameExStyles = WS_EX_DLGMODALFRAME | WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE;

}  // namespace

// For example Sizeable with kSystemMenu | kMinimize gives WS_CAPTION | WS_THICKFRAME | WS_SYSMENU
// | WS_MINIMIZEBOX; the tool-window styles differ from Single and Sizeable only through
// ExStyleFor.
DWORD Form::StyleFor(BorderStyle style, unsigned icons) {
  DWORD s = 0;
  switch (style) {
    case BorderStyle::None: return WS_POPUP;
    case BorderStyle::Single: s = WS_CAPTION; break;
    case BorderStyle::Sizeable: s = WS_CAPTION | WS_THICKFRAME; break;
    case BorderStyle::Dialog: s = WS_POPUP | WS_CAPTION | DS_MODALFRAME; break;
    case BorderStyle::ToolWindow: s = WS_CAPTION; break;
    case BorderStyle::SizeToolWin: s = WS_CAPTION | WS_THICKFRAME; break;
  }
  if (icons & kSystemMenu) s |= WS_SYSMENU;
  // Minimise and maximise boxes belong to the ordinary frames only.
  if (style == BorderStyle::Single || style == BorderStyle::Sizeable) {
    if (icons & kMinimize) s |= WS_MINIMIZEBOX;
    if (icons & kMaximize) s |= WS_MAXIMIZEBOX;
  }
  return s;
}

DWORD Form::ExStyleFor(BorderStyle style) {
  switch (style) {
    case BorderStyle::Dialog: return WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
    case BorderStyle::ToolWindow:
    case BorderStyle::SizeToolWin: return WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE;
    case BorderStyle::None: return 0;
    default: return WS_EX_WINDOWEDGE;
  }
}

// The window starts hidden (no WS_VISIBLE) at 320 x 240 with the Sizeable border; GWLP_HWNDPARENT
// makes the owner form's window its owner.
Form::Form(std::string name, Form* owner) : Control(nullptr, std::move(name)), owner_(owner) {
  CreateHandle(OwnWindowClass(L"EbookForm"), StyleFor(border_style_, border_icons_) | WS_CLIPCHILDREN,
               ExStyleFor(border_style_) | WS_EX_CONTROLPARENT, "", true, CW_USEDEFAULT, CW_USEDEFAULT, 320, 240);
  if (owner_) SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner_->Handle()));
  Application::Get().AddForm(this);
}

Form::~Form() { Destroy(); }

void Form::Create() {
  // created_ is set even when OnCreate throws, so a failed creation is not run again.
  if (created_ || destroyed_) return;
  auto& app = Application::Get();
  try {
    if (OnCreate) OnCreate();
  } catch (const std::exception& e) {
    app.ShowException(Utf8Text(e.what()));
  } catch (...) {
    app.ShowException(Utf8Text("Unknown error"));
  }
  created_ = true;
  if (Visible() && !destroyed_) ShowNow();
}

void Form::SetVisible(bool v) {
  if (!created_ || destroyed_) {
    visible_ = v;
    return;
  }
  if (v) {
    visible_ = true;
    ShowNow();
  } else {
    visible_ = false;
    ShowWindow(Handle(), SW_HIDE);
  }
}

void Form::ShowNow() {
  // Read before showing, so OnShow fires only on the change from hidden to shown.
  const bool was_visible = IsWindowVisible(Handle()) != FALSE;
  // Placement by Position happens on the first showing only.
  if (!shown_once_) {
    shown_once_ = true;
    if (position_ == Position::ScreenCenter) CenterOnScreen();
    if (position_ == Position::OwnerCenter) CenterOnOwner();
  }
  int cmd = SW_SHOW;
  if (window_state_ == WindowState::Minimized) cmd = SW_SHOWMINIMIZED;
  if (window_state_ == WindowState::Maximized) cmd = SW_SHOWMAXIMIZED;
  ShowWindow(Handle(), cmd);
  if (stay_on_top_) SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (!was_visible) FireEvent(OnShow);
}

void Form::BringToFront() {
  if (!Handle()) return;
  SetWindowPos(Handle(), stay_on_top_ ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(Handle());
}

void Form::Close() {
  if (destroyed_) return;
  auto& app = Application::Get();
  // The default offered to OnClose: Free for a non-modal main form, Hide otherwise.
  CloseAction action = (modal_ || app.MainForm() != this) ? CloseAction::Hide : CloseAction::Free;
  if (OnClose) {
    // Called through a copy so the handler may replace or clear OnClose while it runs.
    auto handler = OnClose;
    try {
      handler(action);
    } catch (const std::exception& e) {
      app.ShowException(Utf8Text(e.what()));
      return;
    }
  }
  if (action == CloseAction::None) return;
  if (modal_) {
    // A nonzero result ends the ShowModal loop, which hides the form; a result the handler already
    // set is kept.
    if (modal_result_ == 0) modal_result_ = kModalCancel;
    return;
  }
  if (app.MainForm() == this) {
    // The main form ends the application for any action except None.
    app.Terminate();
    return;
  }
  switch (action) {
    case CloseAction::Hide: SetVisible(false); break;
    case CloseAction::Minimize: SetWindowState(WindowState::Minimized); break;
    case CloseAction::Free: Release(); break;
    case CloseAction::None: break;
  }
}

void Form::Destroy() {
  if (destroyed_) return;
  // Set first so a call during OnDestroy or the window's destruction returns at once.
  destroyed_ = true;
  if (Handle() && OnDestroy) {
    auto handler = OnDestroy;
    Application::Get().Guard(handler);
  }
  Application::Get().RemoveForm(this);
  // The window goes first, with every child, while all control objects still
  // exist (their notifications arrive during the destruction); then the objects.
  if (HWND h = Handle()) DestroyWindow(h);
  while (!components_.empty()) components_.pop_back();
}

// Posting defers the work until the current message handling has returned; the message carries
// this form's pointer to the application's window.
void Form::Release() { PostMessageW(Application::Get().Handle(), WM_APP + 1, 0, reinterpret_cast<LPARAM>(this)); }

int Form::ShowModal() {
  auto& app = Application::Get();
  // A destroyed form, or a terminating application, gets kModalCancel without being shown.
  if (destroyed_ || app.Terminated()) return kModalCancel;
  modal_ = true;
  modal_result_ = 0;
  // A form shown modally without an owner of its own belongs to the main
  // window: no taskbar button, and never behind the disabled main window.
  if (!owner_) {
    Form* main = app.MainForm();
    if (main && main != this && main->Handle()) {
      SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(main->Handle()));
    }
  }
  std::optional<ThreadWindowsDisabled> disabled;
  // Held in an optional so the re-enabling can happen at a chosen point before the form hides.
  disabled.emplace(Handle());
  if (!created_) created_ = true;
  SetVisible(true);
  SetActiveWindow(Handle());
  // A quit request ends the modal loop; the terminated flag then ends the
  // main loop too, so the request is not posted again.
  while (modal_result_ == 0 && Handle() && !app.Terminated()) app.HandleMessage();
  // Enabled again before this one hides, so the system activates the owner.
  disabled.reset();
  modal_ = false;
  if (Handle()) SetVisible(false);
  // A loop ended by a lost window or termination, with no result, reports kModalCancel.
  return modal_result_ ? modal_result_ : kModalCancel;
}

void Form::ApplyFrame() {
  HWND h = Handle();
  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  // For example Sizeable to Dialog clears WS_THICKFRAME and both boxes and adds WS_POPUP and
  // DS_MODALFRAME.
  style = (style & ~static_cast<LONG_PTR>(kFrameStyles)) | StyleFor(border_style_, border_icons_);
  LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
  ex = (ex & ~static_cast<LONG_PTR>(kFrameExStyles)) | ExStyleFor(border_style_);
  SetWindowLongPtrW(h, GWL_STYLE, style);
  SetWindowLongPtrW(h, GWL_EXSTYLE, ex);
  // SWP_FRAMECHANGED makes the system recompute the non-client area for the new styles.
  SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::SetBorderStyle(BorderStyle s) {
  border_style_ = s;
  ApplyFrame();
}

void Form::SetBorderIcons(unsigned icons) {
  border_icons_ = icons;
  ApplyFrame();
}

WindowState Form::GetWindowState() const {
  // While shown the window's real state is reported, including user minimising or maximising;
  // while hidden, the recorded one ShowNow will apply.
  if (Handle() && IsWindowVisible(Handle())) {
    if (IsIconic(Handle())) return WindowState::Minimized;
    if (IsZoomed(Handle())) return WindowState::Maximized;
    return WindowState::Normal;
  }
  return window_state_;
}

void Form::SetWindowState(WindowState s) {
  window_state_ = s;
  if (Handle() && IsWindowVisible(Handle())) {
    ShowWindow(Handle(), s == WindowState::Minimized   ? SW_MINIMIZE
                         : s == WindowState::Maximized ? SW_MAXIMIZE
                                                       : SW_RESTORE);
  }
}

void Form::SetStayOnTop(bool v) {
  stay_on_top_ = v;
  SetWindowPos(Handle(), v ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Form::SetClientSize(int width, int height) {
  // AdjustWindowRectEx grows the client rectangle by the current frame: with 8 pixels per side and
  // a 23-pixel caption, 300 x 200 becomes {-8, -31, 308, 208}, an outer 316 x 239.
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE)));
  SetBounds(Left(), Top(), r.right - r.left, r.bottom - r.top);
}

int Form::Dpi() const {
  // Computed on first use and cached; ChangeDpi overwrites it.
  if (dpi_ == 0) const_cast<Form*>(this)->dpi_ = WindowDpi(Handle());
  return dpi_;
}

int Form::Scaled(int design) const { return ScaleForDpi(design, Dpi()); }

void Form::SetIcons(HICON big, HICON small) {
  HWND h = Handle();
  if (!h) return;
  SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // Class icons are shared by every window of the class, and every Form uses the EbookForm class.
  SetClassLongPtrW(h, GCLP_HICON, reinterpret_cast<LONG_PTR>(big));
  SetClassLongPtrW(h, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(small));
}

void Form::CenterOnScreen() {
  const int sw = GetSystemMetrics(SM_CXSCREEN);
  const int sh = GetSystemMetrics(SM_CYSCREEN);
  // Primary screen size with integer halves: a 1920-wide screen and a 320-wide form give left 800;
  // a form wider than the screen gets a negative left.
  SetBounds((sw - Width()) / 2, (sh - Height()) / 2, Width(), Height());
}

void Form::CenterOnOwner() {
  Form* around = owner_ ? owner_ : Application::Get().MainForm();
  if (!around || around == this || !around->Handle()) {
    CenterOnScreen();
    return;
  }
  RECT r{};
  GetWindowRect(around->Handle(), &r);
  SetBounds(r.left + (r.right - r.left - Width()) / 2, r.top + (r.bottom - r.top - Height()) / 2, Width(), Height());
}

// Every control keeps its place and size in 96-DPI terms: scaled from the old
// DPI to the new one, fonts made anew; then the window takes the rectangle the
// system suggests and lays itself out.
void Form::ChangeDpi(int dpi, const RECT* suggested) {
  const int old_dpi = Dpi();
  if (dpi > 0 && dpi != old_dpi) {
    dpi_ = dpi;
    // Walks every descendant with an explicit stack, scaling each by dpi / old_dpi: from 96 to 144
    // DPI, MulDiv(100, 144, 96) = 150. Positions are relative to the parent, so the order does not
    // matter.
    std::vector<Control*> pending(Children().begin(), Children().end());
    while (!pending.empty()) {
      Control* c = pending.back();
      pending.pop_back();
      if (!c->Handle()) continue;
      const auto scale = [&](int v) { return MulDiv(v, dpi, old_dpi); };
      SetWindowPos(c->Handle(), nullptr, scale(c->Left()), scale(c->Top()), scale(c->Width()), scale(c->Height()),
                   SWP_NOZORDER | SWP_NOACTIVATE);
      c->ApplyFont();
      pending.insert(pending.end(), c->Children().begin(), c->Children().end());
    }
  }
  if (suggested) {
    SetWindowPos(Handle(), nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Runs even when the DPI is unchanged, so a suggested rectangle alone still lays the children
  // out anew.
  Realign();
  if (dpi > 0 && dpi != old_dpi) FireEvent(OnDpiChanged, old_dpi);
}

void Form::RememberFocus() {
  HWND focus = GetFocus();
  // IsChild also accepts deeper descendants, such as an embedded object's windows.
  if (focus && IsChild(Handle(), focus)) remembered_focus_ = focus;
}

bool Form::RestoreFocus() {
  HWND target = remembered_focus_;
  // The remembered window may since have been destroyed, hidden or disabled; then the default
  // focus handling runs.
  if (!target || !IsWindow(target) || !IsChild(Handle(), target) || !IsWindowVisible(target) ||
      !IsWindowEnabled(target)) {
    return false;
  }
  ::SetFocus(target);
  return GetFocus() == target;
}

LRESULT Form::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    // The close box and Alt+F4 go through Close instead of the default handling, which would
    // destroy the window.
    case WM_CLOSE: Close(); return 0;
    case WM_ACTIVATE: {
      const bool active = LOWORD(wparam) != WA_INACTIVE;
      if (!active) RememberFocus();
      FireEvent(OnActivate, active);
      // Not while minimised: the system keeps the focus off an iconic window.
      if (active && !HIWORD(wparam) && RestoreFocus()) return 0;
      break;
    }
    // HIWORD of wparam is the new vertical DPI, lparam the suggested window rectangle.
    case WM_DPICHANGED: ChangeDpi(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam)); return 0;
    case WM_CANCELMODE:
      // Sent when the form is disabled (a modal window or message box opens),
      // before the system takes the focus away from it.
      RememberFocus();
      break;
    case WM_ERASEBKGND: EraseBackground(reinterpret_cast<HDC>(wparam)); return 1;
    default: break;
  }
  return Control::WndProc(msg, wparam, lparam);
}

}  // namespace ebook::ui
