#include "win/Splash.h"

#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/book_format.h"
#include "core/errors.h"
#include "core/settings.h"
#include "win/SimExe.h"
#include "win/ui/application.h"
#include "win/ui/dpi.h"

namespace ebook {
namespace {

// The splash window object, kept until shut-down; its window may be gone
// earlier (the timer destroys it).
std::unique_ptr<TSplashScreen> g_splash;
// The splash module's copy of the duration text, read by the creation handler.
std::string g_duration_text;

// The timer interval for a number of seconds. A negative number counts as 0
// (it would otherwise wrap to an interval of weeks); 0 gives 1 ms, so the
// window goes at the first message processing; the largest counts stop at the
// longest unsigned 32-bit interval instead of wrapping round to a short one.
uint32_t SplashInterval(int32_t seconds) {
  if (seconds <= 0) return 1;
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(ms);
}

}  // namespace

TSplashScreen::TSplashScreen() : ui::Form("SplashScreen") {
  SetBorderStyle(ui::BorderStyle::None);
  SetBorderIcons(0);
  SetStayOnTop(true);
  SetPosition(ui::Position::ScreenCenter);
  SetCaption("SplashScreen");
  SetFont(ui::Font{});  // 宋体, 12 pixels
  SetBounds(Left(), Top(), Scaled(115), Scaled(35));
  // No taskbar button of its own: a tool window (kept after the frame styles).
  SetWindowLongPtrW(Handle(), GWL_EXSTYLE, GetWindowLongPtrW(Handle(), GWL_EXSTYLE) | WS_EX_TOOLWINDOW);

  Image1 = Add<ui::Image>(*this, "Image1");
  Image1->SetAlign(ui::Align::Client);

  Timer1 = Add<ui::Timer>("Timer1");
  Timer1->SetEnabled(false);
  Timer1->OnTimer = [this] { Timer1Timer(); };

  OnCreate = [this] { FormCreate(); };
  // The components go with the window; nothing may reach them afterwards.
  OnDestroy = [this] {
    Image1 = nullptr;
    Timer1 = nullptr;
  };
  SetVisible(true);  // shows when its creation ends
}

TSplashScreen::~TSplashScreen() { Destroy(); }

void TSplashScreen::FormCreate() {
  const std::string picture = GetEntry(kSplashPictureEntry);
  g_duration_text = GetEntry(kSplashSecondsEntry);

  const std::optional<int32_t> seconds = TextToInt(g_duration_text);
  if (!seconds) throw EConvertError(NotAnIntegerMessage(g_duration_text));
  Timer1->SetInterval(SplashInterval(*seconds));
  Timer1->SetEnabled(true);

  if (!picture.empty()) Image1->LoadFromBytes(picture);
}

void TSplashScreen::Timer1Timer() {
  // Only the first tick counts: the window goes a moment later.
  if (Timer1) Timer1->SetEnabled(false);
  Hide();
  Release();
}

TSplashScreen* SplashScreen() { return g_splash && !g_splash->Destroyed() ? g_splash.get() : nullptr; }

void ShowSplashIfAny() {
  // The program entry's own copy, only to decide whether there is a splash.
  const std::string duration = GetEntry(kSplashSecondsEntry);
  if (duration.empty()) return;

  FreeSplash();
  g_splash = std::make_unique<TSplashScreen>();
  g_splash->Create();  // FormCreate under the error guard; the window shows when it ends
  TSplashScreen* splash = SplashScreen();
  if (!splash) return;
  // The picture's pixels are 96-DPI pixels: shown larger at a higher DPI.
  const int width = splash->Image1 ? splash->Scaled(splash->Image1->Picture().Width()) : 0;
  const int height = splash->Image1 ? splash->Scaled(splash->Image1->Picture().Height()) : 0;
  if (splash->Image1 && splash->Dpi() != ui::kDesignDpi) splash->Image1->SetStretch(true);
  splash->SetBounds(splash->Left(), splash->Top(), width, height);
  splash->CenterOnScreen();
  splash->BringToFront();
}

void RepaintSplash() {
  if (TSplashScreen* splash = SplashScreen()) {
    RedrawWindow(splash->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}

void FreeSplash() {
  g_splash.reset();
  g_duration_text.clear();
  g_duration_text.shrink_to_fit();
}

}  // namespace ebook
