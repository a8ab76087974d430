#include "tool/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define EBOOK_ISATTY(fd) _isatty(fd)
#define EBOOK_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define EBOOK_ISATTY(fd) isatty(fd)
#define EBOOK_FILENO(f) fileno(f)
#endif

namespace ebook::tool {
namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::string what, uint64_t total)
    : what_(std::move(what)),
      total_(total),
      terminal_(EBOOK_ISATTY(EBOOK_FILENO(stderr)) != 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  if (drawn_) std::fprintf(stderr, "\r%*s\r", kBarWidth + 12 + static_cast<int>(what_.size()), "");
}

void Progress::Update(uint64_t done) {
  if (!terminal_ || total_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kQuietFor || (drawn_ && now - last_ < kRedrawEvery)) return;
  last_ = now;
  drawn_ = true;
  if (done > total_) done = total_;
  const int filled = static_cast<int>(done * kBarWidth / total_);
  const std::string bar = std::string(static_cast<size_t>(filled), '#') + std::string(kBarWidth - filled, ' ');
  std::fprintf(stderr, "\r[%s] %3d%% %s", bar.c_str(), static_cast<int>(done * 100 / total_), what_.c_str());
  std::fflush(stderr);
}

}  // namespace ebook::tool
