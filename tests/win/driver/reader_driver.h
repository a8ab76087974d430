// A driver for end-to-end tests of the reader: builds a test book from the bare
// reader, starts it as a separate process and inspects and operates its
// windows from outside, the way a user would (messages posted to its controls).
//
// Every control of the reader carries the window property "EbookControlName",
// a global atom holding the control's name ("MainWindow", "HomeButton", "ContentsTreeView");
// the driver finds windows by that name. Message boxes are dialogs of class
// "#32770" owned by the reader's process.
//
// No wait assumes a speed. Every wait polls every 20 ms and takes a timeout,
// which is the least it waits: past it, the wait goes on for as long as a
// process that the test started (a ReaderProcess) keeps working, and gives up
// once none has run for a while (it sits idle in its message loop, so what is
// awaited will not come) or all have ended. A machine several times slower
// or busier thus only makes the tests longer; a reader that hangs while it
// works is caught by the test's own time limit (ctest's TIMEOUT), and the
// wait says every 30 s past its timeout what it is still waiting for.
//
// A test typically reads:
//   BookBuilder book(HostPath(EBOOK_EXE));          // the bare reader, from the build
//   book.Settings(settings).Contents(outline).Add("INDEX.HTM", page);
//   ReaderProcess reader(book.Write());             // declared after the book: ends first
//   HWND main = reader.WaitForMainWindow();
//   Click(reader.WaitFor(L"AboutButton"));
//   HWND box = reader.WaitForDialog();  ...  PressOk(box);
//   reader.CloseMainWindow();  reader.WaitForExit();
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_writer.h"

namespace ebook::driver {

using Millis = std::chrono::milliseconds;
inline constexpr Millis kPollInterval{20};
inline constexpr Millis kDefaultTimeout{5000};

// Whether a wait should go on. Before its timeout it always should; after
// it, while a process the test started has used at least 2 % of a core over
// the last 5 s (its processor time as the system's process list reports it,
// which Wine keeps current for other processes too).
class Patience {
 public:
  explicit Patience(Millis timeout);
  // False once the timeout has passed and no process the test started is
  // working; samples their processor time at most every 250 ms.
  bool Lasts();
  // Seconds since the wait began.
  double Elapsed() const;

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    int64_t cpu_100ns;  // of every process the test started, together
  };
  bool Working(std::chrono::steady_clock::time_point now);

  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point next_note_;
  std::vector<Sample> samples_;  // the last 5 s
};

// Calls `ready` every 20 ms until it returns true or the patience of
// `timeout` runs out (see Patience); returns whether it became true.
// `ready` runs at least once.
bool WaitUntil(const std::function<bool()>& ready, Millis timeout = kDefaultTimeout);

// The processes whose work keeps waits going: ReaderProcess adds its own;
// a test adds one that it did not start itself (found by name) and removes
// it again before it lets go of it.
void WatchProcess(DWORD pid);
void UnwatchProcess(DWORD pid);

// Text conversions at the Win32 boundary: GBK (code page 936) and UTF-8 to
// UTF-16 and back.
std::wstring GbkToWide(std::string_view gbk);
std::string WideToGbk(std::wstring_view wide);
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
std::string Utf8ToGbk(std::string_view utf8);

// A path from the build system as Wine's programs see it: a Unix absolute path
// ("/work/x") becomes "Z:/work/x" (Wine maps the Unix root to drive Z:);
// anything else is taken as it is.
std::filesystem::path HostPath(std::string_view path);

// ---------------------------------------------------------------------------
// Test books

// A fresh, empty folder under the system's temporary folder, deleted with
// everything in it by the destructor (retrying for a moment while a process
// that just ended still holds a file).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes a book the way the packer does: the bare reader's bytes followed by
// one record per entry. The book is written into a fresh folder under the
// system's temporary folder, which the destructor deletes with all it holds.
class BookBuilder {
 public:
  // Reads the bare reader from `bare_reader`; raises ebook::FileError when it
  // can't be read.
  explicit BookBuilder(const std::filesystem::path& bare_reader);
  // Starts from bytes already in memory.
  static BookBuilder FromBytes(std::string bare_reader);
  BookBuilder(BookBuilder&&) noexcept = default;
  BookBuilder& operator=(BookBuilder&&) = delete;
  BookBuilder(const BookBuilder&) = delete;
  BookBuilder& operator=(const BookBuilder&) = delete;

