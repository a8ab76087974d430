#include "server/http_answers.h"

#include <string>

#include "server/bounded_http_server.h"
#include "server/error_page.h"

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

}  // namespace ebook::server
