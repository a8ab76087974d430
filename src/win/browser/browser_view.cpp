#include "win/browser/browser_view.h"

#include "win/system/system_error.h"

#include <exdispid.h>
#include <mshtmhst.h>
#include <oleauto.h>
#include <urlmon.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "codec/utf16.h"

namespace ebook::win {

namespace {

// Ambient properties and download-control flags of the browser control (mshtmdid.h, not in every SDK).
constexpr DISPID kAmbientDownloadControl = -5512;  // DISPID_AMBIENT_DLCONTROL
constexpr DISPID kAmbientUserAgent = -5513;        // DISPID_AMBIENT_USERAGENT
constexpr DWORD kDownloadImages = 0x10;            // DLCTL_DLIMAGES
constexpr DWORD kDownloadVideos = 0x20;            // DLCTL_VIDEOS
constexpr DWORD kDownloadBackgroundSounds = 0x40;  // DLCTL_BGSOUNDS

// The command group of the control's own commands; command 1 in it opens the find dialog.
constexpr GUID kWebBrowserCommandGroup = {0xED016940, 0xBD5B, 0x11CF, {0xBA, 0x4E, 0x00, 0xC0, 0x4F, 0xD7, 0x08, 0x16}};
constexpr DWORD kCommandFind = 1;

constexpr char kUserAgentToken[] = "eBook";

// Returned by operations called before Create or after Destroy.
constexpr HRESULT kNoControl = E_UNEXPECTED;

// A BSTR owned for the length of a call.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr() = default;
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }
  BSTR* receive() { return &value_; }
  std::wstring text() const { return value_ ? std::wstring(value_, SysStringLen(value_)) : std::wstring(); }

 private:
  BSTR value_ = nullptr;
};

// A VARIANT cleared when it goes out of scope.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

// The system's text for an HRESULT, with the code.
std::string DescribeError(HRESULT hr) {
  const std::string code = ErrorCodeHex(static_cast<unsigned long>(hr));
  const std::string message = SystemErrorText(static_cast<unsigned long>(hr));
  return message.empty() ? "0x" + code : message + " (0x" + code + ")";
}

// The value of an event argument as text; arguments may come by reference.
std::wstring VariantText(const VARIANT& value) {
  Variant direct;
  if (FAILED(VariantCopyInd(direct.get(), const_cast<VARIANT*>(&value)))) return {};
  if (FAILED(VariantChangeType(direct.get(), direct.get(), 0, VT_BSTR)) || !V_BSTR(direct.get())) return {};
  return std::wstring(V_BSTR(direct.get()), SysStringLen(V_BSTR(direct.get())));
}

bool VariantToLong(const VARIANT& value, long& out) {
  Variant direct;
  if (FAILED(VariantCopyInd(direct.get(), const_cast<VARIANT*>(&value)))) return false;
  if (FAILED(VariantChangeType(direct.get(), direct.get(), 0, VT_I4))) return false;
  out = V_I4(direct.get());
  return true;
}

bool VariantToBool(const VARIANT& value, bool& out) {
  Variant direct;
  if (FAILED(VariantCopyInd(direct.get(), const_cast<VARIANT*>(&value)))) return false;
  if (FAILED(VariantChangeType(direct.get(), direct.get(), 0, VT_BOOL))) return false;
  out = V_BOOL(direct.get()) != VARIANT_FALSE;
  return true;
}

// The object of an event argument that holds a dispatch pointer, by value or by reference; null otherwise.
IDispatch* DispatchArgument(const VARIANT& value) {
  if (V_VT(&value) == VT_DISPATCH) return V_DISPATCH(&value);
  if (V_VT(&value) == (VT_BYREF | VT_DISPATCH) && V_DISPATCHREF(&value)) return *V_DISPATCHREF(&value);
  return nullptr;
}

// Whether two interface pointers belong to one COM object (their IUnknown identities agree).
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  ComPtr<IUnknown> ia, ib;
  if (FAILED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ia.GetAddressOf())))) return false;
  if (FAILED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ib.GetAddressOf())))) return false;
  return ia.Get() == ib.Get();
}

