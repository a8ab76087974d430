// The splash window: a borderless picture that a book may show while the
// reader starts. The book carries the picture in "XSE0.KEVU" (a BMP file) and
// the number of seconds it stays in "XSEI.KEVU" (decimal text); without the
// duration entry there is no splash window at all.
#pragma once

#include <memory>

#include "win/ui/form.h"
#include "win/ui/image.h"
#include "win/ui/timer.h"

namespace ebook::win {

class SplashWindow : public ui::Form {
 public:
  SplashWindow();
  ~SplashWindow() override;

  // Fills the window; the timer is disabled until OnWindowCreate arms it. Both
  // are gone (nullptr) once the window has been destroyed.
  ui::Image* SplashImage = nullptr;
  ui::Timer* DurationTimer = nullptr;

  // Creation handler: arms the timer with the book's duration and loads the
  // book's picture. Raises EConvertError for a duration that is not a whole
  // number (the timer then stays off and no picture is loaded) and
  // ui::InvalidBitmap for a picture that is not a BMP file (the timer is armed).
  void OnWindowCreate();
  // The timer's first tick: hides the window and destroys it a moment later.
  void OnDurationElapsed();
};

// The splash window while it exists, else nullptr (no splash in this book,
// or its timer has already removed it).
SplashWindow* CurrentSplashWindow();

// Program entry, before the application starts: when the book has a splash
// duration entry, creates the splash window (its creation handler runs under
// the error guard, so a failure is shown in a message box and start-up goes
// on), sizes it to its picture (0 x 0 without one), centres it on the screen
// and shows it in front of every window.
void ShowSplashIfAny();
// Repaints the splash window at once, if it exists.
void RepaintSplash();
// Shut-down, after the application destroyed its forms: frees the splash
// window object (destroying its window first if it still exists).
void FreeSplash();

}  // namespace ebook::win
