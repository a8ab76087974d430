// The book server's engine on cpp-httplib: httplib parses a request's head
// and writes the answer; the connection is read our way (below), the request
// is answered by the server's one handler, and the answer reaches httplib
// finished.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <poll.h>
#endif

#include "server/http_answers.h"
#include "server/http_engine.h"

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

  // Writes an answer of the engine's own (the head was never given to httplib).
  void WriteOwnError(int status, std::string_view message) {
    const Answer answer = OwnErrorAnswer(status, message);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Connection: close\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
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

// A thread pool whose queue is bounded: a thread is started for a connection
// when none is free, up to `threads`; when all are busy and the queue is
// full, the accepting thread waits, so that the connections held (served and
// queued) stay bounded and the rest wait in the system's backlog. A slow
// client holds one mostly sleeping thread, and at most for the time its
// request head may take.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t threads, size_t queued) : max_threads_(threads), queued_(queued) {}
  ~BoundedPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < queued_ || stopping_; });
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { Work(); });
    work_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        work_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and everything queued was served
        job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      job();
    }
  }

  const size_t max_threads_;
  const size_t queued_;
  size_t idle_ = 0;  // threads waiting for a job
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

bool HasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  const std::string length = req.get_header_value("Content-Length");
  return length.find_first_not_of('0') != std::string::npos;
}

// Our request, from httplib's parsed one.
Request RequestOf(const httplib::Request& req) {
  Request ours;
  ours.method = req.method;
  ours.target = req.target;
  ours.path = req.path;
  for (const auto& [name, value] : req.headers) ours.headers.emplace(name, value);
  for (const auto& [name, value] : req.params) ours.params.emplace(name, value);
  ByteRanges ranges;
  if (ParseRangeHeader(req.get_header_value("Range"), ranges) && ranges.size() == 1) ours.ranges = ranges;
  return ours;
}

class SinkOf : public DataSink {
 public:
  explicit SinkOf(httplib::DataSink& sink) : sink_(sink) {}
  bool write(const char* data, size_t size) override { return sink_.write(data, size); }
  bool is_writable() const override { return sink_.is_writable(); }
  void done() override { sink_.done(); }

 private:
  httplib::DataSink& sink_;
};

// A finished answer handed to httplib as it is: httplib neither cuts it by
// ranges nor compresses it (the request it sees has neither asked for).
void Deliver(Answer answer, httplib::Response& res) {
  res.status = answer.status;
  std::string type;
  for (auto& [name, value] : answer.headers) {
    if (HeaderNameLess()(name, "Content-Type") || HeaderNameLess()("Content-Type", name))
      res.headers.emplace(name, value);
    else
      type = value;
  }
  if (answer.stream) {
    res.set_chunked_content_provider(type, [stream = std::move(answer.stream)](size_t offset, httplib::DataSink& sink) {
      SinkOf ours(sink);
      return stream(offset, ours);
    });
  } else if (answer.provider && *answer.provided_length > 0) {
    res.set_content_provider(
        *answer.provided_length, type,
        [provider = std::move(answer.provider)](size_t offset, size_t length, httplib::DataSink& sink) {
          SinkOf ours(sink);
          return provider(offset, length, ours);
        });
  } else {
    res.body = std::move(answer.body);
    if (!type.empty()) res.set_header("Content-Type", type);
  }
}

