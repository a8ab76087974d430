// New files below a folder on POSIX systems: every step is relative to an
// open folder descriptor (mkdirat, openat with O_NOFOLLOW, O_CREAT|O_EXCL).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/new_files.h"

namespace ebook {

namespace fs = std::filesystem;

// Owns the root folder's descriptor and closes it on destruction; -1 means none is held.
struct NewFileRoot::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) close(fd);
  }
};

// The cursor borrows root_fd from its NewFileRoot, so the root must outlive the cursor. Only
// descriptors opened by Enter are closed here.
struct FolderCursor::State {
  int root_fd = -1;
  int fd = -1;  // the current folder; our own descriptor unless it is root_fd
  ~State() {
    if (fd >= 0 && fd != root_fd) close(fd);
  }
};

namespace {

// Device and inode together identify a file system object, which lets Enter tell the folder
// MakeFolder made from one put in its place.
FolderId IdOf(const struct stat& st) {
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// The folder's own entry, never a final "/" (with which lstat and open would
// follow a link).
fs::path WithoutFinalSeparator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The stat must come from lstat, so that a link is reported as a link rather than judged by its
// target.
void RefuseUnlessFolder(const fs::path& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) throw FolderRefused(MessagePath(path), "is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw FolderRefused(MessagePath(path), "exists and is not a folder");
}

bool IsEmptyFolder(int fd) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
  // and the root's own descriptor stays open. If duplicating or opening fails, the folder counts
  // as not empty and Claim refuses it.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return false;
  }
  bool empty = true;
  while (const dirent* item = readdir(dir)) {
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

}  // namespace

std::string MessagePath(const fs::path& path) { return path.string(); }

NewFileRoot::NewFileRoot(fs::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
NewFileRoot::NewFileRoot(NewFileRoot&&) noexcept = default;
NewFileRoot& NewFileRoot::operator=(NewFileRoot&&) noexcept = default;
NewFileRoot::~NewFileRoot() = default;

NewFileRoot NewFileRoot::Claim(const fs::path& given) {
  const fs::path path = WithoutFinalSeparator(given);
  struct stat st{};
  // lstat does not follow a link, so a link at `path` itself is seen and refused below.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(errno));
    std::error_code ec;
    // Errors here are ignored; a missing parent then makes mkdir fail, and that failure is
    // reported.
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // EEXIST: something appeared meanwhile; it is judged below like any existing thing.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
      throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(errno));
    // This looks again at whatever now stands at `path`, whether it is our folder or something
    // that appeared meanwhile.
    if (lstat(path.c_str(), &st) != 0)
      throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(errno));
  }
  RefuseUnlessFolder(path, st);

  auto handle = std::make_unique<Handle>();
  // O_NOFOLLOW with O_DIRECTORY fails if the folder was swapped for a link or a non-folder after
  // the lstat.
  handle->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle->fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)  // replaced since the look above
      throw FolderRefused(MessagePath(path), "is a symbolic link or no folder");
    throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(errno));
  }
  // This checks the object actually held open, not the path.
  if (fstat(handle->fd, &st) != 0) throw FileError("Cannot open folder " + MessagePath(path));
  RefuseUnlessFolder(path, st);
  // Emptiness is read through the held descriptor, so it is the same folder that was checked
  // above.
  if (!IsEmptyFolder(handle->fd)) throw FolderRefused(MessagePath(path), "is a folder that is not empty");
  return NewFileRoot(path, std::move(handle));
}

FolderCursor::FolderCursor(const NewFileRoot& root) : path_(root.path()), state_(std::make_unique<State>()) {
  state_->root_fd = root.handle_->fd;
  state_->fd = root.handle_->fd;
}

FolderCursor::~FolderCursor() = default;

Creation FolderCursor::MakeFolder(const fs::path& name, FolderId& id) {
  // This is relative to the current descriptor, so no path is resolved again from the top. EEXIST
  // also covers a link of that name.
  if (mkdirat(state_->fd, name.c_str(), 0777) != 0) {
    if (errno == EEXIST) return Creation::kNameTaken;
    throw FileError("Cannot create folder " + MessagePath(path_ / name) + ": " + SystemText(errno));
  }
  struct stat st{};
  // The identity is recorded right after the folder is made, without following links. If something
  // else stands there now, an error is raised.
  if (fstatat(state_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    throw FileError("Cannot create folder " + MessagePath(path_ / name) + ": replaced while it was made");
  id = IdOf(st);
  return Creation::kCreated;
}

bool FolderCursor::Enter(const fs::path& name, const FolderId& id) {
  // The folder is opened without following links and then compared by identity, so a folder
  // replaced between MakeFolder and Enter gives false.
  const int fd = openat(state_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !(IdOf(st) == id)) {
    close(fd);
    return false;
  }
  // The previous folder is closed unless it is the root, which the cursor does not own.
  if (state_->fd != state_->root_fd) close(state_->fd);
  state_->fd = fd;
  path_ /= name;
  return true;
}

Creation FolderCursor::WriteNewFile(const fs::path& name, std::string_view bytes) {
  // O_EXCL fails on any existing name, a link (even a dangling one) included.
  const int fd = openat(state_->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Creation::kNameTaken;
    throw FileError::CannotCreate(MessagePath(path_ / name));
  }
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // write may store fewer bytes than asked, so the loop continues. EINTR retries, and a result
    // of 0 counts as failure so the loop cannot spin forever.
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      throw FileError::WriteError();
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // A failing close can report a delayed write error, so it also raises the write error.
  if (close(fd) != 0) throw FileError::WriteError();
  return Creation::kCreated;
}

}  // namespace ebook

#endif  // !_WIN32