// Runs an owner's handler so that no exception reaches the control: a thrown exception goes to the
// view's error handler (whose own exceptions are dropped). Returns false when the handler threw.
template <typename Call>
bool RunHandler(const std::function<void(std::exception_ptr)>& on_error, Call&& call) {
  try {
    call();
    return true;
  } catch (...) {
    if (on_error) {
      try {
        on_error(std::current_exception());
      } catch (...) {
      }
    }
    return false;
  }
}

// A COM object with its own reference count, freed by its last Release.
class RefCounted {
 protected:
  virtual ~RefCounted() = default;
  ULONG AddRefImpl() { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG ReleaseImpl() {
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  LONG references_ = 1;
};

// The icon of the top-level window that holds `window`, or null.
HICON TopLevelIcon(HWND window) {
  HWND root = window ? GetAncestor(window, GA_ROOT) : nullptr;
  if (!root) return nullptr;
  auto icon = reinterpret_cast<HICON>(SendMessageW(root, WM_GETICON, ICON_BIG, 0));
  if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(root, GCLP_HICON));
  return icon;
}

}  // namespace

DWORD BrowserDownloadOptions() { return kDownloadImages | kDownloadVideos | kDownloadBackgroundSounds; }

std::string AddUserAgentToken(const std::string& user_agent) {
  if (user_agent.find(kUserAgentToken) != std::string::npos) return user_agent;
  if (user_agent.empty()) return kUserAgentToken;
  size_t open = user_agent.find('(');
  size_t close = open == std::string::npos ? std::string::npos : user_agent.find(')', open);
  if (close == std::string::npos) return user_agent + " (" + kUserAgentToken + ")";
  std::string result = user_agent;
  result.insert(close, close == open + 1 ? std::string(kUserAgentToken) : std::string("; ") + kUserAgentToken);
  return result;
}

