#include "tool/console_text.h"

#include <climits>
#include <cstdio>

#include "codec/utf16.h"
#include "core/text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace ebook::tool {

#ifdef _WIN32

void WriteStdout(std::string_view bytes) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteTextLine(std::FILE* stream, const Utf8Text& text) {
  const std::string_view line = text.view();
  const HANDLE console = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console != nullptr && console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) && IsStrictUtf8(line) &&
      line.size() <= static_cast<size_t>(INT_MAX / 2)) {
    std::fflush(stream);
    const std::wstring wide = Utf8ToUtf16Lossy(line);  // strict UTF-8: nothing is replaced
    DWORD written = 0;
    if (wide.empty() || WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
  }
  if (stream == stdout) return WriteStdout(line);
  // At once, as on a console: a note written to a file or pipe that is
  // shared with standard output keeps its place among the lines there
  // (Windows' C runtime buffers standard error when it is not a console).
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

#else

void WriteStdout(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteTextLine(std::FILE* stream, const Utf8Text& line) {
  if (stream == stdout) return WriteStdout(line.view());
  std::fwrite(line.bytes().data(), 1, line.bytes().size(), stream);
}

#endif

std::string Shown(const GbkText& gbk, bool raw) { return raw ? gbk.bytes() : EscapeControls(ToUtf8Lossy(gbk).view()); }

OutputLimitReached::OutputLimitReached()
    : std::runtime_error("output stopped after " + std::to_string(kMaxTextOutput >> 20) +
                         " MiB of lines: the book's texts are out of all proportion to it") {}

void PrintShownLine(std::string_view shown) {
  static size_t printed = 0;
  printed += shown.size() + 1;
  if (printed > kMaxTextOutput) throw OutputLimitReached();
  std::string line(shown);
  line += '\n';
  // Shown texts are UTF-8 unless --raw asked for the stored bytes.
  if (IsStrictUtf8(line))
    WriteTextLine(stdout, Utf8Text(std::move(line)));
  else
    WriteStdout(line);
}

void PrintLine(const GbkText& gbk, bool raw) { PrintShownLine(Shown(gbk, raw)); }

std::string ShownMessage(std::string_view message) { return EscapeControls(AsUtf8Lossy(message).view()); }

void PrintError(const Utf8Text& message) { WriteTextLine(stderr, Utf8Text(ShownMessage(message.view()) + "\n")); }

}  // namespace ebook::tool
