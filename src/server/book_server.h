// The book server: one book image served to browsers over HTTP, with the web
// reader at "/", every entry under "/ebook/", and the reader's JSON under
// "/api/". It reads the book as data and never runs anything from it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>

#include "core/book_image.h"
#include "server/server_front.h"

namespace ebook::server {

class BookServer {
 public:
  BookServer(BookImage book, ServerOptions options);
  ~BookServer();
  BookServer(const BookServer&) = delete;
  BookServer& operator=(const BookServer&) = delete;

  // Binds and starts serving on a thread of its own. Raises std::runtime_error
  // when the address cannot be bound. Returns the port.
  int Start();
  // Stops accepting, ends open connections and waits for the threads.
  void Stop();

  int port() const;
  // The book's title (GBK), as the reader shows it.
  const std::string& title() const;
  // Whether the server listens on every address of the machine.
  bool listens_on_all_addresses() const;
  // Searches through the book's full-text index (BookSite::UseIndex); before Start.
  void UseIndex(std::function<std::optional<std::set<std::string>>(std::string_view lowered)> pages);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ebook::server
