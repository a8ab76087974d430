// The book server's engine on libmicrohttpd: connections are multiplexed on
// epoll (poll or select where there is none) by a small pool of threads, so a
// slow or idle client costs a socket and a little memory, never a thread.
// The bounds are the library's own options: connections at all and per
// remote address, the memory of a connection (its request head with it), and
// idle time. What they do not say exactly (the request line's and header
// lines' own bounds) is checked here on the head the library took. The
// library's threads only move bytes: the server's handler, and bodies that
// take time to make, run on threads of ours while their connection is parked.
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include "server/http_answers.h"
#include "server/http_engine.h"

// Relied on: the port of a daemon bound to port 0, answers 414/431 of its
// own when a head outgrows a connection's memory, the raw target through the
// URI log callback, and a connection parked from the access handler or the
// content reader and woken from any thread (0.9.75, Debian 12).
#if MHD_VERSION < 0x00097500
#error "the book server needs libmicrohttpd 0.9.75 or newer"
#endif

namespace ebook::server {
namespace {

// Connections held at once, and from one remote address. A client that
// trickles its heads uses up its own address's share only.
constexpr unsigned kMostConnections = 20000;
constexpr unsigned kMostPerAddress = 256;
constexpr size_t kReadPiece = size_t{64} << 10;
// What a maker thread may get ahead of its client before it waits.
constexpr size_t kMakerAhead = size_t{256} << 10;

// One request on a connection: its raw target, from before the library
// decodes it.
struct Exchange {
  std::string target;
  bool headed = false;    // the access handler has seen the head
  bool answered = false;  // an answer is queued
  bool asked = false;     // the request is with the handler, its connection parked
  std::atomic<bool> ready{false};
  Answer answer;  // the handler's, once ready
};

// The threads that run the server's handler (which may inflate a page or
// wait for memory), so that the library's threads only move bytes: as many
// as connections are served at once, started as they are needed.
class HandlerThreads {
 public:
  explicit HandlerThreads(size_t most) : most_(std::max<size_t>(most, 1)) {}
  ~HandlerThreads() { Stop(); }

  // False, and the job not taken, once the threads are stopping.
  bool Run(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    if (idle_ == 0 && threads_.size() < most_) threads_.emplace_back([this] { Work(); });
    wake_.notify_one();
    return true;
  }

