// The library's list of books: the files under the served paths that hold
// books, each described once per version of the file (title, author, about
// text, whether it has a picture, the checker's first error), kept up to
// date by a thread that looks at the folders when the system reports a
// change (folder_watch.h) and, as a fallback, at intervals. A look opens only
// files it has not seen in the same version (path, size, time, file number);
// a book is read through its file a bounded piece at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/book_folder.h"
#include "library/folder_watch.h"

namespace ebook {
class BookImage;
}

namespace ebook::library {

// What the library shows of one version of a book file. Texts are UTF-8.
struct BookCard {
  std::string id;    // BookId
  std::string uuid;  // BookUuid
  std::filesystem::path path;
  std::string relative;  // below its served folder
  FileIdentity identity;
  bool described = false;   // false: found, not read yet (the title is the file's name)
  bool not_a_book = false;  // read, and it holds no book entries: not listed
  std::string title;
  std::string author;
  std::string about;
  std::string cover_entry;  // the entry whose picture is its cover, or empty
  std::string damage;       // the checker's first error; empty when the book can be opened
};

// Describes a book from its bytes (`card` has its path, address and identity);
// a book of more than 64 MiB is not checked (the checker holds it whole).
void Describe(const BookImage& book, BookCard& card);
// The entry of the book's cover: its logo, else its splash picture, when
// the reader would draw it; empty when it has neither.
std::string CoverEntry(const BookImage& book);

class Catalog {
 public:
  using Cards = std::vector<std::shared_ptr<const BookCard>>;  // sorted by title, then path

  // `most_files`: how many files one look at the folders considers at most.
  explicit Catalog(std::vector<std::filesystem::path> roots, size_t most_files = 200000);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Finds the books (reading a few bytes of each file, none described yet).
  // Returns how many there are.
  size_t FirstLook();
  // Describes the books found and looks at the folders again on a thread of
  // its own: soon after a change the system reports, and every `interval`
  // (every kReportedInterval at the least while the system reports
  // changes). `on_gone` hears the address of a version that was removed or
  // replaced.
  void Watch(std::chrono::milliseconds interval, std::function<void(const std::string& id)> on_gone);
  void Stop();
  // While the system reports changes, the folders are still looked at this
  // often, for what it cannot report (a folder mounted over the network).
  static constexpr std::chrono::seconds kReportedInterval{60};

  // The books now; the same list (the same pointer) for as long as no book
  // has come, gone or changed.
  std::shared_ptr<const Cards> cards() const;
  std::shared_ptr<const BookCard> Find(const std::string& id) const;
  // Whether books found are still waiting to be described.
  bool describing() const { return describing_; }

 private:
  void Look();
  void DescribeWaiting();
  void Publish(std::map<std::string, std::shared_ptr<const BookCard>> by_id);

  bool Stopping();

  const std::vector<std::filesystem::path> roots_;
  const size_t most_files_;
  std::function<void(const std::string&)> on_gone_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const BookCard>> by_id_;  // under mutex_
  std::shared_ptr<const Cards> sorted_;                           // under mutex_
  std::atomic<bool> describing_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under wake_mutex_
  std::thread watcher_;
  // Used by the looking thread alone (FirstLook, then the watcher).
  SeenFiles seen_;
  FolderWatch folder_watch_;
};

}  // namespace ebook::library
