// The About box BB2: the book's title, number, author, web address, e-mail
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

namespace ebook {

class TBB2 : public ui::Form {
 public:
  // Centred on the application's main window when shown.
  TBB2();
  ~TBB2() override;

  ui::Bevel* Bevel1 = nullptr;
  ui::Memo* aboutms = nullptr;
  ui::Bevel* Bevel8 = nullptr;
  ui::Button* Button1 = nullptr;
  ui::Label* Label1 = nullptr;

  // Sets the captions and the text from the book's settings without showing the box.
  void Fill(const BookSettings& settings);
  // Fills the box and shows it modally; returns when it is closed.
  void ShowAbout(const BookSettings& settings);

  void Button1Click();  // closes the box
  void Label1Click();   // opens the compiler maker's page (the label is disabled, so never runs)
};

// The lines of the About text: an empty line, then each non-empty value of
// title (trimmed), enumber, author, web, email and about followed by an empty line.
std::vector<std::string> AboutLines(const BookSettings& settings);

// The About box of the process (the one TBB2 made), or nullptr.
TBB2* AboutBox();
// Shows the process's About box for these settings (the toolbar's About
// button); does nothing when no About box exists.
void ShowAbout(const BookSettings& settings);

}  // namespace ebook
