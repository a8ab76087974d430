// How much of a request the server takes before it parses it: the request
// line and the header lines, each bounded, and all of them together. The
// connection reads bytes until the head is complete or a bound is passed, so
// a client can never make the server hold more than these few kilobytes for a
// request it has not finished sending.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace ebook::server {

struct RequestLimits {
  size_t max_line_bytes = 8 * 1024;   // the request line, and each header line (without its line end)
  size_t max_header_lines = 100;      // header lines after the request line
  size_t max_head_bytes = 16 * 1024;  // the request line and the headers with their line ends
  // The whole head must arrive within this time of its first byte: a client
  // trickling one byte at a time cannot hold a connection longer.
  std::chrono::milliseconds head_timeout{10'000};
  // A kept-alive connection that sends nothing for this long is closed.
  std::chrono::milliseconds idle_timeout{5'000};
  // A body that stalls, and a client that stops reading the answer.
  std::chrono::milliseconds read_timeout{5'000};
  std::chrono::milliseconds write_timeout{30'000};
  size_t max_requests_per_connection = 1000;
};

enum class HeadVerdict {
  kIncomplete,       // no blank line yet, and no bound passed
  kComplete,         // `head_bytes` holds the length up to and with the blank line
  kUriTooLong,       // the request line passed its bound (414)
  kHeadersTooLarge,  // a header line, the number of lines or the whole head passed its bound (431)
};

struct HeadCheck {
  HeadVerdict verdict = HeadVerdict::kIncomplete;
  size_t head_bytes = 0;
};

// Looks at the bytes received so far for one request (they may go on past
// its head: a pipelined request, or a body). Lines end in LF, with or without
// CR before it; the head ends with the first empty line after the request
// line. Decides as soon as the bytes show a bound passed, complete or not.
HeadCheck CheckRequestHead(std::string_view received, const RequestLimits& limits);

}  // namespace ebook::server
