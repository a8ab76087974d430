// httplib's server with connections read the book server's way: each
// request's head is taken whole, within its bounds and its time, before
// httplib parses it; bytes that arrive with it (a pipelined request) are kept
// for the next one; a request with a body is answered once and its connection
// closed, since the body is never read and must not pass for a request; every
// wait on a socket gives way to a stop within a tenth of a second.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string_view>

#include "server/request_head.h"

namespace ebook::server {

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(RequestLimits limits = {});

  // An answer that a handler gives to a request it takes as an attack or a
  // mistake: the connection is closed after it.
  static void CloseAfterAnswer(const httplib::Request& req);

 private:
  bool process_and_close_socket(socket_t sock) override;

  const RequestLimits limits_;
};

// Multiple ranges are never answered as a multipart body (one small request
// could ask for the same megabytes thousands of times): the connection takes
// such a request as one for the whole entity.

// Error pages, whatever their status, ignore the request's Range.
void IgnoreRanges(const httplib::Request& req);

}  // namespace ebook::server
