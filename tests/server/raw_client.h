// A client that writes bytes to the server exactly as a test gives them
// (malformed, split, pipelined, slow) and reads the answers back as they come.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ebook::server::test {

class RawConnection {
 public:
  explicit RawConnection(int port) {
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { httplib::detail::close_socket(sock_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed the connection (or reset it).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = httplib::detail::send_socket(sock_, bytes.data(), bytes.size(), 0);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads what arrives until the server closes the connection or `wait` has
  // passed since the last byte; `closed` tells which.
  std::string Read(std::chrono::milliseconds wait, bool* closed = nullptr) {
    std::string got;
    bool ended = false;
    while (httplib::detail::select_read(sock_, wait.count() / 1000, (wait.count() % 1000) * 1000) > 0) {
      char chunk[16384];
      const ssize_t n = httplib::detail::read_socket(sock_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      got.append(chunk, static_cast<size_t>(n));
    }
    if (closed) *closed = ended;
    return got;
  }

 private:
  socket_t sock_ = INVALID_SOCKET;
  bool connected_ = false;
};

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in small letters
  std::string body;
};

// The answers in `bytes`, in order; bodies by Content-Length (the server's
// answers to these tests all carry one).
inline std::vector<RawResponse> ParseResponses(std::string_view bytes) {
  std::vector<RawResponse> out;
  while (!bytes.empty()) {
    const size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos || bytes.substr(0, 9) != "HTTP/1.1 ") break;
    RawResponse r;
    r.status = std::stoi(std::string(bytes.substr(9, 3)));
    std::string_view head = bytes.substr(0, head_end + 2);
    head.remove_prefix(head.find("\r\n") + 2);
    while (!head.empty()) {
      const size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      const size_t colon = line.find(':');
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers[name] = std::string(value);
      head.remove_prefix(eol + 2);
    }
    bytes.remove_prefix(head_end + 4);
    const size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    r.body = std::string(bytes.substr(0, length));
    bytes.remove_prefix(std::min(length, bytes.size()));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace ebook::server::test
