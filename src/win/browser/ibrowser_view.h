// The browser view as the main window sees it: the operations it calls and the events it handles.
// BrowserView is the real host of the system web-browser control; tests of the main window use a double.
#pragma once

#include <windows.h>

#include <exception>
#include <functional>
#include <string>

namespace ebook::win {

// Command numbers of CommandStateChange.
inline constexpr long kCommandForward = 1;
inline constexpr long kCommandBack = 2;

// Where a navigation starts, as far as the view can tell, from the frame that navigates (the event's pDisp):
// the control itself for the top-level document, a frame's own browser object for a frame. Read while the
// navigation has not happened yet, so the addresses are those of the documents shown until now.
struct NavigationOrigin {
  // The frame is a browser object whose address could be read. When it is not (no frame object, or one that
  // is no browser), nothing else here is known and the navigation comes from an unknown document.
  bool known = false;
  bool top_level = false;       // the frame is the view's own top-level frame
  std::wstring frame_location;  // the address of the document that the frame shows
  std::wstring top_location;    // the address of the view's top-level document
};

class IBrowserView {
 public:
  virtual ~IBrowserView() = default;

  // Starts loading a UTF-16 address; returns at once.
  virtual HRESULT Navigate(const std::wstring& url) = 0;
  // Starts loading an address given as GBK bytes (code page 936).
  virtual HRESULT Go(const std::string& gbk_url) = 0;
  // True while a load is in progress.
  virtual bool Busy() = 0;
  // The address of the document shown (empty before the first navigation).
  virtual std::wstring LocationURL() = 0;
  // One step in the view's history; a failure code when there is no such step.
  virtual HRESULT GoBack() = 0;
  virtual HRESULT GoForward() = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT Stop() = 0;
  // The following three act on the loaded document; without one they do nothing and return false.
  virtual bool ExecPrintPreview() = 0;
  virtual bool ShowFindDialog() = 0;
  virtual bool FocusDocument() = 0;
  // Makes the process's internet connection state "connected".
  virtual bool SetOfflineOff() = 0;
  // Position of the view inside its parent window, in the parent's client coordinates.
  virtual void SetBounds(const RECT& bounds) = 0;
  // Stops loading and releases the control. Safe to call more than once.
  virtual void Destroy() = 0;
  // A key message about to be dispatched: when it is aimed at one of the view's windows, the page's in-place
  // active object sees it first (Tab between links and fields, F5, Backspace, keys in forms); true when that
  // object consumed it and it must not be dispatched.
  virtual bool TranslateKeyMessage(MSG& msg) = 0;
  // The frame window that holds the view became active or inactive.
  virtual void FrameWindowActivated(bool active) = 0;

  // Events. Handlers run on the user-interface thread, inside the control's own calls.
  // BeforeNavigate2: the address about to be loaded and where the navigation starts; set cancel to true to
  // stop the navigation.
  std::function<void(const std::wstring& url, const NavigationOrigin& origin, bool& cancel)> OnBeforeNavigate2;
  std::function<void()> OnDocumentComplete;
  // CommandStateChange: kCommandForward or kCommandBack (other numbers come too) and whether it is possible.
  std::function<void(long command, bool enable)> OnCommandStateChange;
  // S_OK: the view shows no context menu; S_FALSE: its own menu. Without a handler: S_FALSE.
  std::function<HRESULT()> OnShowContextMenu;
  // S_OK: the view does not act on the key; S_FALSE: normal handling. Without a handler: S_FALSE.
  // The message may be null.
  std::function<HRESULT(const MSG* msg)> OnTranslateAccelerator;
  // An exception thrown by one of the handlers above; it never reaches the control.
  std::function<void(std::exception_ptr error)> OnHandlerError;
};

}  // namespace ebook::win
