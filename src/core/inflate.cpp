#include "core/inflate.h"

#include <zlib.h>

#include <algorithm>

#include "core/errors.h"

namespace ebook {

std::string ZlibMessage(int code) {
  switch (code) {
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    case Z_NEED_DICT: return "need dictionary";
    default: return zError(code);
  }
}

namespace {

struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

[[noreturn]] void Fail(int code) { throw EZDecompressionError(ZlibMessage(code)); }

}  // namespace

std::string InflateStored(std::string_view stored, size_t limit) {
  // The first buffer is the stored size raised to a multiple of 256. It grows
  // geometrically rather than by that step each time (same result, no
  // quadratic copying for pages that compress well).
  const size_t first = (stored.size() + 255) / 256 * 256;
  std::string out(std::min(first, limit), '\0');
  unsigned char spare = 0;  // zlib needs a non-null output even for 0 bytes

  InflateStream s;
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  s.z.avail_in = static_cast<uInt>(stored.size());
  int rc = inflateInit(&s.z);
  if (rc < 0) Fail(rc);
  s.open = true;

  size_t produced = 0;
  for (;;) {
    s.z.next_out = out.empty() ? &spare : reinterpret_cast<Bytef*>(out.data() + produced);
    s.z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, 1u << 30));
    rc = inflate(&s.z, Z_NO_FLUSH);
    produced = s.z.total_out;
    if (rc == Z_STREAM_END) break;
    if (rc < 0) Fail(rc);
    // A stream that asks for a preset dictionary can never finish: without
    // this check the loop would grow the buffer for ever.
    if (rc == Z_NEED_DICT) Fail(rc);
    if (out.size() - produced == 0) {
      if (out.size() >= limit) throw EZDecompressionError(kInflateLimitMessage);
      const size_t step = std::max<size_t>(first, 256);
      out.resize(std::min(limit, std::max(out.size() + step, out.size() * 2)));
    }
  }
  s.open = false;
  rc = inflateEnd(&s.z);
  if (rc < 0) Fail(rc);
  out.resize(produced);
  return out;
}

}  // namespace ebook