// httplib's server with connections read the book server's way: each
// request's head is taken whole, within its bounds and its time, before
// httplib parses it; bytes that arrive with it (a pipelined request) are kept
// for the next one; a request with a body is answered once and its connection
// closed, since the body is never read and must not pass for a request; every
// wait on a socket gives way to a stop within a tenth of a second. The
// server's handler answers every request, whatever its method.
class BoundedHttpServer : public httplib::Server {
 public:
  BoundedHttpServer(const EngineSettings& settings, ExchangeHandler handler)
      : limits_(settings.limits), handler_(std::move(handler)) {
    set_keep_alive_max_count(limits_.max_requests_per_connection);
    new_task_queue = [threads = settings.connections, queued = settings.queued_connections] {
      return new BoundedPool(threads, queued);
    };
    // Never SO_REUSEPORT (httplib's default here): a second server would share
    // the port and take half the connections. SO_REUSEADDR only lets a restart
    // bind while old connections linger.
    set_socket_options([](socket_t sock) {
      int yes = 1;
#ifdef _WIN32
      setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&yes), sizeof yes);
#else
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
      // Headers and body go out in separate writes: without this a keep-alive
      // client waits for its delayed acknowledgement (40 ms) on every request.
      // Accepted connections inherit it.
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&yes), sizeof yes);
    });
    set_payload_max_length(64 * 1024);
    set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
      Deliver(std::move(t_answer), res);
      return httplib::Server::HandlerResponse::Handled;
    });
    // What httplib answers on its own (a request it could not parse).
    set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty() && !res.has_header("Content-Type")) {
        Answer own = OwnErrorAnswer(res.status, "The request could not be served.");
        own.status = res.status;
        Deliver(std::move(own), res);
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }));
  }

 private:
  // The answer of this thread's request, from the handler to httplib.
  static thread_local Answer t_answer;

  bool process_and_close_socket(socket_t sock) override;

  const RequestLimits limits_;
  const ExchangeHandler handler_;
};

thread_local Answer BoundedHttpServer::t_answer;

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  Connection connection(sock, limits_, svr_sock_);
  bool linger = false;
  for (size_t served = 0; served < limits_.max_requests_per_connection && !connection.stopping(); ++served) {
    const Connection::Head head = connection.ReadHead();
    if (head == Connection::Head::kGone) break;
    if (head != Connection::Head::kReady) {
      if (head == Connection::Head::kTimedOut)
        connection.WriteOwnError(408, "The request did not arrive in time.");
      else if (head == Connection::Head::kUriTooLong)
        connection.WriteOwnError(414, "The request line is too long.");
      else
        connection.WriteOwnError(431, "The request's headers are too large.");
      linger = true;
      break;
    }
    bool close_after = false;
    const bool last = served + 1 == limits_.max_requests_per_connection;
    bool client_closes = false;
    const bool written = process_request(connection, last, client_closes, [&](httplib::Request& req) {
      // The request is answered here, whole; httplib writes the answer.
      const Request ours = RequestOf(req);
      t_answer = Answer();
      handler_(ours, t_answer);
      close_after = t_answer.close_connection || HasBody(req);
      // httplib writes "Connection: close" when the request asked for it;
      // ranges and compression are the answer's already.
      req.ranges.clear();
      req.headers.erase("Accept-Encoding");
      if (close_after) {
        req.headers.erase("Connection");
        req.headers.emplace("Connection", "close");
      }
    });
    if (!written || client_closes || last) break;
    if (close_after || !connection.TookExactlyTheHead()) {
      linger = true;
      break;
    }
  }
  connection.Close(linger);
  return true;
}

class HttplibEngine : public HttpEngine {
 public:
  HttplibEngine(const EngineSettings& settings, ExchangeHandler handler) : http_(settings, std::move(handler)) {}
  ~HttplibEngine() override { Stop(); }

  int Listen(const std::string& address, int port) override {
    int bound = 0;
    if (port == 0) {
      bound = http_.bind_to_any_port(address);
    } else if (http_.bind_to_port(address, port)) {
      bound = port;
    }
    if (bound <= 0) return 0;
    listener_ = std::thread([this] {
      http_.listen_after_bind();
      listen_returned_ = true;
    });
    return bound;
  }

  void Stop() override {
    // stop() does nothing before the listening thread has started listening.
    if (listener_.joinable())
      while (!http_.is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_.stop();
    if (listener_.joinable()) listener_.join();
  }

 private:
  BoundedHttpServer http_;
  std::thread listener_;
  std::atomic<bool> listen_returned_{false};
};

}  // namespace

std::unique_ptr<HttpEngine> MakeHttpEngine(const EngineSettings& settings, ExchangeHandler handler) {
  return std::make_unique<HttplibEngine>(settings, std::move(handler));
}
}  // namespace ebook::server
