#include "server/http_answers.h"

#include <string>

#include "server/bounded_http_server.h"
#include "server/error_page.h"
#include "server/web_assets.h"

namespace ebook::server {

void SetErrorPage(httplib::Response& res, int status, std::string_view message_utf8) {
  res.status = status;
  res.set_content(ErrorPageHtml(status, message_utf8), "text/html; charset=utf-8");
}

void SetBusyPage(const httplib::Request& req, httplib::Response& res, const ServerBusy& busy) {
  IgnoreRanges(req);
  res.set_header("Retry-After", "1");
  SetErrorPage(res, 503, busy.what());
}

void SetUnsatisfiableRange(httplib::Response& res, size_t size) {
  res.set_header("Content-Range", "bytes */" + std::to_string(size));
  SetErrorPage(res, 416, "The range asked for lies outside the page.");
}

RangeAnswer FitRequestRanges(const httplib::Request& req, size_t size) {
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  ByteRanges fitted(ranges.begin(), ranges.end());
  const RangeAnswer answer = FitRanges(fitted, size);
  ranges.assign(fitted.begin(), fitted.end());
  return answer;
}

bool ServeWebAsset(const httplib::Request& req, httplib::Response& res, std::string_view name) {
  const WebAsset asset = FindWebAsset(name);
  if (!asset.found) return false;
  IgnoreRanges(req);
  res.set_header("Content-Security-Policy", std::string(kViewerPolicy));
  // Asked again each time, answered with 304 while it is the same file.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("ETag", std::string(asset.tag));
  if (IfNoneMatchHits(req.get_header_value("If-None-Match"), asset.tag)) {
    res.status = 304;
    return true;
  }
  res.set_content(std::string(asset.data), std::string(asset.type));
  return true;
}

bool ServeShellAsset(const httplib::Request& req, httplib::Response& res, std::string_view path) {
  if (!path.starts_with('/') || !FindWebAsset(path.substr(1)).shell) return false;
  return ServeWebAsset(req, res, path.substr(1));
}

}  // namespace ebook::server
