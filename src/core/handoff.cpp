#include "core/handoff.h"

#include "core/addressing.h"
#include "core/errors.h"
#include "core/text.h"

namespace ebook {

bool IsTempCopy(std::string_view executable_path) {
  return UpperAscii(FileNamePart(executable_path)) == "TEMP0A0.EXE";
}

HandOffPlan PlanHandOff(std::string_view executable_path, std::string_view first_argument) {
  HandOffPlan plan;
  const bool temp_copy = IsTempCopy(executable_path);
  plan.clean_up = IsCleanupArgument(first_argument) && !temp_copy;
  plan.replace = temp_copy && !first_argument.empty();
  if (plan.replace) plan.target = std::string(first_argument);
  return plan;
}

DeleteOutcome DeleteWithRetry(const std::string& path, const DeleteOperations& ops, int max_attempts) {
  for (int attempt = 1;; ++attempt) {
    if (ops.try_delete(path)) return DeleteOutcome::kDeleted;
    if (!ops.exists(path)) return DeleteOutcome::kMissing;
    if (attempt >= max_attempts) return DeleteOutcome::kGaveUp;
    ops.clear_read_only(path);
    ops.delay(kDeleteRetryPauseMs);
  }
}

bool RunHandOff(const HandOffPlan& plan, const HandOffOperations& ops, int max_attempts) {
  if (plan.clean_up) DeleteWithRetry(std::string(kTempCopyName), ops.files, max_attempts);
  if (!plan.replace) return false;
  if (DeleteWithRetry(plan.target, ops.files, max_attempts) == DeleteOutcome::kGaveUp)
    throw FileError("Cannot replace file " + plan.target + ": it cannot be deleted");
  ops.write_image(plan.target);
  ops.start_target(plan.target);
  return true;
}

}  // namespace ebook