  // Runs what is queued, then ends the threads.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Whether the client has closed its side of `sock`: bytes it already sent (a
// pipelined request) do not count. Asked while a long body is being made,
// which the library would notice only at its next write.
bool PeerGone(MHD_socket sock) {
#ifdef _WIN32
  WSAPOLLFD watch{sock, POLLRDNORM, 0};
  if (WSAPoll(&watch, 1, 0) <= 0) return false;
  constexpr int kPeek = MSG_PEEK;
#else
  pollfd watch{sock, POLLIN, 0};
  if (poll(&watch, 1, 0) <= 0) return false;
  constexpr int kPeek = MSG_PEEK | MSG_DONTWAIT;
#endif
  if (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char byte;
  return recv(sock, &byte, 1, kPeek) == 0;
}

// A body made as it goes out: the library asks for bytes, our providers
// write them; what does not fit in the library's buffer waits for the next
// call.
class PulledBody : public DataSink {
 public:
  PulledBody(Answer& answer, MHD_socket sock)
      : sock_(sock),
        provider_(std::move(answer.provider)),
        stream_(std::move(answer.stream)),
        length_(answer.provided_length.value_or(0)) {}

  ssize_t Read(uint64_t, char* out, size_t max) {
    while (at_ == pending_.size()) {
      pending_.clear();
      at_ = 0;
      if (ended_ || (provider_ && made_ >= length_)) return MHD_CONTENT_READER_END_OF_STREAM;
      const bool going = provider_ ? provider_(made_, length_ - made_, *this) : stream_(made_, *this);
      if (!going && pending_.empty())
        return ended_ ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const size_t n = std::min(max, pending_.size() - at_);
    std::memcpy(out, pending_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

  bool write(const char* data, size_t size) override {
    pending_.append(data, size);
    made_ += size;
    return true;
  }
  bool is_writable() const override { return sock_ == MHD_INVALID_SOCKET || !PeerGone(sock_); }
  void done() override { ended_ = true; }

 private:
  const MHD_socket sock_;
  ContentProvider provider_;
  StreamProvider stream_;
  const size_t length_;
  std::string pending_;
  size_t at_ = 0;
  size_t made_ = 0;
  bool ended_ = false;
};

// A body that takes time to make (a search's results, a large page that may
// wait for the memory budget) made on a thread of its own, while its
// connection is parked (suspended) each time it has nothing to send: it holds
// up none of the other connections of the library's thread that serves it.
class MadeBody : public DataSink {
 public:
  MadeBody(Answer& answer, MHD_Connection* connection, MHD_socket sock, const std::atomic<bool>& stopping,
           std::atomic<int>& makers)
      : connection_(connection),
        sock_(sock),
        stopping_(stopping),
        makers_(makers),
        provider_(std::move(answer.provider)),
        stream_(std::move(answer.stream)),
        length_(answer.provided_length.value_or(0)) {
    ++makers_;
    thread_ = std::thread([this] { Make(); });
  }
  // On the library's thread, once the connection is done with the body.
  ~MadeBody() override {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    room_.notify_all();
    thread_.join();
  }
  MadeBody(const MadeBody&) = delete;
  MadeBody& operator=(const MadeBody&) = delete;

  // On the library's thread: what is made so far, or the connection parked
  // until there is more.
  ssize_t Read(char* out, size_t max) {
    std::lock_guard lock(mutex_);
    if (at_ == pending_.size()) {
      if (finished_) return ended_ ? MHD_CONTENT_READER_END_OF_STREAM : MHD_CONTENT_READER_END_WITH_ERROR;
      parked_ = true;
      MHD_suspend_connection(connection_);
      return 0;
    }
    const size_t n = std::min(max, pending_.size() - at_);
    std::memcpy(out, pending_.data() + at_, n);
    at_ += n;
    if (at_ == pending_.size()) {
      pending_.clear();
      at_ = 0;
      room_.notify_all();
    }
    return static_cast<ssize_t>(n);
  }

  bool write(const char* data, size_t size) override {
    std::unique_lock lock(mutex_);
    // In slices: the engine's stop is not told through the condition.
    while (!abandoned_ && !stopping_ && pending_.size() - at_ >= kMakerAhead)
      room_.wait_for(lock, std::chrono::milliseconds(50));
    if (abandoned_ || stopping_) return false;
    pending_.append(data, size);
    made_ += size;
    Wake();
    return true;
  }
  bool is_writable() const override {
    {
      std::lock_guard lock(mutex_);
      if (abandoned_ || stopping_) return false;
    }
    return !PeerGone(sock_);
  }
  void done() override {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  void Make() {
    bool going = true;
    while (going) {
      size_t made;
      {
        std::lock_guard lock(mutex_);
        if (provider_ && made_ >= length_) ended_ = true;
        if (ended_ || abandoned_) break;
        made = made_;
      }
      going = provider_ ? provider_(made, length_ - made, *this) : stream_(made, *this);
    }
    // What the maker holds (a search's slot, a page's memory) is given back now.
    provider_ = nullptr;
    stream_ = nullptr;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      Wake();
    }
    --makers_;  // the engine's stop waits for this: no call into the library after it
  }

  // With mutex_ held: a parked connection goes on.
  void Wake() {
    if (parked_ && !abandoned_) {
      parked_ = false;
      MHD_resume_connection(connection_);
    }
  }

  MHD_Connection* const connection_;
  const MHD_socket sock_;
  const std::atomic<bool>& stopping_;
  std::atomic<int>& makers_;
  ContentProvider provider_;
  StreamProvider stream_;
  const size_t length_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::string pending_;
  size_t at_ = 0;
  size_t made_ = 0;
  bool ended_ = false;     // the maker called done()
  bool finished_ = false;  // the maker returned
  bool parked_ = false;
  bool abandoned_ = false;
  std::thread thread_;
};

MHD_Response* BodyResponse(uint64_t size, void* body, MHD_ContentReaderCallback read,
                           MHD_ContentReaderFreeCallback free) {
  MHD_Response* response = MHD_create_response_from_callback(size, kReadPiece, read, body, free);
  if (!response) free(body);
  return response;
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* name, const char* value) {
  static_cast<Headers*>(cls)->emplace(name, value ? value : "");
  return MHD_YES;
}

MHD_Result CollectParam(void* cls, MHD_ValueKind, const char* name, const char* value) {
  static_cast<Params*>(cls)->emplace(name, value ? value : "");
  return MHD_YES;
}

// The bounds of RequestLimits that the library's memory bound only
// approximates: 414 or 431, as for a head that outgrew it.
int HeadOutOfBounds(const Request& req, const RequestLimits& limits) {
  if (req.method.size() + req.target.size() + 10 > limits.max_line_bytes) return 414;
  if (req.headers.size() > limits.max_header_lines) return 431;
  size_t head = req.method.size() + req.target.size() + 12;
  for (const auto& [name, value] : req.headers) {
    if (name.size() + value.size() + 2 > limits.max_line_bytes) return 431;
    head += name.size() + value.size() + 4;
  }
  return head > limits.max_head_bytes ? 431 : 0;
}

class MicrohttpdEngine : public HttpEngine {
 public:
  MicrohttpdEngine(const EngineSettings& settings, ExchangeHandler handler)
      : settings_(settings), handler_(std::move(handler)) {}
  ~MicrohttpdEngine() override { Stop(); }

  int Listen(const std::string& address, int port) override {
    sockaddr_storage where{};
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (address.find(':') != std::string::npos) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) return 0;
      flags |= MHD_USE_IPv6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(port));
      if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) return 0;
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() * 2, 4u, 16u);
    const auto idle_seconds = static_cast<unsigned>(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(settings_.limits.idle_timeout).count()));
    // A head at its bound, and room for the answer's head beside it. Past
    // 32 KiB the library maps each connection's memory, so that an idle
    // connection holds only the pages it has used.
    const size_t memory = std::max(settings_.limits.max_head_bytes + (size_t{16} << 10), size_t{48} << 10);
    daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, &MicrohttpdEngine::Access, this,
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&where), MHD_OPTION_THREAD_POOL_SIZE,
                               threads, MHD_OPTION_CONNECTION_LIMIT, kMostConnections,
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMostPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                               memory, MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds, MHD_OPTION_LISTEN_BACKLOG_SIZE,
                               1024u, MHD_OPTION_URI_LOG_CALLBACK, &MicrohttpdEngine::NewExchange, this,
                               MHD_OPTION_NOTIFY_COMPLETED, &MicrohttpdEngine::ExchangeDone, this, MHD_OPTION_END);
    if (!daemon_) return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : port;
  }

