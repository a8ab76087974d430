// The hand-off that replaces a reader file, run as the module's initialisation,
// and Delay, the pause that keeps processing window messages.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/errors.h"
#include "core/handoff.h"
#include "win/SimExe.h"
#include "win/ui/application.h"
#include "win/ui/gbk.h"

namespace ebook {

namespace {

bool FileExists(const std::string& path) {
  return GetFileAttributesW(ui::ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

DeleteOperations Win32DeleteOperations() {
  DeleteOperations ops;
  ops.try_delete = [](const std::string& path) { return DeleteFileW(ui::ToWide(path).c_str()) != 0; };
  ops.exists = FileExists;
  ops.clear_read_only = [](const std::string& path) {
    const std::wstring wide = ui::ToWide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(wide.c_str(), attributes ^ FILE_ATTRIBUTE_READONLY);
  };
  ops.delay = Delay;
  return ops;
}

// Ends the process as an error that escaped start-up would: a message box,
// then exit code 1. The box is captioned with the executable's name, as the
// application has no title yet.
[[noreturn]] void EndWithError(const std::string& gbk_message) {
  std::wstring caption = ExecutablePath();
  caption.erase(0, caption.find_last_of(L"\\/") + 1);
  caption.erase(std::min(caption.size(), caption.find_last_of(L'.')));
  MessageBoxW(nullptr, ui::ToWide(gbk_message).c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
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

bool DeleteFileWithRetry(const std::string& path, int max_attempts) {
  return DeleteWithRetry(path, Win32DeleteOperations(), max_attempts) != DeleteOutcome::kGaveUp;
}

void StartTargetWithCleanup(const std::string& target) {
  const std::wstring file = ui::ToWide(target);
  const std::wstring parameters(kCleanupArgument.begin(), kCleanupArgument.end());
  ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

bool RunHandOffFor(std::string_view executable_path, std::string_view first_argument, const BookImage& image,
                   int max_attempts, const TargetStarter& start_target) {
  const HandOffPlan plan = PlanHandOff(executable_path, first_argument);
  HandOffOperations ops;
  ops.files = Win32DeleteOperations();
  ops.write_image = [&image](const std::string& target) {
    SetExecutableFolderCurrent();  // a relative target counts from the executable's folder
    SaveBytes(image.bytes(), target);
  };
  ops.start_target = start_target;
  return RunHandOff(plan, ops, max_attempts);
}

void HandOff() {
  SetExecutableFolderCurrent();
  try {
    const std::string executable = ui::ToGbk(ExecutablePath());
    const std::string first_argument = FirstCommandLineArgument();
    const HandOffPlan plan = PlanHandOff(executable, first_argument);
    if (!plan.clean_up && !plan.replace) return;
    if (plan.replace) ReadBookImage();  // this copy's image, book included
    if (RunHandOffFor(executable, first_argument, ProcessBookImage(), kMaxDeleteAttempts))
      ui::Application::Get().Terminate();  // start-up goes on; the message loop ends as soon as it runs
  } catch (const std::exception& e) {
    EndWithError(e.what());
  } catch (...) {
    EndWithError("Unknown error");
  }
}

}  // namespace ebook
