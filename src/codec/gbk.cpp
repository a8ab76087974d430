#include "codec/gbk.h"

#include <cerrno>
#include <climits>

#include "core/text.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace ebook {

#ifdef _WIN32

namespace {
constexpr UINT kGbk = 936;

std::wstring ToWide(UINT code_page, std::string_view text, DWORD flags) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX / 2)) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), n);
  return wide;
}

// `lossless` (for code pages other than UTF-8): no character was replaced.
std::string FromWide(UINT code_page, const std::wstring& wide, bool* lossless) {
  if (wide.empty()) return {};
  BOOL used_default = FALSE;
  BOOL* flag = code_page == CP_UTF8 ? nullptr : &used_default;
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, flag);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(code_page, 0, wide.data(), size, text.data(), n, nullptr, flag);
  if (lossless) *lossless = n > 0 && !used_default;
  return text;
}
}  // namespace

std::string GbkToUtf8(std::string_view gbk) { return FromWide(CP_UTF8, ToWide(kGbk, gbk, 0), nullptr); }

bool Utf8ToGbk(std::string_view utf8, std::string& gbk) {
  gbk.clear();
  if (!IsStrictUtf8(utf8)) return false;
  if (utf8.empty()) return true;
  bool lossless = false;
  gbk = FromWide(kGbk, ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), &lossless);
  return lossless;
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

std::string GbkToUtf8(std::string_view gbk) {
  std::string out;
  Convert("UTF-8", "GBK", gbk, out, true);
  return out;
}

bool Utf8ToGbk(std::string_view utf8, std::string& gbk) {
  gbk.clear();
  return IsStrictUtf8(utf8) && Convert("GBK", "UTF-8", utf8, gbk, false);
}

#endif

}  // namespace ebook