namespace browser_detail {

// IDispatch for an object that is only ever called by DISPID (ambient
// properties, event sinks): it has no type information and no names.
class DispatchByIdOnly : public IDispatch {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

// The control's container: client site, in-place site and frame, host UI handler, and the ambient
// properties through IDispatch. It outlives the view when the control keeps a reference; after Detach it
// answers as a host without a window or handlers.
class HostSite final : public RefCounted,
                       public IOleClientSite,
                       public IOleInPlaceSite,
                       public IOleInPlaceFrame,
                       public IDocHostUIHandler,
                       public DispatchByIdOnly {
 public:
  explicit HostSite(BrowserView* view) : view_(view) {}
  void Detach() {
    view_ = nullptr;
    active_object_.Reset();
  }
  // The object the control made active in place (SetActiveObject), or null.
  ComPtr<IOleInPlaceActiveObject> ActiveObject() const { return active_object_; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (riid == IID_IDocHostUIHandler) {
      *out = static_cast<IDocHostUIHandler*>(this);
    } else if (riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, shared by the in-place site and the frame
  STDMETHODIMP GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = view_ ? view_->parent_ : nullptr;
    return *window ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return view_ ? S_OK : S_FALSE; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position, LPRECT clip,
                                LPOLEINPLACEFRAMEINFO frame_info) override {
    if (!frame || !document || !position || !clip || !frame_info) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    RECT bounds = view_ ? view_->bounds_ : RECT{};
    *position = bounds;
    *clip = bounds;
    HWND parent = view_ ? view_->parent_ : nullptr;
    HWND top = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    frame_info->fMDIApp = FALSE;
    frame_info->hwndFrame = top ? top : parent;
    frame_info->haccel = nullptr;
    frame_info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: the reader has no menus or tool space to share.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  // Kept, so that key messages and frame activation reach the page.
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
    active_object_ = ComPtr<IOleInPlaceActiveObject>(view_ ? object : nullptr);
    return S_OK;
  }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }  // also IDocHostUIHandler's
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDocHostUIHandler
  STDMETHODIMP ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    if (!view_ || !view_->OnShowContextMenu) return S_FALSE;
    auto handler = view_->OnShowContextMenu;
    HRESULT result = S_FALSE;
    if (!RunHandler(view_->OnHandlerError, [&] { result = handler(); })) return S_FALSE;
    return result;
  }
  STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override {
    if (!info) return E_POINTER;
    info->dwFlags = DOCHOSTUIFLAG_DPI_AWARE;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    info->pchHostCss = nullptr;
    info->pchHostNS = nullptr;
    return S_OK;
  }
  STDMETHODIMP ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                      IOleInPlaceUIWindow*) override {
    return S_OK;
  }
  STDMETHODIMP HideUI() override { return S_OK; }
  STDMETHODIMP UpdateUI() override { return S_OK; }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG msg, const GUID*, DWORD) override {
    if (!view_ || !view_->OnTranslateAccelerator) return S_FALSE;
    auto handler = view_->OnTranslateAccelerator;
    HRESULT result = S_FALSE;
    if (!RunHandler(view_->OnHandlerError, [&] { result = handler(msg); })) return S_FALSE;
    return result;
  }
  STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key) *key = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP GetDropTarget(IDropTarget*, IDropTarget** target) override {
    if (target) *target = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetExternal(IDispatch** external) override {
    if (external) *external = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
    if (translated) *translated = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP FilterDataObject(IDataObject*, IDataObject** filtered) override {
    if (filtered) *filtered = nullptr;
    return S_FALSE;
  }

  // IDispatch: ambient properties
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    if (id == kAmbientDownloadControl) {
      VariantInit(result);
      V_VT(result) = VT_I4;
      V_I4(result) = static_cast<LONG>(BrowserDownloadOptions());
      return S_OK;
    }
    if (id == kAmbientUserAgent && view_ && view_->user_agent_added_) {
      std::wstring agent = GbkToUtf16Lossy(AddUserAgentToken(view_->previous_user_agent_));
      VariantInit(result);
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = SysAllocStringLen(agent.data(), static_cast<UINT>(agent.size()));
      return V_BSTR(result) ? S_OK : E_OUTOFMEMORY;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  BrowserView* view_;
  ComPtr<IOleInPlaceActiveObject> active_object_;
};

// Receives DWebBrowserEvents2 and calls the view's handlers.
class EventSink final : public RefCounted, public DispatchByIdOnly {
 public:
  explicit EventSink(BrowserView* view) : view_(view) {}
  void Detach() { view_ = nullptr; }

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

  // The handlers are copied before they run: a handler may destroy the view (closing the reader from a page
  // command), and this object is kept alive for the length of the call.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!view_) return S_OK;
    ComPtr<EventSink> keep_alive(this);
    auto on_error = view_->OnHandlerError;
    switch (id) {
      case DISPID_BEFORENAVIGATE2: {
        // Arguments in reverse order: Cancel, Headers, PostData, TargetFrameName, Flags, URL, pDisp.
        if (!params || params->cArgs < 7 || !view_->OnBeforeNavigate2) break;
        VARIANT& cancel_arg = params->rgvarg[0];
        if (V_VT(&cancel_arg) != (VT_BYREF | VT_BOOL) || !V_BOOLREF(&cancel_arg)) break;
        auto handler = view_->OnBeforeNavigate2;
        std::wstring url = VariantText(params->rgvarg[5]);
        const NavigationOrigin origin = NavigationOriginOf(DispatchArgument(params->rgvarg[6]), view_->browser());
        bool cancel = *V_BOOLREF(&cancel_arg) != VARIANT_FALSE;
        RunHandler(on_error, [&] { handler(url, origin, cancel); });
        *V_BOOLREF(&cancel_arg) = cancel ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      }
      case DISPID_DOCUMENTCOMPLETE: {
        if (!view_->OnDocumentComplete) break;
        auto handler = view_->OnDocumentComplete;
        RunHandler(on_error, [&] { handler(); });
        break;
      }
      case DISPID_COMMANDSTATECHANGE: {
        // Arguments in reverse order: Enable, Command.
        if (!params || params->cArgs < 2 || !view_->OnCommandStateChange) break;
        long command = 0;
        bool enable = false;
        if (!VariantToLong(params->rgvarg[1], command) || !VariantToBool(params->rgvarg[0], enable)) break;
        auto handler = view_->OnCommandStateChange;
        RunHandler(on_error, [&] { handler(command, enable); });
        break;
      }
      default: break;
    }
    return S_OK;
  }

 private:
  BrowserView* view_;
};

}  // namespace browser_detail

