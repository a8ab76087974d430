// Answers every route of the server gives alike (error pages, the busy
// answer, the web shell's files), and the one function every answer leaves
// through: FinishAnswer.
#pragma once

#include <cstddef>
#include <string_view>

#include "server/http_exchange.h"
#include "server/memory_budget.h"
#include "server/page_rules.h"

namespace ebook::server {

// Bodies are made in pieces of at most this size, so that a stopping server
// is noticed between them.
inline constexpr size_t kSendPiece = size_t{1} << 20;

void SetErrorPage(Answer& res, int status, std::string_view message_utf8);
// 503 with Retry-After: the memory budget stayed full.
void SetBusyPage(const Request& req, Answer& res, const ServerBusy& busy);

// The web shell's file `name` (web/assets.list) under the viewer's policy,
// with its entity tag. False when there is no such file.
bool ServeWebAsset(const Request& req, Answer& res, std::string_view name);
// The same for a request of "/NAME" where NAME is a file of the shell that
// every site serves; false for any other path.
bool ServeShellAsset(const Request& req, Answer& res, std::string_view path);

// The ranges of a Range header value ("bytes=0-99", "bytes=-500",
// "bytes=9500-"), as FitRanges takes them; false when the value is not one.
bool ParseRangeHeader(std::string_view value, ByteRanges& ranges);

// How the browser shows what was asked for (server_front.h's PathKind), by
// the raw target and by the decoded path: the headers that keep it apart.
struct AnswerPlace {
  bool sandboxed = false;  // a book's entry, or an error page in its place
  bool keyed = false;      // readable by the book's own sandboxed pages
};

// Finishes an answer as every answer of the server is finished:
// - the headers that keep the answer apart (nosniff, no referrer, who may
//   include it, a sandbox for a book's entries);
// - 304 when it carries an entity tag that If-None-Match names;
// - a single range of a successful answer of known length: 206, or 416 when
//   it lies outside; an error, a redirect, a stream never gets a range;
// - gzip, for text and a few other types of a whole answer, when the client
//   takes it; the answer then goes out as a stream;
// HEAD is finished as GET: the engine leaves the body out and never makes it.
void FinishAnswer(const Request& req, Answer& res, AnswerPlace place);

// An answer the engine gives on its own, before any route (a request head
// too long or too slow): an error page that nothing may run, load or read.
Answer OwnErrorAnswer(int status, std::string_view message_utf8);

}  // namespace ebook::server
