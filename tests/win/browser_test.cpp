// The browser view hosting the real system web-browser control under Wine. Wine has no HTML engine here:
// no document is ever loaded and DocumentComplete never comes, so these tests look at what the control
// does show: BeforeNavigate2 with its address and Cancel, the protocol handler's Start, LocationURL,
// CommandStateChange, history errors, and the host interfaces the control calls on its site.
#include <windows.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <urlmon.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "win/browser/browser_view.h"
#include "win/system/com_ptr.h"
#include "win/fake_browser_view.h"

namespace ebook::win {
namespace {

// Runs the window messages until `done` holds or `ms` milliseconds have passed. Returns done().
template <typename Done>
bool PumpUntil(Done done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// A test-only handler for the "http" scheme that records the addresses it is started for and has no pages.
class RecordingProtocol final : public IInternetProtocol {
 public:
  explicit RecordingProtocol(std::vector<std::wstring>* starts) : starts_(starts) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol) {
      *out = static_cast<IInternetProtocol*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (!left) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP Start(LPCWSTR url, IInternetProtocolSink*, IInternetBindInfo*, DWORD, HANDLE_PTR) override {
    starts_->push_back(url ? url : L"");
    return INET_E_RESOURCE_NOT_FOUND;
  }
  STDMETHODIMP Continue(PROTOCOLDATA*) override { return S_OK; }
  STDMETHODIMP Abort(HRESULT, DWORD) override { return S_OK; }
  STDMETHODIMP Terminate(DWORD) override { return S_OK; }
  STDMETHODIMP Suspend() override { return E_NOTIMPL; }
  STDMETHODIMP Resume() override { return E_NOTIMPL; }
  STDMETHODIMP Read(void*, ULONG, ULONG* read) override {
    if (read) *read = 0;
    return S_FALSE;
  }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP LockRequest(DWORD) override { return S_OK; }
  STDMETHODIMP UnlockRequest() override { return S_OK; }

 private:
  LONG refs_ = 1;
  std::vector<std::wstring>* starts_;
};

class RecordingProtocolFactory final : public IClassFactory {
 public:
  std::vector<std::wstring> starts;
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the test's stack, outliving its registration.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* protocol = new RecordingProtocol(&starts);
    HRESULT hr = protocol->QueryInterface(riid, out);
    protocol->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// {6B0C3F52-2D1E-4E7A-9B57-3E1B00EB0C15}, made up for the test handler.
constexpr CLSID kRecordingProtocolClsid = {
    0x6b0c3f52, 0x2d1e, 0x4e7a, {0x9b, 0x57, 0x3e, 0x1b, 0x00, 0xeb, 0x0c, 0x15}};

// The "http" namespace answered by a RecordingProtocolFactory while the object exists.
class ScopedNamespace {
 public:
  explicit ScopedNamespace(RecordingProtocolFactory* factory) : factory_(factory) {
    if (SUCCEEDED(CoInternetGetSession(0, session_.ReleaseAndGetAddressOf(), 0))) {
      registered_ = SUCCEEDED(session_->RegisterNameSpace(factory_, kRecordingProtocolClsid, L"http", 0, nullptr, 0));
    }
  }
  ~ScopedNamespace() {
    if (registered_) session_->UnregisterNameSpace(factory_, L"http");
  }
  bool registered() const { return registered_; }

 private:
  RecordingProtocolFactory* factory_;
  ComPtr<IInternetSession> session_;
  bool registered_ = false;
};

// The process's user-agent string. urlmon answers E_OUTOFMEMORY even when the string fits the buffer.
std::string SessionUserAgent() {
  char buffer[1024] = {};
  DWORD length = 0;
  HRESULT hr = UrlMkGetSessionOption(URLMON_OPTION_USERAGENT, buffer, sizeof buffer, &length, 0);
  if (FAILED(hr) && (hr != E_OUTOFMEMORY || length == 0 || length > sizeof buffer)) return "(unreadable)";
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// A standard dialog (class "#32770") with `caption`, owned by `owner`, shown and activated at once.
HWND OpenDialog(HWND owner, const std::wstring& caption) {
  std::vector<WORD> layout(sizeof(DLGTEMPLATE) / sizeof(WORD) + 2 + caption.size() + 1 + 1, 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(layout.data());
  header->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME;
  header->cx = 120;
  header->cy = 60;
  WORD* rest = layout.data() + sizeof(DLGTEMPLATE) / sizeof(WORD);
  rest[0] = 0;  // no menu
  rest[1] = 0;  // the standard dialog class
  for (size_t i = 0; i < caption.size(); ++i) rest[2 + i] = caption[i];
  auto no_messages = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; };
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), header, owner, no_messages, 0);
  if (dialog) SetActiveWindow(dialog);
  return dialog;
}

std::wstring Caption(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

// What the view heard from the control.
struct EventLog {
  std::vector<std::wstring> before_navigate;
  std::vector<NavigationOrigin> origins;  // index-aligned with before_navigate
  std::vector<std::pair<long, bool>> command_states;
  int document_complete = 0;

  bool SawBeforeNavigate(const std::wstring& url) const {
    for (const std::wstring& u : before_navigate) {
      if (u == url) return true;
    }
    return false;
  }
};

class BrowserViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BrowserViewTestHost";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClassW(&wc);  // fails harmlessly when already registered by an earlier test
    parent_ = CreateWindowExW(0, L"BrowserViewTestHost", L"browser view test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                              640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
    view_ = std::make_unique<BrowserView>();
    view_->OnBeforeNavigate2 = [this](const std::wstring& url, const NavigationOrigin& origin, bool& cancel) {
      events_.before_navigate.push_back(url);
      events_.origins.push_back(origin);
      if (url.find(L"#DO#") != std::wstring::npos) cancel = true;
    };
    view_->OnCommandStateChange = [this](long command, bool enable) {
      events_.command_states.emplace_back(command, enable);
    };
    view_->OnDocumentComplete = [this] { ++events_.document_complete; };
  }

  void TearDown() override {
    view_.reset();
    if (parent_) DestroyWindow(parent_);
    PumpFor(20);
    OleUninitialize();
  }

  void CreateView() { ASSERT_NO_THROW(view_->Create(parent_, RECT{0, 40, 640, 440})); }

  // The control's client site, as the control itself sees it.
  template <typename I>
  ComPtr<I> SiteInterface(REFIID iid) {
    ComPtr<IOleObject> ole;
    ComPtr<IOleClientSite> site;
    ComPtr<I> result;
    if (!view_->browser()) return result;
    view_->browser()->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(ole.ReleaseAndGetAddressOf()));
    if (ole) ole->GetClientSite(site.ReleaseAndGetAddressOf());
    if (site) site->QueryInterface(iid, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf()));
    return result;
  }

