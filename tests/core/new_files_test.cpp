/*
 * Tests that a claimed output folder and the cursors over it only ever create new files and
 * folders: Claim accepts a missing or empty folder and refuses anything else without writing, a
 * FolderCursor reports kNameTaken instead of overwriting, and MakeSubfolder refuses a taken name.
 * The claimed NewFileRoot is the starting point for every FolderCursor and subfolder; entering a
 * folder needs the FolderId that MakeFolder filled in. Each test works in its own scratch folder,
 * whose OUT part stands for files outside the claimed tree that must never change.
 */
#include "core/new_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace ebook {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens, writes and closes in one statement, so the bytes are on disk before the next line reads
// them.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Everything below `root` (links as links, not followed), with file contents.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // The iterator does not descend through directory links by default, so a link's target tree
  // never enters the snapshot.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = item.path().lexically_relative(root).generic_string();
    // A link is keyed with "@" and its stored target, a folder with "/" and no content, so
    // swapping one kind for another changes the map.
    if (item.is_symlink())
      tree[relative + "@"] = fs::read_symlink(item.path()).generic_string();
    else if (item.is_directory())
      tree[relative + "/"] = "";
    else
      tree[relative] = ReadAll(item.path());
  }
  return tree;
}

class NewFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name plus a random number keeps runs of different tests, and repeated runs, from
    // sharing a folder.
    scratch_ = fs::temp_directory_path() /
               (std::string("ebook-new-files-") + info->name() + "-" + std::to_string(std::random_device{}()));
    // OUT/DIR and OUT/VICTIM are the outside targets that planted links point at; OUT also serves
    // as a folder that is not empty.
    fs::create_directories(scratch_ / "OUT" / "DIR");
    WriteFile(scratch_ / "OUT" / "VICTIM", "keep me");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(scratch_, ec);
  }
  fs::path scratch_;
};

TEST_F(NewFilesTest, ClaimTakesOnlyANewOrAnEmptyFolder) {
  // Accepted: nothing there (missing parents are made too), or an empty folder.
  EXPECT_NO_THROW(NewFileRoot::Claim(scratch_ / "NEW" / "DEEPER"));
  EXPECT_TRUE(fs::is_directory(scratch_ / "NEW" / "DEEPER"));
  fs::create_directory(scratch_ / "EMPTY");
  EXPECT_NO_THROW(NewFileRoot::Claim(scratch_ / "EMPTY"));
  // The second claim of EMPTY succeeds, so the first one left the folder empty.
  EXPECT_NO_THROW(NewFileRoot::Claim(scratch_ / "EMPTY" / ""));  // a final separator

  struct Case {
    const char* what;
    std::function<fs::path()> plant;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"a file", [&] { return scratch_ / "OUT" / "VICTIM"; }, "not a folder"},
      {"a folder with something in it", [&] { return scratch_ / "OUT"; }, "not empty"},
  };
#ifndef _WIN32
  // The link is made inside the case's plant step, before the snapshot, so only writes by Claim
  // itself count as changes.
  const auto link = [&](const char* name, const fs::path& target) {
    fs::create_directory_symlink(target, scratch_ / name);
    return scratch_ / name;
  };
  cases.push_back({"a link to an empty folder", [&] { return link("L1", scratch_ / "OUT" / "DIR"); }, "link"});
  cases.push_back({"a link with a final separator", [&] { return link("L2", scratch_ / "OUT" / "DIR") / ""; }, "link"});
  cases.push_back({"a dangling link", [&] { return link("L3", scratch_ / "OUT" / "GONE"); }, "link"});
#endif
  for (const Case& c : cases) {
    const fs::path path = c.plant();
    // Taken after planting, so the link just made is part of the expected state.
    const auto before = Snapshot(scratch_);
    try {
      NewFileRoot::Claim(path);
      // ADD_FAILURE rather than FAIL lets the loop go on to the snapshot check and the remaining
      // cases.
      ADD_FAILURE() << c.what << " was taken";
    } catch (const FolderRefused& e) {
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_EQ(Snapshot(scratch_), before) << c.what << ": something was written";
  }
}

