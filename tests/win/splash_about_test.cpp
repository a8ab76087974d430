// The splash window, the About box and the built-in pictures under Wine.
// The splash reads the process's book image, which these tests replace with
// small books and put back afterwards; message boxes are intercepted.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/settings.h"
#include "support/bitmap_files.h"
#include "support/test_book.h"
#include "win/process_book.h"
#include "win/splash_window.h"
#include "win/about_box.h"
#include "win/pictures.h"
#include "win/ui/ui.h"

namespace ebook::win {
namespace {

using test::BookOf;

// A 24-bit BMP file of one colour with a differently coloured bottom-left pixel.
std::string SolidBmp(int width, int height, COLORREF colour) {
  return test::Bmp24(width, height,
                     [&](int x, int y) { return x == 0 && y == height - 1 ? RGB(255, 0, 255) : colour; });
}

template <class Pred>
bool PumpUntil(Pred done, int ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    ui::Application::Get().ProcessMessages();
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

// Runs with the process book image replaced and every message box recorded.
class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ProcessBookImage().bytes();
    ui::Application::Get().SetMessageBoxFunction([this](const std::wstring& text, const std::wstring&, UINT) {
      messages_.push_back(text);
      return IDOK;
    });
  }
  void TearDown() override {
    FreeSplash();
    ui::Application::Get().SetMessageBoxFunction(nullptr);
    ProcessBookImage() = BookImage(saved_);
  }
  void UseBook(std::string image) { ProcessBookImage() = BookImage(std::move(image)); }

  std::vector<std::wstring> messages_;

 private:
  std::string saved_;
};

TEST_F(SplashTest, ShowsThePictureAtItsSizeCentredAboveOtherWindows) {
  UseBook(BookOf({{"XSEI.KEVU", "3"}, {"XSE0.KEVU", SolidBmp(37, 21, RGB(20, 90, 200))}}));
  ShowSplashIfAny();
  SplashWindow* splash = CurrentSplashWindow();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(splash->Width(), 37);
  EXPECT_EQ(splash->Height(), 21);
  EXPECT_EQ(splash->Left(), (GetSystemMetrics(SM_CXSCREEN) - 37) / 2);
  EXPECT_EQ(splash->Top(), (GetSystemMetrics(SM_CYSCREEN) - 21) / 2);
  EXPECT_TRUE(IsWindowVisible(splash->Handle()));
  EXPECT_NE(GetWindowLongPtrW(splash->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(GetWindowLongPtrW(splash->Handle(), GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU), 0);
  EXPECT_EQ(splash->Caption(), "SplashScreen");
  ASSERT_NE(splash->SplashImage, nullptr);
  EXPECT_EQ(splash->SplashImage->Width(), 37);  // the picture fills the window
  EXPECT_EQ(splash->SplashImage->Picture().Pixel(5, 5), RGB(20, 90, 200));
  ASSERT_NE(splash->DurationTimer, nullptr);
  EXPECT_TRUE(splash->DurationTimer->Enabled());
  EXPECT_EQ(splash->DurationTimer->Interval(), 3000u);
  // Not the application's main form: closing it must not end the reader.
  EXPECT_NE(ui::Application::Get().MainForm(), splash);
  RepaintSplash();
}

TEST_F(SplashTest, DurationBecomesTheTimerInterval) {
  const struct {
    const char* text;
    uint32_t interval;
  } cases[] = {
      {"3", 3000},
      {"0", 1},                     // at once, at the first message processing
      {"-5", 1},                    // a negative count would wrap to weeks: counts as 0
      {" 12", 12000},               // leading spaces are allowed as for any integer setting
      {"2147483647", 0xFFFFFFFFu},  // too long to count in milliseconds: the longest interval
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UseBook(BookOf({{"XSEI.KEVU", c.text}}));
    ShowSplashIfAny();
    SplashWindow* splash = CurrentSplashWindow();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->DurationTimer->Enabled());
    EXPECT_EQ(splash->DurationTimer->Interval(), c.interval);
    // No picture entry: an empty window, 0 x 0.
    EXPECT_EQ(splash->Width(), 0);
    EXPECT_EQ(splash->Height(), 0);
    EXPECT_TRUE(messages_.empty());
    FreeSplash();
  }
}

TEST_F(SplashTest, NoDurationEntryMeansNoSplashWhateverThePicture) {
  UseBook(BookOf({{"XSE0.KEVU", SolidBmp(8, 8, RGB(1, 2, 3))}}));
  ShowSplashIfAny();
  EXPECT_EQ(CurrentSplashWindow(), nullptr);
  EXPECT_TRUE(messages_.empty());
  RepaintSplash();  // nothing to repaint, and no harm
}

TEST_F(SplashTest, DurationThatIsNoNumberIsShownAndLeavesAnEmptyWindowWithoutTimer) {
  UseBook(BookOf({{"XSEI.KEVU", "3s"}, {"XSE0.KEVU", SolidBmp(37, 21, RGB(20, 90, 200))}}));
  ShowSplashIfAny();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], L"'3s' \u4E0D\u662F\u6709\u6548\u7684\u6574\u6570\u503C");  // '3s' 不是有效的整数值
  SplashWindow* splash = CurrentSplashWindow();
  ASSERT_NE(splash, nullptr);  // still created and shown, as far as it got
  EXPECT_FALSE(splash->DurationTimer->Enabled());
  EXPECT_TRUE(splash->SplashImage->Picture().Empty());  // the picture is not loaded after the error
  EXPECT_EQ(splash->Width(), 0);
  EXPECT_EQ(splash->Height(), 0);
  // It stays until shut-down.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(CurrentSplashWindow(), splash);
}

