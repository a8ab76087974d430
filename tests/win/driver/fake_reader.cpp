// A small stand-in for the reader, for the driver's own tests: a main window
// "MainWindow" whose controls carry control names as the reader's do, a hidden
// top-level window "AboutBox", and reactions a test can observe from outside.
//
//   fake_reader.exe [--start-message] [--no-window] [--exit-code N] [--marker PATH]
//
// --start-message  shows a message box before the main window exists
// --no-window      ends at once, creating no window
// --exit-code N    the exit code after the main window is closed (default 0)
// --marker PATH    on a normal exit, writes the current directory and the
//                  number of arguments to PATH (UTF-8)
//
// Reactions, shown in the static "StatusLabel":
//   SearchAllButton clicked -> message box "你好，世界" captioned "提示"; then "message result N"
//   QueryEdit WM_CHAR 13 or WM_KEYDOWN VK_RETURN -> "keydown K char C: <edit text>"
//   ContentsTreeView selection changed -> "selected <item text>"
// BackButton (a custom control) counts left-button clicks in its own text: "clicked N".
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "codec/utf16.h"

namespace {

constexpr wchar_t kMainClass[] = L"FakeReaderWindow";
constexpr wchar_t kPanelClass[] = L"FakeReaderPanel";
constexpr wchar_t kSpeedButtonClass[] = L"FakeSpeedButton";
constexpr int kMessageButton = 101;
constexpr int kDisabledButton = 102;
constexpr int kQueryEdit = 103;
constexpr int kTree = 104;

HWND g_label = nullptr;
HWND g_edit = nullptr;
WNDPROC g_edit_proc = nullptr;
int g_keydowns = 0;
int g_chars = 0;
int g_exit_code = 0;

void Name(HWND hwnd, const wchar_t* name) {
  SetPropW(hwnd, L"EbookControlName", reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GlobalAddAtomW(name))));
}

HWND Child(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, HWND parent, int id,
           const wchar_t* name, DWORD ex_style = 0) {
  HWND hwnd = CreateWindowExW(ex_style, cls, text, WS_CHILD | style, x, y, w, h, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  Name(hwnd, name);
  return hwnd;
}

std::wstring WindowText(HWND hwnd) {
  std::wstring text(GetWindowTextLengthW(hwnd) + 1, L'\0');
  text.resize(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size())));
  return text;
}

void ShowEnter() {
  SetWindowTextW(g_label, (L"keydown " + std::to_wstring(g_keydowns) + L" char " + std::to_wstring(g_chars) + L": " +
                           WindowText(g_edit))
                              .c_str());
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_KEYDOWN && wparam == VK_RETURN) {
    ++g_keydowns;
    ShowEnter();
    return 0;
  }
  if (msg == WM_CHAR && wparam == L'\r') {
    ++g_chars;
    ShowEnter();
    return 0;
  }
  return CallWindowProcW(g_edit_proc, hwnd, msg, wparam, lparam);
}

