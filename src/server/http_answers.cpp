/*
 * Finishes every answer the server gives and builds the answers all routes share. FinishAnswer
 * adds the isolating headers, then either turns a 200 with a matching entity tag into a bare 304,
 * or cuts a single range through ApplyRange, or wraps compressible types in gzip. Bodies in hand
 * go through GzipWhole, providers and streams through GzipBody, which leaves a stream. GzipSink
 * holds the deflate state both paths use and writes into whatever sink Into last named.
 * ParseRangeHeader gives the ranges that ApplyRange later fits.
 */
#include "server/http_answers.h"

// zlib takes its input as const.
#define ZLIB_CONST
#include <zlib.h>

#include <charconv>
#include <memory>
#include <string>

#include "core/text.h"
#include "server/error_page.h"
#include "server/web_assets.h"

namespace ebook::server {
namespace {

// The types worth compressing: text, and a few others that are text too.
bool Compressible(std::string_view type) {
  // Parameters after ';' are dropped, so "text/html; charset=utf-8" is compared as "text/html"; an
  // event stream is excluded although it is text.
  const std::string_view bare = type.substr(0, type.find(';'));
  return (bare.starts_with("text/") && bare != "text/event-stream") || bare == "image/svg+xml" ||
         bare == "application/javascript" || bare == "application/json" || bare == "application/xml" ||
         bare == "application/protobuf" || bare == "application/xhtml+xml";
}

// Only the first Accept-Encoding value is looked at, and only as a substring; quality values are
// not read.
bool TakesGzip(const Request& req) { return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos; }

// A gzip stream in front of the sink a body is made into.
class GzipSink : public DataSink {
 public:
  GzipSink() {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // Window bits 15 + 16 ask zlib for a gzip header and trailer instead of a zlib wrapper; if
    // init fails, ready_ stays false and every Deflate returns false.
    ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipSink() override {
    if (ready_) deflateEnd(&stream_);
  }
  GzipSink(const GzipSink&) = delete;
  GzipSink& operator=(const GzipSink&) = delete;

  // Must come before any write, is_writable or done: out_ starts null and is used without a check.
  void Into(DataSink* out) { out_ = out; }
  // Counts uncompressed input bytes, which GzipBody uses as the offset into the original body.
  size_t taken() const { return taken_; }
  bool finished() const { return finished_; }

  bool write(const char* data, size_t size) override {
    taken_ += size;
    return Deflate(data, size, Z_NO_FLUSH);
  }
  bool is_writable() const override { return out_->is_writable(); }
  void done() override {
    // A second done() does nothing; if the final deflate fails, finished_ stays false and the
    // downstream sink is never told done.
    if (!finished_ && Deflate(nullptr, 0, Z_FINISH)) {
      finished_ = true;
      out_->done();
    }
  }

 private:
  // Hands all of data to zlib, then drains output in 16 KiB pieces to out_. The loop repeats while
  // a piece came back full, since more output may be pending, and when finishing it repeats until
  // zlib reports the stream's end. A failed downstream write stops it with false.
  bool Deflate(const char* data, size_t size, int flush) {
    if (!ready_) return false;
    stream_.next_in = reinterpret_cast<const Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    char piece[16384];
    int result;
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(piece);
      stream_.avail_out = sizeof piece;
      result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) return false;
      const size_t made = sizeof piece - stream_.avail_out;
      if (made > 0 && !out_->write(piece, made)) return false;
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
  }

