/*
 * Implements the request and answer types the handlers see. Header names compare without letter
 * case, and lookups give a value of that name or an empty string. Each of the three ways to give
 * an answer a body clears the other two, so only one describes it. known_length reads off which
 * one is set.
 */
#include "server/http_exchange.h"

#include <algorithm>

namespace ebook::server {
namespace {

// ASCII folding only, independent of locale; bytes outside A-Z compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Map>
std::string FirstValue(const Map& map, std::string_view name) {
  const auto found = map.find(std::string(name));
  // A missing name and a name with an empty value both give an empty string; has_header tells them
  // apart.
  return found == map.end() ? std::string() : found->second;
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

bool Request::has_header(std::string_view name) const { return headers.count(std::string(name)) > 0; }
std::string Request::get_header_value(std::string_view name) const { return FirstValue(headers, name); }
bool Request::has_param(std::string_view name) const { return params.count(std::string(name)) > 0; }
std::string Request::get_param_value(std::string_view name) const { return FirstValue(params, name); }

void Answer::set_header(std::string_view name, std::string_view value) {
  // The erase removes every header of that name in any letter case, so one remains, spelled as
  // given here.
  headers.erase(std::string(name));
  headers.emplace(std::string(name), std::string(value));
}
bool Answer::has_header(std::string_view name) const { return headers.count(std::string(name)) > 0; }
std::string Answer::get_header_value(std::string_view name) const { return FirstValue(headers, name); }

// Any provider or stream set before is dropped, so made_in_hand becomes true.
void Answer::set_content(std::string content, std::string_view type) {
  body = std::move(content);
  provider = nullptr;
  provided_length.reset();
  stream = nullptr;
  set_header("Content-Type", type);
}

void Answer::set_content_provider(size_t length, std::string_view type, ContentProvider made_by) {
  body.clear();
  provider = std::move(made_by);
  // ApplyRange and known_length take this length as the body's size, so the provider must write
  // exactly that many bytes.
  provided_length = length;
  stream = nullptr;
  set_header("Content-Type", type);
}

void Answer::set_chunked_content_provider(std::string_view type, StreamProvider made_by) {
  body.clear();
  provider = nullptr;
  provided_length.reset();
  stream = std::move(made_by);
  set_header("Content-Type", type);
}

std::optional<size_t> Answer::known_length() const {
  // A stream is checked first. With neither provider nor stream, an empty body gives 0, which
  // FinishAnswer takes as nothing to compress.
  if (stream) return std::nullopt;
  return provider ? provided_length : std::optional<size_t>(body.size());
}

std::string_view StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Unlisted codes fall back to their class: 302 gives "Redirect", 429 "Client Error" and 502
    // "Server Error", while anything under 300, 1xx included, gives "OK".
    default: return status < 300 ? "OK" : status < 400 ? "Redirect" : status < 500 ? "Client Error" : "Server Error";
  }
}

}  // namespace ebook::server
