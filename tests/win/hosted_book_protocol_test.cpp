// The reader's own pieces together, under Wine: the browser view hosting the
// system control navigates to http://ebook/ addresses and the registered book
// protocol handler is asked for the entries. (Wine has no HTML engine, so the
// page is not shown; that the handler's Start runs is what can be seen.)
#include <windows.h>
#include <ole2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/browser/browser_view.h"
#include "win/book_protocol.h"

namespace ebook::win {
namespace {

class HostedProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"HostedProtocolTestHost";
    RegisterClassW(&wc);
    parent_ = CreateWindowExW(0, wc.lpszClassName, L"hosted protocol test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                              300, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(parent_, nullptr);
    source_->entries = [this](std::string_view name) {
      requested_.emplace_back(name);
      return std::string("<html><title>t</title></html>");
    };
    source_->serving = true;
    factory_ = CreateProtocolFactory(source_);
    ASSERT_TRUE(SUCCEEDED(RegisterProtocolClassObject(factory_.Get(), &cookie_)));
    ASSERT_TRUE(SUCCEEDED(book_namespace_.Register()));
  }

  void TearDown() override {
    view_.Destroy();
    book_namespace_.Unregister();
    RevokeProtocolClassObject(cookie_);
    factory_.Reset();
    if (parent_) DestroyWindow(parent_);
    OleUninitialize();
  }

  // Processes messages until `done` or about three seconds have passed.
  template <typename Done>
  bool PumpUntil(Done done) {
    for (int i = 0; i < 150 && !done(); ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(20);
    }
    return done();
  }

  HWND parent_ = nullptr;
  ComPtr<IClassFactory> factory_;
  DWORD cookie_ = 0;
  std::shared_ptr<BookProtocolSource> source_ = std::make_shared<BookProtocolSource>();
  BookNamespace book_namespace_;
  BrowserView view_;
  std::vector<std::string> requested_;
};

TEST_F(HostedProtocolTest, NavigationsOfTheHostedControlReachTheBookHandler) {
  ASSERT_NO_THROW(view_.Create(parent_, RECT{0, 0, 400, 300}));
  ASSERT_TRUE(SUCCEEDED(view_.Navigate(L"http://ebook/index.htm")));
  ASSERT_TRUE(PumpUntil([this] { return !requested_.empty(); })) << "the handler was never asked for the page";
  EXPECT_EQ(requested_.front(), "index.htm");

  // A page command address is cancelled before anything is requested.
  view_.OnBeforeNavigate2 = [](const std::wstring& url, const NavigationOrigin&, bool& cancel) {
    if (url.find(L"#DO#") != std::wstring::npos) cancel = true;
  };
  requested_.clear();
  ASSERT_TRUE(SUCCEEDED(view_.Go("http://ebook/CH1.HTM#DO#SHOW#x")));
  ASSERT_TRUE(SUCCEEDED(view_.Go("http://ebook/MY%20PAGE.HTM")));
  ASSERT_TRUE(PumpUntil([this] { return !requested_.empty(); }));
  EXPECT_EQ(requested_, std::vector<std::string>{"MY PAGE.HTM"});
}

// However the control passes a Chinese page name on (as typed, escaped as
// UTF-8, escaped in the page's code page), the handler looks up its GBK name.
TEST_F(HostedProtocolTest, ChinesePageNamesReachTheHandlerAsTheGbkEntryName) {
  ASSERT_NO_THROW(view_.Create(parent_, RECT{0, 0, 400, 300}));
  const std::string gbk_name = "\xBA\xF3\xBC\xC7.htm";  // 后记.htm
  for (const wchar_t* url :
       {L"http://ebook/\x540E\x8BB0.htm", L"http://ebook/%E5%90%8E%E8%AE%B0.htm", L"http://ebook/%BA%F3%BC%C7.htm"}) {
    requested_.clear();
    ASSERT_TRUE(SUCCEEDED(view_.Navigate(url)));
    ASSERT_TRUE(PumpUntil([this] { return !requested_.empty(); })) << "the handler was never asked";
    EXPECT_EQ(requested_.front(), gbk_name);
  }
}

}  // namespace
}  // namespace ebook::win
