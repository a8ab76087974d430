#include "core/inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>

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

[[noreturn]] void Fail(int code) { throw EZDecompressionError(ZlibMessage(code)); }

// Content up to this size is inflated in one pass into a growing buffer.
constexpr size_t kGrowInPlaceLimit = size_t{8} << 20;
constexpr size_t kScratchSize = size_t{64} << 10;

// One pass over a stored zlib stream.
class Inflation {
 public:
  explicit Inflation(std::string_view stored) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z_.avail_in = static_cast<uInt>(stored.size());
    const int rc = inflateInit(&z_);
    if (rc < 0) Fail(rc);
  }
  ~Inflation() { inflateEnd(&z_); }
  Inflation(const Inflation&) = delete;
  Inflation& operator=(const Inflation&) = delete;

  // Inflates into `room` (> 0) bytes at `out`; true once the stream has ended.
  bool Fill(char* out, size_t room) {
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
    const int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) return true;
    if (rc < 0) Fail(rc);
    // A stream that asks for a preset dictionary can never finish.
    if (rc == Z_NEED_DICT) Fail(rc);
    return false;
  }
  size_t produced() const { return z_.total_out; }

  // Runs the stream to its end without keeping the output; the total size,
  // and the CRC-32 of the output from here on when `crc` is given.
  size_t Count(size_t limit, uint32_t* crc = nullptr) {
    const std::unique_ptr<char[]> scratch(new char[kScratchSize]);
    uLong sum = crc32(0, nullptr, 0);
    for (;;) {
      const size_t before = produced();
      const bool ended = Fill(scratch.get(), kScratchSize);
      if (produced() > limit) throw EZDecompressionError(kInflateLimitMessage);
      if (crc) sum = crc32(sum, reinterpret_cast<const Bytef*>(scratch.get()), static_cast<uInt>(produced() - before));
      if (ended) {
        if (crc) *crc = static_cast<uint32_t>(sum);
        return produced();
      }
    }
  }

 private:
  z_stream z_{};
};

// Inflates the whole stream into `out`, which has exactly the stream's size.
void InflateExactly(std::string_view stored, std::string& out) {
  Inflation inflation(stored);
  char spare = 0;  // room for the end of the stream, which writes nothing
  for (;;) {
    const size_t produced = inflation.produced();
    const bool ended = produced < out.size() ? inflation.Fill(out.data() + produced, out.size() - produced)
                                             : inflation.Fill(&spare, 1);
    if (inflation.produced() > out.size()) throw EZDecompressionError(kInflateLimitMessage);
    if (ended) return;
  }
}

// libdeflate inflates a whole stream at about twice zlib's speed, but only
// into a buffer given in advance: a guess from the stored size, doubled while
// the content does not fit. Returns nullopt (and nothing is decided) when
// libdeflate rejects the stream or the content exceeds what the buffers may
// hold; zlib then gives the verdict and its own message.
std::optional<std::string> InflateWithLibdeflate(std::string_view stored, size_t limit) {
  struct Free {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  // One decompressor (a few kilobytes of tables) per thread, made once.
  thread_local const std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  const size_t most = std::min(limit, kGrowInPlaceLimit);
  // Pages compress about four to eight times; most fit the first guess.
  size_t room = std::min(most, std::max<size_t>(stored.size() * 8, 4096));
  for (;;) {
    const std::unique_ptr<char[]> buffer(new char[room]);
    size_t used_in = 0, produced = 0;
    const libdeflate_result rc = libdeflate_zlib_decompress_ex(decompressor.get(), stored.data(), stored.size(),
                                                               buffer.get(), room, &used_in, &produced);
    if (rc == LIBDEFLATE_SUCCESS) return std::string(buffer.get(), produced);
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) return std::nullopt;
    room = std::min(most, room * 2);
  }
}

}  // namespace

std::string InflateStored(std::string_view stored, size_t limit) {
  if (std::optional<std::string> fast = InflateWithLibdeflate(stored, limit)) return std::move(*fast);
  return InflateStoredWithZlib(stored, limit);
}

std::string InflateStoredWithZlib(std::string_view stored, size_t limit) {
  // The first buffer is the stored size raised to a multiple of 256; it grows
  // geometrically (no quadratic copying for pages that compress well).
  const size_t first = std::max<size_t>((stored.size() + 255) / 256 * 256, 256);
  const size_t in_place = std::min(limit, kGrowInPlaceLimit);
  Inflation inflation(stored);
  std::string out(std::min(first, in_place), '\0');
  for (;;) {
    const size_t produced = inflation.produced();
    if (produced < out.size()) {
      if (inflation.Fill(out.data() + produced, out.size() - produced)) {
        out.resize(inflation.produced());
        return out;
      }
      continue;
    }
    if (out.size() >= in_place) break;
    out.resize(std::min(in_place, std::max(out.size() + first, out.size() * 2)));
  }
  // Larger than the in-place bound: count the rest, then inflate once more
  // into a buffer of the exact size.
  const size_t total = inflation.Count(limit);
  if (total == out.size()) return out;
  std::string().swap(out);
  std::string exact(total, '\0');
  InflateExactly(stored, exact);
  return exact;
}

std::string InflatePrefix(std::string_view stored, size_t count) {
  std::string out(count, '\0');
  if (count == 0) return out;
  Inflation inflation(stored);
  while (inflation.produced() < count)
    if (inflation.Fill(out.data() + inflation.produced(), count - inflation.produced())) break;
  out.resize(inflation.produced());
  return out;
}

size_t InflationPeakBytes(size_t stored_size, size_t limit) {
  // A deflate stream expands at most 1032 times (a length of 258 in one bit
  // or so); the zlib header and check value add a few bytes.
  constexpr size_t kMaxRatio = 1032;
  const size_t content = stored_size > limit / kMaxRatio ? limit : std::min(limit, stored_size * kMaxRatio + 1024);
  const size_t first = std::max<size_t>((stored_size + 255) / 256 * 256, 256);
  const size_t growing = 3 * std::min(std::max(content, first), kGrowInPlaceLimit);
  // zlib's own state and window, and the scratch buffer of a count.
  constexpr size_t kZlibState = size_t{48} << 10;
  return std::max(growing, content) + kScratchSize + kZlibState;
}

size_t InflatedSize(std::string_view stored, size_t limit, uint32_t* crc) {
  return Inflation(stored).Count(limit, crc);
}

}  // namespace ebook
