// Components and controls: the base of every window of the layer.
//
// A Component has a name. A Control is a component with a window (HWND): it
// carries its name as the window property "EbookControlName" (a global atom of
// the name, so a driver in another process can find e.g. "HomeButton" with
// GetPropW + GlobalGetAtomNameW), and the window property "EbookControl" that
// points back at the object (used to route WM_COMMAND, WM_NOTIFY, WM_DRAWITEM
// and WM_CTLCOLOR* from the parent window to the child's object).
//
// Controls are made through their form, which owns them:
//   Panel* p = form.Add<Panel>(form, "Toolbar");
//   SpeedButton* b = form.Add<SpeedButton>(*p, "BackButton");
// A control's constructor takes its parent control and its name; children are
// laid out by their parent in creation order (see Align).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "win/ui/types.h"

namespace ebook::ui {

class Form;

// Registers (once) a window class of this layer whose procedure dispatches to
// Control::WndProc, and returns its name.
const wchar_t* OwnWindowClass(const wchar_t* name, UINT class_style = CS_DBLCLKS);

class Component {
 public:
  explicit Component(std::string name) : name_(std::move(name)) {}
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// Docking inside the parent's client area. The parent docks its visible
// children in two passes of creation order: first the Top and Bottom ones
// (each takes the full remaining width at the top or bottom edge, keeping its
// height), then the Left and Right ones (full remaining height, keeping their
// width), then Client (the rest). None leaves a control where it is.
enum class Align { None, Top, Bottom, Left, Right, Client };

class Control : public Component {
 public:
  ~Control() override;

  HWND Handle() const { return handle_; }
  Control* Parent() const { return parent_; }
  Form* OwnerForm() const;
  const std::vector<Control*>& Children() const { return children_; }
  // The object behind a window of this layer, or nullptr.
  static Control* FromHandle(HWND hwnd);

  // Position relative to the parent's client area (a form: on the screen), and
  // the outer size.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  virtual void SetBounds(int left, int top, int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const;
  virtual void SetEnabled(bool v);

  Align GetAlign() const { return align_; }
  void SetAlign(Align a);

  // Background colour; by default the parent's (the form's: clBtnFace).
  Color GetColor() const;
  virtual void SetColor(Color c);

  const Font& GetFont() const { return font_; }
  // Sets the font of this control and of the children that still use their parent's font.
  void SetFont(const Font& f);
  void SetFontColor(Color c);

  // The window text (GBK).
  std::string Caption() const;
  virtual void SetCaption(const std::string& gbk);

  // The tooltip (GBK); an empty hint removes it.
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& gbk);

  // The mouse cursor over this control (the application-wide cursor wins while set).
  void SetCursor(Cursor c) { cursor_ = c; }
  Cursor GetCursor() const { return cursor_; }

  void SetFocus();
  bool Focused() const;
  // Keyboard order: Tab moves between controls with a tab stop in their order
  // among siblings (0 first). Panels pass Tab on into their children.
  void SetTabStop(bool v);
  void SetTabOrder(int order);

  // Lays out the children (docking); run on resize and when a child changes.
  virtual void Realign();

 protected:
  Control(Control* parent, std::string name);
  // Creates the window. `own_class`: a class of this layer (its window procedure
  // calls WndProc); otherwise a system class that gets subclassed.
  void CreateHandle(const wchar_t* window_class, DWORD style, DWORD ex_style, const std::string& caption,
                    bool own_class, int left, int top, int width, int height);

  // Window procedure of the control; the default routes child notifications
  // and handles cursors, then calls DefaultProc.
  virtual LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam);

  // Notifications that the parent window received for this control.
  virtual void HandleCommand(WORD /*code*/) {}
  virtual bool HandleNotify(NMHDR* /*header*/, LRESULT& /*result*/) { return false; }
  virtual bool HandleDrawItem(DRAWITEMSTRUCT* /*item*/) { return false; }
  // WM_CTLCOLOR* for this control: the brush to paint with (nullptr: default).
  virtual HBRUSH HandleCtlColor(HDC dc);
  // Paints the background with the control's colour (own classes).
  void EraseBackground(HDC dc);
  // Answers WM_PAINT: `paint` draws the window between BeginPaint and EndPaint.
  LRESULT AnswerPaint(const std::function<void(HDC)>& paint);
  // Called after the font changed.
  virtual void FontChanged();
  // Called when this control's size changed (before its children are realigned).
  virtual void Resized() {}

  // The part of the client area that docked children share (a panel: inside its border).
  virtual RECT AlignRect() const;
  void ParentRealign();
  bool ColorSet() const { return color_set_; }

 private:
  friend class Form;
  friend class Application;
  friend const wchar_t* OwnWindowClass(const wchar_t* name, UINT class_style);
  static LRESULT CALLBACK OwnClassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR data);
  void Attach(HWND hwnd);
  void Detach();
  void UpdateTooltip();
  void ApplyFont();

  HWND handle_ = nullptr;
  Control* parent_ = nullptr;
  std::vector<Control*> children_;
  bool own_class_ = true;
  bool visible_ = true;
  Align align_ = Align::None;
  Color color_ = kClBtnFace;
  bool color_set_ = false;
  Font font_;
  bool parent_font_ = true;
  std::string hint_;
  Cursor cursor_ = Cursor::Default;
  ATOM name_atom_ = 0;
  bool realigning_ = false;
};

}  // namespace ebook::ui
