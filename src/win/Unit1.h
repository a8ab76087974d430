// The reader's main window BB1: the toolbar, the side panel with the contents
// tree and the search panel, and the browser view. It reads the book's
// settings when it is created, frames itself and lays out the toolbar as the
// book asks, prepares the content mode (the http://ebook/ namespace or an
// extracted copy of the book) and opens the start page; when it is destroyed
// it undoes the content mode.
//
// The controls are public members named as the book's authors know them, so
// that the handlers in the other Unit1_*.cpp files and the tests reach them.
#pragma once

#include <windows.h>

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
#include "win/eProtocol.h"
#include "win/ui/ui.h"

namespace ebook {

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

// What the main window needs from the process and the system. Every member
// left empty means the system's own behaviour (the book image of this process,
// its command line, the registry, the shell, the real browser control); tests
// replace the ones they observe.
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
  // Registering and unregistering the book's namespace for "http".
  std::function<HRESULT()> RegisterNamespace;
  std::function<void()> UnregisterNamespace;
  // The About box.
  std::function<void(const BookSettings& settings)> ShowAbout;
  // Makes the browser view inside `parent` over `bounds` (client coordinates).
  std::function<std::unique_ptr<win::IBrowserView>(HWND parent, const RECT& bounds)> CreateBrowserView;
  // The book image that the full-text search walks (the process's own image, read when still empty).
  std::function<const BookImage&()> Book;
};

class TBB1 : public ui::Form {
 public:
  explicit TBB1(MainWindowServices services = {});
  ~TBB1() override;

  // --- Controls ---
  ui::Panel* Panel1 = nullptr;  // the toolbar
  // The ten toolbar buttons; ToolbarButton(n) gives button n (1 to 10, 10 being SpeedButton12).
  ui::SpeedButton* SpeedButton1 = nullptr;
  ui::SpeedButton* SpeedButton2 = nullptr;
  ui::SpeedButton* SpeedButton3 = nullptr;
  ui::SpeedButton* SpeedButton4 = nullptr;
  ui::SpeedButton* SpeedButton5 = nullptr;
  ui::SpeedButton* SpeedButton6 = nullptr;
  ui::SpeedButton* SpeedButton7 = nullptr;
  ui::SpeedButton* SpeedButton8 = nullptr;
  ui::SpeedButton* SpeedButton9 = nullptr;
  ui::SpeedButton* SpeedButton12 = nullptr;
  ui::Image* Image1 = nullptr;  // the logo

  ui::Panel* Panel2 = nullptr;  // the side panel
  ResizingPanel* TocPanel = nullptr;
  ui::Label* TocLabel = nullptr;
  ui::SpeedButton* SpeedButton11 = nullptr;
  ui::Bevel* TocBevel = nullptr;
  ui::TreeView* TOCtree = nullptr;
  ui::ImageList* ImagesVST2 = nullptr;

  ResizingPanel* SearchPanel = nullptr;
  ui::Label* SearchLabel = nullptr;
  ui::SpeedButton* SpeedButton10 = nullptr;
  ui::Bevel* SearchBevel1 = nullptr;
  ui::Label* Label4 = nullptr;
  ui::Button* Button2 = nullptr;
  ui::Bevel* SearchBevel2 = nullptr;
  ui::Label* Label1 = nullptr;
  ui::Edit* Edit1 = nullptr;
  ui::Button* Button1 = nullptr;
  ui::Bevel* SearchBevel3 = nullptr;
  ui::Label* Label2 = nullptr;
  ui::TreeView* SearchTree = nullptr;
  ui::Panel* Panel4 = nullptr;
  ui::Label* Label3 = nullptr;

  ui::Splitter* Splitter1 = nullptr;
  ResizingPanel* webbrowser1 = nullptr;  // the window that hosts the browser view
  ui::Memo* Memo1 = nullptr;

  ui::SpeedButton* ToolbarButton(int n) const;
  // The browser view; raises Exception when it could not be made.
  win::IBrowserView& View();
  bool HasView() const { return static_cast<bool>(view_); }

