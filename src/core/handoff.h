// The hand-off that replaces a reader file. A new reader copied as
// "temp0a0.exe" into the target's folder and started with the target's path
// waits until the target can be deleted, writes its own image over it,
// starts it with "deltemp" and quits; the target, started with "deltemp",
// deletes the copy and runs as a normal reader.
//
// Only the decisions and the retry loops live here; the file operations, the
// pause and the start of the target are supplied by the caller.
//
// The retry loops are bounded: a file that does not exist ends the loop at
// once (nothing to delete), and a file that still cannot be deleted after
// kMaxDeleteAttempts attempts, 10 ms apart (about 30 seconds), ends it too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ebook {

inline constexpr std::string_view kTempCopyName = "temp0a0.exe";
inline constexpr std::string_view kCleanupArgument = "deltemp";
inline constexpr int kDeleteRetryPauseMs = 10;
inline constexpr int kMaxDeleteAttempts = 3000;

// The first argument asks for the clean-up: exactly "deltemp", letter case included.
inline bool IsCleanupArgument(std::string_view first_argument) { return first_argument == kCleanupArgument; }
// The executable is the temporary copy: its file name, without folder and
// upper-cased, is "TEMP0A0.EXE".
bool IsTempCopy(std::string_view executable_path);

struct HandOffPlan {
  bool clean_up = false;  // delete "temp0a0.exe" from the executable's folder
  bool replace = false;   // replace `target` with this executable's image, then quit
  std::string target;     // relative paths count from the executable's folder
};

// What this process does at start, from its executable's path and its first
// command-line argument (empty when none).
//  - A temporary copy never cleans up: the file to delete would be itself.
//  - A temporary copy started without a target has nothing to replace and
//    runs as an ordinary reader.
HandOffPlan PlanHandOff(std::string_view executable_path, std::string_view first_argument);

// The file operations the retry loop needs.
struct DeleteOperations {
  std::function<bool(const std::string& path)> try_delete;       // true when the file was deleted
  std::function<bool(const std::string& path)> exists;           // the file is there
  std::function<void(const std::string& path)> clear_read_only;  // clears the read-only bit when set
  std::function<void(int ms)> delay;                             // waits, processing window messages
};

enum class DeleteOutcome {
  kDeleted,  // a deletion succeeded
  kMissing,  // the file is not there (any more): nothing to delete
  kGaveUp,   // still there after the last attempt
};

// Tries to delete `path`; after each failure clears its read-only bit and
// pauses 10 ms, up to `max_attempts` attempts.
DeleteOutcome DeleteWithRetry(const std::string& path, const DeleteOperations& ops,
                              int max_attempts = kMaxDeleteAttempts);

struct HandOffOperations {
  DeleteOperations files;
  std::function<void(const std::string& target)> write_image;  // SaveBytes(book image, target)
  std::function<void(const std::string& target)> start_target;  // start target with "deltemp", SW_SHOW
};

// Runs the plan: the clean-up, then the replacement. Returns true when the
// process must quit (the replacement ran). A target that cannot be deleted
// within the bound raises FileError and is not written; errors of
// write_image propagate.
bool RunHandOff(const HandOffPlan& plan, const HandOffOperations& ops, int max_attempts = kMaxDeleteAttempts);

}  // namespace ebook