  HWND parent_ = nullptr;
  std::unique_ptr<BrowserView> view_;
  EventLog events_;
};

TEST(BrowserUserAgentTest, TokenGoesIntoTheFirstCommentOnce) {
  struct Case {
    const char* agent;
    const char* expected;
  };
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
       "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; eBook)"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) like Gecko (x)",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64; eBook) like Gecko (x)"},
      {"Agent/1.0 ()", "Agent/1.0 (eBook)"},
      {"Agent/1.0", "Agent/1.0 (eBook)"},
      {"Agent/1.0 (unclosed", "Agent/1.0 (unclosed (eBook)"},
      {"", "eBook"},
      {"Mozilla/4.0 (compatible; eBook)", "Mozilla/4.0 (compatible; eBook)"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddUserAgentToken(c.agent), c.expected) << c.agent;
}

TEST(BrowserDialogCaptionTest, RemovesTheVendorAndPutsTheTitleForTheProduct) {
  struct Case {
    const wchar_t* caption;
    const wchar_t* title;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"Microsoft Internet Explorer", L"\u7535\u5B50\u4E66", L"\u7535\u5B50\u4E66"},
      {L"Internet Explorer Script Error", L"Book", L"Book Script Error"},
      {L"Microsoft Internet Explorer - Microsoft Internet Explorer", L"Book", L"Book - Microsoft Internet Explorer"},
      {L"Microsoft Word", L"Book", L"Word"},
      {L"Microsoft Internet Explorer", L"", L""},
      {L"Print Preview", L"Book", L"Print Preview"},
      {L"", L"Book", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceBrowserCaption(c.caption, c.title), c.expected) << c.caption;
}

