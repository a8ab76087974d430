// A recording stand-in for the browser view, for tests of the main window that Wine cannot drive through
// the real control (no rendered documents, no history, no DocumentComplete).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win/browser/ibrowser_view.h"
#include "codec/utf16.h"

namespace ebook::win {

class FakeBrowserView final : public IBrowserView {
 public:
  // Every operation called, in order, e.g. "Navigate http://ebook/a.htm", "GoBack", "FocusDocument".
  // Go records its GBK bytes unchanged.
  std::vector<std::string> calls;

  // What the view reports.
  bool busy = false;
  std::wstring location;
  bool has_document = false;  // print preview, find dialog and focus act only with a document
  bool can_go_back = false;
  bool can_go_forward = false;
  bool destroyed = false;
  RECT bounds{};
  // False: Navigate and Go do not raise BeforeNavigate2 inside the call; the addresses wait in `unreported`
  // for the test to report them (a control that reports later, from its message loop).
  bool report_inside_navigate = true;
  std::vector<std::wstring> unreported;
  // Key messages: those the page's active object would consume; each one offered is recorded as
  // "Key <message> <virtual key>" (a key message aimed elsewhere is not the view's and not recorded).
  bool consume_keys = false;
  HWND window = nullptr;  // the view's own window, once the test made one; keys aimed at it are the view's

  // Navigate and Go raise BeforeNavigate2 first, from the top-level frame, as the real view does; an address
  // that is not cancelled becomes the location (the fake "loads" at once and is never busy unless told).
  HRESULT Navigate(const std::wstring& url) override {
    calls.push_back("Navigate " + Narrow(url));
    return Load(url);
  }
  HRESULT Go(const std::string& gbk_url) override {
    calls.push_back("Go " + gbk_url);
    return Load(Widen(gbk_url));
  }
  bool Busy() override { return busy; }
  std::wstring LocationURL() override { return location; }
  HRESULT GoBack() override {
    calls.push_back("GoBack");
    return can_go_back ? S_OK : E_FAIL;
  }
  HRESULT GoForward() override {
    calls.push_back("GoForward");
    return can_go_forward ? S_OK : E_FAIL;
  }
  HRESULT Refresh() override {
    calls.push_back("Refresh");
    return S_OK;
  }
  HRESULT Stop() override {
    calls.push_back("Stop");
    busy = false;
    return S_OK;
  }
  bool ExecPrintPreview() override {
    calls.push_back("ExecPrintPreview");
    return has_document;
  }
  bool ShowFindDialog() override {
    calls.push_back("ShowFindDialog");
    return has_document;
  }
  bool FocusDocument() override {
    calls.push_back("FocusDocument");
    return has_document;
  }
  bool SetOfflineOff() override {
    calls.push_back("SetOfflineOff");
    return true;
  }
  void SetBounds(const RECT& r) override {
    calls.push_back("SetBounds");
    bounds = r;
  }
  void Destroy() override {
    calls.push_back("Destroy");
    destroyed = true;
  }
  bool TranslateKeyMessage(MSG& msg) override {
    if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || !window || msg.hwnd != window) return false;
    calls.push_back("Key " + std::to_string(msg.message) + " " + std::to_string(msg.wParam));
    return consume_keys;
  }
  void FrameWindowActivated(bool active) override { calls.push_back(active ? "Activate 1" : "Activate 0"); }

  // Where a navigation starts: the top-level frame showing `location`, or a frame inside it showing
  // `frame_location`; an unknown origin is a frame object that is no browser (or none).
  NavigationOrigin TopLevelOrigin() const { return {true, true, location, location}; }
  NavigationOrigin FrameOrigin(const std::wstring& frame_location) const {
    return {true, false, frame_location, location};
  }

  // Events as the control would raise them. Each returns what the view would do with the handler's answer.
  // BeforeNavigate2 returns true when the handler cancelled the navigation; without an origin it comes from
  // the top-level document shown (a link in it).
  bool FireBeforeNavigate2(const std::wstring& url) { return FireBeforeNavigate2(url, TopLevelOrigin()); }
  bool FireBeforeNavigate2(const std::wstring& url, const NavigationOrigin& origin) {
    bool cancel = false;
    if (OnBeforeNavigate2) OnBeforeNavigate2(url, origin, cancel);
    return cancel;
  }
  void FireDocumentComplete() {
    if (OnDocumentComplete) OnDocumentComplete();
  }
  void FireCommandStateChange(long command, bool enable) {
    if (OnCommandStateChange) OnCommandStateChange(command, enable);
  }
  HRESULT FireShowContextMenu() { return OnShowContextMenu ? OnShowContextMenu() : S_FALSE; }
  HRESULT FireTranslateAccelerator(const MSG* msg) {
    return OnTranslateAccelerator ? OnTranslateAccelerator(msg) : S_FALSE;
  }

  bool Called(const std::string& call) const {
    for (const std::string& c : calls) {
      if (c == call) return true;
    }
    return false;
  }

  // UTF-8 for readable call records; Go takes GBK.
  static std::string Narrow(const std::wstring& wide) { return Utf16ToUtf8Lossy(wide); }
  static std::wstring Widen(const std::string& gbk) { return GbkToUtf16Lossy(gbk); }

 private:
  HRESULT Load(const std::wstring& url) {
    if (destroyed) return E_UNEXPECTED;
    if (!report_inside_navigate) {
      unreported.push_back(url);
      return S_OK;
    }
    if (!FireBeforeNavigate2(url)) location = url;
    return S_OK;
  }
};

}  // namespace ebook::win
