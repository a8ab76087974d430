/*
 * Decides at start whether this process deletes the temporary copy or replaces a target reader,
 * and runs that plan through operations the caller supplies. PlanHandOff turns the executable path
 * and first argument into a plan. RunHandOff first does the clean-up, then writes the image beside
 * the target, moves it over, and starts the target. Deletion and move share Retry's bounded loop.
 */
#include "core/handoff.h"

#include "core/addressing.h"
#include "core/errors.h"
#include "core/text.h"

namespace ebook {

bool IsTempCopy(std::string_view executable_path) { return UpperAscii(FileNamePart(executable_path)) == "TEMP0A0.EXE"; }

HandOffPlan PlanHandOff(std::string_view executable_path, std::string_view first_argument) {
  HandOffPlan plan;
  const bool temp_copy = IsTempCopy(executable_path);
  const bool cleanup_argument = IsCleanupArgument(first_argument);
  // A temporary copy started with "deltemp" neither cleans up nor replaces: it runs as a plain
  // reader.
  plan.clean_up = cleanup_argument && !temp_copy;
  plan.replace = temp_copy && !first_argument.empty() && !cleanup_argument;
  if (plan.replace) plan.target = std::string(first_argument);
  return plan;
}

namespace {

// Runs `attempt` until it reports that it is finished; after each failure
// clears the read-only bit of `path` and pauses 10 ms, up to `max_attempts`
// attempts in all. False when the last attempt failed too.
template <class Attempt>
bool Retry(const std::string& path, const DeleteOperations& ops, int max_attempts, Attempt attempt) {
  // Counting from 1 means max_attempts of 1 or less still gives one attempt, with no pause after
  // it.
  for (int count = 1;; ++count) {
    if (attempt()) return true;
    if (count >= max_attempts) return false;
    ops.clear_read_only(path);
    ops.delay(kDeleteRetryPauseMs);
  }
}

}  // namespace

DeleteOutcome DeleteWithRetry(const std::string& path, const DeleteOperations& ops, int max_attempts) {
  DeleteOutcome outcome = DeleteOutcome::kGaveUp;
  Retry(path, ops, max_attempts, [&] {
    if (ops.try_delete(path)) {
      outcome = DeleteOutcome::kDeleted;
    } else if (!ops.exists(path)) {
      outcome = DeleteOutcome::kMissing;
    }
    // The loop also ends once the file is gone, whoever removed it.
    return outcome != DeleteOutcome::kGaveUp;
  });
  return outcome;
}

bool RunHandOff(const HandOffPlan& plan, const HandOffOperations& ops, int max_attempts) {
  // The clean-up's outcome is ignored, so a copy that cannot be deleted does not stop a
  // replacement.
  if (plan.clean_up) DeleteWithRetry(std::string(kTempCopyName), ops.files, max_attempts);
  if (!plan.replace) return false;
  const std::string written = ops.write_beside(plan.target);
  if (!Retry(plan.target, ops.files, max_attempts, [&] { return ops.try_replace(written, plan.target); })) {
    ops.files.try_delete(written);
    throw FileError("Cannot replace file " + plan.target);
  }
  // Only reached after a successful move, so the started target is always the new image.
  ops.start_target(plan.target);
  return true;
}

}  // namespace ebook
