// The library server: every book under the served paths in one place. "/" is
// the library page, each book is served as the book server serves one at
// "/books/ID/" (its reader, pages, JSON and pictures, each with a page key of
// its own), "/api/library" lists the books, "/api/search" searches them all,
// "/api/status" tells how far the indexing is, "/opds" is their OPDS catalog. Books come and go with the folder's
// files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "library/shard_search.h"
#include "server/server_front.h"

namespace ebook::library {

// What a library adds to the server's options.
struct LibraryOptions {
  // Where the books' full-text indexes are kept and made in the background;
  // empty: none are made and searches walk every book.
  std::filesystem::path index_folder;
  size_t index_threads = 0;      // 0: all cores but one
  bool report_indexing = false;  // progress on standard error
  // Remote libraries whose books /api/search takes in (at most
  // kMostSearchRemotes; shard_search.h says how the answers merge).
  std::vector<SearchRemote> search_remotes;
};

class LibraryServer {
 public:
  LibraryServer(std::vector<std::filesystem::path> roots, server::ServerOptions options, LibraryOptions library = {});
  ~LibraryServer();
  LibraryServer(const LibraryServer&) = delete;
  LibraryServer& operator=(const LibraryServer&) = delete;

  // Finds the books (a quick look at each file) and starts serving and
  // describing them. Returns the port.
  int Start();
  void Stop();

  int port() const;
  bool listens_on_all_addresses() const;
  // How many books the first look found.
  size_t books_found() const;

  // How often the folders are looked at again (2 s).
  static constexpr int kLookIntervalMs = 2000;
  // Books kept open at once, at most (within the memory bound first). An
  // open book holds no file: it was read whole, and the file closed.
  static constexpr size_t kMostOpenBooks = 1024;
  // Each open book's page cache gets this share of the bound.
  static constexpr size_t kBookCacheShare = 256;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ebook::library
