// The reader's program entry: start-up in its fixed order, shut-down in the
// reverse order. The book image is released last, after everything here.
#include <windows.h>
#include <ole2.h>

#include <exception>
#include <memory>
#include <string>

#include "win/process_book.h"
#include "win/hand_off.h"
#include "win/splash_window.h"
#include "win/main_window.h"
#include "win/about_box.h"
#include "win/system/com_ptr.h"
#include "win/book_protocol.h"
#include "win/ui/ui.h"

namespace ebook::win {
namespace {

// Messages shown before the book's title is known are captioned with the
// executable's file name without its extension.
std::wstring DefaultTitle() {
  std::wstring name = ExecutablePath();
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

void ShowFatalError(const char* message) {
  MessageBoxW(nullptr, Utf8ToUtf16Lossy(message).c_str(), DefaultTitle().c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

// OLE for the user-interface thread, a single-threaded apartment.
class OleThread {
 public:
  OleThread() : hr_(OleInitialize(nullptr)) {}
  ~OleThread() {
    if (SUCCEEDED(hr_)) OleUninitialize();
  }
  OleThread(const OleThread&) = delete;
  OleThread& operator=(const OleThread&) = delete;

 private:
  HRESULT hr_;
};

// The class object of the protocol handler, registered with COM for this
// process and revoked when it goes away. A failed registration is kept: the
// main window reports it when it would register the namespace.
class ProtocolClassRegistration {
 public:
  explicit ProtocolClassRegistration(IClassFactory* factory)
      : result_(factory ? RegisterProtocolClassObject(factory, &cookie_) : E_OUTOFMEMORY) {}
  ~ProtocolClassRegistration() { RevokeProtocolClassObject(cookie_); }
  HRESULT Result() const { return result_; }
  ProtocolClassRegistration(const ProtocolClassRegistration&) = delete;
  ProtocolClassRegistration& operator=(const ProtocolClassRegistration&) = delete;

 private:
  DWORD cookie_ = 0;
  HRESULT result_;
};

// The book image is released when the program entry ends, whatever way it ends.
struct BookImageRelease {
  ~BookImageRelease() { ProcessBookImage() = BookImage(); }
};

int RunReader() {
  // First of all: the current directory, and the hand-off of a reader that
  // replaces another one (it may post a quit request; start-up goes on anyway).
  HandOff();
  BookImageRelease release_image;

  OleThread ole;
  // What the book protocol serves: this process's book, once the main window
  // has registered the namespace.
  const auto protocol = std::make_shared<BookProtocolSource>();
  const ComPtr<IClassFactory> factory = CreateProtocolFactory(protocol);

  ReadBookImage();
  ShowSplashIfAny();

  // Application initialisation registers the protocol handler's class object.
  auto& app = ui::Application::Get();
  ProtocolClassRegistration registration(factory.Get());
  RepaintSplash();
  app.SetTitle("");

  {
    MainWindow main_window(SystemServices(protocol, registration.Result()));
    // The About box's window is made (hidden) before the main window shows, so
    // it is there as soon as the toolbar can be used; its creation comes after
    // the main window's.
    AboutBox about_box;
    app.CreateForm(main_window);  // the first form created: the main window
    app.CreateForm(about_box);    // hidden
    app.Run();
    app.DestroyForms();  // newest first; the main window's OnWindowDestroy undoes the content mode
  }
  FreeSplash();
  return 0;
}

}  // namespace
}  // namespace ebook::win

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    return ebook::win::RunReader();
  } catch (const std::exception& e) {
    ebook::win::ShowFatalError(e.what());
  } catch (...) {
    ebook::win::ShowFatalError("Unexpected error");
  }
  return 1;
}
