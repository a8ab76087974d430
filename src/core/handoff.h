// The hand-off that replaces a reader file. A new reader copied as
// "temp0a0.exe" into the target's folder and started with the target's path
// writes its own image to a new file beside the target, waits until that file
// can be moved over the target, starts the target with "deltemp" and quits;
// the target, started with "deltemp", deletes the copy and runs as a normal
// reader. The old target stays as it was until the move, so a write that
// fails (a full disk, a folder that refuses new files) never leaves the user
// without a reader.
//
// Only the decisions and the retry loops live here; the file operations, the
// pause and the start of the target are supplied by the caller. Paths are
// byte strings in whatever encoding the caller's operations use.
//
// The retry loops are bounded: a file that does not exist ends the deletion
// loop at once (nothing to delete), and an operation that still fails after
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
//  - A temporary copy started without a target, or with "deltemp" (which
//    is the clean-up request, never a file to replace), has nothing to
//    replace and runs as an ordinary reader.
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
  // Writes the book image to a new file in the target's folder and returns
  // its path; when that fails it removes what it wrote and raises.
  std::function<std::string(const std::string& target)> write_beside;
  // Moves `written` over `target`, replacing it; true when that succeeded.
  std::function<bool(const std::string& written, const std::string& target)> try_replace;
  std::function<void(const std::string& target)> start_target;  // start target with "deltemp", SW_SHOW
};

// Runs the plan: the clean-up, then the replacement: the image is written
// beside the target, then moved over it, retried like a deletion (the old
// reader may still run, or be read-only). Returns true when the process must
// quit (the replacement ran). A target that cannot be replaced within the
// bound raises FileError; the written file is then deleted and the target is
// left as it was. Errors of write_beside propagate; nothing is moved then.
bool RunHandOff(const HandOffPlan& plan, const HandOffOperations& ops, int max_attempts = kMaxDeleteAttempts);

}  // namespace ebook
