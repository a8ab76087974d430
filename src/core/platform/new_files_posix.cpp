// New files below a folder on POSIX systems: every step is relative to an
// open folder descriptor (mkdirat, openat with O_NOFOLLOW, O_CREAT|O_EXCL).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/new_files.h"

#include "codec/text_kinds.h"

namespace ebook {

// Owns the descriptor of a claimed folder and closes it on destruction. Cursors borrow this
// descriptor, so they must not outlive the root.
struct NewFileRoot::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) close(fd);
  }
};

struct FolderCursor::State {
  // Borrowed from the NewFileRoot and never closed here.
  int root_fd = -1;
  int fd = -1;  // the current folder; our own descriptor unless it is root_fd
  ~State() {
    if (fd >= 0 && fd != root_fd) close(fd);
  }
};

namespace {

// Device and inode together identify a folder, so Enter can tell the folder it made from another
// one put in its place under the same name.
FolderId IdOf(const struct stat& st) {
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string SystemText(int error) { return std::generic_category().message(error); }

// The folder's own entry, never a final "/" (with which lstat and open would
// follow a link).
// Makes the folders above `path` that do not exist, outermost first; one
// that cannot be made shows when `path` itself is made.
void MakeParentFolders(const NativePath& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    // Skips the first byte and repeated separators. The result of mkdir is ignored, so folders
    // that already exist pass. Example: "/a/b/c" tries "/a", then "/a/b".
    if (path[i] == '/' && path[i - 1] != '/') mkdir(path.substr(0, i).c_str(), 0777);
  }
}

// Given lstat results, so a link is seen as a link, not as its target.
void RefuseUnlessFolder(const NativePath& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) throw FolderRefused(MessagePath(path), "is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw FolderRefused(MessagePath(path), "exists and is not a folder");
}

bool IsEmptyFolder(int fd) {
  // Works on a duplicate because closedir closes the descriptor it was given; the caller's fd
  // stays open.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // Any failure to read counts as not empty, so Claim refuses the folder.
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

// Paths here are UTF-8 (the file system's text), as messages are.
std::string MessagePath(const NativePath& path) { return AsUtf8Lossy(path).bytes(); }

NewFileRoot::NewFileRoot(NativePath path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}
NewFileRoot::NewFileRoot(NewFileRoot&&) noexcept = default;
NewFileRoot& NewFileRoot::operator=(NewFileRoot&&) noexcept = default;
NewFileRoot::~NewFileRoot() = default;

// Accepts only a folder that is empty or newly made. The check is done twice: by name with lstat,
// then through the open descriptor.
NewFileRoot NewFileRoot::Claim(const NativePath& given) {
  const NativePath path = WithoutFinalSeparator(given);
  struct stat st {};
  // A missing folder is made together with its parents; any other lstat failure stops here.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(errno));
    MakeParentFolders(path);
    // EEXIST: something appeared meanwhile; it is judged below like any existing thing.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
      throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(errno));
    if (lstat(path.c_str(), &st) != 0)
      throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(errno));
  }
  RefuseUnlessFolder(path, st);

  auto handle = std::make_unique<Handle>();
  // O_NOFOLLOW refuses a link swapped in between the lstat and this open.
  handle->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle->fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)  // replaced since the look above
      throw FolderRefused(MessagePath(path), "is a symbolic link or no folder");
    throw FileError("Cannot open folder " + MessagePath(path) + ": " + SystemText(errno));
  }
  // This fstat judges the folder actually opened, which is the one later steps reach through the
  // descriptor.
  if (fstat(handle->fd, &st) != 0) throw FileError("Cannot open folder " + MessagePath(path));
  RefuseUnlessFolder(path, st);
  if (!IsEmptyFolder(handle->fd)) throw FolderRefused(MessagePath(path), "is a folder that is not empty");
  return NewFileRoot(path, std::move(handle));
}

NewFileRoot NewFileRoot::MakeSubfolder(const NativePath& name) const {
  const NativePath path = JoinPath(path_, name);
  // mkdirat fails on any existing name, so the subfolder is newly made.
  if (mkdirat(handle_->fd, name.c_str(), 0777) != 0)
    throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(errno));
  auto handle = std::make_unique<Handle>();
  handle->fd = openat(handle_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // The subfolder is opened through the parent's descriptor without following links, and it must
  // be an empty folder. Anything else is reported as swapped after mkdirat.
  if (handle->fd < 0 || fstat(handle->fd, &st) != 0 || !S_ISDIR(st.st_mode) || !IsEmptyFolder(handle->fd))
    throw FileError("Cannot create folder " + MessagePath(path) + ": replaced while it was made");
  return NewFileRoot(path, std::move(handle));
}

FolderCursor::FolderCursor(const NewFileRoot& root) : path_(root.path()), state_(std::make_unique<State>()) {
  // The cursor starts at the root and borrows its descriptor.
  state_->root_fd = root.handle_->fd;
  state_->fd = root.handle_->fd;
}

FolderCursor::~FolderCursor() = default;

Creation FolderCursor::MakeFolder(const NativePath& name, FolderId& id) {
  if (mkdirat(state_->fd, name.c_str(), 0777) != 0) {
    // kNameTaken lets the caller choose another name; every other error throws.
    if (errno == EEXIST) return Creation::kNameTaken;
    throw FileError("Cannot create folder " + MessagePath(JoinPath(path_, name)) + ": " + SystemText(errno));
  }
  struct stat st {};
  // The id is read without following links. Enter compares against it, so a folder replaced
  // between MakeFolder and Enter is not entered.
  if (fstatat(state_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    throw FileError("Cannot create folder " + MessagePath(JoinPath(path_, name)) + ": replaced while it was made");
  id = IdOf(st);
  return Creation::kCreated;
}

Creation MakeNewFolder(const NativePath& path) {
  // Unlike the cursor, this works by path, with no descriptor and no type check.
  if (mkdir(path.c_str(), 0777) == 0) return Creation::kCreated;
  if (errno == EEXIST) return Creation::kNameTaken;
  throw FileError("Cannot create folder " + MessagePath(path) + ": " + SystemText(errno));
}

bool FolderCursor::Enter(const NativePath& name, const FolderId& id) {
  const int fd = openat(state_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Every mismatch returns false instead of throwing and leaves the cursor where it was.
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !(IdOf(st) == id)) {
    close(fd);
    return false;
  }
  // The old descriptor is closed only when it belongs to the cursor; the root's descriptor stays
  // open.
  if (state_->fd != state_->root_fd) close(state_->fd);
  state_->fd = fd;
  path_ = JoinPath(path_, name);
  return true;
}

Creation FolderCursor::WriteNewFile(const NativePath& name, std::string_view bytes) {
  // O_EXCL fails on any existing name, a link (even a dangling one) included.
  const int fd = openat(state_->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Creation::kNameTaken;
    throw FileError::CannotCreate(MessagePath(JoinPath(path_, name)));
  }
  const char* data = bytes.data();
  size_t left = bytes.size();
  // write may store fewer bytes than asked. The loop goes on from where it stopped and retries
  // after EINTR.
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as an error, so the loop cannot spin forever.
    if (n <= 0) {
      close(fd);
      throw FileError::WriteError();
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // close can report a delayed write failure, so its result is checked.
  if (close(fd) != 0) throw FileError::WriteError();
  return Creation::kCreated;
}

}  // namespace ebook
