#include "library/folder_watch.h"

#include <thread>

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace ebook::library {

#ifdef __linux__

FolderWatch::FolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), active_(fd_ >= 0) {}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) close(fd_);
}

void FolderWatch::Watch(const std::vector<std::filesystem::path>& paths) {
  if (!active_) return;
  constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  for (const std::filesystem::path& path : paths) {
    if (watched_.count(path)) continue;
    const int wd = inotify_add_watch(fd_, path.c_str(), kChanges);
    if (wd < 0) {
      // Past the system's limit of watches (or a folder gone meanwhile): the
      // periodic look is all there is.
      if (errno == ENOSPC || errno == ENOMEM) active_ = false;
      continue;
    }
    watched_.emplace(path, wd);
  }
}

bool FolderWatch::WaitForChange(std::chrono::milliseconds timeout) {
  if (!active_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  alignas(inotify_event) char events[16 * 1024];
  bool changed = false;
  for (ssize_t got; (got = read(fd_, events, sizeof events)) > 0;) {
    changed = true;
    // A folder removed or moved away: watched again when it comes back.
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->mask & IN_IGNORED)
        for (auto it = watched_.begin(); it != watched_.end(); ++it)
          if (it->second == e->wd) {
            watched_.erase(it);
            break;
          }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return changed;
}

#else

FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() = default;
void FolderWatch::Watch(const std::vector<std::filesystem::path>&) {}
bool FolderWatch::WaitForChange(std::chrono::milliseconds timeout) {
  std::this_thread::sleep_for(timeout);
  return false;
}

#endif

}  // namespace ebook::library