TEST_F(NewFilesTest, CursorCreatesOnlyNamesThatAreFree) {
  const NewFileRoot root = NewFileRoot::Claim(scratch_ / "ROOT");
  FolderCursor cursor(root);
  FolderId sub;
  ASSERT_EQ(cursor.MakeFolder(fs::path("SUB"), sub), Creation::kCreated);
  FolderId again;
  EXPECT_EQ(cursor.MakeFolder(fs::path("SUB"), again), Creation::kNameTaken);
  // File and folder names share one namespace, so either kind holding a name blocks the other.
  EXPECT_EQ(cursor.WriteNewFile(fs::path("SUB"), "x"), Creation::kNameTaken) << "a folder holds the name";

  EXPECT_EQ(cursor.WriteNewFile(fs::path("F.HTM"), "first"), Creation::kCreated);
  EXPECT_EQ(cursor.WriteNewFile(fs::path("F.HTM"), "second"), Creation::kNameTaken);
  EXPECT_EQ(cursor.MakeFolder(fs::path("F.HTM"), again), Creation::kNameTaken) << "a file holds the name";
  EXPECT_EQ(ReadAll(scratch_ / "ROOT" / "F.HTM"), "first") << "never overwritten";

  // Enter needs the FolderId filled in by MakeFolder; the id ties the step to the folder this
  // cursor made.
  ASSERT_TRUE(cursor.Enter(fs::path("SUB"), sub));
  EXPECT_EQ(cursor.path(), scratch_ / "ROOT" / "SUB");
  EXPECT_EQ(cursor.WriteNewFile(fs::path("G.HTM"), "g"), Creation::kCreated);
  EXPECT_EQ(ReadAll(scratch_ / "ROOT" / "SUB" / "G.HTM"), "g");

  FolderCursor other(root);
  // sub is the id of SUB, so both steps fail on the name before any id matters.
  EXPECT_FALSE(other.Enter(fs::path("F.HTM"), sub)) << "a file is no folder";
  EXPECT_FALSE(other.Enter(fs::path("MISSING"), sub));
  EXPECT_EQ(other.path(), scratch_ / "ROOT") << "a refused step moves nowhere";

  try {
    // A 300-byte name exceeds common name limits, so creation fails with an error rather than
    // kNameTaken.
    other.WriteNewFile(fs::path(std::string(300, 'L')), "x");
    FAIL() << "a name too long for the file system";
  } catch (const FileError& e) {
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file ", 0), 0u) << e.what();
  }
}

// A project's book/ folder: made inside the claimed folder and held from
// there; a name already taken (by a file or a folder) is an error, not a
// folder to share.
TEST_F(NewFilesTest, SubfolderIsMadeNewAndHeld) {
  const NewFileRoot root = NewFileRoot::Claim(scratch_ / "ROOT");
  const NewFileRoot book = root.MakeSubfolder(fs::path("book"));
  EXPECT_EQ(book.path(), scratch_ / "ROOT" / "book");
  FolderCursor cursor(book);
  EXPECT_EQ(cursor.WriteNewFile(fs::path("A.HTM"), "a"), Creation::kCreated);
  EXPECT_EQ(ReadAll(scratch_ / "ROOT" / "book" / "A.HTM"), "a");

  // A temporary cursor is enough to plant a file named TAKEN at the root.
  FolderCursor(root).WriteNewFile(fs::path("TAKEN"), "x");
  for (const char* taken : {"book", "TAKEN"}) {
    SCOPED_TRACE(taken);
    try {
      root.MakeSubfolder(fs::path(taken));
      FAIL() << "a taken name";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot create folder ", 0), 0u) << e.what();
    }
  }
  // Both refused calls left the file and the existing subfolder's contents as they were.
  EXPECT_EQ(ReadAll(scratch_ / "ROOT" / "TAKEN"), "x");
  EXPECT_EQ(ReadAll(scratch_ / "ROOT" / "book" / "A.HTM"), "a");
}

