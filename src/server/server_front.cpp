#include "server/server_front.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "codec/gbk.h"
#include "core/text.h"
#include "server/error_page.h"
#include "server/page_rules.h"
#include "server/request_rules.h"

namespace ebook::server {
namespace {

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

// "host[:port]" without the port; "[::1]:8080" gives "[::1]".
std::string HostName(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

bool IsIpLiteral(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return true;
  if (host.empty()) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

}  // namespace

bool ValidUrlRoot(std::string_view root) {
  if (root.empty()) return true;
  if (root.front() != '/' || root.back() == '/') return false;
  char previous = 0;
  for (char c : root) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~").find(c) != std::string_view::npos;
    if (!plain && c != '/') return false;
    if (c == '/' && previous == '/') return false;
    previous = c;
  }
  // No "." or ".." segment: a browser would resolve it away.
  return root.find("/./") == std::string_view::npos && root.find("/../") == std::string_view::npos &&
         !root.ends_with("/.") && !root.ends_with("/..");
}

PathKind ClassifyBookPath(std::string_view below_book, std::string_view keyed_prefix) {
  if (below_book.starts_with(keyed_prefix)) return PathKind::kKeyedPage;
  // Any "book/..." is sandboxed, the keys of other runs and typing errors included.
  if (below_book.starts_with(kPagePrefix) || below_book.starts_with("/book/")) return PathKind::kPage;
  return PathKind::kViewer;
}

std::shared_ptr<void> ServerShared::TakeSearchSlot(httplib::Response& res) {
  if (searches.fetch_add(1) >= options.concurrent_searches) {
    searches.fetch_sub(1);
    res.set_header("Retry-After", "1");
    SetErrorPage(res, 503, "Other searches are running; try again.");
    return nullptr;
  }
  res.set_header("Cache-Control", "no-store");
  return std::shared_ptr<void>(&searches, [](void* n) { static_cast<std::atomic<size_t>*>(n)->fetch_sub(1); });
}

bool ReadSearchQuery(const httplib::Request& req, httplib::Response& res, std::string& gbk_query) {
  if (Utf8ToGbkStrict(req.get_param_value("q"), gbk_query)) return true;
  SetErrorPage(res, 400, "The query is not text that the book's pages can hold.");
  return false;
}

HttpFront::HttpFront(ServerShared& shared, Site& site) : shared_(shared), site_(site), http_(shared.options.limits) {
  const ServerOptions& o = shared_.options;
  if (!ValidUrlRoot(o.url_root))
    throw std::invalid_argument("the url root must be \"/\" and path segments of letters, digits and -._~");
  http_.new_task_queue = [threads = o.threads, queued = o.queued_connections] {
    return new BoundedPool(threads, queued);
  };
  // Never SO_REUSEPORT (httplib's default here): a second server would share
  // the port and take half the connections. SO_REUSEADDR only lets a restart
  // bind while old connections linger.
  http_.set_socket_options([](socket_t sock) {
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
  http_.set_payload_max_length(64 * 1024);

  // Every answer, httplib's own included (a request it could not parse).
  http_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    // Text goes out gzipped to clients that take it: a shared cache keeps
    // one copy per encoding.
    res.set_header("Vary", "Accept-Encoding");
    if (!res.has_header("Referrer-Policy")) res.set_header("Referrer-Policy", "no-referrer");
    std::string_view target, path;
    const bool below = BelowRoot(req.target, target);
    BelowRoot(req.path, path);
    const PathKind by_target = below ? site_.Classify(target) : PathKind::kViewer;
    const PathKind by_path = below ? site_.Classify(path) : PathKind::kViewer;
    // Pages of the frame ask for their pictures from an origin of their own:
    // the key lets them through (request_rules.h). Nothing else of the
    // server may be included by another origin.
    if (by_target != PathKind::kKeyedPage) res.set_header("Cross-Origin-Resource-Policy", "same-origin");
    // Everything of a book, error pages included, is sandboxed wherever it
    // is shown (page_rules.h).
    if (by_target != PathKind::kViewer || by_path != PathKind::kViewer)
      res.set_header("Content-Security-Policy", std::string(kPagePolicy));
  });
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");  // as httplib answers HEAD, so GET says it too
    if (IsWorkerScriptRequest(req.get_header_value("Service-Worker"))) {
      SetErrorPage(res, 403, "No service worker may be installed from this server.");
      BoundedHttpServer::CloseAfterAnswer(req);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      SetErrorPage(res, 405, "Only GET and HEAD are served.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!HostAllowed(req)) {
      SetErrorPage(res, 403, "This server answers only to its own address.");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    IgnoreRanges(req);
    if (!res.body.empty()) return;
    if (res.status == 404)
      SetErrorPage(res, 404, "No such page in this book.");
    else
      SetErrorPage(res, res.status, "The request could not be served.");
  });
  http_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string message = "internal error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
    SetErrorPage(res, 500, message);
  });
  http_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string_view target, path;
    if (!BelowRoot(req.target, target) || !BelowRoot(req.path, path)) {
      const std::string_view root = shared_.options.url_root;
      if (req.path == root) {
        res.status = 301;
        res.set_header("Location", std::string(root) + "/");
        return;
      }
      SetErrorPage(res, 404, "Nothing is served here.");
      return;
    }
    site_.Serve(req, res, target, path);
  });
}

