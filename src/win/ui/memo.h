// A multi-line text box. The styles that the system fixes at creation come as
// options to the constructor.
#pragma once

#include <string>
#include <vector>

#include "win/ui/control.h"

namespace ebook::ui {

struct MemoOptions {
  bool read_only = false;
  bool vertical_scroll_bar = false;
  bool centered = false;  // every line centred
  bool word_wrap = true;  // false: long lines scroll sideways
  bool border = true;     // sunken border
};

class Memo : public Control {
 public:
  Memo(Control& parent, std::string name, MemoOptions options = {});  // 185 x 89

  // The text: every line followed by CR LF.
  std::string Text() const { return Caption(); }
  void SetText(const std::string& gbk) { SetCaption(gbk); }
  std::vector<std::string> Lines() const;
  void Add(const std::string& line);
  void Clear();

  bool ReadOnly() const;
  void SetReadOnly(bool v);

 protected:
  HBRUSH HandleCtlColor(HDC dc) override;
};

}  // namespace ebook::ui
