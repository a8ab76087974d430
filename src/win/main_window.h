// The reader's main window: the toolbar, the side panel with the contents
// tree and the search panel, and the browser view. It reads the book's
// settings when it is created, frames itself and lays out the toolbar as the
// book asks, prepares the content mode (the http://ebook/ namespace or an
// extracted copy of the book) and opens the start page; when it is destroyed
// it undoes the content mode.
//
// The controls are public members, so that the handlers in
// main_window_navigation.cpp and the tests reach them; each control's name
// (the one our test driver finds its window by) is its member's name.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/addressing.h"
#include "core/book_image.h"
#include "core/contents_tree.h"
#include "core/page_command.h"
#include "core/settings.h"
#include "win/browser/ibrowser_view.h"
#include "win/book_protocol.h"
#include "win/ui/ui.h"

namespace ebook::win {

// The toolbar's buttons, in the book's numbering less one: button n takes
// caption BL<n>, picture B<n>.KEVU and DATA flag n - 1.
enum class ToolbarButton { kBack, kForward, kReload, kHome, kStop, kSearch, kPrint, kAbout, kExit, kContents };
inline constexpr size_t kToolbarButtonCount = 10;

// A panel that tells its owner when its size changed (the side panels lay out
// their children by hand, the browser host moves the view).
class ResizingPanel : public ui::Panel {
 public:
  using ui::Panel::Panel;
  std::function<void()> OnResize;

 protected:
  void Resized() override {
    if (OnResize) OnResize();
  }
};

// What the main window needs from the process and the system: the one seam
// between them. SystemServices() fills every member with the system's own
// behaviour (the book image of this process, its command line, the registry,
// the shell, the real browser control, the book protocol); the window fills
// the members a caller left empty from there, so tests replace only the ones
// they observe.
struct MainWindowServices {
  // The inflated book entry, empty when absent.
  std::function<std::string(std::string_view name)> GetEntry;
  // The first command-line argument (GBK), empty when there is none.
  std::function<std::string()> FirstArgument;
  // Extracts the book into a new temporary folder; sets the page base as soon as the folder exists.
  std::function<void(std::string& page_base)> ExtractBook;
  // Removes an extracted folder (GBK path with "\" separators).
  std::function<void(const std::string& folder)> RemoveFolder;
  // Opens a document, program or address through the shell.
  std::function<void(const std::string& target, HWND owner, int show)> ShellOpen;
  // The stored bookmark of a book, and saving one.
  std::function<std::string(std::string_view title, std::string_view enumber)> ReadStoredBookmark;
  std::function<void(std::string_view title, std::string_view enumber, std::string_view address)> SaveBookmark;
  // Registering the book's namespace for "http" (the book protocol then
  // serves the book), and undoing that. A failed registration makes the
  // window say so and show the book from an extracted copy instead.
  std::function<HRESULT()> RegisterNamespace;
  std::function<void()> UnregisterNamespace;
  // The About box.
  std::function<void(const BookSettings& settings)> ShowAbout;
  // Makes the browser view inside `parent` over `bounds` (client coordinates).
  std::function<std::unique_ptr<win::IBrowserView>(HWND parent, const RECT& bounds)> CreateBrowserView;
  // The book image that the full-text search walks (the process's own image, read when still empty).
  std::function<const BookImage&()> Book;
};

// The system's services. `protocol` is what the book protocol's factory
// serves, `class_registration` the result of registering that factory's class
// object (the program entry does both): registering the namespace fails with
// that result when it failed, and otherwise sets `protocol` serving. Without a
// protocol source, registering the namespace fails with E_UNEXPECTED.
MainWindowServices SystemServices(std::shared_ptr<BookProtocolSource> protocol = nullptr,
                                  HRESULT class_registration = S_OK);
// `services` with each empty member taken from `defaults`.
MainWindowServices WithDefaults(MainWindowServices services, MainWindowServices defaults);

// What the window says when the book protocol cannot be registered (GBK).
std::string ProtocolFailureMessage(HRESULT hr);

class MainWindow : public ui::Form {
 public:
  explicit MainWindow(MainWindowServices services = {});
  ~MainWindow() override;

