// Answers every route of the server gives alike: error pages, the busy
// answer, ranges fitted to a body.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string_view>

#include "server/memory_budget.h"
#include "server/page_rules.h"

namespace ebook::server {

// Bodies are given to httplib in pieces of this size, so that a stopping
// server is noticed between them.
inline constexpr size_t kSendPiece = size_t{1} << 20;

void SetErrorPage(httplib::Response& res, int status, std::string_view message_utf8);
// 503 with Retry-After: the memory budget stayed full.
void SetBusyPage(const httplib::Request& req, httplib::Response& res, const ServerBusy& busy);
// 416 for a body of `size` bytes.
void SetUnsatisfiableRange(httplib::Response& res, size_t size);

// httplib cuts a body by the request's ranges as it writes it, trusting them
// (the connection layer leaves one at most): they are fitted to the body
// first, cut at its end, 416 when none lies in it. The request is the
// server's own object for this exchange; nothing else reads its ranges.
RangeAnswer FitRequestRanges(const httplib::Request& req, size_t size);

// The web shell's file `name` (web/assets.list) under the viewer's policy,
// with its entity tag: 304 when the browser holds it already. False when
// there is no such file.
bool ServeWebAsset(const httplib::Request& req, httplib::Response& res, std::string_view name);
// The same for a request of "/NAME" where NAME is a file of the shell that
// every site serves; false for any other path.
bool ServeShellAsset(const httplib::Request& req, httplib::Response& res, std::string_view path);

}  // namespace ebook::server
