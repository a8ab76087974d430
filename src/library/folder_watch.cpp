#include "library/folder_watch.h"

#include <thread>

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace ebook::library {

#ifndef _WIN32
struct FolderWatch::Directory {};  // only Windows opens the folders it watches
#endif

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

#elif defined(_WIN32)

// One folder opened for reading its changes, a read under way at all times:
// its event is set when the read ends (a change came, or the folder went).
struct FolderWatch::Directory {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;
  OVERLAPPED overlapped{};
  alignas(DWORD) char changes[16 * 1024];

  ~Directory() {
    if (folder != INVALID_HANDLE_VALUE) {
      CancelIoEx(folder, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(folder, &overlapped, &ignored, TRUE);  // the system lets go of `changes`
      CloseHandle(folder);
    }
    if (done) CloseHandle(done);
  }

  bool Read() {
    constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_SIZE |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                               FILE_NOTIFY_CHANGE_CREATION;
    ResetEvent(done);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done;
    return ReadDirectoryChangesW(folder, changes, sizeof changes, FALSE, kChanges, nullptr, &overlapped, nullptr);
  }
};

FolderWatch::FolderWatch() : active_(true) {}
FolderWatch::~FolderWatch() = default;

void FolderWatch::Watch(const std::vector<std::filesystem::path>& paths) {
  if (!active_) return;
  for (const std::filesystem::path& given : paths) {
    std::error_code ec;
    // A file's changes are its folder's.
    const std::filesystem::path path = std::filesystem::is_directory(given, ec) ? given : given.parent_path();
    if (directories_.count(path)) continue;
    // One wait takes at most MAXIMUM_WAIT_OBJECTS handles: past them, the periodic look.
    if (directories_.size() >= MAXIMUM_WAIT_OBJECTS) {
      active_ = false;
      directories_.clear();
      return;
    }
    auto directory = std::make_unique<Directory>();
    directory->folder =
        CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (directory->folder == INVALID_HANDLE_VALUE) continue;  // gone meanwhile: watched again when it comes back
    directory->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!directory->done || !directory->Read()) {
      // A file system that reports no changes (some network shares): the periodic look is all there is.
      active_ = false;
      directories_.clear();
      return;
    }
    directories_.emplace(path, std::move(directory));
  }
}

bool FolderWatch::WaitForChange(std::chrono::milliseconds timeout) {
  std::vector<HANDLE> events;
  for (const auto& [path, directory] : directories_) events.push_back(directory->done);
  if (!active_ || events.empty()) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                            static_cast<DWORD>(timeout.count()));
  if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return false;
  bool changed = false;
  for (auto it = directories_.begin(); it != directories_.end();) {
    Directory& d = *it->second;
    DWORD bytes = 0;
    if (!GetOverlappedResult(d.folder, &d.overlapped, &bytes, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) {
        ++it;
        continue;
      }
      // The folder removed or moved away: watched again when it comes back.
      changed = true;
      it = directories_.erase(it);
      continue;
    }
    changed = true;  // no bytes: more changes than the buffer held, changes all the same
    if (!d.Read()) {
      it = directories_.erase(it);
      continue;
    }
    ++it;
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
