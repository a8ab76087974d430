/*
 * Tests how a copy of the reader replaces a target program and how the copy is later cleaned up.
 * IsTempCopy recognises the copy by its file name. PlanHandOff chooses clean-up, replacement or
 * neither from the program path and its one argument. DeleteWithRetry retries a deletion with
 * pauses. RunHandOff writes the new file beside the target, moves it over the target, and starts
 * the target with "deltemp". The fakes supply the operation callbacks from an in-memory map and
 * log every call, so tests can check the exact order and number of attempts and pauses.
 */
#include "core/handoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"

namespace ebook {
namespace {

// Only the final file name counts, in any letter case and after either separator, and only the
// exact name: no prefix, suffix or folder of that name.
TEST(HandOffTest, TheTempCopyIsRecognisedByItsFileName) {
  struct Case {
    const char* path;
    bool temp_copy;
  } cases[] = {
      {"C:\\Books\\temp0a0.exe", true},
      {"C:\\Books\\TEMP0A0.EXE", true},
      {"Temp0a0.Exe", true},
      {"C:/Books/temp0a0.exe", true},
      {"C:\\Books\\reader.exe", false},
      {"C:\\temp0a0.exe\\reader.exe", false},
      {"C:\\Books\\xtemp0a0.exe", false},
      {"temp0a0.exe.bak", false},
      {"temp0a0", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTempCopy(c.path), c.temp_copy) << c.path;
}

// "deltemp" asks for clean-up only when given exactly, in lower case and untrimmed, to a program
// that is not the copy. The copy with any other non-empty argument replaces the file that argument
// names, relative or not. The copy with no argument runs as a reader.
TEST(HandOffTest, Plan) {
  struct Case {
    const char* what;
    const char* exe;
    const char* argument;
    bool clean_up, replace;
    const char* target;
  } cases[] = {
      {"ordinary start", "C:\\B\\reader.exe", "", false, false, ""},
      {"a page argument", "C:\\B\\reader.exe", "index.htm", false, false, ""},
      {"clean-up", "C:\\B\\reader.exe", "deltemp", true, false, ""},
      {"clean-up argument is case-sensitive", "C:\\B\\reader.exe", "DELTEMP", false, false, ""},
      {"mixed case", "C:\\B\\reader.exe", "DelTemp", false, false, ""},
      {"not trimmed", "C:\\B\\reader.exe", "deltemp ", false, false, ""},
      {"replace", "C:\\B\\temp0a0.exe", "C:\\B\\reader.exe", false, true, "C:\\B\\reader.exe"},
      {"relative target", "C:\\B\\Temp0a0.Exe", "reader.exe", false, true, "reader.exe"},
      {"copy without a target runs as a reader", "C:\\B\\temp0a0.exe", "", false, false, ""},
      {"deltemp is never a target, nor a copy's clean-up", "C:\\B\\temp0a0.exe", "deltemp", false, false, ""},
      {"another letter case is a file name", "C:\\B\\temp0a0.exe", "DELTEMP", false, true, "DELTEMP"},
  };
  for (const Case& c : cases) {
    const HandOffPlan plan = PlanHandOff(c.exe, c.argument);
    EXPECT_EQ(plan.clean_up, c.clean_up) << c.what;
    EXPECT_EQ(plan.replace, c.replace) << c.what;
    EXPECT_EQ(plan.target, c.target) << c.what;
  }
}

// A folder of fake files and a log of every operation asked of it.
struct FakeFiles {
  struct File {
    bool read_only = false;
    int locked_attempts = 0;  // deletions and replacements that fail because the file is in use
    std::string content;
  };
  // Keyed by the exact path text; the fake does no case folding or path normalising.
  std::map<std::string, File> files;
  std::vector<std::string> log;
  // The sum of all pauses asked for, so the waiting can be checked without sleeping.
  int delayed_ms = 0;

  // The four callbacks follow the member order of DeleteOperations: delete, existence check,
  // clearing read-only, and pause.
  DeleteOperations Ops() {
    return {
        [this](const std::string& path) {
          // The attempt is logged before the lookup, so attempts on missing files also appear in
          // the log.
          log.push_back("delete " + path);
          auto it = files.find(path);
          if (it == files.end()) return false;
          // Locked attempts are used up before read-only is checked, so a locked file that is also
          // read-only fails on both counts in turn.
          if (it->second.locked_attempts > 0) {
            --it->second.locked_attempts;
            return false;
          }
          if (it->second.read_only) return false;
          files.erase(it);
          return true;
        },
        [this](const std::string& path) { return files.count(path) > 0; },
        [this](const std::string& path) {
          log.push_back("clear " + path);
          // Clearing a missing file is logged but changes nothing.
          if (files.count(path)) files[path].read_only = false;
        },
        [this](int ms) {
          log.push_back("delay " + std::to_string(ms));
          delayed_ms += ms;
        },
    };
  }
};

TEST(HandOffTest, DeleteWithRetry) {
  using Log = std::vector<std::string>;
  {
    FakeFiles fake;
    fake.files["T"] = {};
    EXPECT_EQ(DeleteWithRetry("T", fake.Ops()), DeleteOutcome::kDeleted);
    EXPECT_EQ(fake.log, Log{"delete T"});
  }
  {
    FakeFiles fake;  // read-only: cleared, and the next attempt 10 ms later succeeds
    fake.files["T"] = {true, 0, ""};
    EXPECT_EQ(DeleteWithRetry("T", fake.Ops()), DeleteOutcome::kDeleted);
    EXPECT_EQ(fake.log, (Log{"delete T", "clear T", "delay 10", "delete T"}));
  }
  {
    FakeFiles fake;  // still running for a while
    // Five locked attempts give five pauses of 10 ms, 50 ms in all, and the sixth delete succeeds.
    fake.files["T"] = {false, 5, ""};
    EXPECT_EQ(DeleteWithRetry("T", fake.Ops()), DeleteOutcome::kDeleted);
    EXPECT_EQ(fake.delayed_ms, 50);
    EXPECT_TRUE(fake.files.empty());
  }
  {
    FakeFiles fake;  // missing: stops at once
    EXPECT_EQ(DeleteWithRetry("T", fake.Ops()), DeleteOutcome::kMissing);
    EXPECT_EQ(fake.log, Log{"delete T"});
  }
  {
    FakeFiles fake;  // never deletable: the bound ends the loop
    // A bound of 7 allows seven attempts with six 10 ms pauses between them, 60 ms in all.
    fake.files["T"] = {false, 1 << 30, ""};
    EXPECT_EQ(DeleteWithRetry("T", fake.Ops(), 7), DeleteOutcome::kGaveUp);
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "delete T"), 7);
    EXPECT_EQ(fake.delayed_ms, 60);
    EXPECT_EQ(fake.log.back(), "delete T") << "no pause after the last attempt";
  }
  {
    FakeFiles fake;  // the default bound is about 30 seconds of pauses
    fake.files["T"] = {false, 1 << 30, ""};
    EXPECT_EQ(DeleteWithRetry("T", fake.Ops()), DeleteOutcome::kGaveUp);
    EXPECT_GE(fake.delayed_ms, 29000);
    EXPECT_LE(fake.delayed_ms, 31000);
  }
}

TEST(HandOffTest, DeleteWithRetryStopsWhenTheFileVanishes) {
  FakeFiles fake;
  fake.files["T"] = {false, 1 << 30, ""};
  // The ops are a copy, so the pause can be swapped while the other three callbacks still act on
  // fake.
  DeleteOperations ops = fake.Ops();
  int delays = 0;
  ops.delay = [&](int) {
    if (++delays == 3) fake.files.erase("T");  // someone else removed it
  };
  // Once the file is gone after the third pause, DeleteWithRetry reports kMissing instead of
  // retrying up to its bound.
  EXPECT_EQ(DeleteWithRetry("T", ops), DeleteOutcome::kMissing);
  EXPECT_EQ(delays, 3);
}

struct FakeHandOff {
  FakeFiles files;
  bool write_fails = false;