  // --- Handlers ---
  void FormCreate();
  void FormShow();
  void FormClose(ui::CloseAction& action);
  void FormDestroy();
  void set_toolbar(int button_width, int button_height);

  void SpeedButton1Click();   // Back
  void SpeedButton2Click();   // Forward
  void SpeedButton3Click();   // Reload
  void SpeedButton4Click();   // Home
  void SpeedButton5Click();   // Stop
  void SpeedButton7Click();   // Print preview
  void SpeedButton8Click();   // About
  void SpeedButton9Click();   // Exit
  void SpeedButton12Click();  // show the contents panel
  void SpeedButton6Click();   // show the search panel
  void SpeedButton10Click();  // close the side panel
  void Image1Click();

  void webbrowser1DocumentComplete();
  void webbrowser1CommandStateChange(long command, bool enable);
  HRESULT webbrowser1ShowContextMenu();
  HRESULT webbrowser1TranslateAccelerator();

  void TOCtreeGetImageIndex(ui::TreeNode node);
  void TOCtreeGetSelectedIndex(ui::TreeNode node);

  // --- Contents ---
  void extract_olista();
  void listaNext();
  void listaBack();
  // The contents node behind a node of TOCtree (nullptr for none), and back.
  const ContentsNode* TocNode(ui::TreeNode node) const;
  ui::TreeNode TocTreeNode(const ContentsNode* node) const;
  const ContentsTree& Contents() const { return contents_; }

  // --- Bookmark ---
  void doregistry();
  void bookmarkLAST();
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
  ContentMode Mode() const { return ContentModeOf(Settings.DATA); }

  // The book's settings, read once by FormCreate.
  BookSettings Settings;

  bool BackEnabled() const { return back_enabled_; }
  bool ForwardEnabled() const { return forward_enabled_; }
  bool FirstDocumentSeen() const { return first_document_; }

  // --- Navigation: contents selection, full-text search, page commands (Unit1_navigation.cpp) ---
  void TOCtreeChange(ui::TreeNode node);
  void Button1Click();                 // search all pages for the text of Edit1
  void Edit1KeyPress(wchar_t& key);    // Enter searches
  void Button2Click();                 // the view's find dialog for the page shown
  void SearchTreeClick();              // opens the selected result's page
  void webbrowser1BeforeNavigate2(const std::wstring& url, const win::NavigationOrigin& origin, bool& cancel);
  // The entry names of the last search's results, index-aligned with the nodes of SearchTree.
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
  void StepContents(ContentsNode* (*step)(const ContentsTree&, const ContentsNode*));
  std::string Entry(std::string_view name) const;
  void ShellOpenTarget(const std::string& target, int show);

  MainWindowServices services_;
  std::unique_ptr<win::IBrowserView> view_;
  int key_filter_ = 0;  // the application's message filter that offers keys to the view
  BookNamespace namespace_;
  ContentsTree contents_;
  std::unordered_map<const ContentsNode*, ui::TreeNode> toc_nodes_;
  std::string page_base_;
  std::string stored_bookmark_;
  bool back_enabled_ = false;
  bool forward_enabled_ = false;
  bool first_document_ = false;
  bool showing_built_in_logo_ = false;  // Image1 shows our icon, not the book's LOGO.KEVU

  // Navigation (Unit1_navigation.cpp).
  void WireNavigation();
  bool SearchPump();
  void RunPageCommand(const PageCommand& command);
  std::vector<std::string> search_list_;
  bool searching_ = false;
  bool close_during_search_ = false;   // the window was closed while a walk ran
  bool release_after_search_ = false;  // its destruction waits until the walk has unwound
  ui::Timer* exit_timer_ = nullptr;    // an exit command that came while the window was being created
  // The address of the reader's latest own navigation until the view reports
  // it (the real control reports inside Navigate, but need not).
  std::optional<std::string> own_navigation_;
};

// Window captions and texts of the main window (GBK).
inline constexpr char kMainWindowDesignCaption[] = "\xB5\xE7\xD7\xD3\xCA\xE9";  // 电子书

}  // namespace ebook
