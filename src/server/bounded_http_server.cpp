#include "server/bounded_http_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#ifndef _WIN32
#include <poll.h>
#endif

#include "server/error_page.h"

namespace ebook::server {
namespace {

using Clock = std::chrono::steady_clock;
// Every wait on a socket is cut into slices this long, so that a stop of the
// server ends it however slowly the client goes.
constexpr auto kSlice = std::chrono::milliseconds(100);
constexpr size_t kReadChunk = 4096;
// After an answer that leaves a request unread, what the client still sends
// is read and dropped for a while before the socket closes: closing with
// unread bytes would reset the connection and could lose the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = size_t{1} << 20;

#ifdef _WIN32
constexpr int kSendFlags = 0;
bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
#else
constexpr int kSendFlags = MSG_NOSIGNAL;
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }
#endif

// Whether a handler of this thread's request asked for its connection to
// close after the answer. httplib runs a connection's handlers on the thread
// that reads it.
thread_local bool t_close_after_answer = false;

enum class Ready { kYes, kTimeout, kStopped, kError };

// 1 when the socket can be read (or written), 0 after `ms` without, -1 on an
// error. poll where there is one: select cannot watch a socket numbered past
// FD_SETSIZE.
int PollSocket(socket_t sock, bool for_write, int ms) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  const int r = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, &tv);
#else
  pollfd fd{sock, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int r;
  do r = poll(&fd, 1, ms);
  while (r < 0 && errno == EINTR);
#endif
  return r > 0 ? 1 : r;
}

class Connection : public httplib::Stream {
 public:
  Connection(socket_t sock, const RequestLimits& limits, const std::atomic<socket_t>& listener)
      : sock_(sock), limits_(limits), listener_(listener) {
    // Never blocking: every wait goes through Wait, in slices.
    httplib::detail::set_nonblocking(sock_, true);
  }

  bool stopping() const { return listener_ == INVALID_SOCKET; }

  enum class Head { kReady, kGone, kTimedOut, kUriTooLong, kTooLarge };