BrowserView::BrowserView() = default;
BrowserView::~BrowserView() { Destroy(); }

void BrowserView::Create(HWND parent, const RECT& bounds) {
  Destroy();
  if (!parent || !IsWindow(parent)) throw Exception("Cannot host the web browser: no parent window");
  parent_ = parent;
  bounds_ = bounds;
  AddUserAgent();
  dialog_captions_.Install(
      parent_, [this] { return ApplicationTitle ? ApplicationTitle() : std::string(); },
      [this] { return ApplicationIcon ? ApplicationIcon() : TopLevelIcon(parent_); });
  site_.Attach(new browser_detail::HostSite(this));
  sink_.Attach(new browser_detail::EventSink(this));

  auto fail = [this](const char* step, HRESULT hr) {
    Destroy();
    throw Exception(std::string("Cannot host the web browser (") + step + "): " + DescribeError(hr));
  };
  HRESULT hr = CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(ole_.ReleaseAndGetAddressOf()));
  if (FAILED(hr) || !ole_) fail("CoCreateInstance", FAILED(hr) ? hr : E_NOINTERFACE);
  IOleClientSite* client_site = static_cast<IOleClientSite*>(site_.Get());
  hr = ole_->SetClientSite(client_site);
  if (FAILED(hr)) fail("SetClientSite", hr);
  hr = ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, client_site, 0, parent_, &bounds_);
  if (FAILED(hr)) fail("DoVerb", hr);
  hr = ole_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(browser_.ReleaseAndGetAddressOf()));
  if (FAILED(hr) || !browser_) fail("IWebBrowser2", FAILED(hr) ? hr : E_NOINTERFACE);

  ComPtr<IConnectionPointContainer> container;
  hr = browser_->QueryInterface(IID_IConnectionPointContainer,
                                reinterpret_cast<void**>(container.ReleaseAndGetAddressOf()));
  if (SUCCEEDED(hr)) {
    hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, event_point_.ReleaseAndGetAddressOf());
  }
  if (SUCCEEDED(hr)) hr = event_point_->Advise(static_cast<IDispatch*>(sink_.Get()), &event_cookie_);
  if (FAILED(hr)) {
    event_point_.Reset();
    event_cookie_ = 0;
    fail("DWebBrowserEvents2", hr);
  }
}

void BrowserView::Destroy() {
  // Everything is taken out of the members first, so that a handler running inside one of the calls below
  // (Stop and Close may raise events) finds the view already destroyed.
  ComPtr<IWebBrowser2> browser = std::move(browser_);
  ComPtr<IOleObject> ole = std::move(ole_);
  ComPtr<IConnectionPoint> event_point = std::move(event_point_);
  DWORD cookie = std::exchange(event_cookie_, 0);
  ComPtr<browser_detail::HostSite> site = std::move(site_);
  ComPtr<browser_detail::EventSink> sink = std::move(sink_);

  if (browser) browser->Stop();
  if (event_point) event_point->Unadvise(cookie);
  if (sink) sink->Detach();
  // Close first, then SetClientSite(nullptr): closing moves the control from
  // running to loaded, and on the way it tells its container through the
  // client site (in-place deactivation, OnShowWindow(FALSE)). The site is
  // still set, attached and held here, so those calls reach a live site; only
  // then does the control let the site go. (Clearing the site before Close
  // would protect a host whose site is already gone; ours is not.)
  if (ole) {
    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
  }
  if (site) site->Detach();
  browser.Reset();
  ole.Reset();
  RestoreUserAgent();
  dialog_captions_.Uninstall();
  parent_ = nullptr;
}

