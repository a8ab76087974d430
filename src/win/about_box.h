// The About box: the book's title, number, author, web address, e-mail
// address and description, one below the other, centred. Made once at
// start-up, hidden, and filled anew each time it is shown.
#pragma once

#include <string>
#include <vector>

#include "core/settings.h"
#include "win/ui/bevel.h"
#include "win/ui/button.h"
#include "win/ui/form.h"
#include "win/ui/label.h"
#include "win/ui/memo.h"

namespace ebook::win {

class AboutBox : public ui::Form {
 public:
  // Centred on the application's main window when shown.
  AboutBox();
  ~AboutBox() override;

  ui::Bevel* TopBevel = nullptr;
  ui::Memo* AboutText = nullptr;
  ui::Bevel* BottomBevel = nullptr;
  ui::Button* CloseButton = nullptr;
  ui::Label* MadeWithLabel = nullptr;

  // Sets the captions and the text from the book's settings without showing the box.
  void Fill(const BookSettings& settings);
  // Fills the box and shows it modally; returns when it is closed.
  void ShowAbout(const BookSettings& settings);

  void OnCloseClick();     // closes the box
  void OnMadeWithClick();  // opens the compiler maker's page (the label is disabled, so never runs)
};

// The lines of the About text: an empty line, then each non-empty value of
// title (trimmed), enumber, author, web, email and about followed by an empty line.
std::vector<std::string> AboutLines(const BookSettings& settings);

// The About box of the process (the one AboutBox made), or nullptr.
AboutBox* CurrentAboutBox();
// Shows the process's About box for these settings (the toolbar's About
// button); does nothing when no About box exists.
void ShowAbout(const BookSettings& settings);

}  // namespace ebook::win
