// The reader's program entry: start-up in its fixed order, shut-down in the
// reverse order. The book image is released last, after everything here.
#include <windows.h>
#include <ole2.h>

#include <exception>
#include <string>

#include "win/SimExe.h"
#include "win/com_ptr.h"
#include "win/eProtocol.h"
#include "win/ui/gbk.h"

namespace ebook {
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

void ShowFatalError(const char* gbk_message) {
  MessageBoxW(nullptr, ui::ToWide(gbk_message).c_str(), DefaultTitle().c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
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
// process and revoked when it goes away.
class ProtocolClassRegistration {
 public:
  explicit ProtocolClassRegistration(IClassFactory* factory) { RegisterProtocolClassObject(factory, &cookie_); }
  ~ProtocolClassRegistration() { RevokeProtocolClassObject(cookie_); }
  ProtocolClassRegistration(const ProtocolClassRegistration&) = delete;
  ProtocolClassRegistration& operator=(const ProtocolClassRegistration&) = delete;

 private:
  DWORD cookie_ = 0;
};

int RunReader() {
  // The hand-off check belongs here, before OLE and before the class factory
  // exists: it sets the current directory to the executable's folder and may
  // delete a temporary copy or replace another reader.

  OleThread ole;
  const ComPtr<IClassFactory> factory = CreateProtocolFactory();

  ReadBookImage();
  // The splash window, when the book has a splash duration entry, comes here.

  ProtocolClassRegistration registration(factory.Get());

  // Not written yet: the application title, the main window (which prepares
  // the content mode and opens the start page), the About box and the message
  // loop. Until they exist the reader ends here.
  return 0;
}

}  // namespace
}  // namespace ebook

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    return ebook::RunReader();
  } catch (const std::exception& e) {
    ebook::ShowFatalError(e.what());
  } catch (...) {
    ebook::ShowFatalError("Unexpected error");
  }
  return 1;
}