// The process's user-agent string as urlmon sends it, or the system's when the session has none.
// UrlMkGetSessionOption answers E_OUTOFMEMORY even when the string fitted, so the length decides.
static std::string CurrentUserAgent() {
  std::vector<char> buffer(1024, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = 0;
    HRESULT hr =
        UrlMkGetSessionOption(URLMON_OPTION_USERAGENT, buffer.data(), static_cast<DWORD>(buffer.size()), &length, 0);
    if ((SUCCEEDED(hr) || hr == E_OUTOFMEMORY) && length > 0 && length <= buffer.size()) {
      return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    }
    if (hr != E_OUTOFMEMORY || length <= buffer.size() || length > 65536) break;
    buffer.assign(length, '\0');
  }
  DWORD size = static_cast<DWORD>(buffer.size());
  std::fill(buffer.begin(), buffer.end(), '\0');
  if (SUCCEEDED(ObtainUserAgentString(0, buffer.data(), &size))) {
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  return {};
}

void BrowserView::AddUserAgent() {
  if (user_agent_added_) return;
  std::string current = CurrentUserAgent();
  std::string with_token = AddUserAgentToken(current);
  if (with_token == current) return;
  if (FAILED(UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, with_token.data(), static_cast<DWORD>(with_token.size()),
                                   0))) {
    return;
  }
  previous_user_agent_ = current;
  user_agent_added_ = true;
}

void BrowserView::RestoreUserAgent() {
  if (!user_agent_added_) return;
  user_agent_added_ = false;
  if (previous_user_agent_.empty()) return;
  UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, previous_user_agent_.data(),
                        static_cast<DWORD>(previous_user_agent_.size()), 0);
}

// The operations that may raise BeforeNavigate2 inside the call hold their own reference to the control: the
// handler may destroy the view meanwhile.

HRESULT BrowserView::Navigate(const std::wstring& url) {
  ComPtr<IWebBrowser2> browser = browser_;
  if (!browser) return kNoControl;
  Bstr address(url);
  Variant flags, frame, post_data, headers;
  return browser->Navigate(address.get(), flags.get(), frame.get(), post_data.get(), headers.get());
}

HRESULT BrowserView::Go(const std::string& gbk_url) {
  ComPtr<IWebBrowser2> browser = browser_;
  if (!browser) return kNoControl;
  std::wstring wide = GbkToUtf16Lossy(gbk_url);
  Variant address, flags, frame, post_data, headers;
  V_VT(address.get()) = VT_BSTR;
  V_BSTR(address.get()) = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!V_BSTR(address.get())) return E_OUTOFMEMORY;
  for (Variant* zero : {&flags, &frame, &post_data, &headers}) {
    V_VT(zero->get()) = VT_I4;
    V_I4(zero->get()) = 0;
  }
  return browser->Navigate2(address.get(), flags.get(), frame.get(), post_data.get(), headers.get());
}

bool BrowserView::Busy() {
  if (!browser_) return false;
  VARIANT_BOOL busy = VARIANT_FALSE;
  return SUCCEEDED(browser_->get_Busy(&busy)) && busy != VARIANT_FALSE;
}

// The address of the document a browser object shows; false when it cannot say.
static bool ReadLocation(IWebBrowser2* browser, std::wstring& location) {
  location.clear();
  if (!browser) return false;
  Bstr text;
  if (FAILED(browser->get_LocationURL(text.receive()))) return false;
  location = text.text();
  return true;
}

std::wstring BrowserView::LocationURL() {
  std::wstring location;
  ReadLocation(browser_.Get(), location);
  return location;
}

NavigationOrigin NavigationOriginOf(IDispatch* frame, IWebBrowser2* top_level) {
  NavigationOrigin origin;
  if (!frame || !top_level) return origin;
  ComPtr<IWebBrowser2> frame_browser;
  if (FAILED(frame->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(frame_browser.GetAddressOf()))) ||
      !frame_browser) {
    return origin;
  }
  if (!ReadLocation(frame_browser.Get(), origin.frame_location)) return origin;
  origin.top_level = SameObject(frame_browser.Get(), top_level);
  if (origin.top_level) {
    origin.top_location = origin.frame_location;
  } else if (!ReadLocation(top_level, origin.top_location)) {
    return NavigationOrigin{};
  }
  origin.known = true;
  return origin;
}

HRESULT BrowserView::GoBack() {
  ComPtr<IWebBrowser2> browser = browser_;
  return browser ? browser->GoBack() : kNoControl;
}

HRESULT BrowserView::GoForward() {
  ComPtr<IWebBrowser2> browser = browser_;
  return browser ? browser->GoForward() : kNoControl;
}