  HandOffOperations Ops() {
    HandOffOperations ops;
    ops.files = files.Ops();
    // Names the written file by adding "~new" to the target and returns that name. On failure it
    // throws after logging and leaves no file.
    ops.write_beside = [this](const std::string& target) {
      const std::string written = target + "~new";
      files.log.push_back("write " + written);
      if (write_fails) throw FileError::WriteError();  // a full disk: the writer removed its file
      files.files[written] = {false, 0, "new"};
      return written;
    };
    // Fails as delete does on a locked or read-only target; a missing target is simply created.
    ops.try_replace = [this](const std::string& written, const std::string& target) {
      files.log.push_back("move " + written + " " + target);
      auto it = files.files.find(target);
      if (it != files.files.end()) {
        if (it->second.locked_attempts > 0) {
          --it->second.locked_attempts;
          return false;
        }
        if (it->second.read_only) return false;
      }
      files.files[target] = files.files.at(written);
      files.files.erase(written);
      return true;
    };
    // Only logs, to show the target is started with the clean-up argument.
    ops.start_target = [this](const std::string& target) { files.log.push_back("start " + target + " deltemp"); };
    return ops;
  }
};

// A read-only target makes the first move fail. It is then cleared, there is a 10 ms pause, and
// the second move succeeds before the start. Moving follows the same clear-then-pause pattern as
// deletion.
TEST(HandOffTest, RunHandOffWritesBesideTheTargetThenMovesOverIt) {
  using Log = std::vector<std::string>;
  const std::string T = "C:\\B\\reader.exe";
  const HandOffPlan replace = PlanHandOff("C:\\B\\temp0a0.exe", T);
  {
    FakeHandOff fake;  // the old reader is read-only: cleared, moved over 10 ms later
    fake.files.files[T] = {true, 0, "old"};
    EXPECT_TRUE(RunHandOff(replace, fake.Ops()));
    EXPECT_EQ(fake.files.log, (Log{"write " + T + "~new", "move " + T + "~new " + T, "clear " + T, "delay 10",
                                   "move " + T + "~new " + T, "start " + T + " deltemp"}));
    EXPECT_EQ(fake.files.files.at(T).content, "new");
    // The "~new" file was moved away, so only the target remains.
    EXPECT_EQ(fake.files.files.size(), 1u);
  }
  {
    FakeHandOff fake;  // no old reader: the new one is moved in all the same
    EXPECT_TRUE(RunHandOff(replace, fake.Ops()));
    EXPECT_EQ(fake.files.log, (Log{"write " + T + "~new", "move " + T + "~new " + T, "start " + T + " deltemp"}));
  }
  {
    FakeHandOff fake;  // still running for a while: the move waits for it
    fake.files.files[T] = {false, 4, "old"};
    EXPECT_TRUE(RunHandOff(replace, fake.Ops()));
    // Four locked moves give four 10 ms pauses before the fifth move succeeds.
    EXPECT_EQ(fake.files.delayed_ms, 40);
    EXPECT_EQ(fake.files.files.at(T).content, "new");
  }
}

// With a bound of five, five moves fail, then the written file is deleted. The old reader keeps
// its content and nothing is started. A failed write stops everything after the write.
TEST(HandOffTest, AFailedReplacementLeavesTheOldReader) {
  const std::string T = "C:\\B\\reader.exe";
  const HandOffPlan replace = PlanHandOff("C:\\B\\temp0a0.exe", T);
  {
    FakeHandOff fake;  // the old reader never ends: it stays, the written file goes, nothing starts
    fake.files.files[T] = {false, 1 << 30, "old"};
    EXPECT_THROW(RunHandOff(replace, fake.Ops(), 5), FileError);
    EXPECT_EQ(std::count(fake.files.log.begin(), fake.files.log.end(), "move " + T + "~new " + T), 5);
    EXPECT_EQ(fake.files.log.back(), "delete " + T + "~new");
    EXPECT_EQ(fake.files.files.at(T).content, "old");
    EXPECT_EQ(fake.files.files.count(T + "~new"), 0u);
  }
  {
    FakeHandOff fake;  // a failed write: nothing is moved or started, the old reader stays
    fake.write_fails = true;
    fake.files.files[T] = {false, 0, "old"};
    EXPECT_THROW(RunHandOff(replace, fake.Ops()), FileError);
    EXPECT_EQ(fake.files.log, std::vector<std::string>{"write " + T + "~new"});
    EXPECT_EQ(fake.files.files.at(T).content, "old");
  }
}

// In these tests RunHandOff returns true only after a replacement. Clean-up deletes "temp0a0.exe"
// by that relative name, retrying while it is locked, and leaves the reader alone.
TEST(HandOffTest, RunHandOffCleansUpOnlyWhenAsked) {
  using Log = std::vector<std::string>;
  {
    FakeHandOff fake;  // the clean-up: the copy is deleted once it has ended
    fake.files.files["temp0a0.exe"] = {false, 2, ""};
    fake.files.files["reader.exe"] = {};
    EXPECT_FALSE(RunHandOff(PlanHandOff("C:\\B\\reader.exe", "deltemp"), fake.Ops()));
    EXPECT_EQ(fake.files.files.count("temp0a0.exe"), 0u);
    EXPECT_EQ(fake.files.files.count("reader.exe"), 1u);
  }
  {
    FakeHandOff fake;  // "deltemp" given by hand with no copy in the folder: ends at once
    EXPECT_FALSE(RunHandOff(PlanHandOff("C:\\B\\reader.exe", "deltemp"), fake.Ops()));
    EXPECT_EQ(fake.files.log, Log{"delete temp0a0.exe"});
  }
  {
    FakeHandOff fake;  // an ordinary start touches nothing
    EXPECT_FALSE(RunHandOff(PlanHandOff("C:\\B\\reader.exe", "index.htm"), fake.Ops()));
    EXPECT_TRUE(fake.files.log.empty());
  }
  {
    FakeHandOff fake;  // a copy given "deltemp" neither deletes itself nor writes a file "deltemp"
    fake.files.files["deltemp"] = {false, 0, "a file"};
    EXPECT_FALSE(RunHandOff(PlanHandOff("C:\\B\\temp0a0.exe", "deltemp"), fake.Ops()));
    EXPECT_TRUE(fake.files.log.empty());
  }
}

}  // namespace
}  // namespace ebook
