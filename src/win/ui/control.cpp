/*
 * Binds each Control object to its window. Attach stores the object and its name on the window as
 * properties, and subclasses system-class windows, so one virtual WndProc serves both the reader's
 * own classes and standard controls. A parent's WndProc hands WM_COMMAND, WM_NOTIFY, WM_DRAWITEM
 * and colour requests to the child object found through that property. Controls form a tree
 * through parent_ and children_: colour is inherited up the chain, fonts are copied down, and
 * Realign computes the Align layout. Destruction detaches before destroying the window, so later
 * messages go to the default procedures instead of the object.
 */
#include "win/ui/control.h"

#include <commctrl.h>

#include <algorithm>
#include <set>

#include "win/ui/application.h"
#include "win/ui/form.h"
#include "codec/utf16.h"

namespace ebook::ui {
namespace {

// A window property can hold only a handle-sized value, so the name is stored as a global atom.
constexpr wchar_t kObjectProp[] = L"EbookControl";
constexpr wchar_t kNameProp[] = L"EbookControlName";

// One tooltip window serves every control's hint.
HWND TooltipWindow() {
  // The tooltip is recreated when missing or destroyed and is owned by the hidden application
  // window. TTS_NOPREFIX keeps ampersands in hints literal.
  static HWND tip = nullptr;
  if (!tip || !IsWindow(tip)) {
    tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0,
                          Application::Get().Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  return tip;
}

// Child ids start at 1001 and grow by one per child for the life of the process. Children are
// looked up by handle, not by id.
UINT_PTR NextChildId() {
  static UINT_PTR id = 1000;
  return ++id;
}

}  // namespace

// Default, and any value not listed, maps to the arrow. System cursors loaded with a null instance
// are shared and need no release.
HCURSOR CursorHandle(Cursor c) {
  switch (c) {
    case Cursor::Hourglass: return LoadCursorW(nullptr, IDC_WAIT);
    case Cursor::Hand: return LoadCursorW(nullptr, IDC_HAND);
    case Cursor::SizeWE: return LoadCursorW(nullptr, IDC_SIZEWE);
    case Cursor::Default: break;
  }
  return LoadCursorW(nullptr, IDC_ARROW);
}

// Each name is registered at most once per process: a later call with another class_style for the
// same name keeps the first style. Every such class routes its messages through OwnClassProc.
const wchar_t* OwnWindowClass(const wchar_t* name, UINT class_style) {
  static std::set<std::wstring> registered;
  if (registered.insert(name).second) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = class_style;
    wc.lpfnWndProc = &Control::OwnClassProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
  }
  return name;
}

// The parent's font is copied here. The child is appended to the parent's children_, and that
// order is the one Realign lays siblings out in.
Control::Control(Control* parent, std::string name) : Component(std::move(name)), parent_(parent) {
  Application::Get();  // window classes and common controls ready
  if (parent_) {
    font_ = parent_->font_;
    parent_->children_.push_back(this);
  }
}

// Clearing each child's parent_ keeps a child destroyed later from erasing itself from this
// object's children_.
Control::~Control() {
  for (Control* child : children_) child->parent_ = nullptr;
  // Detaching first means messages sent during DestroyWindow reach the default procedures, not
  // this partly destroyed object.
  if (handle_) {
    HWND h = handle_;
    Detach();
    DestroyWindow(h);
  }
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

// Returns null for a null handle or a window that has no Control attached.
Control* Control::FromHandle(HWND hwnd) { return hwnd ? static_cast<Control*>(GetPropW(hwnd, kObjectProp)) : nullptr; }

// Walks to the root of the parent chain and returns null when that root is not a Form.
Form* Control::OwnerForm() const {
  const Control* c = this;
  while (c->parent_) c = c->parent_;
  return dynamic_cast<Form*>(const_cast<Control*>(c));
}

// The parent's window must already exist. For its own classes, the object pointer travels as the
// creation parameter, so OwnClassProc attaches it at WM_NCCREATE and WM_CREATE already reaches
// WndProc. System classes are attached only after CreateWindowExW returns, which is why Attach
// runs only when handle_ is still unset. Throws std::runtime_error if the window can't be created.
void Control::CreateHandle(const wchar_t* window_class, DWORD style, DWORD ex_style, const std::string& caption,
                           bool own_class, int left, int top, int width, int height) {
  own_class_ = own_class;
  HWND parent_hwnd = parent_ ? parent_->handle_ : nullptr;
  HMENU id = nullptr;
  if (parent_) {
    style |= WS_CHILD | WS_CLIPSIBLINGS;
    id = reinterpret_cast<HMENU>(NextChildId());
  }
  // visible_ mirrors WS_VISIBLE, so Realign skips controls created hidden.
  visible_ = (style & WS_VISIBLE) != 0;
  HWND hwnd = CreateWindowExW(ex_style, window_class, GbkToUtf16Lossy(caption).c_str(), style, left, top, width, height,
                              parent_hwnd, id, GetModuleHandleW(nullptr), own_class ? this : nullptr);
  if (!hwnd) throw std::runtime_error("CreateWindowEx failed");
  if (!handle_) Attach(hwnd);
  ApplyFont();
}

// Only system-class windows are subclassed, with id 1 and this object as reference data. Windows
// of the reader's own classes already route through OwnClassProc.
void Control::Attach(HWND hwnd) {
  handle_ = hwnd;
  SetPropW(hwnd, kObjectProp, this);
  name_atom_ = GlobalAddAtomW(GbkToUtf16Lossy(Name()).c_str());
  SetPropW(hwnd, kNameProp, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(name_atom_)));
  if (!own_class_) SetWindowSubclass(hwnd, &Control::SubclassProc, 1, reinterpret_cast<DWORD_PTR>(this));
}

// Undoes Attach: removes both properties, releases the name atom and cuts the route to this
// object. A second call returns at once because handle_ is then null.
void Control::Detach() {
  if (!handle_) return;
  RemovePropW(handle_, kObjectProp);
  RemovePropW(handle_, kNameProp);
  if (name_atom_) GlobalDeleteAtom(name_atom_);
  name_atom_ = 0;
  if (own_class_) {
    SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
  } else {
    RemoveWindowSubclass(handle_, &Control::SubclassProc, 1);
  }
  handle_ = nullptr;
}

// The object stored in user data gets the message only while it still claims this window. A window
// created without an object, or one already detached, gets DefWindowProcW.
LRESULT CALLBACK Control::OwnClassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Control*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    if (self) self->Attach(hwnd);
  }
  auto* self = reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || self->handle_ != hwnd) return DefWindowProcW(hwnd, msg, wparam, lparam);
  return self->WndProc(msg, wparam, lparam);
}