HRESULT BrowserView::Refresh() {
  ComPtr<IWebBrowser2> browser = browser_;
  return browser ? browser->Refresh() : kNoControl;
}

HRESULT BrowserView::Stop() {
  ComPtr<IWebBrowser2> browser = browser_;
  return browser ? browser->Stop() : kNoControl;
}

ComPtr<IOleCommandTarget> BrowserView::DocumentCommandTarget() {
  ComPtr<IOleCommandTarget> target;
  if (!browser_) return target;
  ComPtr<IDispatch> document;
  if (browser_->get_Document(document.ReleaseAndGetAddressOf()) != S_OK || !document) return target;
  document->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(target.ReleaseAndGetAddressOf()));
  return target;
}

bool BrowserView::ExecPrintPreview() {
  ComPtr<IOleCommandTarget> target = DocumentCommandTarget();
  if (!target) return false;
  return SUCCEEDED(target->Exec(nullptr, OLECMDID_PRINTPREVIEW, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr));
}

bool BrowserView::ShowFindDialog() {
  ComPtr<IOleCommandTarget> target = DocumentCommandTarget();
  if (!target) return false;
  return SUCCEEDED(target->Exec(&kWebBrowserCommandGroup, kCommandFind, 0, nullptr, nullptr));
}

HWND DocumentWindow(HWND host) {
  if (!host) return nullptr;
  HWND found = nullptr;
  EnumChildWindows(
      host,
      [](HWND hwnd, LPARAM data) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(hwnd, name, 31);
        if (std::wstring_view(name) != L"Internet Explorer_Server") return TRUE;
        *reinterpret_cast<HWND*>(data) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The document is made UI-active, and the keyboard focus goes to the document's own window, not to the
// control's outer window (where Tab and the arrow keys would do nothing for the page).
bool BrowserView::FocusDocument() {
  ComPtr<IWebBrowser2> browser = browser_;
  ComPtr<IOleObject> ole = ole_;
  ComPtr<browser_detail::HostSite> site = site_;
  if (!browser || !ole || !site) return false;
  bool focused = false;
  ComPtr<IDispatch> document;
  if (browser->get_Document(document.ReleaseAndGetAddressOf()) == S_OK && document) {
    RECT bounds = bounds_;
    focused = SUCCEEDED(
        ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, static_cast<IOleClientSite*>(site.Get()), 0, parent_, &bounds));
  }
  if (HWND window = DocumentWindow(parent_)) {
    ::SetFocus(window);
    focused = GetFocus() == window;
  }
  return focused;
}

bool BrowserView::SetOfflineOff() {
  if (browser_) browser_->put_Offline(VARIANT_FALSE);
  INTERNET_CONNECTED_INFO info{};
  info.dwConnectedState = INTERNET_STATE_CONNECTED;
  info.dwFlags = 0;
  return InternetSetOptionW(nullptr, INTERNET_OPTION_CONNECTED_STATE, &info, sizeof info) != FALSE;
}

bool BrowserView::TranslateKeyMessage(MSG& msg) {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
  ComPtr<browser_detail::HostSite> site = site_;
  if (!site || !parent_ || !msg.hwnd || !IsChild(parent_, msg.hwnd)) return false;
  ComPtr<IOleInPlaceActiveObject> active = site->ActiveObject();
  return active && active->TranslateAccelerator(&msg) == S_OK;
}

void BrowserView::FrameWindowActivated(bool active) {
  ComPtr<browser_detail::HostSite> site = site_;
  ComPtr<IOleInPlaceActiveObject> object = site ? site->ActiveObject() : nullptr;
  if (object) object->OnFrameWindowActivate(active ? TRUE : FALSE);
}

void BrowserView::SetBounds(const RECT& bounds) {
  bounds_ = bounds;
  if (!ole_) return;
  ComPtr<IOleInPlaceObject> in_place;
  HRESULT hr = ole_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(in_place.ReleaseAndGetAddressOf()));
  if (SUCCEEDED(hr)) {
    in_place->SetObjectRects(&bounds_, &bounds_);
  }
}

}  // namespace ebook::win