TEST_F(BrowserViewTest, DialogsOverTheReaderTakeItsTitleAndIconWhileTheViewExists) {
  HICON icon = LoadIconW(nullptr, IDI_INFORMATION);
  view_->ApplicationTitle = [] { return std::string("\xB5\xE7\xD7\xD3\xCA\xE9"); };  // "电子书" in GBK
  view_->ApplicationIcon = [icon] { return icon; };
  CreateView();

  HWND over_reader = OpenDialog(parent_, L"Microsoft Internet Explorer");
  ASSERT_NE(over_reader, nullptr);
  PumpFor(50);
  EXPECT_EQ(Caption(over_reader), L"\u7535\u5B50\u4E66");
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(over_reader, WM_GETICON, ICON_BIG, 0)), icon);
  // Activated again, it keeps the caption it has.
  SetWindowTextW(over_reader, L"Internet Explorer");
  SetActiveWindow(parent_);
  SetActiveWindow(over_reader);
  PumpFor(50);
  EXPECT_EQ(Caption(over_reader), L"Internet Explorer");
  DestroyWindow(over_reader);

  HWND unowned = OpenDialog(nullptr, L"Microsoft Internet Explorer");
  ASSERT_NE(unowned, nullptr);
  PumpFor(50);
  EXPECT_EQ(Caption(unowned), L"Microsoft Internet Explorer");
  DestroyWindow(unowned);

  view_->Destroy();
  HWND after = OpenDialog(parent_, L"Microsoft Internet Explorer");
  ASSERT_NE(after, nullptr);
  PumpFor(50);
  EXPECT_EQ(Caption(after), L"Microsoft Internet Explorer");
  DestroyWindow(after);
}

TEST_F(BrowserViewTest, HostsTheControlAndAddsTheUserAgentTokenWhileItExists) {
  std::string before = SessionUserAgent();
  ASSERT_NE(before, "(unreadable)");
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(before.find("eBook"), std::string::npos) << before;
  CreateView();
  ASSERT_TRUE(view_->created());
  EXPECT_NE(GetWindow(parent_, GW_CHILD), nullptr) << "the control made no window inside the parent";
  EXPECT_EQ(SessionUserAgent(), AddUserAgentToken(before));

  view_->Destroy();
  EXPECT_FALSE(view_->created());
  EXPECT_EQ(SessionUserAgent(), before);
  view_->Destroy();  // a second time is harmless
  EXPECT_EQ(SessionUserAgent(), before);

  // A destroyed view refuses every operation without touching the control.
  EXPECT_TRUE(FAILED(view_->Navigate(L"about:blank")));
  EXPECT_TRUE(FAILED(view_->Go("about:blank")));
  EXPECT_TRUE(FAILED(view_->GoBack()));
  EXPECT_TRUE(FAILED(view_->Refresh()));
  EXPECT_FALSE(view_->Busy());
  EXPECT_EQ(view_->LocationURL(), L"");
  EXPECT_FALSE(view_->FocusDocument());
  EXPECT_TRUE(events_.before_navigate.empty());
}

