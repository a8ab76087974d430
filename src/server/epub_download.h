// The book as an EPUB for download: made on the first request, once for the
// server's run, into a file in a folder of the server's own, and served from
// that file (ETag, ranges) as an attachment named after the book's title.
// A few requests that come while it is being made wait for that one making,
// for a bounded time and never past the server's stop; the others are told
// to come back.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "server/http_exchange.h"
#include "server/memory_budget.h"

namespace ebook {
class BookImage;
}

namespace ebook::server {

// Where the reader's download button points, beside the reader's page.
inline constexpr std::string_view kEpubDownloadPath = "/book.epub";

class EpubDownload {
 public:
  // `book`, `budget` and `stopping` outlive this. `title_gbk` is the title as
  // the book's settings give it. While the EPUB is made it holds
  // kBuildBytes of `budget`, waiting for them at most `wait`; `stopping`
  // set ends a making that has not finished.
  EpubDownload(const BookImage& book, std::string title_gbk, MemoryBudget& budget, std::chrono::milliseconds wait,
               const std::atomic<bool>& stopping);
  // Removes the folder and the file in it.
  ~EpubDownload();
  EpubDownload(const EpubDownload&) = delete;
  EpubDownload& operator=(const EpubDownload&) = delete;

  // Answers GET and HEAD: 200 or 206 from the file, 304 for a matching
  // If-None-Match, 503 (Retry-After) when the budget stayed full, when the
  // making goes on past the wait or already has its waiting requests, or
  // when the server stops; 500 when the file could not be written.
  void Serve(const Request& req, Answer& res);

  // What the conversion holds in memory at most: one inflated entry, its
  // page as parsed and as written, and the container's buffers.
  static constexpr size_t kBuildBytes = size_t{96} << 20;

 private:
  struct Made;
  struct State;
  std::unique_ptr<State> state_;
};

// The value of Content-Disposition for the EPUB of a book titled
// `title_gbk`: an attachment whose UTF-8 name (filename*, percent-escaped)
// is the title with controls left out and the characters a file name may
// not hold as "_", and an ASCII name (filename) for older clients.
std::string EpubDisposition(std::string_view title_gbk);

}  // namespace ebook::server