HttpFront::~HttpFront() { Stop(); }

bool HttpFront::BelowRoot(std::string_view full, std::string_view& below) const {
  const std::string_view root = shared_.options.url_root;
  if (!full.starts_with(root) || full.size() == root.size() || full[root.size()] != '/') return false;
  below = full.substr(root.size());
  return true;
}

bool HttpFront::listens_on_all_addresses() const {
  return shared_.options.bind == "0.0.0.0" || shared_.options.bind == "::";
}

// A Host that is not this server's own name is refused: a page of another
// site whose name was made to point at 127.0.0.1 must not read the books.
bool HttpFront::HostAllowed(const httplib::Request& req) const {
  if (!req.has_header("Host")) return false;
  const std::string host = LowerAscii(HostName(req.get_header_value("Host")));
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
  const ServerOptions& o = shared_.options;
  const std::string bound = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
  if (host == LowerAscii(bound)) return true;
  for (const std::string& name : o.allowed_hosts)
    if (host == LowerAscii(name)) return true;
  // Listening on every address: the machine's own addresses are typed as
  // numbers (a phone on the local network); a name could be rebound.
  return listens_on_all_addresses() && IsIpLiteral(host);
}

int HttpFront::Start() {
  const ServerOptions& o = shared_.options;
  if (o.port == 0) {
    port_ = http_.bind_to_any_port(o.bind);
    if (port_ < 0) port_ = 0;
  } else if (o.port > 0) {
    port_ = http_.bind_to_port(o.bind, o.port) ? o.port : 0;
  } else {
    for (int p = 8080; p < 8100 && port_ == 0; ++p)
      if (http_.bind_to_port(o.bind, p)) port_ = p;
  }
  if (port_ <= 0) {
    const std::string ports = o.port > 0    ? "port " + std::to_string(o.port)
                              : o.port == 0 ? "any port"
                                            : "ports 8080-8099";
    throw std::runtime_error("cannot listen on " + o.bind + " " + ports +
                             ": in use by another program, or the address is not this machine's (--port N takes "
                             "another port, --port 0 any free one)");
  }
  listener_ = std::thread([this] {
    http_.listen_after_bind();
    listen_returned_ = true;
  });
  return port_;
}

void HttpFront::Stop() {
  shared_.stopping = true;
  shared_.budget.Stop();
  // stop() does nothing before the listening thread has started listening.
  if (listener_.joinable())
    while (!http_.is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  http_.stop();
  if (listener_.joinable()) listener_.join();
}

}  // namespace ebook::server