// This is the same ownership check as in OwnClassProc, using the subclass reference data instead
// of user data.
LRESULT CALLBACK Control::SubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<Control*>(data);
  if (!self || self->handle_ != hwnd) return DefSubclassProc(hwnd, msg, wparam, lparam);
  return self->WndProc(msg, wparam, lparam);
}

// Own classes fall back to DefWindowProcW. Subclassed system controls fall back to their original
// procedure.
LRESULT Control::DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  return own_class_ ? DefWindowProcW(handle_, msg, wparam, lparam) : DefSubclassProc(handle_, msg, wparam, lparam);
}

// BeginPaint and EndPaint validate the update region, and 0 is the answer WM_PAINT expects.
LRESULT Control::AnswerPaint(const std::function<void(HDC)>& paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(Handle(), &ps);
  paint(dc);
  EndPaint(Handle(), &ps);
  return 0;
}

// Messages that Windows sends to a parent about a child are handed to that child's object, found
// through its window property. The child != this checks keep a control from reflecting a message
// to itself. Anything unhandled goes to the default procedure.
LRESULT Control::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      if (lparam) {
        if (Control* child = FromHandle(reinterpret_cast<HWND>(lparam)); child && child != this) {
          child->HandleCommand(HIWORD(wparam));
          return 0;
        }
      }
      break;
    // The child's return value says whether it handled the notification; if it did, `result`
    // becomes the message's answer.
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (Control* child = FromHandle(header->hwndFrom); child && child != this) {
        LRESULT result = 0;
        if (child->HandleNotify(header, result)) return result;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
      if (Control* child = FromHandle(item->hwndItem); child && child != this && child->HandleDrawItem(item))
        return TRUE;
      break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      if (Control* child = FromHandle(reinterpret_cast<HWND>(lparam)); child && child != this) {
        if (HBRUSH brush = child->HandleCtlColor(reinterpret_cast<HDC>(wparam)))
          return reinterpret_cast<LRESULT>(brush);
      }
      break;
    // An application cursor other than Default wins everywhere. Otherwise this control's own
    // cursor shows only over its own client area while it is enabled. Other cases go to default
    // handling.
    case WM_SETCURSOR: {
      Cursor app = Application::Get().GetCursor();
      if (app != Cursor::Default) {
        ::SetCursor(CursorHandle(app));
        return TRUE;
      }
      if (reinterpret_cast<HWND>(wparam) == handle_ && LOWORD(lparam) == HTCLIENT && cursor_ != Cursor::Default &&
          IsWindowEnabled(handle_)) {
        ::SetCursor(CursorHandle(cursor_));
        return TRUE;
      }
      break;
    }
    case WM_KEYDOWN:
      // Esc clicks the form's cancel button, wherever the focus is in the form.
      if (wparam == VK_ESCAPE) {
        Form* form = OwnerForm();
        Control* cancel = form ? form->CancelButton() : nullptr;
        // Without an enabled cancel button that has a window, Esc goes to default handling.
        if (cancel && cancel->Handle() && IsWindowEnabled(cancel->Handle())) {
          SendMessageW(cancel->Handle(), BM_CLICK, 0, 0);
          return 0;
        }
      }
      break;
    // Default processing runs first, then Resized and the layout of the children run, so both see
    // the new client size.
    case WM_SIZE: {
      LRESULT r = DefaultProc(msg, wparam, lparam);
      Resized();
      Realign();
      return r;
    }
    // WM_NCDESTROY is the last message a window receives. Detaching here leaves the object without
    // a handle even when the window is destroyed from outside.
    case WM_NCDESTROY: {
      LRESULT r = DefaultProc(msg, wparam, lparam);
      Detach();
      return r;
    }
    default: break;
  }
  return DefaultProc(msg, wparam, lparam);
}

