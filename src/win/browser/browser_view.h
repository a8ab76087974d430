// Our host of the system web-browser control (CLSID_WebBrowser), active in place inside a parent window.
// It is the client site, in-place site and frame of the control, answers its host UI questions and ambient
// properties, turns the DWebBrowserEvents2 events the reader uses into the callbacks of IBrowserView, and
// while it exists gives standard dialogs over the reader the application's title and icon.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <ole2.h>

#include <string>

#include "win/browser/dialog_captions.h"
#include "win/browser/ibrowser_view.h"
#include "win/system/com_ptr.h"

namespace ebook::win {

namespace browser_detail {
class HostSite;
class EventSink;
}  // namespace browser_detail

// Download options the view asks of the control: pictures, videos and background sounds.
DWORD BrowserDownloadOptions();

// The user-agent string with the token "eBook" added to the comment in its first parentheses
// ("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)" gives "...Windows NT 5.1; eBook)"), or put after it
// in new parentheses when there are none. A string that already has the token is returned unchanged.
std::string AddUserAgentToken(const std::string& user_agent);

// Where a navigation starts whose BeforeNavigate2 names `frame` (pDisp) as the frame that navigates, in the
// control `top_level`: the control itself answers for the top-level document, a frame's own browser object
// for a frame (both are IWebBrowser2). No frame, or one that is no browser, leaves the origin unknown.
NavigationOrigin NavigationOriginOf(IDispatch* frame, IWebBrowser2* top_level);

// The window of the document that the control shows inside `host` (class "Internet Explorer_Server"), the one
// that takes the keyboard focus for the page; null when there is none (no document loaded).
HWND DocumentWindow(HWND host);

class BrowserView final : public IBrowserView {
 public:
  BrowserView();
  ~BrowserView() override;
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // Creates the control and activates it in place over `bounds` (client coordinates of `parent`).
  // Adds the user-agent token for this process while the view exists.
  // Throws ebook::Exception with the system's message when the control cannot be created or hosted.
  void Create(HWND parent, const RECT& bounds);
  bool created() const { return static_cast<bool>(browser_); }
  // The control itself (null before Create and after Destroy).
  IWebBrowser2* browser() const { return browser_.Get(); }

  HRESULT Navigate(const std::wstring& url) override;
  HRESULT Go(const std::string& gbk_url) override;
  bool Busy() override;
  std::wstring LocationURL() override;
  HRESULT GoBack() override;
  HRESULT GoForward() override;
  HRESULT Refresh() override;
  HRESULT Stop() override;
  bool ExecPrintPreview() override;
  bool ShowFindDialog() override;
  bool FocusDocument() override;
  bool SetOfflineOff() override;
  void SetBounds(const RECT& bounds) override;
  void Destroy() override;
  bool TranslateKeyMessage(MSG& msg) override;
  void FrameWindowActivated(bool active) override;

  // While the view exists, standard dialogs over the reader's window take the application's icon and
  // title (see DialogCaptionReplacer). The title is GBK text, empty without a provider; without an icon
  // provider the icon of the reader's top-level window is used.
  std::function<std::string()> ApplicationTitle;
  std::function<HICON()> ApplicationIcon;

  HWND parent() const { return parent_; }
  const RECT& bounds() const { return bounds_; }

 private:
  friend class browser_detail::HostSite;
  friend class browser_detail::EventSink;

  // The loaded document's command target, or null when no document is loaded.
  ComPtr<IOleCommandTarget> DocumentCommandTarget();
  void AddUserAgent();
  void RestoreUserAgent();

  HWND parent_ = nullptr;
  RECT bounds_{};
  ComPtr<browser_detail::HostSite> site_;
  ComPtr<browser_detail::EventSink> sink_;
  ComPtr<IOleObject> ole_;
  ComPtr<IWebBrowser2> browser_;
  ComPtr<IConnectionPoint> event_point_;
  DWORD event_cookie_ = 0;
  DialogCaptionReplacer dialog_captions_;
  bool user_agent_added_ = false;
  std::string previous_user_agent_;
};

}  // namespace ebook::win
