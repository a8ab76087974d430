// A small book served on a loopback port for the duration of a test suite.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/book_writer.h"
#include "server/book_server.h"
#include "support/test_book.h"

namespace ebook::server::test {

// GBK "中文" and the same two characters as UTF-8.
inline const std::string kChineseGbk = "\xD6\xD0\xCE\xC4";
inline const std::string kChineseUtf8Escaped = "%E4%B8%AD%E6%96%87";
inline const std::string kChineseGbkEscaped = "%D6%D0%CE%C4";

inline std::string FixtureBook() {
  const std::string settings =
      "[cSettings]\r\nDATA=1111111111\r\nhome=INDEX.HTM\r\n[cInfo]\r\ntitle=" + kChineseGbk + "\r\n";
  return ebook::test::BookOf({
             {"XSE1.KEVU", settings},
             {"INDEX.HTM", "<html><head><title>Home " + kChineseGbk + "</title></head><body>moon river</body></html>"},
             {"UTF8.HTM", "<html><head><meta charset=\"utf-8\"><title>u</title></head><body>moon</body></html>"},
             {"LINKS.HTM", "<a href=\"http://ebook/INDEX.HTM\">a</a> <a href=\"HTTP://EBOOK/X.HTM\">b</a>"},
             {"NOTES.TXT", "plain moon"},
             {kChineseGbk + ".HTM", "<title>" + kChineseGbk + "</title>river"},
             {"A B.HTM", "<title>blank</title>"},
             {"PIC.PNG", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'p')},
         }) +
         MakeRecordFromStored("BAD.HTM", "this is not a zlib stream");
}

class ServedBook {
 public:
  explicit ServedBook(std::string image, ServerOptions options = {}) {
    options.port = 0;
    server_ = std::make_unique<BookServer>(BookImage(std::move(image)), options);
    port_ = server_->Start();
  }
  int port() const { return port_; }
  // A client that sends targets as written and leaves bodies as they came.
  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_url_encode(false);
    client->set_decompress(false);
    client->set_read_timeout(20, 0);
    return client;
  }

 private:
  std::unique_ptr<BookServer> server_;
  int port_ = 0;
};

// A client that starts reading `target` and then stops reading until let go
// (or destroyed): its response holds what it reserved of the budget meanwhile.
class StalledClient {
 public:
  StalledClient(const ServedBook& served, const std::string& target) {
    std::promise<void> reading;
    std::future<void> started = reading.get_future();
    thread_ = std::thread([this, &served, target, reading = std::move(reading)]() mutable {
      bool first = true;
      served.Client()->Get(target, [&](const char*, size_t) {
        if (first) reading.set_value();
        first = false;
        while (!let_go_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
      });
      if (first) reading.set_value();
    });
    started.wait();
  }
  ~StalledClient() { LetGo(); }
  void LetGo() {
    let_go_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> let_go_{false};
  std::thread thread_;
};

// The status of `request`, asked again until it is 200 or two seconds passed:
// what was reserved is given back once the response's end is sent.
inline int StatusOnceServed(const std::function<httplib::Result()>& request) {
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    const httplib::Result res = request();
    status = res ? res->status : 0;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

}  // namespace ebook::server::test