  z_stream stream_{};
  bool ready_ = false;
  bool finished_ = false;
  DataSink* out_ = nullptr;
  size_t taken_ = 0;
};

// Compresses a whole body at once by pointing a GzipSink at a sink that appends everything to a
// string.
std::string GzipWhole(std::string_view data) {
  struct Collect : DataSink {
    std::string bytes;
    bool write(const char* d, size_t n) override {
      bytes.append(d, n);
      return true;
    }
    bool is_writable() const override { return true; }
    void done() override {}
  } collect;
  GzipSink gzip;
  gzip.Into(&collect);
  gzip.write(data.data(), data.size());
  gzip.done();
  return std::move(collect.bytes);
}

// The body of `res` made through gzip: a stream of unknown length.
void GzipBody(Answer& res) {
  // Shared with the lambda so the deflate state lasts across the engine's repeated calls to it.
  auto gzip = std::make_shared<GzipSink>();
  if (res.stream) {
    // The offset the engine passes counts compressed bytes, so the inner stream is given taken()
    // instead; it calls done() on the GzipSink, which finishes gzip and then the outer sink.
    res.stream = [gzip, inner = std::move(res.stream)](size_t, DataSink& sink) {
      gzip->Into(&sink);
      return inner(gzip->taken(), *gzip);
    };
  } else {
    const size_t length = *res.provided_length;
    res.stream = [gzip, length, inner = std::move(res.provider)](size_t, DataSink& sink) {
      gzip->Into(&sink);
      // Each call asks for all the rest from where gzip's input stands. With length 100, a
      // provider that writes 60 leaves taken at 60. The next call asks for 40 from offset 60, and
      // the call after that finishes the gzip stream.
      if (gzip->taken() < length) return inner(gzip->taken(), length - gzip->taken(), *gzip);
      gzip->done();
      return gzip->finished();
    };
  }
  // Only the stream remains, so known_length becomes unknown.
  res.provider = nullptr;
  res.provided_length.reset();
}

void SetUnsatisfiableRange(Answer& res, size_t size) {
  SetErrorPage(res, 416, "The range asked for lies outside the page.");
  res.set_header("Content-Range", "bytes */" + std::to_string(size));
}

// Cuts a successful answer of known length to the request's one range.
void ApplyRange(const Request& req, Answer& res) {
  const std::optional<size_t> length = res.known_length();
  // Streams, non-200 answers and requests without exactly one range go out whole.
  if (req.ranges.size() != 1 || res.status != 200 || !length) return;
  ByteRanges fitted = req.ranges;
  // FitRanges works on a copy, so the request's ranges stay as sent.
  switch (FitRanges(fitted, *length)) {
    case RangeAnswer::kWhole: return;
    case RangeAnswer::kUnsatisfiable: SetUnsatisfiableRange(res, *length); return;
    case RangeAnswer::kPartial: break;
  }
  // Fitted bounds are inclusive: 100..199 gives first 100 and count 100, sent as "bytes
  // 100-199/LENGTH".
  const auto first = static_cast<size_t>(fitted[0].first);
  const size_t count = static_cast<size_t>(fitted[0].second) - first + 1;
  res.status = 206;
  res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + count - 1) + "/" +
                                      std::to_string(*length));
  // A body in hand is cut. A provider is wrapped to shift every offset by first, so the engine
  // sees a body of count bytes.
  if (res.made_in_hand()) {
    res.body = res.body.substr(first, count);
  } else {
    res.provided_length = count;
    res.provider = [first, inner = std::move(res.provider)](size_t offset, size_t n, DataSink& sink) {
      return inner(first + offset, n, sink);
    };
  }
}

// Only whole strings of digits pass. from_chars skips no spaces, and the end check rejects
// trailing bytes. A leading '-' parses but fails the value test, and overflow is an error.
bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

void SetErrorPage(Answer& res, int status, std::string_view message_utf8) {
  res.status = status;
  res.set_content(ErrorPageHtml(status, message_utf8), "text/html; charset=utf-8");
}

void SetBusyPage(const Request&, Answer& res, const ServerBusy& busy) {
  res.set_header("Retry-After", "1");
  SetErrorPage(res, 503, busy.what());
}

bool ServeWebAsset(const Request&, Answer& res, std::string_view name) {
  const WebAsset asset = FindWebAsset(name);
  if (!asset.found) return false;
  res.set_header("Content-Security-Policy", std::string(kViewerPolicy));
  // Asked again each time, answered with 304 while it is the same file.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("ETag", std::string(asset.tag));
  res.set_content(std::string(asset.data), std::string(asset.type));
  return true;
}

