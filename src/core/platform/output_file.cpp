// The platform adapter behind core/output_file.h, for both systems.
#include "core/output_file.h"

#include <system_error>

#include "core/errors.h"
#include "core/new_files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "windows_headers.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ebook {
namespace {

// Messages are UTF-8 (MessagePath).
std::string Shown(const std::filesystem::path& path) { return MessagePath(path.native()); }

}  // namespace

// symlink_status does not follow links, so a dangling link counts as taken. Any error other than
// "not found" also counts as taken.
bool PathTaken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// The data goes to a sibling in the same folder and is renamed onto the target in Commit. The
// sibling is named "." + file name + "." + process id + "-" + attempt + ".tmp", for example
// ".book.exe.1234-0.tmp". Up to 100 names are tried.
OutputFile::OutputFile(std::filesystem::path target, bool replace, bool executable)
    : target_(std::move(target)), replace_(replace) {
  (void)executable;  // Windows knows programs by their extension
  // This early check only gives a clear message; Commit checks again as it makes the name.
  if (!replace_ && PathTaken(target_)) throw FileError(Shown(target_) + " exists (give --force to replace it)");
  const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  for (int attempt = 0; attempt < 100 && !stream_; ++attempt) {
#ifdef _WIN32
    sibling_ = folder / (L"." + target_.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(attempt) + L".tmp");
    HANDLE h = CreateFileW(sibling_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Only an existing name moves on to the next attempt; any other failure ends the loop, and
      // the last sibling name goes into the message.
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    // _open_osfhandle takes ownership of `h` only on success, so on failure `h` is closed here.
    // Once _fdopen succeeds, fclose closes all of it.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      break;
    }
    stream_ = _fdopen(fd, "w+b");
    if (!stream_) _close(fd);
#else
    sibling_ = folder / ("." + target_.filename().string() + "." + std::to_string(getpid()) + "-" +
                         std::to_string(attempt) + ".tmp");
    // O_EXCL with O_NOFOLLOW fails on any existing name, a link included. The mode is further
    // reduced by the umask.
    const int fd = open(sibling_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0777 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    stream_ = fdopen(fd, "w+b");
    if (!stream_) close(fd);
#endif
  }
  if (!stream_) throw FileError::CannotCreate(Shown(sibling_));
}

// An uncommitted sibling is removed here, with errors ignored.
OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (!committed_) {
    std::error_code ec;
    std::filesystem::remove(sibling_, ec);
  }
}

void OutputFile::Write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) throw FileError::WriteError();
}

// The stream is flushed and closed before the rename, so every byte is in the file first. stream_
// is cleared before any throw, so the destructor does not close it again and still removes the
// sibling.
void OutputFile::Commit() {
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!flushed || !closed) throw FileError::WriteError();
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING, the move fails when the target exists.
  if (!MoveFileExW(sibling_.c_str(), target_.c_str(), replace_ ? MOVEFILE_REPLACE_EXISTING : 0)) {
    if (!replace_ && GetLastError() == ERROR_ALREADY_EXISTS)
      throw FileError(Shown(target_) + " exists (give --force to replace it)");
    throw FileError::CannotCreate(Shown(target_));
  }
#else
  if (replace_) {
    if (std::rename(sibling_.c_str(), target_.c_str()) != 0) throw FileError::CannotCreate(Shown(target_));
  } else {
    // A hard link makes the name only where none exists (even a link planted
    // meanwhile stays as it is).
    if (link(sibling_.c_str(), target_.c_str()) != 0) {
      if (errno == EEXIST) throw FileError(Shown(target_) + " exists (give --force to replace it)");
      throw FileError::CannotCreate(Shown(target_));
    }
    // After the link, the target and the sibling name the same file, so unlinking the sibling
    // leaves the target whole.
    unlink(sibling_.c_str());
  }
#endif
  // Set only after the name is made, so any throw above leaves the sibling to the destructor to
  // remove.
  committed_ = true;
}

}  // namespace ebook
