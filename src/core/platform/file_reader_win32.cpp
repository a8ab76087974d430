// Positional reads on Windows: ReadFile with an offset in an OVERLAPPED
// structure on a handle opened for synchronous reading reads there and waits,
// so threads read one handle at once.
#include "windows_headers.h"

#include <algorithm>

#include "core/errors.h"
#include "core/file_reader.h"

namespace ebook {

struct FileReader::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

FileReader::FileReader(std::unique_ptr<Handle> handle, uint64_t size) : handle_(std::move(handle)), size_(size) {}
FileReader::~FileReader() = default;

std::shared_ptr<const FileReader> FileReader::Open(const NativePath& path, const std::string& shown) {
  auto handle = std::make_unique<Handle>();
  handle->h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  if (handle->h == INVALID_HANDLE_VALUE || GetFileType(handle->h) != FILE_TYPE_DISK ||
      !GetFileSizeEx(handle->h, &size) || size.QuadPart < 0)
    throw FileError::CannotOpen(shown);
  return std::shared_ptr<const FileReader>(new FileReader(std::move(handle), static_cast<uint64_t>(size.QuadPart)));
}

void FileReader::ReadAt(uint64_t offset, char* out, size_t n) const {
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_->h, out, want, &got, &at) || got == 0) throw FileError::ReadError();
    out += got;
    offset += got;
    n -= got;
  }
}

}  // namespace ebook
