/*
 * Runs the reader's single message loop and owns the state its forms and timers share. One hidden
 * popup window receives timer ticks and deferred form releases, and each queued message passes the
 * message filters and Tab navigation before dispatch. The application keeps the forms list, the
 * main form, the terminated flag and the exit code. CreateForm makes the first form that survives
 * creation the main form, Run shows it and loops until a quit request, and DestroyForms empties
 * the list at shut-down. Message boxes are owned by the newest visible modal form or the main
 * form, and fonts and brushes are cached here.
 */
#include "win/ui/application.h"

#include <commctrl.h>

#include <algorithm>

#include "win/ui/control.h"
#include "win/ui/form.h"
#include "codec/utf16.h"
#include "win/ui/modal_disable.h"
#include "win/ui/timer.h"

namespace ebook::ui {
namespace {
// WindowProc destroys the form only while it is still in forms_, so a release posted for a form
// that was already destroyed is ignored.
constexpr UINT kReleaseForm = WM_APP + 1;  // lParam: the Form to destroy (Form::Release)
}

Application& Application::Get() {
  static Application* app = new Application();  // lives until the process ends
  return *app;
}

Application::Application() {
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Application::WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EbookApplication";
  RegisterClassExW(&wc);
  // A zero-size hidden popup that is not a Form: it only receives WM_TIMER and kReleaseForm.
  handle_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
}

LRESULT CALLBACK Application::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // A tick for an id already removed by StopTimer finds no timer and is dropped.
  if (msg == WM_TIMER) {
    Application& app = Get();
    auto it = app.timers_.find(static_cast<UINT_PTR>(wparam));
    if (it != app.timers_.end()) it->second->Tick();
    return 0;
  }
  if (msg == kReleaseForm) {
    Application& app = Get();
    auto* form = reinterpret_cast<Form*>(lparam);
    if (std::find(app.forms_.begin(), app.forms_.end(), form) != app.forms_.end()) form->Destroy();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Application::SetTitle(const std::string& gbk) {
  title_ = gbk;
  SetWindowTextW(handle_, GbkToUtf16Lossy(gbk).c_str());
}

bool Application::ProcessMessages() {
  MSG msg;
  // Drains the queue without waiting. A WM_QUIT ends the draining and leaves later messages
  // queued; the result is also true when Terminate ran earlier.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      QuitTaken(msg.wParam);
      break;
    }
    DispatchOne(msg);
  }
  return terminated_;
}

void Application::QuitTaken(WPARAM exit_code) {
  terminated_ = true;
  exit_code_ = static_cast<int>(exit_code);
}

bool Application::HandleMessage() {
  MSG msg;
  const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
  if (got == 0) {
    QuitTaken(msg.wParam);
  } else if (got < 0) {
    // GetMessageW returns -1 on failure.
    QuitTaken(0);  // the queue is unusable: nothing more can come
  } else {
    DispatchOne(msg);
  }
  return terminated_;
}

void Application::Run() {
  if (main_form_ && !main_form_->Destroyed() && !main_form_->Visible()) main_form_->Show();
  while (!terminated_ && !HandleMessage()) {
  }
  // A message box's own loop posts a quit request it took back again; the
  // request is served here, so shut-down shows its messages as usual.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  // Cleared so that boxes shown after Run do not end at once, since ShowMessageBox posts a quit
  // request while terminated_ is set.
  terminated_ = false;
}

void Application::Terminate() {
  // Set before the quit message arrives, so ProcessMessages and Run stop at their next check.
  terminated_ = true;
  exit_code_ = 0;
  PostQuitMessage(0);
}

void Application::DispatchOne(MSG& msg) {
  if (!filters_.empty()) {
    // The filters are called on a copy, so a filter may add or remove filters, itself included.
    // The first one that returns true swallows the message.
    std::vector<std::function<bool(MSG&)>> filters;
    for (auto& [id, f] : filters_) filters.push_back(f);
    for (auto& f : filters) {
      if (f(msg)) return;
    }
  }
  // A handled Tab returns before TranslateMessage, so no tab character reaches the control.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && HandleTab(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  if (cursor_ != Cursor::Default && (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE)) {
    ::SetCursor(CursorHandle(cursor_));
  }
}

bool Application::HandleTab(const MSG& msg) {
  // Ctrl+Tab and Alt+Tab go on to normal dispatch.
  if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
  Control* control = Control::FromHandle(msg.hwnd);
  if (!control) return false;
  Form* form = control->OwnerForm();
  // Tab pressed on the form window itself is left to the form.
  if (!form || form == control || !form->Handle()) return false;
  const bool back = GetKeyState(VK_SHIFT) < 0;
  HWND next = GetNextDlgTabItem(form->Handle(), msg.hwnd, back);
  // Returns true even when there is no other tab stop, so Tab is consumed.
  if (next && next != msg.hwnd) ::SetFocus(next);
  return true;
}