// The text gets the font colour and the background the control's colour. The returned brush comes
// from the application's cache.
HBRUSH Control::HandleCtlColor(HDC dc) {
  SetTextColor(dc, ResolveColor(font_.color));
  SetBkColor(dc, ResolveColor(GetColor()));
  return Application::Get().BrushFor(GetColor());
}

void Control::EraseBackground(HDC dc) {
  RECT r;
  GetClientRect(handle_, &r);
  FillRect(dc, &r, Application::Get().BrushFor(GetColor()));
}

// Returns the area Realign lays children out in: the client rectangle, or an empty one before the
// window exists.
RECT Control::AlignRect() const {
  RECT r{};
  if (handle_) GetClientRect(handle_, &r);
  return r;
}

// The position is relative to the parent's client area, or in screen coordinates when there is no
// parent window.
int Control::Left() const {
  RECT r{};
  GetWindowRect(handle_, &r);
  if (parent_ && parent_->handle_) MapWindowPoints(nullptr, parent_->handle_, reinterpret_cast<POINT*>(&r), 2);
  return r.left;
}

int Control::Top() const {
  RECT r{};
  GetWindowRect(handle_, &r);
  if (parent_ && parent_->handle_) MapWindowPoints(nullptr, parent_->handle_, reinterpret_cast<POINT*>(&r), 2);
  return r.top;
}

