// Positional reads on POSIX: pread needs no shared file offset, so threads
// read one descriptor at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/file_reader.h"

namespace ebook {

struct FileReader::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) close(fd);
  }
};

FileReader::FileReader(std::unique_ptr<Handle> handle, uint64_t size) : handle_(std::move(handle)), size_(size) {}
FileReader::~FileReader() = default;

std::shared_ptr<const FileReader> FileReader::Open(const NativePath& path, const std::string& shown) {
  auto handle = std::make_unique<Handle>();
  // Not blocking: opening a named pipe would wait for a writer before the
  // check below refuses it. Reads of a regular file never block anyway.
  handle->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (handle->fd < 0 || fstat(handle->fd, &st) != 0 || !S_ISREG(st.st_mode)) throw FileError::CannotOpen(shown);
  return std::shared_ptr<const FileReader>(new FileReader(std::move(handle), static_cast<uint64_t>(st.st_size)));
}

void FileReader::ReadAt(uint64_t offset, char* out, size_t n) const {
  while (n > 0) {
    const ssize_t got = pread(handle_->fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw FileError::ReadError();
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
}

}  // namespace ebook
