// The HTTP engine under the book server, as the server sees it: it listens,
// reads each request within the bounds of RequestLimits, hands it to the
// server's handler and writes the answer the handler finished. One adapter
// file implements it; nothing else of the server names the engine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "server/http_exchange.h"
#include "server/request_head.h"

namespace ebook::server {

struct EngineSettings {
  RequestLimits limits;
  size_t connections = 256;         // served at once
  size_t queued_connections = 256;  // accepted beyond those, waiting for their turn
};

class HttpEngine {
 public:
  virtual ~HttpEngine() = default;
  // Binds `address` at `port` (0: one the system chooses) and serves on
  // threads of its own. Returns the port, or 0 when it cannot be bound.
  virtual int Listen(const std::string& address, int port) = 0;
  // Stops accepting, ends open connections and waits for the threads; a
  // stream being made ends at its next piece.
  virtual void Stop() = 0;
};

std::unique_ptr<HttpEngine> MakeHttpEngine(const EngineSettings& settings, ExchangeHandler handler);

}  // namespace ebook::server
