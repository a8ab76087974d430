#include "tool/console_text.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace ebook::tool {

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    if (c < 0x80) extra = 0;
    else if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3;
    else return false;
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

#ifdef _WIN32

namespace {
std::wstring ToWide(UINT cp, std::string_view text, DWORD flags) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(cp, flags, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}
std::string FromWide(UINT cp, const std::wstring& w, bool* lossless) {
  if (w.empty()) return {};
  BOOL used_default = FALSE;
  BOOL* flag = (cp == CP_UTF8) ? nullptr : &used_default;
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, flag);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, flag);
  if (lossless) *lossless = n > 0 && !used_default;
  return s;
}
}  // namespace

std::string GbkToUtf8(std::string_view gbk) { return FromWide(CP_UTF8, ToWide(936, gbk, 0), nullptr); }

bool Utf8ToGbk(std::string_view utf8, std::string& gbk) {
  if (!IsValidUtf8(utf8)) return false;
  if (utf8.empty()) {
    gbk.clear();
    return true;
  }
  bool lossless = false;
  gbk = FromWide(936, ToWide(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), &lossless);
  return lossless;
}

void WriteStdout(std::string_view bytes) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteTextLine(std::FILE* stream, std::string_view line) {
  const HANDLE console = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console != nullptr && console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) &&
      IsValidUtf8(line)) {
    std::fflush(stream);
    const std::wstring wide = ToWide(CP_UTF8, line, 0);
    DWORD written = 0;
    if (wide.empty() || WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr))
      return;
  }
  if (stream == stdout) return WriteStdout(line);
  std::fwrite(line.data(), 1, line.size(), stream);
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
  return IsValidUtf8(utf8) && Convert("GBK", "UTF-8", utf8, gbk, false);
}

void WriteStdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteTextLine(std::FILE* stream, std::string_view line) {
  if (stream == stdout) return WriteStdout(line);
  std::fwrite(line.data(), 1, line.size(), stream);
}

#endif

std::string EscapeControls(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) {
      out.append("\\x").append(1, kHex[c >> 4]).append(1, kHex[c & 0x0F]);
    } else if (c == 0xC2 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0x80) {
      // U+0080 to U+009F, encoded C2 80 to C2 9F.
      const unsigned char low = static_cast<unsigned char>(utf8[++i]);
      out.append("\\u00").append(1, kHex[low >> 4]).append(1, kHex[low & 0x0F]);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Shown(std::string_view gbk, bool raw) { return raw ? std::string(gbk) : EscapeControls(GbkToUtf8(gbk)); }

OutputLimitReached::OutputLimitReached()
    : std::runtime_error("output stopped after " + std::to_string(kMaxTextOutput >> 20) +
                         " MiB of lines: the book's texts are out of all proportion to it") {}

void PrintShownLine(std::string_view shown) {
  static size_t printed = 0;
  printed += shown.size() + 1;
  if (printed > kMaxTextOutput) throw OutputLimitReached();
  std::string line(shown);
  line += '\n';
  WriteTextLine(stdout, line);
}

void PrintLine(std::string_view gbk, bool raw) { PrintShownLine(Shown(gbk, raw)); }

void PrintError(std::string_view gbk) {
  WriteTextLine(stderr, Shown(gbk, false) + "\n");
}

}  // namespace ebook::tool
