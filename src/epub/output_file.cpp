/*
 * Writes an output file whole or not at all. The constructor creates a uniquely named hidden
 * sibling in the target's folder, and Commit flushes it, closes it and moves it to the target's
 * name. Without Commit, the destructor closes and deletes the sibling, so a failed run leaves no
 * partial file. Without `replace`, an existing target is refused both up front and again at
 * Commit.
 */
#include "epub/output_file.h"

#include <system_error>

#include "core/errors.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ebook::epub {
namespace {

std::string Shown(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
#else
  return path.string();
#endif
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path target, bool replace) : target_(std::move(target)), replace_(replace) {
  if (!replace_ && Exists(target_)) throw FileError(Shown(target_) + " exists (give --force to replace it)");
  const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  // Up to 100 names ".name.<pid>-<attempt>.tmp" are tried; only a name already taken moves on to
  // the next attempt, any other failure ends the loop and the error names the last name tried.
  for (int attempt = 0; attempt < 100 && !stream_; ++attempt) {
#ifdef _WIN32
    sibling_ = folder / (L"." + target_.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(attempt) + L".tmp");
    HANDLE h = CreateFileW(sibling_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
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
    // O_EXCL with O_NOFOLLOW creates the file only where nothing, not even a symbolic link, has
    // that name, so no existing file is written into.
    const int fd = open(sibling_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

OutputFile::~OutputFile() {
  if (stream_) std::fclose(stream_);
  if (!committed_) {
    std::error_code ec;
    std::filesystem::remove(sibling_, ec);
  }
}

void OutputFile::Commit() {
  // Flush and close are both checked before the move because a buffered write error may only show
  // here; stream_ is cleared so the destructor does not close it a second time.
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!flushed || !closed) throw FileError::WriteError();
#ifdef _WIN32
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
    unlink(sibling_.c_str());
  }
#endif
  committed_ = true;
}

}  // namespace ebook::epub