TEST_F(SplashTest, PictureThatIsNoBitmapIsShownAndTheTimerStillRemovesTheWindow) {
  UseBook(BookOf({{"XSEI.KEVU", "0"}, {"XSE0.KEVU", "BM but not a bitmap"}}));
  ShowSplashIfAny();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], L"\u4F4D\u56FE\u56FE\u50CF\u65E0\u6548");  // 位图图像无效
  SplashWindow* splash = CurrentSplashWindow();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->DurationTimer->Enabled());
  EXPECT_EQ(splash->DurationTimer->Interval(), 1u);
  EXPECT_EQ(splash->Width(), 0);
  const HWND window = splash->Handle();
  EXPECT_TRUE(PumpUntil([] { return CurrentSplashWindow() == nullptr; }));
  EXPECT_FALSE(IsWindow(window));
  RepaintSplash();  // the reference is gone, not dangling
}

TEST_F(SplashTest, TimerHidesAndRemovesTheWindowAtItsFirstTick) {
  UseBook(BookOf({{"XSEI.KEVU", "0"}, {"XSE0.KEVU", SolidBmp(10, 6, RGB(200, 0, 0))}}));
  ShowSplashIfAny();
  SplashWindow* splash = CurrentSplashWindow();
  ASSERT_NE(splash, nullptr);
  const HWND window = splash->Handle();
  EXPECT_TRUE(IsWindowVisible(window));
  // The tick hides at once and destroys a moment later.
  splash->OnDurationElapsed();
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(PumpUntil([] { return CurrentSplashWindow() == nullptr; }));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(messages_.empty());
}

// ---- About box ----

// GBK texts: 关于本书 (about this book), 关闭 (close), 书名 (book title).
const std::string kAboutThisBook = "\xB9\xD8\xD3\xDA\xB1\xBE\xCA\xE9";
const std::string kClose = "\xB9\xD8\xB1\xD5";
const std::string kBookTitle = "\xCA\xE9\xC3\xFB";

TEST(AboutBox, TextHoldsEachGivenValueFollowedByAnEmptyLine) {
  const std::string all = "[cInfo]\r\ntitle=  " + kBookTitle +
                          "  \r\nenumber=ISBN 7-5\r\nauthor=Li Bai\r\nweb=http://example.com/\r\n"
                          "email=li@example.com\r\nabout=A long description.\r\n[cTool]\r\nBL8=" +
                          kAboutThisBook + "\r\n[\xCB\xD1\xCB\xF7]\r\n5=Close\r\n";
  const std::string gaps = "[cInfo]\r\ntitle=T\r\nauthor=A\r\nabout=D\r\n";
  const struct {
    const char* what;
    std::string settings;
    std::vector<std::string> lines;
    std::string caption, close;
  } cases[] = {
      {"every value",
       all,
       {"", kBookTitle, "", "ISBN 7-5", "", "Li Bai", "", "http://example.com/", "", "li@example.com", "",
        "A long description.", ""},
       kAboutThisBook,
       "Close"},
      {"only a title", "[cInfo]\r\ntitle=" + kBookTitle + "\r\n", {"", kBookTitle, ""}, "", kClose},
      {"values missing between", gaps, {"", "T", "", "A", "", "D", ""}, "", kClose},
      {"a title of spaces", "[cInfo]\r\ntitle=   \r\n", {""}, "", kClose},
  };
  AboutBox box;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BookSettings settings = ReadBookSettingsFromText(c.settings);
    EXPECT_EQ(AboutLines(settings), c.lines);
    box.Fill(settings);
    EXPECT_EQ(box.AboutText->Lines(), c.lines);  // rebuilt, nothing of the previous filling left
    EXPECT_EQ(box.Caption(), c.caption);         // BL8, empty when absent
    EXPECT_EQ(box.CloseButton->Caption(), c.close);
  }
}

