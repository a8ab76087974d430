// The main window's navigation aids: opening the page of the selected
// contents node, the full-text search panel, and the command links of pages
// ("#DO#" addresses) that the browser view reports before it navigates.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "codec/gbk.h"
#include "core/address_decoding.h"
#include "core/search.h"
#include "core/text.h"
#include "win/process_book.h"
#include "win/main_window.h"

namespace ebook::win {

void MainWindow::WireNavigation() {
  ContentsTreeView->OnChange = [this](ui::TreeNode node) { OnContentsSelectionChange(node); };
  ResultsTree->OnClick = [this] { OnResultClick(); };
  QueryEdit->OnKeyPress = [this](wchar_t& key) { OnQueryKeyPress(key); };
  SearchAllButton->OnClick = [this] { OnSearchAllClick(); };
  FindInPageButton->OnClick = [this] { OnFindInPageClick(); };
  if (view_)
    view_->OnBeforeNavigate2 = [this](const std::wstring& url, const win::NavigationOrigin& origin, bool& cancel) {
      OnBeforeNavigate(url, origin, cancel);
    };

  // Closing the window while a search walks the book ends the walk. The
  // window's destruction (CloseAction::Free of a window that is not the main
  // one) then waits until the walk has unwound out of the handlers that run it,
  // so that none of them meets a destroyed control; the main window's closing
  // only ends the message loop, and its destruction comes after that anyway.
  auto close = OnClose;
  OnClose = [this, close](ui::CloseAction& action) {
    if (close) close(action);
    if (!searching_ || action == ui::CloseAction::None) return;
    close_during_search_ = true;
    if (action == ui::CloseAction::Free) {
      action = ui::CloseAction::Hide;
      release_after_search_ = true;
    }
  };
}

// ---------------------------------------------------------------------------
// Contents

// Runs after every change of the contents tree's selection, whatever caused
// it (mouse, keyboard, stepping with Back and Forward, the control itself).
void MainWindow::OnContentsSelectionChange(ui::TreeNode node) {
  if (Destroyed()) return;  // the tree's nodes go with the window
  if (const ContentsNode* contents = TocNode(node)) {
    if (const std::optional<std::string> link = NodeLink(*contents)) OpenPageByEntryName(*link);
  }
  // The focus goes into the tree of the open panel, whether or not a page
  // opened - but not when the selection was cleared (stepping past either end):
  // a tree control that receives the focus with nothing selected selects its
  // first node, which would open that page and undo the clearing.
  if (node && ContentsPanel->Visible()) ContentsTreeView->SetFocus();
}

// ---------------------------------------------------------------------------
// Full-text search

// Lets the window work while a search walks the book (its pages are searched
// on other threads meanwhile): processes every pending message. The walk ends
// when the window closes, is destroyed, its search panel is closed or the
// application is asked to quit meanwhile.
bool MainWindow::SearchPump() {
  const bool quit = ui::Application::Get().ProcessMessages();
  return !quit && !close_during_search_ && !panel_closed_during_search_ && !Destroyed();
}

void MainWindow::OnSearchAllClick() {
  // One walk at a time: Enter in the query field during a walk (the disabled
  // button cannot be pressed) would otherwise start a second walk inside the
  // first, which then went on appending to the second one's results.
  if (searching_ || Destroyed()) return;
  const std::string typed = QueryEdit->Text();
  if (SearchQuery(typed).empty()) return;  // blank: nothing changes

  auto& app = ui::Application::Get();
  search_list_.clear();
  SearchAllButton->SetEnabled(false);
  ResultsTree->Clear();
  app.SetCursor(ui::Cursor::Hourglass);
  StatusLabel->SetCaption(std::string(kSearchingText));
  searching_ = true;
  close_during_search_ = false;
  panel_closed_during_search_ = false;

  SearchCallbacks callbacks;
  callbacks.on_result = [this](std::string_view name, std::string_view caption) {
    ResultsTree->Add(nullptr, std::string(caption));
    search_list_.emplace_back(name);
  };
  callbacks.pump = [this] { return SearchPump(); };

  std::exception_ptr error;
  try {
    error = SearchAllPages(services_.Book(), typed, callbacks).error;
  } catch (...) {
    error = std::current_exception();
  }

  searching_ = false;
  close_during_search_ = false;
  panel_closed_during_search_ = false;
  app.SetCursor(ui::Cursor::Default);
  if (!Destroyed()) {
    SearchAllButton->SetEnabled(true);
    StatusLabel->SetCaption(SearchStatusText(static_cast<size_t>(ResultsTree->Count())));
    if (release_after_search_) {
      release_after_search_ = false;
      Release();
    }
  }
  if (error) std::rethrow_exception(error);  // shown by the window framework's error handling
}

void MainWindow::OnQueryKeyPress(wchar_t& key) {
  if (key != L'\r') return;
  key = 0;  // discarded even when the search fails: the field neither takes it nor beeps
  OnSearchAllClick();
}

void MainWindow::OnFindInPageClick() { View().ShowFindDialog(); }

// Every click in the result tree opens the selected result again; moving the
// selection with the keyboard opens nothing.
void MainWindow::OnResultClick() {
  const ui::TreeNode node = ResultsTree->Selected();
  if (!node) return;
  const int index = ResultsTree->IndexOf(node);
  if (index < 0 || static_cast<size_t>(index) >= search_list_.size()) return;
  OpenPageByEntryName(search_list_[static_cast<size_t>(index)]);
}

// ---------------------------------------------------------------------------
// Page commands

// The book's own pages: in protocol mode the addresses under "http://ebook/"
// (scheme and host in any letter case), in extraction mode those under the
// page base (the extracted book's folder), as a path or as a file address.
// Addresses are compared decoded (the browser's escapes of "%20" and of
// non-ASCII characters undone), without regard to the case of Latin letters,
// with "\" and "/" alike. Without a page base (nothing extracted) no address
// qualifies, nor in a book without DATA flags, which opens no pages.
bool MainWindow::IsBookPageAddress(std::string_view address) const {
  switch (Mode()) {
    case ContentMode::kProtocol: return IsUnderPageBase(address, kProtocolPageBase, Utf8ToGbkStrict);
    case ContentMode::kExtraction: return IsUnderPageBase(address, page_base_, Utf8ToGbkStrict);
    case ContentMode::kNone: break;
  }
  return false;
}

// A command link runs only when the reader itself started the navigation, or
// a book page did, so that a page from elsewhere (a web site a book links to,
// an iframe of one, a file on the disk) cannot make the reader open programs
// through the shell, show messages or close it. The address navigated to
// proves nothing - whoever navigates writes it - so the rule looks at where
// the navigation starts:
// - the reader's own navigation: the top-level frame navigating to the address
//   of the reader's pending navigation (NavigateTo);
// - a book page: the document that the navigating frame shows is one, and so
//   is the top-level document around it.
// Every "#DO#" address is cancelled, whether its command runs or not; the
// navigation is cancelled before the command runs, so a command that fails
// never lets the browser load the command address.
void MainWindow::OnBeforeNavigate(const std::wstring& url, const win::NavigationOrigin& origin, bool& cancel) {
  const std::string address = Utf16ToGbkLossy(url);
  const bool own = origin.known && origin.top_level && IsOwnNavigation(address);
  if (own) own_navigation_.reset();  // answered: a later navigation to the same address is not the reader's
  const std::optional<PageCommand> command = ParsePageCommand(address);
  if (!command) return;
  cancel = true;
  const bool from_book_page = origin.known && IsBookPageAddress(Utf16ToGbkLossy(origin.frame_location)) &&
                              IsBookPageAddress(Utf16ToGbkLossy(origin.top_location));
  if (own || from_book_page) RunPageCommand(*command);
}

bool MainWindow::IsOwnNavigation(std::string_view address) const {
  return own_navigation_ &&
         ComparableAddress(address, Utf8ToGbkStrict) == ComparableAddress(*own_navigation_, Utf8ToGbkStrict);
}

void MainWindow::RunPageCommand(const PageCommand& command) {
  switch (command.kind) {
    case PageCommandKind::kShow: ui::Application::Get().MessageDialog(command.argument); break;
    case PageCommandKind::kOpen: {
      const std::string target = ReplaceOpenPlaceholders(command.argument, ExecutableDrive(), WindowsDrive());
      services_.ShellOpen(target, Handle(), SW_SHOWNORMAL);
      break;
    }
    case PageCommandKind::kExit:
      if (Created()) {
        OnExitClick();
        break;
      }
      // The start page itself is the command: closing now, in the middle of
      // the window's creation, would not end the reader (the window is shown
      // when its creation ends). Close it as soon as it exists.
      if (!exit_timer_) {
        exit_timer_ = Add<ui::Timer>("ExitTimer");
        exit_timer_->SetInterval(1);
        exit_timer_->OnTimer = [this] {
          if (!Created()) return;
          exit_timer_->SetEnabled(false);
          OnExitClick();
        };
      }
      exit_timer_->SetEnabled(true);
      break;
    case PageCommandKind::kFind: OnSearchClick(); break;
    case PageCommandKind::kToc: OnContentsClick(); break;
    case PageCommandKind::kPrint: OnPrintClick(); break;
    case PageCommandKind::kOther: break;
  }
}

}  // namespace ebook::win