int Control::Width() const {
  RECT r{};
  GetWindowRect(handle_, &r);
  return r.right - r.left;
}

int Control::Height() const {
  RECT r{};
  GetWindowRect(handle_, &r);
  return r.bottom - r.top;
}

// A client rectangle starts at 0, 0, so right and bottom are the size.
int Control::ClientWidth() const {
  RECT r{};
  GetClientRect(handle_, &r);
  return r.right;
}

int Control::ClientHeight() const {
  RECT r{};
  GetClientRect(handle_, &r);
  return r.bottom;
}

// Negative sizes are clamped to 0. The parent then re-runs its layout, which overrides these
// bounds for an aligned control.
void Control::SetBounds(int left, int top, int width, int height) {
  SetWindowPos(handle_, nullptr, left, top, std::max(width, 0), std::max(height, 0), SWP_NOZORDER | SWP_NOACTIVATE);
  ParentRealign();
}

// SW_SHOWNA shows the window without activating it. The flag is kept separately because Realign
// reads visible_.
void Control::SetVisible(bool v) {
  visible_ = v;
  ShowWindow(handle_, v ? SW_SHOWNA : SW_HIDE);
  ParentRealign();
}

bool Control::Enabled() const { return IsWindowEnabled(handle_) != FALSE; }

// The repaint makes the control draw in its enabled or disabled look.
void Control::SetEnabled(bool v) {
  EnableWindow(handle_, v);
  InvalidateRect(handle_, nullptr, TRUE);
}

void Control::SetAlign(Align a) {
  align_ = a;
  ParentRealign();
}

// Walks up the chain to the first control with its own colour; a root without one uses kClBtnFace.
Color Control::GetColor() const {
  if (color_set_) return color_;
  return parent_ ? parent_->GetColor() : kClBtnFace;
}