TEST(AboutBox, DesignLayoutAndAReadOnlyTextBox) {
  AboutBox box;
  EXPECT_EQ(CurrentAboutBox(), &box);
  EXPECT_EQ(box.Name(), "AboutBox");
  EXPECT_EQ(box.ClientWidth(), 361);
  EXPECT_EQ(box.ClientHeight(), 277);
  EXPECT_EQ(box.GetBorderStyle(), ui::BorderStyle::Dialog);
  EXPECT_FALSE(IsWindowVisible(box.Handle()));  // made hidden
  const LONG_PTR memo_style = GetWindowLongPtrW(box.AboutText->Handle(), GWL_STYLE);
  EXPECT_NE(memo_style & ES_READONLY, 0);
  EXPECT_NE(memo_style & ES_CENTER, 0);
  EXPECT_NE(memo_style & WS_VSCROLL, 0);
  EXPECT_EQ(memo_style & WS_TABSTOP, 0);
  EXPECT_EQ(GetWindowLongPtrW(box.AboutText->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  EXPECT_EQ(box.AboutText->GetFont().height, 14);
  EXPECT_EQ(box.AboutText->Left(), 8);
  EXPECT_EQ(box.AboutText->Top(), 8);
  EXPECT_EQ(box.AboutText->Width(), 345);
  EXPECT_EQ(box.AboutText->Height(), 233);
  EXPECT_EQ(box.CloseButton->Left(), 291);
  EXPECT_EQ(box.CloseButton->Top(), 248);
  EXPECT_FALSE(box.MadeWithLabel->Enabled());
  EXPECT_EQ(box.MadeWithLabel->Caption(),
            "\xCA\xB9\xD3\xC3 Teskar \xB5\xE7\xD7\xD3\xCA\xE9\xB1\xE0\xD2\xEB\xC6\xF7\xB4\xB4\xBD\xA8");

  // Typing, Enter included, changes nothing.
  box.Fill(ReadBookSettingsFromText("[cInfo]\r\ntitle=T\r\n"));
  const std::string before = box.AboutText->Text();
  for (WPARAM key : {WPARAM{'x'}, WPARAM{'\r'}, WPARAM{VK_BACK}}) {
    SendMessageW(box.AboutText->Handle(), WM_CHAR, key, 0);
  }
  EXPECT_EQ(box.AboutText->Text(), before);
}

TEST(AboutBox, ShowsModallyUntilTheCloseButtonIsPressed) {
  AboutBox box;
  bool was_visible = false;
  ui::Timer press("Press");
  press.SetInterval(50);
  press.OnTimer = [&] {
    press.SetEnabled(false);
    was_visible = IsWindowVisible(box.Handle()) != FALSE;
    SendMessageW(box.CloseButton->Handle(), BM_CLICK, 0, 0);
  };
  ShowAbout(ReadBookSettingsFromText("[cInfo]\r\ntitle=T\r\n[cTool]\r\nBL8=" + kAboutThisBook + "\r\n"));
  EXPECT_TRUE(was_visible);
  EXPECT_FALSE(IsWindowVisible(box.Handle()));
  EXPECT_EQ(box.Caption(), kAboutThisBook);
  EXPECT_EQ(box.AboutText->Lines(), (std::vector<std::string>{"", "T", ""}));
}

// ---- Built-in pictures ----

// The resources live in the reader's executable; the tests read them from the
// ebook.exe of the same build.
class BuiltInPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring exe = path;
    exe.erase(exe.find_last_of(L"\\/") + 1);
    exe += L"..\\..\\src\\win\\ebook.exe";  // build/<dir>/tests/win -> build/<dir>/src/win
    if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "ebook.exe is not built";
    module_ = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(BuiltInPictures, TenButtonPicturesOfSixteenPixelsOnTheKeyColour) {
  std::vector<ui::Bitmap> pictures;
  for (int n = 1; n <= kBuiltInButtonCount; ++n) {
    SCOPED_TRACE(n);
    ui::Bitmap picture = LoadBuiltInButtonPicture(n, module_);
    ASSERT_FALSE(picture.Empty());
    EXPECT_EQ(picture.Width(), 16);
    EXPECT_EQ(picture.Height(), 16);
    EXPECT_EQ(picture.BottomLeftColor(), RGB(255, 0, 255));
    pictures.push_back(std::move(picture));
  }
  // Each button has its own picture; Forward is Back turned round.
  auto same = [](const ui::Bitmap& a, const ui::Bitmap& b, bool mirrored) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (a.Pixel(x, y) != b.Pixel(mirrored ? 15 - x : x, y)) return false;
      }
    }
    return true;
  };
  for (size_t i = 0; i < pictures.size(); ++i) {
    for (size_t j = i + 1; j < pictures.size(); ++j) EXPECT_FALSE(same(pictures[i], pictures[j], false)) << i << j;
  }
  EXPECT_TRUE(same(pictures[0], pictures[1], true));
  EXPECT_TRUE(LoadBuiltInButtonPicture(0, module_).Empty());
  EXPECT_TRUE(LoadBuiltInButtonPicture(11, module_).Empty());
}

TEST_F(BuiltInPictures, LogoIconForThePictureControl) {
  HICON logo = LoadBuiltInLogo(module_);
  ASSERT_NE(logo, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(logo, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, kBuiltInLogoSize);
  EXPECT_EQ(colour.bmHeight, kBuiltInLogoSize);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  ui::Form form("LogoForm");
  ui::Image* image = form.Add<ui::Image>(form, "Logo");
  image->SetIcon(logo);  // the control owns it now
  EXPECT_EQ(image->PictureWidth(), kBuiltInLogoSize);
}

}  // namespace
}  // namespace ebook::win
