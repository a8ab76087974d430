#include "tool/progress.h"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ebook::tool {
namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
constexpr const char* kDelayVariable = "EBOOK_TOOL_PROGRESS_DELAY_MS";

// The bar made last and still alive; lines written meanwhile wipe it.
Progress* g_current = nullptr;

// When the first bar of this run was made: the delay counts the command's
// work, so the later steps of a long pack show their bars at once.
std::chrono::steady_clock::time_point WorkStart() {
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

std::chrono::steady_clock::duration QuietTime() {
  const char* text = std::getenv(kDelayVariable);
  if (!text || !*text) return kQuietFor;
  char* end = nullptr;
  const unsigned long long ms = std::strtoull(text, &end, 10);
  if (*end != '\0' || std::string_view(text).find('-') != std::string_view::npos) return kQuietFor;
  return std::chrono::milliseconds(ms > 3600000 ? 3600000 : ms);
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  // _isatty is true for any character device, NUL included; only a console
  // shows a bar.
  const HANDLE handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

Progress::Progress(std::string what, uint64_t total)
    : what_(std::move(what)),
      total_(total),
      terminal_(IsTerminal(stderr)),
      stdout_terminal_(IsTerminal(stdout)),
      delay_(QuietTime()),
      start_(WorkStart()),
      last_drawn_(start_),
      outer_(g_current) {
  if (outer_) outer_->Wipe();
  g_current = this;
}

Progress::~Progress() {
  Wipe();
  g_current = outer_;
}

void Progress::Wipe() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%*s\r", kBarWidth + 12 + static_cast<int>(what_.size()), "");
  std::fflush(stderr);
  shown_ = false;
}

void Progress::Update(uint64_t done) {
  if (!terminal_ || total_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (ever_drawn_ ? now - last_drawn_ < kRedrawEvery : now - start_ < delay_) return;
  last_drawn_ = now;
  ever_drawn_ = true;
  shown_ = true;
  if (done > total_) done = total_;
  const int filled = static_cast<int>(done * kBarWidth / total_);
  const std::string bar = std::string(static_cast<size_t>(filled), '#') + std::string(kBarWidth - filled, ' ');
  std::fprintf(stderr, "\r[%s] %3d%% %s", bar.c_str(), static_cast<int>(done * 100 / total_), what_.c_str());
  std::fflush(stderr);
}

void WipeProgressBefore(std::FILE* stream) {
  if (!g_current) return;
  if (stream == stderr || g_current->stdout_terminal_) g_current->Wipe();
}

}  // namespace ebook::tool
