// The hand-off that replaces a reader file, run as the module's initialisation,
// and Delay, the pause that keeps processing window messages.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/handoff.h"
#include "win/hand_off.h"
#include "win/process_book.h"
#include "win/system/unique_handle.h"
#include "win/ui/application.h"
#include "codec/utf16.h"

namespace ebook::win {

namespace {

// The hand-off keeps its paths as UTF-8 so that every file name the system
// can give survives the portable rules of core/handoff.h unchanged (GBK holds
// far from all of them). A path that must name the file exactly refuses what
// UTF-8 cannot hold (an unpaired surrogate) instead of changing it.
std::string ExactUtf8(std::wstring_view wide) {
  std::optional<std::string> utf8 = Utf16ToUtf8Strict(wide);
  if (!utf8) throw FileError("The file name cannot be used: " + Utf16ToUtf8Lossy(wide));
  return std::move(*utf8);
}

std::wstring FromUtf8(std::string_view utf8) { return Utf8ToUtf16Lossy(utf8); }

// File operations on UTF-8 paths.
DeleteOperations Win32DeleteOperations() {
  DeleteOperations ops;
  ops.try_delete = [](const std::string& path) { return DeleteFileW(FromUtf8(path).c_str()) != 0; };
  ops.exists = [](const std::string& path) {
    return GetFileAttributesW(FromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  ops.clear_read_only = [](const std::string& path) {
    const std::wstring wide = FromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(wide.c_str(), attributes ^ FILE_ATTRIBUTE_READONLY);
  };
  ops.delay = Delay;
  return ops;
}

constexpr int kMaxBesideNames = 100;

// Writes `bytes` to a new file "<target>~<n>.new" beside the target (a name
// already taken, perhaps left by an earlier attempt, is never opened) and
// returns its path. On failure the file is removed and FileError raised.
std::string WriteBeside(const std::string& target, std::string_view bytes, const ImageWriter& write) {
  for (int n = 1; n <= kMaxBesideNames; ++n) {
    const std::string path = target + "~" + std::to_string(n) + ".new";
    const std::wstring wide = FromUtf8(path);
    FileHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      throw FileError::CannotCreate(path);
    }
    try {
      write(file.Get(), bytes);
      if (!file.Close()) throw FileError::WriteError();
    } catch (...) {
      file.Reset();
      DeleteFileW(wide.c_str());
      throw;
    }
    return path;
  }
  throw FileError::CannotCreate(target + "~" + std::to_string(kMaxBesideNames) + ".new");
}

bool RunPlan(const HandOffPlan& plan, const BookImage& image, int max_attempts, const TargetStarter& start_target,
             const ImageWriter& write) {
  HandOffOperations ops;
  ops.files = Win32DeleteOperations();
  ops.write_beside = [&](const std::string& target) { return WriteBeside(target, image.bytes(), write); };
  ops.try_replace = [](const std::string& written, const std::string& target) {
    return MoveFileExW(FromUtf8(written).c_str(), FromUtf8(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  };
  ops.start_target = [&](const std::string& target) { start_target(FromUtf8(target)); };
  return RunHandOff(plan, ops, max_attempts);
}

// The plan for this executable and argument. The executable's path only
// decides (by its file name), so it may be converted loosely; the target is
// used as a file name and must come through exactly.
HandOffPlan PlanFor(const std::wstring& executable_path, const std::wstring& first_argument) {
  HandOffPlan plan = PlanHandOff(Utf16ToUtf8Lossy(executable_path), Utf16ToUtf8Lossy(first_argument));
  if (plan.replace) plan.target = ExactUtf8(first_argument);
  return plan;
}

// Ends the process as an error that escaped start-up would: a message box,
// then exit code 1. The box is captioned with the executable's name, as the
// application has no title yet.
[[noreturn]] void EndWithError(const std::wstring& message) {
  std::wstring caption = ExecutablePath();
  caption.erase(0, caption.find_last_of(L"\\/") + 1);
  caption.erase(std::min(caption.size(), caption.find_last_of(L'.')));
  MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
  ExitProcess(1);
}

}  // namespace

int32_t DelayEndTime(uint32_t tick, int ms) { return static_cast<int32_t>(tick + static_cast<uint32_t>(ms)); }

void Delay(int ms) {
  ui::Application& app = ui::Application::Get();  // made first: its creation takes time of its own
  const int64_t end = DelayEndTime(GetTickCount(), ms);
  if (end < 0) return;  // the tick count has passed 2^31 - ms: no wait at all
  // A quit request ends the wait at once.
  while (static_cast<int64_t>(GetTickCount()) < end && !app.ProcessMessages()) {
  }
}

bool DeleteFileWithRetry(const std::wstring& path, int max_attempts) {
  return DeleteWithRetry(ExactUtf8(path), Win32DeleteOperations(), max_attempts) != DeleteOutcome::kGaveUp;
}

void StartTargetWithCleanup(const std::wstring& target) {
  const std::wstring parameters(kCleanupArgument.begin(), kCleanupArgument.end());
  ShellExecuteW(nullptr, L"open", target.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

void WriteAllBytes(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, bytes.data(), want, &done, nullptr) || done == 0) throw FileError::WriteError();
    bytes.remove_prefix(done);
  }
  // On the disk before it is moved over the old reader.
  if (!FlushFileBuffers(file)) throw FileError::WriteError();
}

bool RunHandOffFor(const std::wstring& executable_path, const std::wstring& first_argument, const BookImage& image,
                   int max_attempts, const TargetStarter& start_target, const ImageWriter& write) {
  return RunPlan(PlanFor(executable_path, first_argument), image, max_attempts, start_target, write);
}

void HandOff() {
  SetExecutableFolderCurrent();
  try {
    const HandOffPlan plan = PlanFor(ExecutablePath(), FirstCommandLineArgumentW());
    if (!plan.clean_up && !plan.replace) return;
    if (plan.replace) ReadBookImage();  // this copy's image, book included
    if (RunPlan(plan, ProcessBookImage(), kMaxDeleteAttempts, StartTargetWithCleanup, WriteAllBytes))
      ui::Application::Get().Terminate();  // start-up goes on; the message loop ends as soon as it runs
  } catch (const std::exception& e) {
    EndWithError(FromUtf8(e.what()));
  } catch (...) {
    EndWithError(L"Unknown error");
  }
}

}  // namespace ebook::win
