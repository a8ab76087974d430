#include "win/splash_window.h"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/book_format.h"
#include "core/errors.h"
#include "core/settings.h"
#include "win/process_book.h"
#include "win/ui/application.h"
#include "win/ui/dpi.h"

namespace ebook::win {
namespace {

// The splash window object, kept until shut-down; its window may be gone
// earlier (the timer destroys it).
std::unique_ptr<SplashWindow> g_splash;
// The splash module's copy of the duration text, read by the creation handler.
std::string g_duration_text;

// The timer interval for a number of seconds. A negative number counts as 0
// (it would otherwise wrap to an interval of weeks); 0 gives 1 ms, so the
// window goes at the first message processing; the largest counts stop at the
// longest unsigned 32-bit interval instead of wrapping round to a short one.
uint32_t SplashInterval(int32_t seconds) {
  if (seconds <= 0) return 1;
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(ms);
}

}  // namespace

SplashWindow::SplashWindow() : ui::Form("SplashWindow") {
  SetBorderStyle(ui::BorderStyle::None);
  SetBorderIcons(0);
  SetStayOnTop(true);
  SetPosition(ui::Position::ScreenCenter);
  SetCaption("SplashScreen");
  SetFont(ui::Font{});  // 宋体, 12 pixels
  SetBounds(Left(), Top(), Scaled(115), Scaled(35));
  // No taskbar button of its own: a tool window (kept after the frame styles).
  SetWindowLongPtrW(Handle(), GWL_EXSTYLE, GetWindowLongPtrW(Handle(), GWL_EXSTYLE) | WS_EX_TOOLWINDOW);

  SplashImage = Add<ui::Image>(*this, "SplashImage");
  SplashImage->SetAlign(ui::Align::Client);

  DurationTimer = Add<ui::Timer>("DurationTimer");
  DurationTimer->SetEnabled(false);
  DurationTimer->OnTimer = [this] { OnDurationElapsed(); };

  OnCreate = [this] { OnWindowCreate(); };
  // The components go with the window; nothing may reach them afterwards.
  OnDestroy = [this] {
    SplashImage = nullptr;
    DurationTimer = nullptr;
  };
  SetVisible(true);  // shows when its creation ends
}

SplashWindow::~SplashWindow() { Destroy(); }

void SplashWindow::OnWindowCreate() {
  const std::string picture = GetEntry(kSplashPictureEntry);
  g_duration_text = GetEntry(kSplashSecondsEntry);

  const std::optional<int32_t> seconds = TextToInt(g_duration_text);
  if (!seconds) throw EConvertError(NotAnIntegerMessage(g_duration_text));
  DurationTimer->SetInterval(SplashInterval(*seconds));
  DurationTimer->SetEnabled(true);

  if (!picture.empty()) SplashImage->LoadFromBytes(picture);
}

void SplashWindow::OnDurationElapsed() {
  // Only the first tick counts: the window goes a moment later.
  if (DurationTimer) DurationTimer->SetEnabled(false);
  Hide();
  Release();
}

SplashWindow* CurrentSplashWindow() { return g_splash && !g_splash->Destroyed() ? g_splash.get() : nullptr; }

void ShowSplashIfAny() {
  // The program entry's own copy, only to decide whether there is a splash.
  const std::string duration = GetEntry(kSplashSecondsEntry);
  if (duration.empty()) return;

  FreeSplash();
  g_splash = std::make_unique<SplashWindow>();
  g_splash->Create();  // OnWindowCreate under the error guard; the window shows when it ends
  SplashWindow* splash = CurrentSplashWindow();
  if (!splash) return;
  // The picture's pixels are 96-DPI pixels: shown larger at a higher DPI.
  const int width = splash->SplashImage ? splash->Scaled(splash->SplashImage->Picture().Width()) : 0;
  const int height = splash->SplashImage ? splash->Scaled(splash->SplashImage->Picture().Height()) : 0;
  if (splash->SplashImage && splash->Dpi() != ui::kDesignDpi) splash->SplashImage->SetStretch(true);
  splash->SetBounds(splash->Left(), splash->Top(), width, height);
  splash->CenterOnScreen();
  splash->BringToFront();
}

void RepaintSplash() {
  if (SplashWindow* splash = CurrentSplashWindow()) {
    RedrawWindow(splash->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}

void FreeSplash() {
  g_splash.reset();
  g_duration_text.clear();
  g_duration_text.shrink_to_fit();
}

}  // namespace ebook::win