// RDW_ALLCHILDREN repaints the children too, because those without their own colour follow this
// one.
void Control::SetColor(Color c) {
  color_ = c;
  color_set_ = true;
  RedrawWindow(handle_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The HFONT comes from the application's cache, so equal fonts share one handle. FontChanged lets
// subclasses react before the repaint.
void Control::ApplyFont() {
  if (!handle_) return;
  // The font's height is a 96-DPI value: shown at the form's DPI.
  Font shown = font_;
  if (const Form* form = OwnerForm()) shown.height = form->Scaled(font_.height);
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(Application::Get().FontHandle(shown)), TRUE);
  FontChanged();
  InvalidateRect(handle_, nullptr, TRUE);
}

void Control::FontChanged() {}

// An explicit font stops this control following its parent. The walk then updates descendants that
// still follow their parent; a descendant with its own font is skipped along with its whole
// branch, so its children keep following it.
void Control::SetFont(const Font& f) {
  font_ = f;
  parent_font_ = false;
  ApplyFont();
  // Children that follow their parent's font.
  std::vector<Control*> pending(children_.begin(), children_.end());
  while (!pending.empty()) {
    Control* c = pending.back();
    pending.pop_back();
    if (!c->parent_font_) continue;
    // The direct parent is already up to date, because the walk reaches a parent before its
    // children.
    c->font_ = c->parent_->font_;
    c->ApplyFont();
    pending.insert(pending.end(), c->children_.begin(), c->children_.end());
  }
}

// This goes through SetFont, so changing only the colour also detaches the control from its
// parent's font.
void Control::SetFontColor(Color c) {
  Font f = font_;
  f.color = c;
  SetFont(f);
}

// The buffer holds the text plus its terminating null, and the result is cut to the length
// GetWindowTextW reports, then converted to GBK.
std::string Control::Caption() const {
  const int n = GetWindowTextLengthW(handle_);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(handle_, w.data(), n + 1);
  w.resize(static_cast<size_t>(std::max(got, 0)));
  return Utf16ToGbkLossy(w);
}

void Control::SetCaption(const std::string& gbk) {
  SetWindowTextW(handle_, GbkToUtf16Lossy(gbk).c_str());
  InvalidateRect(handle_, nullptr, TRUE);
}

void Control::SetHint(const std::string& gbk) {
  hint_ = gbk;
  UpdateTooltip();
}

// The tool is registered on the parent's window and identified by this control's handle.
// TTF_SUBCLASS lets the tooltip watch the mouse itself. Any previous tool is deleted first, so
// repeated calls replace the hint and an empty hint removes it.
void Control::UpdateTooltip() {
  HWND tip = TooltipWindow();
  if (!tip || !handle_) return;
  TOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  ti.hwnd = parent_ ? parent_->handle_ : handle_;
  ti.uId = reinterpret_cast<UINT_PTR>(handle_);
  SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  if (hint_.empty()) return;
  std::wstring text = GbkToUtf16Lossy(hint_);
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.lpszText = text.data();
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void Control::SetFocus() {
  if (handle_) ::SetFocus(handle_);
}

bool Control::Focused() const { return handle_ && GetFocus() == handle_; }

// Only the WS_TABSTOP bit changes; all other style bits are kept.
void Control::SetTabStop(bool v) {
  LONG_PTR style = GetWindowLongPtrW(handle_, GWL_STYLE);
  style = v ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
  SetWindowLongPtrW(handle_, GWL_STYLE, style);
}

void Control::SetTabOrder(int order) {
  if (!parent_ || !parent_->handle_) return;
  // The Tab key follows the window order of the siblings.
  std::vector<HWND> siblings;
  for (HWND h = GetWindow(parent_->handle_, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (h != handle_) siblings.push_back(h);
  }
  // `order` counts positions among the other siblings and is clamped to 0 through their count.
  // With siblings A, B, C, order 0 puts the control first, and order 2 puts it right after B.
  order = std::clamp(order, 0, static_cast<int>(siblings.size()));
  HWND after = order == 0 ? HWND_TOP : siblings[static_cast<size_t>(order - 1)];
  SetWindowPos(handle_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Control::ParentRealign() {
  if (parent_) parent_->Realign();
}

// Lays out visible aligned children in three passes over children_: Top and Bottom strips first,
// then Left and Right in the height that remains, then Client in the rest. In a 400 x 300 client,
// a 30-high Top and a 100-wide Left give Top (0,0,400,30), Left (0,30,100,270) and Client
// (100,30,300,270). realigning_ stops this control's layout from re-entering itself.
void Control::Realign() {
  if (!handle_ || realigning_) return;
  realigning_ = true;
  RECT r = AlignRect();
  auto place = [](Control* c, LONG x, LONG y, LONG w, LONG h) {
    SetWindowPos(c->handle_, nullptr, x, y, std::max<LONG>(w, 0), std::max<LONG>(h, 0), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (Control* c : children_) {
      if (!c->visible_ || !c->handle_ || c->align_ == Align::None) continue;
      switch (c->align_) {
        case Align::Top:
          if (pass != 0) break;
          place(c, r.left, r.top, r.right - r.left, c->Height());
          r.top += c->Height();
          break;
        case Align::Bottom:
          if (pass != 0) break;
          r.bottom -= c->Height();
          place(c, r.left, r.bottom, r.right - r.left, c->Height());
          break;
        case Align::Left:
          if (pass != 1) break;
          place(c, r.left, r.top, c->Width(), r.bottom - r.top);
          r.left += c->Width();
          break;
        case Align::Right:
          if (pass != 1) break;
          r.right -= c->Width();
          place(c, r.right, r.top, c->Width(), r.bottom - r.top);
          break;
        case Align::Client:
          if (pass != 2) break;
          place(c, r.left, r.top, r.right - r.left, r.bottom - r.top);
          break;
        case Align::None: break;
      }
      // When the strips use up all the space, this clamp gives a later child a zero height or
      // width instead of a negative one.
      r.bottom = std::max(r.bottom, r.top);
      r.right = std::max(r.right, r.left);
    }
  }
  realigning_ = false;
}

}  // namespace ebook::ui