// A panel hands its children's notifications on to the main window.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COMMAND || msg == WM_NOTIFY) return SendMessageW(GetParent(hwnd), msg, wparam, lparam);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// A flat button that is no "Button": clicked by a press and release inside it.
LRESULT CALLBACK SpeedButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_LBUTTONDOWN: SetPropW(hwnd, L"Pressed", reinterpret_cast<HANDLE>(1)); return 0;
    case WM_LBUTTONUP: {
      POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      RECT r;
      GetClientRect(hwnd, &r);
      if (RemovePropW(hwnd, L"Pressed") && PtInRect(&r, p)) {
        auto clicks = reinterpret_cast<ULONG_PTR>(GetPropW(hwnd, L"Clicks")) + 1;
        SetPropW(hwnd, L"Clicks", reinterpret_cast<HANDLE>(clicks));
        SetWindowTextW(hwnd, (L"clicked " + std::to_wstring(clicks)).c_str());
      }
      return 0;
    }
    case WM_DESTROY:
      RemovePropW(hwnd, L"Pressed");
      RemovePropW(hwnd, L"Clicks");
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HTREEITEM AddItem(HWND tree, HTREEITEM parent, const wchar_t* text) {
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT;
  insert.item.pszText = const_cast<wchar_t*>(text);
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void CreateControls(HWND main) {
  HWND panel = Child(kPanelClass, L"", WS_VISIBLE, 0, 0, 600, 50, main, 0, L"Toolbar");
  Child(kSpeedButtonClass, L"Home", WS_VISIBLE, 5, 3, 40, 40, panel, 0, L"BackButton");
  Child(L"BUTTON", L"Show message", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 60, 120, 28, main, kMessageButton,
        L"SearchAllButton");
  Child(L"BUTTON", L"Disabled", WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, 140, 60, 120, 28, main, kDisabledButton,
        L"FindInPageButton");
  g_edit = Child(L"EDIT", L"", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 10, 100, 200, 24, main, kQueryEdit,
                 L"QueryEdit", WS_EX_CLIENTEDGE);
  g_edit_proc =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(g_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
  g_label = Child(L"STATIC", L"ready", WS_VISIBLE, 10, 130, 400, 20, main, 0, L"StatusLabel");
  Child(L"STATIC", L"hidden", 0, 10, 160, 100, 20, main, 0, L"SidePanel");
  HWND tree = Child(WC_TREEVIEWW, L"", WS_VISIBLE | WS_BORDER | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT, 10,
                    190, 300, 200, main, kTree, L"ContentsTreeView");
  HTREEITEM chapter1 = AddItem(tree, TVI_ROOT, L"\u7b2c\u4e00\u7ae0");  // 第一章
  AddItem(tree, chapter1, L"\u7b2c\u4e00\u8282");                       // 第一节
  AddItem(tree, chapter1, L"\u7b2c\u4e8c\u8282");                       // 第二节
  AddItem(tree, TVI_ROOT, L"\u7b2c\u4e8c\u7ae0");                       // 第二章
}

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kMessageButton && HIWORD(wparam) == BN_CLICKED) {
        int result = MessageBoxW(hwnd, L"\u4f60\u597d\uff0c\u4e16\u754c", L"\u63d0\u793a", MB_OK);  // 你好，世界 / 提示
        SetWindowTextW(g_label, (L"message result " + std::to_wstring(result)).c_str());
        return 0;
      }
      break;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->idFrom == kTree && header->code == TVN_SELCHANGEDW) {
        auto* change = reinterpret_cast<NMTREEVIEWW*>(lparam);
        wchar_t text[256] = L"";
        TVITEMW item{};
        item.mask = TVIF_TEXT;
        item.hItem = change->itemNew.hItem;
        item.pszText = text;
        item.cchTextMax = 256;
        if (item.hItem) SendMessageW(header->hwndFrom, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        SetWindowTextW(g_label, (std::wstring(L"selected ") + text).c_str());
        return 0;
      }
      break;
    }
    case WM_DESTROY: PostQuitMessage(g_exit_code); return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void RegisterWindowClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool start_message = false;
  std::wstring marker;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--no-window") return 0;
    if (arg == L"--start-message") start_message = true;
    if (arg == L"--exit-code" && i + 1 < argc) g_exit_code = _wtoi(argv[++i]);
    if (arg == L"--marker" && i + 1 < argc) marker = argv[++i];
  }

  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  RegisterWindowClass(kMainClass, MainProc);
  RegisterWindowClass(kPanelClass, PanelProc);
  RegisterWindowClass(kSpeedButtonClass, SpeedButtonProc);

  if (start_message) MessageBoxW(nullptr, L"\u5f00\u59cb", L"\u7535\u5b50\u4e66", MB_OK);  // 开始 / 电子书

  HWND about = CreateWindowExW(0, kMainClass, L"About", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0, 0, 300, 200,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  Name(about, L"AboutBox");
  HWND main = CreateWindowExW(0, kMainClass, L"\u7535\u5b50\u4e66", WS_OVERLAPPEDWINDOW, 20, 20, 640, 480, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);  // 电子书
  Name(main, L"MainWindow");
  CreateControls(main);
  ShowWindow(main, SW_SHOW);

  MSG msg;
  int code = 0;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got < 0) return 2;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  if (!marker.empty()) {
    wchar_t cwd[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring line = std::wstring(L"cwd=") + cwd + L"\nargs=" + std::to_wstring(argc - 1) + L"\n";
    std::ofstream(std::filesystem::path(marker), std::ios::binary) << ebook::Utf16ToUtf8Lossy(line);
  }
  LocalFree(argv);
  return code;
}
