// Changes under the served folders as the system reports them: inotify on
// Linux, ReadDirectoryChangesW on Windows. Where the system reports none (or stops reporting: too many
// folders for its limits), active() is false and the library finds changes
// by looking at its folders at intervals alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace ebook::library {

class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Whether changes are reported for every path given to Watch.
  bool active() const { return active_; }
  // Reports changes in these folders (or to these files) too; those watched
  // before stay watched.
  void Watch(const std::vector<std::filesystem::path>& paths);
  // Waits at most `timeout` for a change; true when one (or more) came.
  bool WaitForChange(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  bool active_ = false;
  std::map<std::filesystem::path, int> watched_;
  struct Directory;  // Windows: a folder's handle and its read of changes under way
  std::map<std::filesystem::path, std::unique_ptr<Directory>> directories_;
};

}  // namespace ebook::library
