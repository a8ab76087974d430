// The process-wide application object: the hidden application window, the
// title used as the caption of message boxes, message processing and the main
// loop, the application-wide mouse cursor, and how errors and message dialogs
// are shown. Everything runs on the one user-interface thread.
//
// Typical program entry:
//   auto& app = ui::Application::Get();
//   app.SetTitle("");
//   MainForm main;              // constructs the window and its controls (hidden)
//   app.CreateForm(main);       // runs its OnCreate under the error guard; first form = main form
//   AboutBox about;
//   app.CreateForm(about);      // hidden unless SetVisible(true) was called before
//   app.Run();                  // until the main form closes or Terminate()
//   app.DestroyForms();         // runs each form's OnDestroy, newest first
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec/text_kinds.h"
#include "win/ui/types.h"

namespace ebook::ui {

class Form;
class Timer;

class Application {
 public:
  // The one application object, made on first use (registers the window
  // classes, initialises the common controls, creates the hidden window).
  static Application& Get();

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  HWND Handle() const { return handle_; }

  // The title (GBK): the hidden window's text and the caption of message boxes.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& gbk);

  // Dispatches every pending message of this thread. A quit request taken
  // from the queue is consumed, not posted again (a loop that posts it back
  // and peeks it again would spin): it sets the terminated flag instead, which
  // ends Run, ShowModal and every busy wait. Returns the flag, so a wait ends
  // as soon as this returns true.
  bool ProcessMessages();
  // Waits for one message and dispatches it; a quit request sets the
  // terminated flag instead. Returns the flag. The building block of the
  // main loop and of modal loops.
  bool HandleMessage();
  // The message loop: makes sure the main form is visible, then takes and
  // dispatches messages until a quit request. Returns at once when the flag is
  // already set. Closing the main form posts a quit request. When it returns
  // the request has been served: the flag is cleared and no quit request is
  // left in the queue.
  void Run();
  // Requests the end of the message loop (posts a quit request, sets the flag).
  void Terminate();
  // Whether a quit request is pending for the loops: posted by Terminate or
  // taken from the queue by ProcessMessages or a modal loop, until Run has
  // ended because of it.
  bool Terminated() const { return terminated_; }

  // Runs `form.Create()` and, if no main form exists yet, makes `form` the
  // main form (closing it ends the application).
  void CreateForm(Form& form);
  Form* MainForm() const { return main_form_; }
  // Destroys every form still alive (their OnDestroy runs), newest first.
  void DestroyForms();

  // The application-wide cursor. While it is not Default it shows over every
  // window of the reader, whatever their own cursor.
  void SetCursor(Cursor c);
  Cursor GetCursor() const { return cursor_; }

  // An error message box captioned with the title; messages are UTF-8.
  void ShowException(const Utf8Text& message);
  // The message dialog: a modal box with the text and one OK button, captioned
  // with the title and owned by MessageBoxOwner(). It disables the
  // application's windows while it is open. A book's text (GBK) ...
  void MessageDialog(const std::string& gbk);
  // ... or the reader's own notice (UTF-8).
  void MessageDialog(const Utf8Text& notice);

  // Runs `fn`; an exception that escapes it is shown with ShowException instead
  // of going on (this is what happens to every event handler's exceptions).
  void Guard(const std::function<void()>& fn);

  // Every message box goes through this function; tests may replace it. It gets
  // the text and caption as UTF-16 and MessageBoxW's flags, and returns the
  // button pressed. An empty function restores MessageBoxW.
  using MessageBoxFunction = std::function<int(const std::wstring& text, const std::wstring& caption, UINT flags)>;
  void SetMessageBoxFunction(MessageBoxFunction fn) { message_box_ = std::move(fn); }
  int ShowMessageBox(const std::wstring& text, UINT flags);
  // The window that owns message boxes: the modal form that is up, else the
  // main form (hidden still while its creation runs), else none.
  HWND MessageBoxOwner() const;

  // A filter sees every message before it is dispatched, by the main loop,
  // ProcessMessages and modal loops; returning true swallows the message (an
  // embedded browser uses this for its accelerators). Returns an id for removal.
  int AddMessageFilter(std::function<bool(MSG&)> filter);
  void RemoveMessageFilter(int id);

  // --- used by the window layer itself ---
  HFONT FontHandle(const Font& font);  // cached, lives until the process ends
  HBRUSH BrushFor(Color color);        // cached likewise
  void AddForm(Form* form);
  void RemoveForm(Form* form);
  const std::vector<Form*>& Forms() const { return forms_; }
  // Timers are window-message timers of the hidden window.
  UINT_PTR StartTimer(Timer* timer, UINT interval);
  void StopTimer(UINT_PTR id);
  // Translates and dispatches one message after the filters and Tab navigation.
  void DispatchOne(MSG& msg);

 private:
  Application();
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  bool HandleTab(const MSG& msg);
  // Notes a quit request taken from the queue.
  void QuitTaken(WPARAM exit_code);

  HWND handle_ = nullptr;
  std::string title_;
  bool terminated_ = false;
  int exit_code_ = 0;  // of the last quit request
  Cursor cursor_ = Cursor::Default;
  Form* main_form_ = nullptr;
  Form* creating_main_ = nullptr;  // the form whose creation makes it the main form
  std::vector<Form*> forms_;
  MessageBoxFunction message_box_;
  std::map<int, std::function<bool(MSG&)>> filters_;
  int next_filter_ = 1;
  std::map<UINT_PTR, Timer*> timers_;
  UINT_PTR next_timer_ = 1;
  std::vector<std::pair<Font, HFONT>> fonts_;
  std::map<Color, HBRUSH> brushes_;
};

// Calls a copy of an event (so a handler may replace or destroy its owner), under
// the application's error guard.
template <class Fn, class... Args>
void FireEvent(const Fn& event, Args&&... args) {
  if (!event) return;
  Fn copy = event;
  Application::Get().Guard([&] { copy(std::forward<Args>(args)...); });
}

}  // namespace ebook::ui