  // An entry with its content, compressed as the packer does. Entries are
  // stored in the packer's order (SortForStorage), before any AddStored or
  // AppendBytes data.
  BookBuilder& Add(std::string name, std::string content);
  // The settings text (GBK) as "XSE1.KEVU"; bare LF line ends become CR LF.
  BookBuilder& Settings(std::string_view gbk_ini);
  // The contents outline (GBK, the packer's outline format) as "XTOC.KEVU".
  // Raises std::invalid_argument for an outline the packer would refuse.
  BookBuilder& Contents(std::string_view gbk_outline);
  // A record whose data is `stored` exactly as given (for damaged entries),
  // appended after the regular entries in the order of the calls.
  BookBuilder& AddStored(std::string_view name, std::string_view stored);
  // Raw bytes appended after everything added before.
  BookBuilder& AppendBytes(std::string_view bytes);

  // The whole book image as it would be written.
  std::string Image() const;
  // Writes the book as `file_name` into the builder's folder and returns its
  // full path. May be called again (another name, or after more entries).
  std::filesystem::path Write(const std::wstring& file_name = L"book.exe") const;
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  explicit BookBuilder(std::string bare_reader, int);

  std::string bare_;
  std::vector<BookFile> files_;
  std::string tail_;  // AddStored records and AppendBytes data, in call order
  TempFolder folder_;
};

// ---------------------------------------------------------------------------
// Windows of another process

struct NamedControl {
  HWND hwnd = nullptr;
  std::wstring name;  // the "EbookControlName" value
  std::wstring class_name;
  HWND parent = nullptr;  // the parent window, null for a top-level window
};

// The control name of `hwnd`, empty when it has none.
std::wstring ControlName(HWND hwnd);
// Visible and hidden top-level windows of the process, in z-order.
std::vector<HWND> TopLevelWindows(DWORD pid);
// Every window of the process that carries a control name: top-level windows
// and all their descendants, each top-level window before its children.
std::vector<NamedControl> ListControls(DWORD pid);
// The first window of the process named `name`, or null.
HWND FindControl(DWORD pid, std::wstring_view name);
HWND WaitForControl(DWORD pid, std::wstring_view name, Millis timeout = kDefaultTimeout);
// A visible dialog of class "#32770" of the process that carries no control
// name (a message box; the reader's own windows are found by name), or null.
HWND FindDialog(DWORD pid);
HWND WaitForDialog(DWORD pid, Millis timeout = kDefaultTimeout);

// Window state. Texts are read with WM_GETTEXT, which the system carries
// across processes for every window class (edits included).
std::wstring TextW(HWND hwnd);
std::string TextGbk(HWND hwnd);
std::wstring ClassName(HWND hwnd);
bool IsShown(HWND hwnd);          // visible, and so are all its parents
bool HasVisibleStyle(HWND hwnd);  // its own WS_VISIBLE, whatever its parents
bool IsEnabled(HWND hwnd);
// The window's rectangle: relative to its parent's client area for a child
// window, in screen coordinates for a top-level window.
RECT WindowRect(HWND hwnd);
// The client area in its own coordinates (left and top 0).
RECT ClientRect(HWND hwnd);
LONG_PTR Style(HWND hwnd);
LONG_PTR ExStyle(HWND hwnd);
inline int Width(const RECT& r) { return r.right - r.left; }
inline int Height(const RECT& r) { return r.bottom - r.top; }