#ifdef _WIN32
TEST_F(NewFilesTest, AFolderOnTheWayCannotBeMovedWhileTheCursorIsBelowIt) {
  const NewFileRoot root = NewFileRoot::Claim(scratch_ / "ROOT");
  FolderCursor cursor(root);
  FolderId sub;
  ASSERT_EQ(cursor.MakeFolder(fs::path("SUB"), sub), Creation::kCreated);
  ASSERT_TRUE(cursor.Enter(fs::path("SUB"), sub));
  // While the cursor is below SUB, the folder is held so that renaming it fails.
  EXPECT_THROW(fs::rename(scratch_ / "ROOT" / "SUB", scratch_ / "ROOT" / "MOVED"), fs::filesystem_error);
  EXPECT_EQ(cursor.WriteNewFile(fs::path("F.HTM"), "f"), Creation::kCreated);
  EXPECT_EQ(ReadAll(scratch_ / "ROOT" / "SUB" / "F.HTM"), "f");
}
#else
TEST_F(NewFilesTest, CursorNeverFollowsOrReplacesALink) {
  const NewFileRoot root = NewFileRoot::Claim(scratch_ / "ROOT");
  const fs::path in = scratch_ / "ROOT";
  // Links another process planted inside the folder while we write.
  fs::create_symlink(scratch_ / "OUT" / "VICTIM", in / "TO-FILE");
  // A dangling link: writing through it would create OUT/NEW-FILE, so it must count as a taken
  // name.
  fs::create_symlink(scratch_ / "OUT" / "NEW-FILE", in / "DANGLING");
  fs::create_directory_symlink(scratch_ / "OUT" / "DIR", in / "TO-DIR");
  // The baseline for OUT is taken after the links are planted in ROOT, so the final check covers
  // only writes through them.
  const auto outside = Snapshot(scratch_ / "OUT");

  FolderCursor cursor(root);
  FolderId id;
  EXPECT_EQ(cursor.WriteNewFile(fs::path("TO-FILE"), "evil"), Creation::kNameTaken);
  EXPECT_EQ(cursor.WriteNewFile(fs::path("DANGLING"), "evil"), Creation::kNameTaken);
  EXPECT_EQ(cursor.MakeFolder(fs::path("TO-DIR"), id), Creation::kNameTaken);

  // A folder we made, swapped for a link to a folder outside (or for another
  // real folder) before we step into it: the step is refused.
  ASSERT_EQ(cursor.MakeFolder(fs::path("SUB"), id), Creation::kCreated);
  // SUB is moved aside and not deleted, so it can be restored at the same place later.
  fs::rename(in / "SUB", in / "SUB.OLD");
  fs::create_directory_symlink(scratch_ / "OUT" / "DIR", in / "SUB");
  EXPECT_FALSE(cursor.Enter(fs::path("SUB"), id));
  // fs::remove deletes the link itself, not the folder it points to.
  fs::remove(in / "SUB");
  fs::create_directory(in / "SUB");
  EXPECT_FALSE(cursor.Enter(fs::path("SUB"), id)) << "a real folder, but not the one we made";
  fs::remove(in / "SUB");
  // With the original folder back, the FolderId matches again and the step is allowed.
  fs::rename(in / "SUB.OLD", in / "SUB");
  ASSERT_TRUE(cursor.Enter(fs::path("SUB"), id));

  // Swapped after we stepped in: we still write into the folder we hold.
  fs::rename(in / "SUB", in / "SUB.OLD");
  fs::create_directory_symlink(scratch_ / "OUT" / "DIR", in / "SUB");
  EXPECT_EQ(cursor.WriteNewFile(fs::path("F.HTM"), "f"), Creation::kCreated);
  // The file lands in the folder the cursor holds, now named SUB.OLD, and not in OUT/DIR behind
  // the new link.
  EXPECT_EQ(ReadAll(in / "SUB.OLD" / "F.HTM"), "f");

  EXPECT_EQ(Snapshot(scratch_ / "OUT"), outside) << "nothing outside the folder changed";
}
#endif

}  // namespace
}  // namespace ebook