  // Reads until the buffered bytes hold a whole request head. kGone: the
  // client closed or stayed idle, or the server stops; nothing to answer.
  Head ReadHead() {
    // The bytes of the request before are handed out; what follows them is
    // the start of this one.
    buffer_.erase(0, handed_);
    handed_ = 0;
    const Clock::time_point waiting_since = Clock::now();
    Clock::time_point first_byte = waiting_since;
    for (;;) {
      if (!buffer_.empty()) {
        const HeadCheck check = CheckRequestHead(buffer_, limits_);
        switch (check.verdict) {
          case HeadVerdict::kComplete: head_bytes_ = check.head_bytes; return Head::kReady;
          case HeadVerdict::kUriTooLong: return Head::kUriTooLong;
          case HeadVerdict::kHeadersTooLarge: return Head::kTooLarge;
          case HeadVerdict::kIncomplete: break;
        }
      }
      const Clock::time_point deadline =
          buffer_.empty() ? waiting_since + limits_.idle_timeout : first_byte + limits_.head_timeout;
      switch (Wait(false, deadline)) {
        case Ready::kYes: break;
        case Ready::kTimeout: return buffer_.empty() ? Head::kGone : Head::kTimedOut;
        case Ready::kStopped:
        case Ready::kError: return Head::kGone;
      }
      char chunk[kReadChunk];
      const ssize_t n = httplib::detail::read_socket(sock_, chunk, sizeof chunk, 0);
      if (n < 0 && WouldBlock()) continue;
      if (n <= 0) return Head::kGone;  // closed, or reset, before the head was whole
      if (buffer_.empty()) first_byte = Clock::now();
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Whether httplib took exactly the head that was framed: anything else
  // (a head it could not parse, a body it read) leaves the connection in a
  // state no later request may be read from.
  bool TookExactlyTheHead() const { return handed_ == head_bytes_; }

  // Writes an answer of our own (the head was never given to httplib).
  void WriteError(int status, std::string_view message) {
    const std::string body = ErrorPageHtml(status, message);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + httplib::detail::status_message(status) + "\r\n";
    for (const auto& [name, value] : kErrorPageHeaders) out += std::string(name) + ": " + std::string(value) + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
    WriteAll(out.data(), out.size());
  }

  // Ends the connection; after an answer that left bytes of the request
  // unread, reads and drops what the client still sends, for a while.
  void Close(bool linger) {
#ifdef _WIN32
    shutdown(sock_, linger ? SD_SEND : SD_BOTH);
#else
    shutdown(sock_, linger ? SHUT_WR : SHUT_RDWR);
#endif
    if (linger) {
      const Clock::time_point deadline = Clock::now() + kLingerTime;
      size_t dropped = 0;
      char chunk[kReadChunk];
      while (dropped < kLingerBytes) {
        const Ready ready = Wait(false, deadline);
        if (ready != Ready::kYes) break;
        const ssize_t n = httplib::detail::read_socket(sock_, chunk, sizeof chunk, 0);
        if (n < 0 && WouldBlock()) continue;
        if (n <= 0) break;
        dropped += static_cast<size_t>(n);
      }
    }
    httplib::detail::close_socket(sock_);
  }

  // httplib::Stream
  bool is_readable() const override {
    return handed_ < buffer_.size() || Wait(false, Clock::now() + limits_.read_timeout) == Ready::kYes;
  }
  // Also false once the client has closed its side: a search that streams
  // its results ends as soon as nobody reads them.
  bool is_writable() const override {
    return PeerStillThere() && Wait(true, Clock::now() + limits_.write_timeout) == Ready::kYes;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (handed_ < buffer_.size()) {
      const size_t n = std::min(size, buffer_.size() - handed_);
      std::copy_n(buffer_.data() + handed_, n, ptr);
      handed_ += n;
      return static_cast<ssize_t>(n);
    }
    // A body: never buffered, taken straight from the socket.
    const Clock::time_point deadline = Clock::now() + limits_.read_timeout;
    for (;;) {
      if (Wait(false, deadline) != Ready::kYes) return -1;
      const ssize_t n = httplib::detail::read_socket(sock_, ptr, size, 0);
      if (n < 0 && WouldBlock()) continue;
      return n;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    const Clock::time_point deadline = Clock::now() + limits_.write_timeout;
    for (;;) {
      if (Wait(true, deadline) != Ready::kYes) return -1;
      const ssize_t n = httplib::detail::send_socket(sock_, ptr, size, kSendFlags);
      if (n < 0 && WouldBlock()) continue;
      return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_remote_ip_and_port(sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    httplib::detail::get_local_ip_and_port(sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = write(data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  Ready Wait(bool for_write, Clock::time_point deadline) const {
    for (;;) {
      if (stopping()) return Ready::kStopped;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return Ready::kTimeout;
      const auto slice = std::min<std::chrono::milliseconds>(left, kSlice);
      const int r = PollSocket(sock_, for_write, static_cast<int>(slice.count()));
      if (r > 0) return Ready::kYes;
      if (r < 0) return Ready::kError;
      if (left.count() == 0) return Ready::kTimeout;
    }
  }

  // The client has not closed its side (bytes it already sent, a pipelined
  // request, do not count as closing).
  bool PeerStillThere() const {
    if (PollSocket(sock_, false, 0) <= 0) return true;
    char byte;
    const ssize_t n = httplib::detail::read_socket(sock_, &byte, 1, MSG_PEEK);
    return n > 0 || (n < 0 && WouldBlock());
  }

  const socket_t sock_;
  const RequestLimits& limits_;
  const std::atomic<socket_t>& listener_;
  std::string buffer_;     // received and not yet handed to httplib, from the start of this request
  size_t handed_ = 0;      // bytes of buffer_ httplib has read
  size_t head_bytes_ = 0;  // the length of the current request's head
};

bool HasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  const std::string length = req.get_header_value("Content-Length");
  return length.find_first_not_of('0') != std::string::npos;
}

void ReplaceHeader(httplib::Headers& headers, const std::string& name, const std::string& value) {
  headers.erase(name);
  headers.emplace(name, value);
}

}  // namespace

BoundedHttpServer::BoundedHttpServer(RequestLimits limits) : limits_(limits) {
  set_keep_alive_max_count(limits_.max_requests_per_connection);
}

void BoundedHttpServer::CloseAfterAnswer(const httplib::Request& req) {
  t_close_after_answer = true;
  // httplib writes "Connection: close" when the request asked for it. The
  // request is httplib's own, not const (only the handler's view of it is).
  ReplaceHeader(const_cast<httplib::Request&>(req).headers, "Connection", "close");
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  Connection connection(sock, limits_, svr_sock_);
  bool linger = false;
  for (size_t served = 0; served < limits_.max_requests_per_connection && !connection.stopping(); ++served) {
    const Connection::Head head = connection.ReadHead();
    if (head == Connection::Head::kGone) break;
    if (head != Connection::Head::kReady) {
      if (head == Connection::Head::kTimedOut)
        connection.WriteError(408, "The request did not arrive in time.");
      else if (head == Connection::Head::kUriTooLong)
        connection.WriteError(414, "The request line is too long.");
      else
        connection.WriteError(431, "The request's headers are too large.");
      linger = true;
      break;
    }
    t_close_after_answer = false;
    const bool last = served + 1 == limits_.max_requests_per_connection;
    bool client_closes = false;
    const bool written = process_request(connection, last, client_closes, [](httplib::Request& req) {
      // Ranges: one, or the whole entity.
      if (req.ranges.size() > 1) req.ranges.clear();
      if (HasBody(req)) CloseAfterAnswer(req);
    });
    if (!written || client_closes || last) break;
    if (t_close_after_answer || !connection.TookExactlyTheHead()) {
      linger = true;
      break;
    }
  }
  connection.Close(linger);
  return true;
}

void IgnoreRanges(const httplib::Request& req) {
  // The request is httplib's own, not const (only the handler's view of it).
  const_cast<httplib::Request&>(req).ranges.clear();
}

}  // namespace ebook::server
