// The reader's built-in pictures: the ten 16 x 16 toolbar button pictures and
// the logo icon, held as resources of the executable (pictures.rc). A book's
// own pictures ("B1.KEVU" .. "B10.KEVU", "LOGO.KEVU") replace them.
#pragma once

// Resource ids: button n (1 to 10) has bitmap kButtonPictureBase + n.
#define IDB_BUTTON_BACK 101
#define IDB_BUTTON_FORWARD 102
#define IDB_BUTTON_RELOAD 103
#define IDB_BUTTON_HOME 104
#define IDB_BUTTON_STOP 105
#define IDB_BUTTON_SEARCH 106
#define IDB_BUTTON_PRINT 107
#define IDB_BUTTON_ABOUT 108
#define IDB_BUTTON_EXIT 109
#define IDB_BUTTON_CONTENTS 110
#define IDI_BOOK_LOGO 120

#ifndef RC_INVOKED

#include <windows.h>

#include "win/ui/bitmap.h"

namespace ebook::win {

inline constexpr int kButtonPictureBase = IDB_BUTTON_BACK - 1;
inline constexpr int kBuiltInButtonCount = 10;
// The size of the logo icon as the toolbar shows it.
inline constexpr int kBuiltInLogoSize = 32;

// The built-in picture of toolbar button n (1: Back, 2: Forward, 3: Reload,
// 4: Home, 5: Stop, 6: Search, 7: Print, 8: About, 9: Exit, 10: Contents), as
// a speed button takes it (its bottom-left pixel colour is the transparent
// one). `module`: where the resources are; nullptr: the running executable.
// The empty bitmap for an n out of range or a module without the picture.
ui::Bitmap LoadBuiltInButtonPicture(int n, HMODULE module = nullptr);

// The built-in logo icon, kBuiltInLogoSize square, for ui::Image::SetIcon
// (which takes ownership); nullptr when the module has no logo.
HICON LoadBuiltInLogo(HMODULE module = nullptr);
// The logo icon at `size` pixels square (the caller owns it); nullptr when the
// module has no logo or the size is not positive.
HICON LoadBuiltInLogoSized(int size, HMODULE module = nullptr);
// The application icon of the running executable at `size` pixels: the logo,
// made once per size and kept for the whole run (never destroy it).
HICON ApplicationIcon(int size);

}  // namespace ebook::win

#endif  // RC_INVOKED
