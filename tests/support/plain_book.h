// The book rules written as plainly as possible: every lookup searches the
// image from its first byte, the enumeration examines every byte position and
// inflation grows its buffer by the stored size. Tests compare the real code
// with these; benchmarks measure against them.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace plain {

struct InflateFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  return s;
}

// 1-based position of the first occurrence of `what`, 0 when absent.
inline long long Pos(const std::string& what, const std::string& in) {
  size_t p = in.find(what);
  return p == std::string::npos ? 0 : static_cast<long long>(p) + 1;
}

inline std::string Inflate(const std::string& stored) {
  const size_t step = (stored.size() + 255) / 256 * 256;
  std::string buf(step, '\0');
  unsigned char spare;
  z_stream z{};
  z.next_in = (Bytef*)stored.data();
  z.avail_in = (uInt)stored.size();
  int rc = inflateInit(&z);
  if (rc < 0) throw InflateFailure(zError(rc));
  for (;;) {
    z.next_out = buf.empty() ? &spare : (Bytef*)buf.data() + z.total_out;
    z.avail_out = (uInt)(buf.size() - z.total_out);
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc < 0 || rc == Z_NEED_DICT) {
      inflateEnd(&z);
      throw InflateFailure(rc == Z_NEED_DICT ? "need dictionary" : zError(rc));
    }
    if (z.avail_out == 0) buf.resize(buf.size() + std::max<size_t>(buf.size(), 256));  // grows geometrically
  }
  size_t n = z.total_out;
  inflateEnd(&z);
  buf.resize(n);
  return buf;
}

// Stored bytes by the first-occurrence rules; found=false without a start marker.
inline std::string Stored(const std::string& image, const std::string& name, bool& found) {
  const std::string start = Upper("#1!#" + name + "\xB6");
  const std::string end = Upper("!2!#" + name);
  long long s = Pos(start, image);
  found = s != 0;
  if (!found) return {};
  long long l = static_cast<long long>(start.size());
  long long e = Pos(end, image);
  long long count = e - s - l;
  return count > 0 ? image.substr(static_cast<size_t>(s - 1 + l), static_cast<size_t>(count)) : std::string();
}

inline std::string GetEntry(const std::string& image, const std::string& name) {
  bool found;
  std::string stored = Stored(image, name, found);
  return found ? Inflate(stored) : std::string();
}

inline std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (unsigned char)s[b] <= 0x20) ++b;
  while (e > b && (unsigned char)s[e - 1] <= 0x20) --e;
  return s.substr(b, e - b);
}

inline std::vector<std::string> EntryNames(const std::string& image) {
  std::vector<std::string> names;
  long long n = static_cast<long long>(image.size()) - 10;
  bool first = true;
  for (long long p = 0; p < n; ++p) {
    if (std::memcmp(image.data() + p, "#1!#", 4) != 0) continue;
    if (first) {
      first = false;
      continue;
    }
    size_t stop = image.find('\xB6', static_cast<size_t>(p) + 4);
    if (stop == std::string::npos) break;
    names.push_back(Trim(image.substr(static_cast<size_t>(p) + 4, stop - static_cast<size_t>(p) - 4)));
  }
  return names;
}

}  // namespace plain
