// Forms: the top-level windows of the reader. A form owns its components (made
// with Add) and destroys them with itself.
//
// Life of a form:
//   1. The constructor of the derived form makes the window (hidden) and its
//      controls with their design values, and assigns the events.
//   2. Create() (or Application::CreateForm) runs OnCreate under an error guard:
//      an exception ends OnCreate, its message is shown by
//      Application::ShowException, and the form goes on as far as it was set up.
//      Then the form is shown if SetVisible(true) was called before Create().
//   3. Close() (also the close box and Alt+F4) runs OnClose; the main form's
//      closing ends the message loop, other forms hide (or what OnClose chose).
//   4. Destroy() runs OnDestroy, destroys the window and then the components.
//      A derived form should call Destroy() in its own destructor, so that
//      OnDestroy still sees the derived form's members. From inside one of the
//      form's own event handlers use Release(), which destroys it a moment later.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/ui/control.h"

namespace ebook::ui {

enum class BorderStyle { None, Single, Sizeable, Dialog, ToolWindow, SizeToolWin };
// Title-bar boxes, combined with |.
enum BorderIcon : unsigned { kSystemMenu = 1, kMinimize = 2, kMaximize = 4 };
enum class Position { Default, ScreenCenter, OwnerCenter };
enum class WindowState { Normal, Minimized, Maximized };
enum class CloseAction { None, Hide, Free, Minimize };
// Results of ShowModal.
constexpr int kModalOk = IDOK;
constexpr int kModalCancel = IDCANCEL;

class Form : public Control {
 public:
  // `owner`: the form this one belongs to (kept above it, centred on it with
  // Position::OwnerCenter); none: the application's main form is used for centring.
  explicit Form(std::string name, Form* owner = nullptr);
  ~Form() override;

  // Makes a component owned by this form: Add<Panel>(parent, "Toolbar"), Add<Timer>("DurationTimer").
  template <class T, class... Args>
  T* Add(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    components_.push_back(std::move(owned));
    return raw;
  }

  std::function<void()> OnCreate;
  std::function<void()> OnShow;
  std::function<void(CloseAction&)> OnClose;
  std::function<void()> OnDestroy;
  // The window moved to a monitor of another DPI (WM_DPICHANGED): its controls
  // are already scaled and their fonts made anew; the handler lays out what it
  // computes itself. Gets the old DPI.
  std::function<void(int old_dpi)> OnDpiChanged;
  // The window became the active one (true) or another one did (false).
  std::function<void(bool active)> OnActivate;

  void Create();
  bool Created() const { return created_; }
  void Close();
  void Destroy();
  void Release();
  bool Destroyed() const { return destroyed_; }

  // Shows the form modally: the other windows of the application are disabled
  // until it closes. Returns the modal result (kModalCancel when closed by Close()
  // or by a quit request, which is posted again).
  int ShowModal();
  void SetModalResult(int result) { modal_result_ = result; }
  bool IsModal() const { return modal_; }

  // Before Create(): only records whether the form shows when its creation ends.
  void SetVisible(bool v) override;
  void BringToFront();

  BorderStyle GetBorderStyle() const { return border_style_; }
  void SetBorderStyle(BorderStyle s);
  unsigned GetBorderIcons() const { return border_icons_; }
  void SetBorderIcons(unsigned icons);
  Position GetPosition() const { return position_; }
  void SetPosition(Position p) { position_ = p; }
  WindowState GetWindowState() const;
  void SetWindowState(WindowState s);
  bool StayOnTop() const { return stay_on_top_; }
  void SetStayOnTop(bool v);

  void SetClientSize(int width, int height);

  // Focus: the form remembers its focused window (a control, or a window of an
  // embedded object such as the browser's) when it is deactivated or disabled,
  // and gives the focus back to it when it is activated again.
  HWND RememberedFocus() const { return remembered_focus_; }
  // The button that Esc clicks wherever the focus is in the form; none by default.
  void SetCancelButton(Control* button) { cancel_button_ = button; }
  Control* CancelButton() const { return cancel_button_; }

  // The window's DPI, and a 96-DPI design value at it.
  int Dpi() const;
  int Scaled(int design) const;
  // The window's icons, big (title bar, Alt+Tab) and small (caption, taskbar):
  // set on the window and on its window class. The caller keeps them alive.
  void SetIcons(HICON big, HICON small);
  void CenterOnScreen();
  void CenterOnOwner();

  // The window styles a border style and its icons give (WS_*, WS_EX_*).
  static DWORD StyleFor(BorderStyle style, unsigned icons);
  static DWORD ExStyleFor(BorderStyle style);

 protected:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  void ApplyFrame();
  void ShowNow();
  void RememberFocus();
  void ChangeDpi(int dpi, const RECT* suggested);
  bool RestoreFocus();

  Form* owner_ = nullptr;
  std::vector<std::unique_ptr<Component>> components_;
  bool created_ = false;
  bool destroyed_ = false;
  bool shown_once_ = false;
  bool modal_ = false;
  int modal_result_ = 0;
  BorderStyle border_style_ = BorderStyle::Sizeable;
  unsigned border_icons_ = kSystemMenu | kMinimize | kMaximize;
  Position position_ = Position::Default;
  WindowState window_state_ = WindowState::Normal;
  bool stay_on_top_ = false;
  int dpi_ = 0;  // 0: not known yet
  HWND remembered_focus_ = nullptr;
  Control* cancel_button_ = nullptr;
};

}  // namespace ebook::ui
