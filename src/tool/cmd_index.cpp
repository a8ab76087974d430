// index: the full-text index of every book in folders, made ahead of a
// library's first search (serve makes the missing ones in the background).
#ifdef EBOOK_WITH_INDEX
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "index/book_index.h"
#include "library/book_folder.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/progress.h"

namespace ebook::tool {
namespace {

// Largest number of files FindBooks looks at; reaching it sets cut_short, which brings the warning
// after the run.
constexpr size_t kMostFiles = 200000;

// Takes --index-dir out of args. An empty value is refused. Without the option, the default cache
// folder is used; an empty default means no cache folder is known, and that is refused too.
std::filesystem::path IndexFolderOption(std::vector<std::string>& args) {
  std::string value;
  if (TakeOption(args, "--index-dir", value)) {
    if (value.empty()) throw UsageError{"--index-dir needs a folder"};
    return PathFromArgument(value);
  }
  std::filesystem::path folder = index::DefaultIndexFolder();
  if (folder.empty()) throw UsageError{"no cache folder is known here (no HOME): give --index-dir"};
  return folder;
}

int Index(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  const std::filesystem::path folder = IndexFolderOption(args);
  if (args.empty()) throw UsageError{"index needs a folder of books"};
  std::vector<std::filesystem::path> roots;
  for (const std::string& arg : args) {
    // Once --index-dir is taken, any other "--" argument is an unknown option. A single "-" or
    // "-x" is taken as a path.
    if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') throw UsageError{"unknown option " + arg};
    roots.push_back(PathFromArgument(arg));
    std::error_code error;
    // exists() with an error_code gives false on an error, so a path that cannot be checked is
    // also reported as missing.
    if (!std::filesystem::exists(roots.back(), error)) throw UsageError{"no book or folder " + arg};
  }
  bool cut_short = false;
  const std::vector<library::FoundFile> books = library::FindBooks(roots, kMostFiles, &cut_short);

  std::mutex mutex;  // the counts, the bar and the lines written
  size_t built = 0, unchanged = 0, failed = 0, done = 0;
  {
    Progress progress("indexing", books.size());
    // The stop flag ForEachOnThreads takes; it is never set, so every book is processed.
    const std::atomic<bool> never{false};
    index::ForEachOnThreads(
        books.size(), index::IndexingThreads(),
        [&](size_t i) {
          std::string error;
          index::IndexState state = index::IndexState::kUnchanged;
          // Each book's failure is caught on its own thread, so one bad book does not stop the
          // others; the message is kept until the lock is held.
          try {
            state = index::EnsureIndex(BookImage::FromFile(books[i].path), folder);
          } catch (const std::exception& e) {
            error = e.what();
          }
          // The lock is taken only after the indexing work, so threads run in parallel and only
          // the counts, the bar and stderr lines are serialised.
          std::lock_guard lock(mutex);
          if (!error.empty()) {
            ++failed;
            WipeProgressBefore(stderr);
            WriteTextLine(stderr,
                          Utf8Text("error: " + EscapeControls(books[i].relative) + ": " + EscapeControls(error)));
          } else if (state == index::IndexState::kBuilt) {
            ++built;
          } else {
            ++unchanged;
          }
          // `done` advances for every book, whether it was built, unchanged or failed.
          progress.Update(++done);
        },
        never);
  }
  if (cut_short) std::fprintf(stderr, "warning: only the first %zu files were looked at\n", kMostFiles);
  PrintShownLine(std::to_string(books.size()) + " books: " + std::to_string(built) + " indexed, " +
                 std::to_string(unchanged) + " unchanged, " + std::to_string(failed) + " failed (in " +
                 EscapeControls(PathText(folder)) + ")");
  return failed == 0 ? 0 : 1;
}

EBOOK_TOOL_COMMAND("index", "index FOLDER... [--index-dir DIR]",
                   "makes the full-text index of every book in the folders (walked to any depth) that serve "
                   "searches with, one index per book in DIR (the user's cache folder by default); an unchanged "
                   "book keeps its index; status 0 when every book is indexed",
                   Index);

}  // namespace
}  // namespace ebook::tool
#endif  // EBOOK_WITH_INDEX
