/*
 * Implements a multi-line EDIT control whose creation-time styles come from MemoOptions. Its text
 * is read and written through the caption, and Lines and Add treat that text as CR LF-separated
 * lines.
 */
#include "win/ui/memo.h"

#include "win/ui/application.h"

namespace ebook::ui {

Memo::Memo(Control& parent, std::string name, MemoOptions options) : Control(&parent, std::move(name)) {
  DWORD style = WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
  if (options.read_only) style |= ES_READONLY;
  if (options.vertical_scroll_bar) style |= WS_VSCROLL;
  if (options.centered) style |= ES_CENTER;
  if (!options.word_wrap) style |= ES_AUTOHSCROLL;
  CreateHandle(L"EDIT", style, options.border ? WS_EX_CLIENTEDGE : 0, "", false, 0, 0, 185, 89);
}

// A trailing CR LF adds no empty last line, so "a\r\nb\r\n" gives {"a", "b"}. Empty text gives no
// lines, while "\r\n\r\n" gives two empty lines.
std::vector<std::string> Memo::Lines() const {
  std::vector<std::string> lines;
  const std::string text = Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Every call reads and rewrites the whole text, so each addition costs time in proportion to the
// text's length.
void Memo::Add(const std::string& line) { SetText(Text() + line + "\r\n"); }

void Memo::Clear() { SetText(""); }

bool Memo::ReadOnly() const { return (GetWindowLongPtrW(Handle(), GWL_STYLE) & ES_READONLY) != 0; }

// The control's own message updates the ES_READONLY style bit that ReadOnly reads back.
void Memo::SetReadOnly(bool v) { SendMessageW(Handle(), EM_SETREADONLY, v ? TRUE : FALSE, 0); }

HBRUSH Memo::HandleCtlColor(HDC dc) {
  // A read-only box asks as a static control would; it keeps the colour of a text box.
  const Color back = ColorSet() ? GetColor() : kClWindow;
  SetTextColor(dc, ResolveColor(GetFont().color));
  SetBkColor(dc, ResolveColor(back));
  return Application::Get().BrushFor(back);
}

}  // namespace ebook::ui
