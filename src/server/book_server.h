// The book server: one book image served to browsers over HTTP, with the web
// reader at "/", every entry under "/ebook/", and the reader's JSON under
// "/api/". It reads the book as data and never runs anything from it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/book_image.h"
#include "server/request_head.h"

namespace ebook::server {

struct ServerOptions {
  std::string bind = "127.0.0.1";
  // -1: 8080, or the next free port up to 8099; 0: a port the system chooses.
  int port = -1;
  size_t threads = 256;                    // connections served at once (threads start as needed)
  size_t queued_connections = 256;         // accepted, waiting for a thread
  size_t cache_bytes = size_t{512} << 20;  // inflated pages kept
  // Pages inflated and not kept, and copies made for one response, while
  // they are in flight: with cache_bytes, the bound of the server's memory.
  size_t inflight_bytes = size_t{256} << 20;
  int inflight_wait_ms = 5000;     // then 503 with Retry-After
  size_t search_results = 10000;   // listed per search; the status line says if more were found
  size_t concurrent_searches = 2;  // more get 503 at once
  RequestLimits limits;            // request heads, and how long a connection may wait
};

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

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ebook::server
