#include "server/request_head.h"

namespace ebook::server {

HeadCheck CheckRequestHead(std::string_view received, const RequestLimits& limits) {
  size_t line_start = 0;
  size_t lines = 0;  // complete lines seen, the request line first
  for (;;) {
    const size_t lf = received.find('\n', line_start);
    const size_t end = lf == std::string_view::npos ? received.size() : lf;
    size_t length = end - line_start;
    if (lf != std::string_view::npos && length > 0 && received[end - 1] == '\r') --length;
    // A line that is still arriving is judged by what it already has.
    if (length > limits.max_line_bytes)
      return {lines == 0 ? HeadVerdict::kUriTooLong : HeadVerdict::kHeadersTooLarge, 0};
    if (lf == std::string_view::npos) break;
    const size_t after = lf + 1;
    if (after > limits.max_head_bytes) return {HeadVerdict::kHeadersTooLarge, 0};
    if (lines > 0 && length == 0) return {HeadVerdict::kComplete, after};
    ++lines;
    if (lines > limits.max_header_lines + 1) return {HeadVerdict::kHeadersTooLarge, 0};
    line_start = after;
  }
  // No blank line yet: a head that has already used its room cannot end well.
  if (received.size() >= limits.max_head_bytes)
    return {lines == 0 ? HeadVerdict::kUriTooLong : HeadVerdict::kHeadersTooLarge, 0};
  return {HeadVerdict::kIncomplete, 0};
}

}  // namespace ebook::server