  // --- Controls ---
  ui::Panel* Toolbar = nullptr;
  // The ten toolbar buttons, each named for what it does ("BackButton" ...).
  std::array<ui::SpeedButton*, kToolbarButtonCount> ToolbarButtons{};
  ui::SpeedButton* Button(ToolbarButton which) const { return ToolbarButtons[static_cast<size_t>(which)]; }
  // Button n in the book's numbering (1 to 10: its caption BL<n>, picture
  // B<n>.KEVU, DATA flag n - 1), nullptr for any other n.
  ui::SpeedButton* ButtonNumber(int n) const;
  ui::Image* Logo = nullptr;

  ui::Panel* SidePanel = nullptr;
  ResizingPanel* ContentsPanel = nullptr;
  ui::Label* ContentsLabel = nullptr;
  ui::SpeedButton* ContentsCloseButton = nullptr;
  ui::Bevel* ContentsBevel = nullptr;
  ui::TreeView* ContentsTreeView = nullptr;
  ui::ImageList* ContentsImages = nullptr;

  ResizingPanel* SearchPanel = nullptr;
  ui::Label* SearchLabel = nullptr;
  ui::SpeedButton* SearchCloseButton = nullptr;
  ui::Bevel* SearchTopBevel = nullptr;
  ui::Label* FindInPageLabel = nullptr;
  ui::Button* FindInPageButton = nullptr;
  ui::Bevel* FindInPageBevel = nullptr;
  ui::Label* QueryLabel = nullptr;
  ui::Edit* QueryEdit = nullptr;
  ui::Button* SearchAllButton = nullptr;
  ui::Bevel* QueryBevel = nullptr;
  ui::Label* ResultsLabel = nullptr;
  ui::TreeView* ResultsTree = nullptr;
  ui::Panel* StatusPanel = nullptr;
  ui::Label* StatusLabel = nullptr;

  ui::Splitter* SidePanelSplitter = nullptr;
  ResizingPanel* BrowserHost = nullptr;  // the window that hosts the browser view
  ui::Memo* HiddenMemo = nullptr;

  // The browser view; raises Exception when it could not be made.
  win::IBrowserView& View();
  bool HasView() const { return static_cast<bool>(view_); }

  // --- Handlers ---
  void OnWindowCreate();
  void OnWindowShow();
  void OnWindowClose(ui::CloseAction& action);
  void OnWindowDestroy();
  void LayOutToolbar(int button_width, int button_height);

  // Back and Forward step the browser's history, or the contents selection
  // when the book asks for that.
  void OnBackClick();
  void OnForwardClick();
  void OnReloadClick();
  void OnHomeClick();
  void OnStopClick();
  void OnPrintClick();  // print preview
  void OnAboutClick();
  void OnExitClick();
  void OnContentsClick();        // shows the contents panel
  void OnSearchClick();          // shows the search panel
  void OnCloseSidePanelClick();  // either panel's close button
  void OnLogoClick();            // opens the book's logo address

  void OnDocumentComplete();
  void OnCommandStateChange(long command, bool enable);
  HRESULT OnShowContextMenu();
  HRESULT OnTranslateAccelerator();

  void OnContentsGetImageIndex(ui::TreeNode node);
  void OnContentsGetSelectedIndex(ui::TreeNode node);

  // --- Contents ---
  // Fills the contents tree from the book's contents entry.
  void BuildContentsTree();
  // Moves the contents selection one node on (back) in tree order.
  void StepContentsForward();
  void StepContentsBack();
  // The contents node behind a node of ContentsTreeView (nullptr for none), and back.
  const ContentsNode* TocNode(ui::TreeNode node) const;
  ui::TreeNode TocTreeNode(const ContentsNode* node) const;
  const ContentsTree& Contents() const { return contents_; }

  // --- Bookmark ---
  void LoadStoredBookmark();
  void SaveLastPageBookmark();
  const std::string& StoredBookmark() const { return stored_bookmark_; }