  void Stop() override {
    if (!daemon_) return;
    // Bodies being made end at their next piece; the library is stopped
    // once no maker thread can call into it.
    stopping_ = true;
    handlers_.Stop();
    while (makers_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }

 private:
  static void* NewExchange(void*, const char* uri, MHD_Connection*) { return new Exchange{uri ? uri : ""}; }

  static void ExchangeDone(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char*, size_t* upload_size, void** context) {
    auto* self = static_cast<MicrohttpdEngine*>(cls);
    auto* exchange = static_cast<Exchange*>(*context);
    // A body is never taken. An answer queued at the first call, which has
    // the head alone, closes the connection after it: a request with a body
    // is answered so. Any other is answered at the next call, once it is
    // whole, and its connection kept.
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    const bool has_body = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") ||
                          (length && std::string_view(length).find_first_not_of('0') != std::string_view::npos);
    *upload_size = 0;
    if (exchange && !exchange->headed) {
      exchange->headed = true;
      if (!has_body) return MHD_YES;
    }
    if (!exchange) return MHD_NO;  // no request line seen: the library answers it
    if (exchange->answered) return MHD_YES;
    if (!exchange->asked) {
      // The handler runs on a thread of ours while the connection is
      // parked; it is woken with the answer, and this is called again.
      exchange->asked = true;
      auto req = std::make_shared<Request>();
      req->method = method;
      req->target = exchange->target;
      req->path = url;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &req->headers);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectParam, &req->params);
      ByteRanges ranges;
      if (ParseRangeHeader(req->get_header_value("Range"), ranges) && ranges.size() == 1) req->ranges = ranges;
      if (const int status = HeadOutOfBounds(*req, self->settings_.limits)) {
        exchange->answer = OwnErrorAnswer(
            status, status == 414 ? "The request line is too long." : "The request's headers are too large.");
        exchange->ready = true;
      } else {
        // The library must be stopped with no connection parked: one that
        // comes while the server stops is told so at once.
        MHD_suspend_connection(connection);
        const bool taken = self->handlers_.Run([self, connection, exchange, req] {
          try {
            self->handler_(*req, exchange->answer);
          } catch (const std::exception& e) {
            exchange->answer = OwnErrorAnswer(500, e.what());
          }
          exchange->ready = true;
          MHD_resume_connection(connection);
        });
        if (taken) return MHD_YES;
        MHD_resume_connection(connection);
        exchange->answer = OwnErrorAnswer(503, "The server is stopping.");
        exchange->answer.close_connection = true;
        exchange->ready = true;
        return MHD_YES;
      }
    }
    if (!exchange->ready) return MHD_YES;
    exchange->answered = true;
    Answer& answer = exchange->answer;
    if (has_body) answer.close_connection = true;
    MHD_Response* response = self->ResponseOf(answer, connection);
    if (!response) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  MHD_Response* ResponseOf(Answer& answer, MHD_Connection* connection) {
    MHD_Response* response;
    if (answer.made_in_hand()) {
      response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
    } else {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const MHD_socket sock = info ? info->connect_fd : MHD_INVALID_SOCKET;
      // Bodies made in one piece stay on the library's thread; others get a
      // thread each, as many as connections are served at once, and past
      // that are made on the library's thread as well.
      const bool long_to_make = answer.stream || *answer.provided_length > kReadPiece;
      const uint64_t size = answer.stream ? MHD_SIZE_UNKNOWN : *answer.provided_length;
      if (long_to_make && sock != MHD_INVALID_SOCKET && makers_ < static_cast<int>(settings_.connections)) {
        response = BodyResponse(
            size, new MadeBody(answer, connection, sock, stopping_, makers_),
            [](void* cls, uint64_t, char* out, size_t max) { return static_cast<MadeBody*>(cls)->Read(out, max); },
            [](void* cls) { delete static_cast<MadeBody*>(cls); });
      } else {
        response = BodyResponse(
            size, new PulledBody(answer, sock),
            [](void* cls, uint64_t pos, char* out, size_t max) {
              return static_cast<PulledBody*>(cls)->Read(pos, out, max);
            },
            [](void* cls) { delete static_cast<PulledBody*>(cls); });
      }
    }
    if (!response) return nullptr;
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (answer.close_connection) MHD_add_response_header(response, "Connection", "close");
    return response;
  }

  const EngineSettings settings_;
  const ExchangeHandler handler_;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<bool> stopping_{false};
  HandlerThreads handlers_{settings_.connections};
  std::atomic<int> makers_{0};  // MadeBody threads that may still call into the library
};

}  // namespace

std::unique_ptr<HttpEngine> MakeHttpEngine(const EngineSettings& settings, ExchangeHandler handler) {
  return std::make_unique<MicrohttpdEngine>(settings, std::move(handler));
}

}  // namespace ebook::server
