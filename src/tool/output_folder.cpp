/*
 * Gives a command a folder to write into. A new or empty target is claimed directly. With force, a
 * non-empty target that is not a link stays untouched while the output is built in a hidden
 * sibling. Commit renames the target aside, renames the sibling into its place, then removes the
 * old contents. Without Commit, the destructor removes only the sibling.
 */
#include "tool/output_folder.h"

#include <random>
#include <system_error>

#include "core/errors.h"
#include "core/text.h"
#include "tool/command.h"

namespace ebook::tool {

namespace fs = std::filesystem;

namespace {

// A name beside `target` that nothing has yet.
fs::path Beside(const fs::path& target, const std::string& what) {
  std::random_device random;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path leaf(".");
    leaf += target.filename().native();
    // For target "out/book" this gives a name such as "out/.book.new-12345".
    leaf += "." + what + "-" + std::to_string(random());
    const fs::path name = folder / leaf;
    // symlink_status does not follow links, so even a dangling link makes the name taken.
    if (fs::symlink_status(name, ec).type() == fs::file_type::not_found) return name;
  }
  // After 100 names that were all taken, it gives up.
  throw FileError::CannotCreate(MessagePath(target.native()) + "." + what);
}

}  // namespace

OutputFolder::OutputFolder(const std::string& command, const std::string& argument, bool force)
    : target_(PathFromArgument(argument)) {
  try {
    root_.emplace(NewFileRoot::Claim(target_.native()));
    return;
  } catch (const FolderRefused& e) {
    std::error_code ec;
    const bool link = fs::is_symlink(fs::symlink_status(target_, ec));
    // A link is refused even with force.
    if (!force || link)
      throw CannotWork(EscapeControls(argument) + " " + e.reason() + ": " + command +
                       " writes only into a new folder or an empty one" +
                       (link ? ", never through a link" : " unless --force (which replaces it)") +
                       "; nothing was written");
  }
  // The target keeps the name until the new folder is whole.
  if (target_.filename().empty() || target_.filename() == "." || target_.filename() == "..")
    target_ = fs::absolute(target_).lexically_normal();
  // For ".", absolute and lexically_normal give "/cwd/", whose filename is empty, so the target
  // becomes "/cwd".
  if (!target_.has_filename()) target_ = target_.parent_path();
  sibling_ = Beside(target_, "new");
  root_.emplace(NewFileRoot::Claim(sibling_.native()));
}

OutputFolder::~OutputFolder() {
  // A folder claimed directly has no sibling. Only the sibling is ever removed here, never the
  // target.
  if (committed_ || sibling_.empty()) return;
  root_.reset();
  std::error_code ec;
  fs::remove_all(sibling_, ec);
}

void OutputFolder::Commit() {
  if (sibling_.empty()) return;
  root_.reset();  // the folders held open are let go before the renames
  const fs::path old = Beside(target_, "old");
  std::error_code ec;
  // If this first rename fails, nothing has moved and the target keeps its contents.
  fs::rename(target_, old, ec);
  if (ec) throw FileError("Cannot replace " + MessagePath(target_.native()) + ": " + ec.message());
  fs::rename(sibling_, target_, ec);
  if (ec) {
    std::error_code back;
    // Puts the old contents back under the target's name. A failure of this rename is not
    // reported.
    fs::rename(old, target_, back);
    throw FileError("Cannot replace " + MessagePath(target_.native()) + ": " + ec.message());
  }
  committed_ = true;
  // The old contents are deleted only after the swap, and a failure here is ignored.
  fs::remove_all(old, ec);
}

}  // namespace ebook::tool