bool ServeShellAsset(const Request& req, Answer& res, std::string_view path) {
  if (!path.starts_with('/') || !FindWebAsset(path.substr(1)).shell) return false;
  return ServeWebAsset(req, res, path.substr(1));
}

// Parses each comma-separated piece as FIRST-LAST, either side optional, with -1 for a missing
// side: "bytes=0-99, -500" gives (0,99) and (-1,500). One bad piece fails the whole value,
// possibly leaving earlier pieces in ranges.
bool ParseRangeHeader(std::string_view value, ByteRanges& ranges) {
  ranges.clear();
  value = Trim(value);
  if (!value.starts_with("bytes=")) return false;
  value.remove_prefix(6);
  size_t from = 0;
  // The <= also reads the piece after the last comma; a trailing comma gives an empty piece with
  // no dash, which fails.
  while (from <= value.size()) {
    size_t comma = value.find(',', from);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view one = Trim(value.substr(from, comma - from));
    from = comma + 1;
    const size_t dash = one.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view first_text = one.substr(0, dash), last_text = one.substr(dash + 1);
    int64_t first = -1, last = -1;
    if (first_text.empty() && last_text.empty()) return false;
    if (!first_text.empty() && !ParseNumber(first_text, first)) return false;
    if (!last_text.empty() && !ParseNumber(last_text, last)) return false;
    // A reversed pair such as 9-5 fails the whole header.
    if (first >= 0 && last >= 0 && last < first) return false;
    ranges.emplace_back(first, last);
  }
  return !ranges.empty();
}

void FinishAnswer(const Request& req, Answer& res, AnswerPlace place) {
  res.set_header("X-Content-Type-Options", "nosniff");
  // Text goes out gzipped to clients that take it: a shared cache keeps one
  // copy per encoding.
  res.set_header("Vary", "Accept-Encoding");
  // A Referrer-Policy set by a route is kept; the other headers here overwrite any the route set.
  if (!res.has_header("Referrer-Policy")) res.set_header("Referrer-Policy", "no-referrer");
  // Pages of the frame ask for their pictures from an origin of their own:
  // the key lets them through (request_rules.h). Nothing else of the server
  // may be included by another origin.
  if (!place.keyed) res.set_header("Cross-Origin-Resource-Policy", "same-origin");
  // Everything of a book, error pages included, is sandboxed wherever it is
  // shown (page_rules.h).
  if (place.sandboxed) res.set_header("Content-Security-Policy", std::string(kPagePolicy));
  res.set_header("Accept-Ranges", "bytes");

  // Checked before ranges and gzip, so a matching tag ends the answer with no body, no provider
  // and no Content-Type, whatever Range asked.
  if (res.status == 200 && res.has_header("ETag") &&
      IfNoneMatchHits(req.get_header_value("If-None-Match"), res.get_header_value("ETag"))) {
    res.status = 304;
    res.body.clear();
    res.provider = nullptr;
    res.provided_length.reset();
    res.stream = nullptr;
    res.headers.erase("Content-Type");
    return;
  }
  ApplyRange(req, res);
  // A 206 is never compressed, so its Content-Range still counts the bytes actually sent.
  if (res.status == 206 || !Compressible(res.get_header_value("Content-Type")) || !TakesGzip(req)) return;
  // An empty body of known length goes out empty and unencoded; a stream's length is unknown, so
  // it is compressed even if it proves empty.
  if (res.known_length() == size_t{0}) return;
  if (res.made_in_hand()) {
    res.body = GzipWhole(res.body);
  } else {
    GzipBody(res);
  }
  res.set_header("Content-Encoding", "gzip");
}

// FinishAnswer is not applied here, so the fixed kErrorPageHeaders are set instead, and the
// connection closes after this answer.
Answer OwnErrorAnswer(int status, std::string_view message_utf8) {
  Answer res;
  SetErrorPage(res, status, message_utf8);
  for (const auto& [name, value] : kErrorPageHeaders) res.set_header(name, value);
  res.close_connection = true;
  return res;
}

}  // namespace ebook::server