void Application::CreateForm(Form& form) {
  // While the first form is created, MessageBoxOwner falls back to it. A form destroyed during its
  // creation does not become main, and the next CreateForm tries again.
  if (!main_form_) creating_main_ = &form;
  form.Create();
  creating_main_ = nullptr;
  if (!main_form_ && !form.Destroyed()) main_form_ = &form;
}

void Application::DestroyForms() {
  while (!forms_.empty()) forms_.back()->Destroy();
}

void Application::AddForm(Form* form) { forms_.push_back(form); }

void Application::RemoveForm(Form* form) {
  // Once the main form is gone, Run shows nothing and boxes fall back to another owner or to none.
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  if (main_form_ == form) main_form_ = nullptr;
}

void Application::SetCursor(Cursor c) {
  cursor_ = c;
  ::SetCursor(CursorHandle(c));
}

int Application::ShowMessageBox(const std::wstring& wtext, UINT flags) {
  std::wstring wcaption = GbkToUtf16Lossy(title_);
  // The replacement hook skips the owner and quit handling; it is called on a copy so it may
  // replace itself.
  if (message_box_) {
    auto fn = message_box_;
    return fn(wtext, wcaption, flags);
  }
  // A box shown while the application is terminating ends at once, as it
  // would had the quit request still been in the queue: its own loop takes
  // the request (and posts it back, which Run then clears).
  if (terminated_) PostQuitMessage(exit_code_);
  // Owned by the reader's window (no taskbar button of its own, never behind
  // it); the thread's other windows are disabled meanwhile, as MB_TASKMODAL
  // does for a box without an owner.
  HWND owner = MessageBoxOwner();
  ThreadWindowsDisabled disabled(owner);
  return MessageBoxW(owner, wtext.c_str(), wcaption.c_str(), flags | (owner ? MB_APPLMODAL : MB_TASKMODAL));
}

HWND Application::MessageBoxOwner() const {
  // The newest visible modal form wins, then the main form. Without any owner the box is
  // task-modal.
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) {
    if ((*it)->IsModal() && (*it)->Handle() && IsWindowVisible((*it)->Handle())) return (*it)->Handle();
  }
  Form* main = main_form_ ? main_form_ : creating_main_;
  return main && !main->Destroyed() ? main->Handle() : nullptr;
}

void Application::ShowException(const Utf8Text& message) {
  ShowMessageBox(Utf8ToUtf16Lossy(message.view()), MB_OK | MB_ICONERROR);
}

void Application::MessageDialog(const std::string& gbk) { ShowMessageBox(GbkToUtf16Lossy(gbk), MB_OK); }

void Application::MessageDialog(const Utf8Text& notice) { ShowMessageBox(Utf8ToUtf16Lossy(notice.view()), MB_OK); }

void Application::Guard(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowException(Utf8Text(e.what()));
  } catch (...) {
    ShowException(Utf8Text("Unknown error"));
  }
}

int Application::AddMessageFilter(std::function<bool(MSG&)> filter) {
  const int id = next_filter_++;
  filters_[id] = std::move(filter);
  return id;
}

void Application::RemoveMessageFilter(int id) { filters_.erase(id); }

// Linear search by SameFace; the negative height asks GDI for a character height of that many
// pixels.
HFONT Application::FontHandle(const Font& font) {
  for (auto& [f, h] : fonts_) {
    if (f.SameFace(font)) return h;
  }
  HFONT h = CreateFontW(-font.height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                        GbkToUtf16Lossy(font.name).c_str());
  fonts_.emplace_back(font, h);
  return h;
}

HBRUSH Application::BrushFor(Color color) {
  const auto u = static_cast<uint32_t>(color);
  // The top bit marks a system colour index in the low byte (0x80000005 gives index 5); those
  // brushes belong to the system and are not cached.
  if (u & 0x80000000u) return GetSysColorBrush(static_cast<int>(u & 0xFFu));
  auto it = brushes_.find(color);
  if (it != brushes_.end()) return it->second;
  HBRUSH b = CreateSolidBrush(ResolveColor(color));
  brushes_[color] = b;
  return b;
}

UINT_PTR Application::StartTimer(Timer* timer, UINT interval) {
  // Ids only grow, and StopTimer treats 0 as no timer.
  const UINT_PTR id = next_timer_++;
  timers_[id] = timer;
  SetTimer(handle_, id, interval, nullptr);
  return id;
}

void Application::StopTimer(UINT_PTR id) {
  if (!id) return;
  // A WM_TIMER for this id that is already queued then finds nothing in timers_.
  KillTimer(handle_, id);
  timers_.erase(id);
}

}  // namespace ebook::ui
