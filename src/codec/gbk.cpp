/*
 * Converts between GBK and UTF-8 through the system's converters: on Windows in two steps through
 * UTF-16, elsewhere with one iconv conversion. The lossy direction never fails; the strict
 * direction returns false instead.
 */
#include "codec/gbk.h"

#include <cerrno>
#include <climits>

#include "codec/utf8.h"

#ifdef _WIN32
#include <optional>
#include <utility>

#include "codec/utf16.h"
#else
#include <iconv.h>
#endif

namespace ebook {

#ifdef _WIN32

std::string GbkToUtf8Lossy(std::string_view gbk) { return Utf16ToUtf8Lossy(GbkToUtf16Lossy(gbk)); }

bool Utf8ToGbkStrict(std::string_view utf8, std::string& gbk) {
  gbk.clear();
  const std::optional<std::wstring> wide = Utf8ToUtf16Strict(utf8);
  if (!wide) return false;
  std::optional<std::string> converted = Utf16ToGbkStrict(*wide);
  if (!converted) return false;
  gbk = std::move(*converted);
  return true;
}

#else

namespace {
// Converts with iconv; `lossy` replaces what cannot be converted by U+FFFD.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool lossy) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  bool ok = true;
  char buffer[4096];
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      if (!lossy) break;
      out += "\xEF\xBF\xBD";
      ++src;
      --left;
    }
  }
  iconv_close(cd);
  return ok;
}
}  // namespace

std::string GbkToUtf8Lossy(std::string_view gbk) {
  std::string out;
  Convert("UTF-8", "GBK", gbk, out, true);
  return out;
}

// Text that is not strict UTF-8 is refused before iconv runs; after a failed conversion, `gbk` may
// hold a converted prefix.
bool Utf8ToGbkStrict(std::string_view utf8, std::string& gbk) {
  gbk.clear();
  return IsStrictUtf8(utf8) && Convert("GBK", "UTF-8", utf8, gbk, false);
}

#endif

}  // namespace ebook