  // --- Page addressing ---
  // Opens the page of an entry name: trimmed, appended to the page base, and
  // navigated as the content mode requires.
  void OpenPageByEntryName(std::string_view name);
  // Navigates to a full address (GBK) as the content mode requires. The view's
  // report of this navigation is recognised as the reader's own (its page
  // command, if any, runs).
  void NavigateTo(const std::string& address);
  const std::string& PageBase() const { return page_base_; }
  // The content mode as the DATA flags give it (kNone when they are empty).
  // A book whose pages cannot be served through the protocol is shown in
  // extraction mode.
  ContentMode Mode() const { return mode_fallback_.value_or(ContentModeOf(Settings.DATA)); }

  // The book's settings, read once by OnWindowCreate.
  BookSettings Settings;

  bool BackEnabled() const { return back_enabled_; }
  bool ForwardEnabled() const { return forward_enabled_; }
  bool FirstDocumentSeen() const { return first_document_; }

  // --- Navigation: contents selection, full-text search, page commands (main_window_navigation.cpp) ---
  void OnContentsSelectionChange(ui::TreeNode node);
  void OnSearchAllClick();             // search all pages for the text of QueryEdit
  void OnQueryKeyPress(wchar_t& key);  // Enter searches
  void OnFindInPageClick();            // the view's find dialog for the page shown
  void OnResultClick();                // opens the selected result's page
  void OnBeforeNavigate(const std::wstring& url, const win::NavigationOrigin& origin, bool& cancel);
  // The entry names of the last search's results, index-aligned with the nodes of ResultsTree.
  const std::vector<std::string>& SearchList() const { return search_list_; }
  bool Searching() const { return searching_; }
  // Whether an address (GBK, as the browser reports it) belongs to the book's own pages, the only ones whose
  // command links run.
  bool IsBookPageAddress(std::string_view address) const;
  // Whether an address is that of the reader's own navigation that the view has not yet reported.
  bool IsOwnNavigation(std::string_view address) const;

 private:
  void ApplyIcons();
  void LoadContentsPictures();
  void LoadBuiltInLogoPicture();
  // A size from the book (a 96-DPI value, any 32-bit number) at the window's DPI, kept within int.
  int ScaledBookSize(int64_t design) const;
  void CreateToolbar();
  void CreateSidePanel();
  void CreateBrowserHost();
  void LayoutTocPanel();
  void LayoutSearchPanel();
  void ApplySettingsToControls();
  void ApplyFrame();
  void PrepareAndOpen();
  void StepContentsWith(ContentsNode* (*step)(const ContentsTree&, const ContentsNode*));
  std::string Entry(std::string_view name) const;
  void ShellOpenTarget(const std::string& target, int show);

  MainWindowServices services_;
  std::unique_ptr<win::IBrowserView> view_;
  int key_filter_ = 0;  // the application's message filter that offers keys to the view
  std::optional<ContentMode> mode_fallback_;
  ContentsTree contents_;
  std::unordered_map<const ContentsNode*, ui::TreeNode> toc_nodes_;
  std::string page_base_;
  std::string stored_bookmark_;
  bool back_enabled_ = false;
  bool forward_enabled_ = false;
  bool first_document_ = false;
  bool showing_built_in_logo_ = false;  // Logo shows our icon, not the book's LOGO.KEVU

  // Navigation (main_window_navigation.cpp).
  void WireNavigation();
  bool SearchPump();
  void RunPageCommand(const PageCommand& command);
  std::vector<std::string> search_list_;
  bool searching_ = false;
  bool close_during_search_ = false;         // the window was closed while a walk ran
  bool panel_closed_during_search_ = false;  // the search panel was closed while a walk ran
  bool release_after_search_ = false;        // its destruction waits until the walk has unwound
  ui::Timer* exit_timer_ = nullptr;          // an exit command that came while the window was being created
  // The address of the reader's latest own navigation until the view reports
  // it (the real control reports inside Navigate, but need not).
  std::optional<std::string> own_navigation_;
};

// Window captions and texts of the main window (GBK).
inline constexpr char kMainWindowDesignCaption[] = "\xB5\xE7\xD7\xD3\xCA\xE9";  // 电子书

}  // namespace ebook::win