bool WaitForShown(HWND hwnd, bool shown = true, Millis timeout = kDefaultTimeout);
bool WaitForText(HWND hwnd, std::wstring_view text, Millis timeout = kDefaultTimeout);
// Waits until `hwnd` no longer exists.
bool WaitForWindowGone(HWND hwnd, Millis timeout = kDefaultTimeout);

// Operations. They post (or, for texts, send with a timeout) messages, so a
// modal box the target opens in response does not block the driver.
// A push button ("Button" class) gets BM_CLICK; any other control a left
// button press and release at the centre of its client area.
void Click(HWND hwnd);
void ClickAt(HWND hwnd, POINT client_point);
// Sets the text with WM_SETTEXT; false when the window did not answer.
bool SetText(HWND hwnd, std::wstring_view text);
bool SetTextGbk(HWND hwnd, std::string_view gbk);
// Posts WM_CHAR with `ch`.
void SendChar(HWND hwnd, wchar_t ch);
// Posts a key stroke: WM_KEYDOWN, the WM_CHAR it produces (if any), WM_KEYUP.
void SendKey(HWND hwnd, UINT virtual_key);
// Posts WM_CLOSE.
void PostClose(HWND hwnd);

// Dialogs (message boxes).
// The texts of its static controls that are not empty, top to bottom (a
// message box: its message).
std::vector<std::wstring> DialogTexts(HWND dialog);
// All its static texts joined with "\n".
std::wstring DialogMessage(HWND dialog);
// Presses the button `id` as a click would: posts WM_COMMAND (id, BN_CLICKED).
void PressDialogButton(HWND dialog, int id);
inline void PressOk(HWND dialog) { PressDialogButton(dialog, IDOK); }

// Tree views of another process. Item texts are read through a buffer in the
// target process (TVM_GETITEMW carries a pointer).
struct TreeItem {
  HTREEITEM handle = nullptr;
  std::wstring text;
  int depth = 0;  // 0 for a top-level item
  bool has_children = false;
};
// Every item in tree order (depth-first, collapsed branches included).
std::vector<TreeItem> ReadTree(HWND tree);
std::wstring TreeItemText(HWND tree, HTREEITEM item);
int TreeItemCount(HWND tree);
HTREEITEM SelectedTreeItem(HWND tree);
// Selects the item (TVM_SELECTITEM, TVGN_CARET), as a click on it would; the
// tree notifies its parent of the change. Null clears the selection.
bool SelectTreeItem(HWND tree, HTREEITEM item);
bool IsTreeItemExpanded(HWND tree, HTREEITEM item);

// ---------------------------------------------------------------------------
// The reader process

class ReaderProcess {
 public:
  // Starts `exe` with `args` (each quoted as needed), the current directory
  // being the exe's folder. Raises std::runtime_error when it can't start.
  explicit ReaderProcess(const std::filesystem::path& exe, const std::vector<std::wstring>& args = {});
  // Ends the process (TerminateProcess) if it still runs.
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  DWORD pid() const { return pid_; }
  HANDLE handle() const { return process_; }
  bool Running() const;
  // Waits until the process has ended; false on timeout.
  bool WaitForExit(Millis timeout = kDefaultTimeout);
  // The exit code, or nothing while it runs.
  std::optional<DWORD> ExitCode() const;
  // Ends the process now and waits for it to go.
  void Kill();

  // The main window: the visible top-level window named "MainWindow". Waits for it;
  // null on timeout or when the process ends first.
  HWND WaitForMainWindow(Millis timeout = kDefaultTimeout);
  HWND MainWindow() const;
  // Posts WM_CLOSE to the main window; false when there is none.
  bool CloseMainWindow();

  HWND Find(std::wstring_view name) const { return FindControl(pid_, name); }
  HWND WaitFor(std::wstring_view name, Millis timeout = kDefaultTimeout) const {
    return WaitForControl(pid_, name, timeout);
  }
  HWND WaitForDialog(Millis timeout = kDefaultTimeout) const { return driver::WaitForDialog(pid_, timeout); }
  std::vector<NamedControl> Controls() const { return ListControls(pid_); }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

}  // namespace ebook::driver
