// Full-text search over the book's pages. There is no index: the walk goes
// through the entry enumeration, inflates every HTML and plain-text page and
// tests it for the query, Latin letters in either case, every other byte as
// stored. The window drives the walk and shows what it reports.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/work_progress.h"

namespace ebook {

class BookImage;
class PageSketch;

// Status texts (GBK).
// "正在搜索..." - "searching...", shown while the walk runs.
inline constexpr std::string_view kSearchingText = "\xD5\xFD\xD4\xDA\xCB\xD1\xCB\xF7...";
// " 页面找到" - " pages found", after the number of results.
inline constexpr std::string_view kPagesFoundSuffix = " \xD2\xB3\xC3\xE6\xD5\xD2\xB5\xBD";

// "<count> 页面找到".
std::string SearchStatusText(size_t found);

// The query as the walk uses it: the typed text lowered, then trimmed. Empty
// means there is nothing to search for.
std::string SearchQuery(std::string_view typed);

// The part of an entry name from its last "." to its end, provided no "\" or
// ":" follows that "."; otherwise empty. "/" does not count. A byte that is the
// second byte of a double-byte character (one after a lead byte 0x81-0xFE)
// never counts as ".", "\" or ":".
std::string_view PageExtension(std::string_view name);

// Whether the walk searches the entry: its extension is a page's or text's
// (core/name_meaning.h: ".HTM", ".HTML", ".XHTML", ".TXT" ...) in capitals, as
// the packer stores names, and the name is no longer than a page name can be
// (kMaxPageNameBytes).
bool IsSearchedPage(std::string_view name);

// Position of the first occurrence of `lowered_needle` in `text` when the
// capitals A-Z of `text` are taken as small letters, or npos. The needle must
// already be lowered. An empty needle is found at 0.
size_t FindLowered(std::string_view text, std::string_view lowered_needle, size_t from = 0);

// The caption of a page found: the stored bytes between the first "<title>"
// and the first "</title>" (found in either letter case), trimmed. Without
// "</title>" the caption is the entry name. Without "<title>" the range starts
// at the seventh byte, as if "<title>" stood just before the first byte; when
// "</title>" comes before the first "<title>" the caption is empty. A caption
// keeps at most kMaxCaptionBytes bytes (whole characters): a result line shows
// no more, and a hostile page cannot make every result line megabytes long.
inline constexpr size_t kMaxCaptionBytes = 4096;
std::string PageCaption(std::string_view content, std::string_view name);

// A page as a caller hands it to the walk: its content (null: no such entry)
// and, when the caller keeps one, the sketch of exactly that content.
struct SearchablePage {
  std::shared_ptr<const std::string> content;
  std::shared_ptr<const PageSketch> sketch;
};

// What the window supplies to a walk.
struct SearchCallbacks {
  // The query is not blank and the walk begins: start a new result list and
  // show kSearchingText.
  std::function<void()> on_start;
  // One page found, in the order found.
  std::function<void(std::string_view name, std::string_view caption)> on_result;
  // Lets the window process its pending messages. Called before every page
  // that is searched and, while the walk waits for a page, whenever
  // `pump_interval` has passed since the last call. Returns false to end the
  // walk (the window is closing, for example). May be empty.
  std::function<bool()> pump;
  std::chrono::steady_clock::duration pump_interval = std::chrono::milliseconds(5);
  // Gives a page's inflated content in place of BookImage::GetEntry, with the
  // same errors (a server hands out pages an earlier walk inflated), and may
  // give its sketch, which spares the scan of a page that cannot hold the
  // query. Called from the walk's threads, several at once. May be empty.
  std::function<SearchablePage(std::string_view name)> read_page;
  // Hears, before each entry of the enumeration, the bytes of the image
  // before its name (BookImage::OffsetOf). May be empty.
  ProgressCallback progress;
  // How many threads inflate and scan pages; 0: one per processor core.
  size_t threads = 0;
};

struct SearchOutcome {
  bool started = false;      // false: the query was blank and nothing happened
  bool stopped = false;      // the pump asked the walk to end early
  size_t found = 0;          // results reported
  std::string status;        // SearchStatusText(found) once started, even after an error
  std::exception_ptr error;  // the error that ended the walk (a page that cannot be inflated)

  // Raises the error that ended the walk, if any.
  void RethrowError() const {
    if (error) std::rethrow_exception(error);
  }
};

// Searches every page of `book` for the text typed by the user. A name that
// the enumeration lists more than once is searched and reported each time, but
// its entry is inflated only the first time (the outcome is remembered). Nothing the
// walk meets is thrown out of it: an error while a page is inflated ends the
// walk and is handed back in the outcome, after the results found before it
// were reported. Exceptions raised by the callbacks themselves pass through.
// The walk keeps no state outside this call, so a pump may start another walk.
//
// Pages are inflated and scanned on `callbacks.threads` threads, a few pages
// per thread ahead of the walk; every callback but read_page runs on the
// calling thread, and results arrive in the enumeration's order, each as soon
// as it and every page before it have been searched.
SearchOutcome SearchAllPages(const BookImage& book, std::string_view typed, const SearchCallbacks& callbacks);

}  // namespace ebook