TEST_F(BrowserViewTest, SiteAnswersHostQuestionsThroughTheHandlers) {
  CreateView();
  ComPtr<IDocHostUIHandler> ui = SiteInterface<IDocHostUIHandler>(IID_IDocHostUIHandler);
  ASSERT_TRUE(ui);
  POINT where{5, 5};
  MSG msg{};
  msg.message = WM_KEYDOWN;
  msg.wParam = 'P';

  // Without handlers: the control's own menu and key handling.
  EXPECT_EQ(ui->ShowContextMenu(0, &where, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(ui->TranslateAccelerator(&msg, nullptr, 0), S_FALSE);

  // With handlers: their answers, both ways.
  HRESULT menu_answer = S_OK;
  const MSG* seen_msg = nullptr;
  view_->OnShowContextMenu = [&] { return menu_answer; };
  view_->OnTranslateAccelerator = [&](const MSG* m) {
    seen_msg = m;
    return S_OK;
  };
  EXPECT_EQ(ui->ShowContextMenu(0, &where, nullptr, nullptr), S_OK);
  menu_answer = S_FALSE;
  EXPECT_EQ(ui->ShowContextMenu(0, &where, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(ui->TranslateAccelerator(&msg, nullptr, 0), S_OK);
  EXPECT_EQ(seen_msg, &msg);

  // A handler that throws: the exception goes to the error handler, the control gets the default answer.
  int errors = 0;
  view_->OnHandlerError = [&](std::exception_ptr) { ++errors; };
  view_->OnShowContextMenu = []() -> HRESULT { throw std::runtime_error("menu"); };
  EXPECT_EQ(ui->ShowContextMenu(0, &where, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(errors, 1);

  DOCHOSTUIINFO info{};
  info.cbSize = sizeof info;
  ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags & DOCHOSTUIFLAG_DPI_AWARE, static_cast<DWORD>(DOCHOSTUIFLAG_DPI_AWARE));

  // Ambient properties: download options and the user agent.
  ComPtr<IDispatch> ambient = SiteInterface<IDispatch>(IID_IDispatch);
  ASSERT_TRUE(ambient);
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(ambient->Invoke(-5512, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(V_VT(&result), VT_I4);
  EXPECT_EQ(V_I4(&result), 0x10 | 0x20 | 0x40);  // DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_BGSOUNDS
  VariantClear(&result);
  ASSERT_EQ(ambient->Invoke(-5513, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(V_VT(&result), VT_BSTR);
  EXPECT_NE(std::wstring(V_BSTR(&result)).find(L"; eBook"), std::wstring::npos);
  VariantClear(&result);
  EXPECT_EQ(ambient->Invoke(-704, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  ComPtr<IOleInPlaceSite> in_place = SiteInterface<IOleInPlaceSite>(IID_IOleInPlaceSite);
  ASSERT_TRUE(in_place);
  HWND window = nullptr;
  EXPECT_EQ(in_place->GetWindow(&window), S_OK);
  EXPECT_EQ(window, parent_);

  // After Destroy the site, still referenced here, answers as a host without handlers.
  view_->Destroy();
  EXPECT_EQ(ui->ShowContextMenu(0, &where, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(ui->TranslateAccelerator(&msg, nullptr, 0), S_FALSE);
  EXPECT_NE(in_place->GetWindow(&window), S_OK);
}

// The page's in-place active object as the control hands it to the frame: it records the key messages and
// frame activations it is offered and consumes keys when told.
class RecordingActiveObject final : public IOleInPlaceActiveObject {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IOleInPlaceActiveObject) {
      *out = static_cast<IOleInPlaceActiveObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }  // lives on the test's stack
  STDMETHODIMP GetWindow(HWND* window) override {
    *window = nullptr;
    return E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG msg) override {
    keys.push_back(msg ? msg->wParam : 0);
    return consume ? S_OK : S_FALSE;
  }
  STDMETHODIMP OnFrameWindowActivate(BOOL active) override {
    frame_activations.push_back(active != FALSE);
    return S_OK;
  }
  STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
  STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }

  LONG refs = 1;
  bool consume = true;
  std::vector<WPARAM> keys;
  std::vector<bool> frame_activations;
};

// What Wine's control cannot show (it makes no document): the object it would make active in place is kept,
// and only key messages aimed at the view's own windows reach it, before they are dispatched.
TEST_F(BrowserViewTest, KeysAimedAtTheViewAndFrameActivationReachTheActiveObjectTheControlHandsOver) {
  CreateView();
  ComPtr<IOleInPlaceSite> in_place = SiteInterface<IOleInPlaceSite>(IID_IOleInPlaceSite);
  ASSERT_TRUE(in_place);
  ComPtr<IOleInPlaceFrame> frame;
  ComPtr<IOleInPlaceUIWindow> document;
  RECT position{}, clip{};
  OLEINPLACEFRAMEINFO info{};
  info.cb = sizeof info;
  ASSERT_EQ(in_place->GetWindowContext(frame.ReleaseAndGetAddressOf(), document.ReleaseAndGetAddressOf(), &position,
                                       &clip, &info),
            S_OK);
  ASSERT_TRUE(frame);

  // A window of the page, inside the view's parent, and one outside it.
  HWND page = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 40, 50, 50, parent_, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  HWND outside =
      CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  MSG tab{page, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_FALSE(view_->TranslateKeyMessage(tab));  // nothing active yet

  RecordingActiveObject active;
  ASSERT_EQ(frame->SetActiveObject(&active, L"page"), S_OK);
  EXPECT_GT(active.refs, 1);  // kept
  struct Case {
    HWND target;
    UINT message;
    WPARAM key;
    bool consume;
    bool offered;
    bool consumed;
  };
  const Case cases[] = {
      {page, WM_KEYDOWN, VK_TAB, true, true, true},        // Tab between links
      {page, WM_KEYDOWN, VK_F5, false, true, false},       // the object leaves F5 to be dispatched
      {page, WM_SYSKEYDOWN, VK_LEFT, true, true, true},    // Alt+Left
      {page, WM_CHAR, L'a', true, true, true},             // typing into a form
      {page, WM_MOUSEMOVE, 0, true, false, false},         // no key
      {outside, WM_KEYDOWN, VK_TAB, true, false, false},   // not aimed at the view
      {parent_, WM_KEYDOWN, VK_BACK, true, false, false},  // the host window itself is not the page's
  };
  for (const Case& c : cases) {
    active.keys.clear();
    active.consume = c.consume;
    MSG msg{c.target, c.message, c.key, 0, 0, {}};
    EXPECT_EQ(view_->TranslateKeyMessage(msg), c.consumed) << c.message << " " << c.key;
    EXPECT_EQ(active.keys.size(), c.offered ? 1u : 0u) << c.message << " " << c.key;
  }

  view_->FrameWindowActivated(true);
  view_->FrameWindowActivated(false);
  EXPECT_EQ(active.frame_activations, (std::vector<bool>{true, false}));

  // Handed back: nothing is offered any more, and the object is released.
  ASSERT_EQ(frame->SetActiveObject(nullptr, nullptr), S_OK);
  EXPECT_EQ(active.refs, 1);
  active.keys.clear();
  EXPECT_FALSE(view_->TranslateKeyMessage(tab));
  EXPECT_TRUE(active.keys.empty());

  // Destroying the view lets go of an object still held.
  frame->SetActiveObject(&active, L"page");
  view_->Destroy();
  EXPECT_EQ(active.refs, 1);
  DestroyWindow(outside);
}

// The page's focus goes to the document's own window, not to the control's outer window.
TEST_F(BrowserViewTest, FocusDocumentFocusesTheDocumentWindow) {
  CreateView();
  EXPECT_EQ(DocumentWindow(parent_), nullptr);  // Wine makes no document
  EXPECT_FALSE(view_->FocusDocument());
  // A window of the document's class deep inside the control's windows, as the real control makes it.
  HWND outer = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 40, 200, 200, parent_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Internet Explorer_Server";
  RegisterClassW(&wc);
  HWND document = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, outer, nullptr,
                                  wc.hInstance, nullptr);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(DocumentWindow(parent_), document);
  SetForegroundWindow(parent_);
  SetFocus(parent_);
  EXPECT_TRUE(view_->FocusDocument());
  EXPECT_EQ(GetFocus(), document);
}

TEST_F(BrowserViewTest, NavigationsRaiseBeforeNavigate2WithTheExactAddress) {
  RecordingProtocolFactory factory;
  ScopedNamespace ebook_namespace(&factory);
  ASSERT_TRUE(ebook_namespace.registered());
  CreateView();

  std::filesystem::path page = std::filesystem::temp_directory_path() / "browser_view_test_page.htm";
  { std::ofstream(page) << "<html><body>page</body></html>"; }
  std::wstring file_url = L"file:///" + page.generic_wstring();

  // The control may report a file address as the file's path; either form is the address navigated.
  struct Case {
    std::wstring url;
    std::wstring reported_as;
  };
  const Case cases[] = {
      {L"about:blank", L"about:blank"},
      {file_url, page.wstring()},
      {L"http://ebook/index.htm", L"http://ebook/index.htm"},
  };
  for (const Case& c : cases) {
    size_t seen_before = events_.before_navigate.size();
    ASSERT_EQ(view_->Navigate(c.url), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return events_.before_navigate.size() > seen_before; }, 3000)) << c.url;
    if (events_.before_navigate.size() > seen_before) {
      const std::wstring& seen = events_.before_navigate[seen_before];
      EXPECT_TRUE(seen == c.url || seen == c.reported_as) << c.url << " reported as " << seen;
    }
  }
  // The book's handler is started for the http://ebook/ address, with that address.
  EXPECT_TRUE(PumpUntil([&] { return !factory.starts.empty(); }, 3000));
  ASSERT_FALSE(factory.starts.empty());
  EXPECT_EQ(factory.starts.back(), L"http://ebook/index.htm");
  PumpUntil([&] { return view_->LocationURL() == L"http://ebook/index.htm"; }, 1000);
  EXPECT_EQ(view_->LocationURL(), L"http://ebook/index.htm");
  (void)view_->Busy();  // readable while and after loading; Wine reports false throughout

  // The control reports its Back and Forward states while it navigates (no history here: both disabled).
  bool back_reported = false, forward_reported = false;
  for (auto [command, enable] : events_.command_states) {
    if (command == kCommandBack && !enable) back_reported = true;
    if (command == kCommandForward && !enable) forward_reported = true;
  }
  EXPECT_TRUE(back_reported);
  EXPECT_TRUE(forward_reported);
  EXPECT_EQ(events_.document_complete, 0);  // nothing renders under Wine

  std::error_code ignored;
  std::filesystem::remove(page, ignored);
}

TEST_F(BrowserViewTest, GoSendsGbkAddressesAsUtf16) {
  RecordingProtocolFactory factory;
  ScopedNamespace ebook_namespace(&factory);
  CreateView();
  // "目录" in GBK
  ASSERT_EQ(view_->Go("http://ebook/\xC4\xBF\xC2\xBC.htm"), S_OK);
  const std::wstring expected = L"http://ebook/\u76EE\u5F55.htm";
  EXPECT_TRUE(PumpUntil([&] { return events_.SawBeforeNavigate(expected); }, 3000));
  ASSERT_FALSE(events_.before_navigate.empty());
  EXPECT_EQ(events_.before_navigate.front(), expected);
}

TEST_F(BrowserViewTest, CancelledNavigationLeavesTheLocationUnchanged) {
  RecordingProtocolFactory factory;
  ScopedNamespace ebook_namespace(&factory);
  ASSERT_TRUE(ebook_namespace.registered());
  CreateView();
  const std::wstring first = L"http://ebook/index.htm";
  ASSERT_EQ(view_->Navigate(first), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !factory.starts.empty() && view_->LocationURL() == first; }, 3000));

  const std::wstring command = L"http://ebook/index.htm#DO#SHOW#x";
  ASSERT_EQ(view_->Navigate(command), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return events_.SawBeforeNavigate(command); }, 3000));
  // The event comes from the control itself, the top-level frame, which still shows the first page.
  for (size_t i = 0; i < events_.before_navigate.size(); ++i) {
    if (events_.before_navigate[i] != command) continue;
    const NavigationOrigin& origin = events_.origins[i];
    EXPECT_TRUE(origin.known);
    EXPECT_TRUE(origin.top_level);
    EXPECT_EQ(origin.frame_location, first);
    EXPECT_EQ(origin.top_location, first);
  }
  PumpFor(300);  // time for a navigation that was not cancelled to start
  EXPECT_EQ(view_->LocationURL(), first);
  for (const std::wstring& started : factory.starts) EXPECT_NE(started, command);
}

// An IDispatch that is no browser, as a frame argument the view cannot ask for an address.
class PlainDispatch final : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// The frame that navigates decides where a navigation comes from: the control itself is the top-level
// frame; another browser object is a frame inside it, showing its own document; anything else is unknown.
TEST_F(BrowserViewTest, NavigationOriginComesFromTheFrameThatNavigates) {
  RecordingProtocolFactory factory;
  ScopedNamespace ebook_namespace(&factory);
  CreateView();
  const std::wstring top = L"http://ebook/index.htm";
  ASSERT_EQ(view_->Navigate(top), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return view_->LocationURL() == top; }, 3000));
  BrowserView other;  // stands in for a frame's own browser object
  ASSERT_NO_THROW(other.Create(parent_, RECT{0, 0, 10, 10}));
  const std::wstring remote = L"http://ebook.example/ad.htm";
  ASSERT_EQ(other.Navigate(remote), S_OK);
  PumpUntil([&] { return other.LocationURL() == remote; }, 3000);

  IWebBrowser2* browser = view_->browser();
  ComPtr<IDispatch> as_dispatch;
  ASSERT_EQ(browser->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(as_dispatch.GetAddressOf())), S_OK);
  const NavigationOrigin self = NavigationOriginOf(as_dispatch.Get(), browser);
  EXPECT_TRUE(self.known);
  EXPECT_TRUE(self.top_level);
  EXPECT_EQ(self.frame_location, top);
  EXPECT_EQ(self.top_location, top);

  const NavigationOrigin frame = NavigationOriginOf(other.browser(), browser);
  EXPECT_TRUE(frame.known);
  EXPECT_FALSE(frame.top_level);
  EXPECT_EQ(frame.frame_location, other.LocationURL());
  EXPECT_EQ(frame.top_location, top);

  PlainDispatch plain;
  for (IDispatch* unknown : {static_cast<IDispatch*>(nullptr), static_cast<IDispatch*>(&plain)}) {
    const NavigationOrigin origin = NavigationOriginOf(unknown, browser);
    EXPECT_FALSE(origin.known);
    EXPECT_FALSE(origin.top_level);
    EXPECT_EQ(origin.frame_location, L"");
  }
  EXPECT_FALSE(NavigationOriginOf(as_dispatch.Get(), nullptr).known);
}

TEST_F(BrowserViewTest, WithoutDocumentOrHistoryOperationsFailQuietly) {
  CreateView();
  ASSERT_EQ(view_->Navigate(L"about:blank"), S_OK);
  PumpFor(200);
  EXPECT_TRUE(FAILED(view_->GoBack()));
  EXPECT_TRUE(FAILED(view_->GoForward()));
  EXPECT_FALSE(view_->ExecPrintPreview());
  EXPECT_FALSE(view_->ShowFindDialog());
  EXPECT_FALSE(view_->FocusDocument());
  EXPECT_TRUE(SUCCEEDED(view_->Stop()));
  EXPECT_TRUE(view_->SetOfflineOff());
  EXPECT_TRUE(view_->created());  // still usable afterwards
  EXPECT_EQ(view_->Navigate(L"about:blank"), S_OK);
}

TEST_F(BrowserViewTest, SetBoundsMovesTheControlWindow) {
  CreateView();
  HWND control = GetWindow(parent_, GW_CHILD);
  ASSERT_NE(control, nullptr);
  view_->SetBounds(RECT{20, 30, 220, 130});
  PumpFor(50);
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
}

TEST_F(BrowserViewTest, HandlerMayDestroyTheViewDuringBeforeNavigate2) {
  CreateView();
  bool destroyed = false;
  view_->OnBeforeNavigate2 = [&](const std::wstring&, const NavigationOrigin&, bool& cancel) {
    view_.reset();  // the reader closing from a page command
    destroyed = true;
    cancel = true;
  };
  // Navigate may raise the event inside the call, or later from the message loop.
  BrowserView* view = view_.get();
  view->Navigate(L"about:blank#DO#EXIT#");
  EXPECT_TRUE(PumpUntil([&] { return destroyed; }, 3000));
  EXPECT_EQ(view_, nullptr);
}

// The double stands in for the view in window tests; it must follow the same contract where Wine shows it.
TEST(FakeBrowserViewTest, FollowsTheViewsContractForCancelAndDefaultAnswers) {
  FakeBrowserView fake;
  EXPECT_EQ(fake.FireShowContextMenu(), S_FALSE);
  EXPECT_EQ(fake.FireTranslateAccelerator(nullptr), S_FALSE);
  std::vector<std::wstring> seen;
  fake.OnBeforeNavigate2 = [&](const std::wstring& url, const NavigationOrigin&, bool& cancel) {
    seen.push_back(url);
    cancel = url.find(L"#DO#") != std::wstring::npos;
  };
  fake.Navigate(L"http://ebook/index.htm");
  fake.Navigate(L"http://ebook/index.htm#DO#SHOW#x");
  fake.Go("http://ebook/\xC4\xBF\xC2\xBC.htm#DO#EXIT#");
  EXPECT_EQ(fake.LocationURL(), L"http://ebook/index.htm");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], L"http://ebook/\u76EE\u5F55.htm#DO#EXIT#");
  EXPECT_TRUE(FAILED(fake.GoBack()));
  EXPECT_FALSE(fake.ExecPrintPreview());
  EXPECT_TRUE(fake.Called("GoBack"));
}

}  // namespace
}  // namespace ebook::win
