// One exchange of the book server as the sites see it: a request in, an
// answer out. The HTTP engine under the server (one adapter file) fills the
// request and writes the answer; nothing else of the server knows which
// engine that is. The members are named as the server's handlers have always
// called them, so that a handler reads the same whatever runs under it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/page_rules.h"

namespace ebook::server {

// Header names compare in any letter case.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, HeaderNameLess>;
using Params = std::multimap<std::string, std::string>;

struct Request {
  std::string method;  // "GET", "HEAD", ...
  std::string target;  // as sent, query included
  std::string path;    // the target's path, percent escapes decoded
  Headers headers;
  Params params;  // the query's parameters, decoded
  // The Range header's ranges; empty when there is none, or it asks for more
  // than one (such a request is answered with the whole entity: one small
  // request could otherwise ask for the same megabytes thousands of times).
  ByteRanges ranges;

  bool has_header(std::string_view name) const;
  std::string get_header_value(std::string_view name) const;  // the first, or empty
  bool has_param(std::string_view name) const;
  std::string get_param_value(std::string_view name) const;  // the first, or empty
};

// Where a body goes as it is made.
class DataSink {
 public:
  virtual ~DataSink() = default;
  // False when the bytes cannot go out (the client has gone, the server stops).
  virtual bool write(const char* data, size_t size) = 0;
  // Also false once the client has closed its side.
  virtual bool is_writable() const = 0;
  // The body of unknown length is complete.
  virtual void done() = 0;
};

// Makes `length` bytes of a body of known length from `offset` on, in one or
// more writes; false to stop. Called again until the bytes are all out.
using ContentProvider = std::function<bool(size_t offset, size_t length, DataSink& sink)>;
// Makes more of a body of unknown length (`offset` bytes are out), calling
// done() at its end; false to stop.
using StreamProvider = std::function<bool(size_t offset, DataSink& sink)>;

struct Answer {
  int status = 200;
  Headers headers;
  // The body: bytes in hand, or made as it goes out (of known length or
  // not). A HEAD answer is described the same way and its body never made.
  std::string body;
  std::optional<size_t> provided_length;  // with `provider`
  ContentProvider provider;
  StreamProvider stream;
  // The connection closes after this answer.
  bool close_connection = false;

  void set_header(std::string_view name, std::string_view value);  // replaces any of that name
  bool has_header(std::string_view name) const;
  std::string get_header_value(std::string_view name) const;
  void set_content(std::string content, std::string_view type);
  void set_content_provider(size_t length, std::string_view type, ContentProvider provider);
  void set_chunked_content_provider(std::string_view type, StreamProvider provider);
  // No body made yet: the bytes in hand are the whole of it.
  bool made_in_hand() const { return !provider && !stream; }
  // The body's length, when known before it is made.
  std::optional<size_t> known_length() const;
};

// The handler a server gives its engine: the whole answer, finished
// (http_answers.h).
using ExchangeHandler = std::function<void(const Request&, Answer&)>;

// The standard reason phrase of a status.
std::string_view StatusText(int status);

}  // namespace ebook::server
