// Writing below a folder by creating new things only: a folder is made only
// where nothing of its name exists, a file is created only where nothing of
// its name exists, and no symbolic link (or, on Windows, reparse point) is
// ever followed or replaced. Another process may plant a link at any moment;
// every step works on a folder we hold open and checked, never on a path text
// re-read from the top.
//
// Names given to the cursor are single path components (no separator), in the
// file system's own form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/native_path.h"

namespace ebook {

// A folder given for writing that is not a new or empty real folder. The
// message names the path; `reason` alone says what it is ("is a symbolic link").
class FolderRefused : public FileError {
 public:
  FolderRefused(const std::string& path, std::string reason)
      : FileError(path + " " + reason), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Which folder on which volume: tells a folder we made from one put in its place.
struct FolderId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FolderId&) const = default;
};

enum class Creation { kCreated, kNameTaken };

// The root of the writing: a folder we made or were given empty, held open
// for as long as the object lives.
class NewFileRoot {
 public:
  // Creates `path` when nothing of that name exists (missing parents too), or
  // takes the existing empty folder there. Raises FolderRefused when `path` is
  // a file, a symbolic link or reparse point (even to an empty folder) or a
  // folder with anything in it; FileError when it cannot be made or opened.
  static NewFileRoot Claim(const NativePath& path);

  // Makes the folder `name` in this root and holds it as a root of its own,
  // opened from here without following links: what is written through it
  // lands in the folder made here. Raises FileError "Cannot create folder %s"
  // when the name is taken or the folder cannot be made or held.
  NewFileRoot MakeSubfolder(const NativePath& name) const;

  NewFileRoot(NewFileRoot&&) noexcept;
  NewFileRoot& operator=(NewFileRoot&&) noexcept;
  ~NewFileRoot();

  const NativePath& path() const { return path_; }

  struct Handle;  // the open folder, per system

 private:
  friend class FolderCursor;
  NewFileRoot(NativePath path, std::unique_ptr<Handle> handle);
  NativePath path_;
  std::unique_ptr<Handle> handle_;
};

// A walk from the root down through folders we made, to create one file.
class FolderCursor {
 public:
  explicit FolderCursor(const NewFileRoot& root);
  FolderCursor(const FolderCursor&) = delete;
  FolderCursor& operator=(const FolderCursor&) = delete;
  ~FolderCursor();

  // Makes the folder `name` in the current folder and gives its identity;
  // kNameTaken when anything of that name is there already. Raises FileError
  // "Cannot create folder %s" on any other failure.
  Creation MakeFolder(const NativePath& name, FolderId& id);

  // Moves into the folder `name`; false (and no move) unless it is a real
  // folder, no link, with identity `id`.
  bool Enter(const NativePath& name, const FolderId& id);

  // Creates the file `name` in the current folder and writes `bytes`;
  // kNameTaken when anything of that name is there already. Raises FileError
  // "Cannot create file %s" or "Stream write error".
  Creation WriteNewFile(const NativePath& name, std::string_view bytes);

  // The current folder's path, for messages.
  const NativePath& path() const { return path_; }

  struct State;  // the folders held open, per system

 private:
  NativePath path_;
  std::unique_ptr<State> state_;
};

// A path as UTF-8 text for messages (on Windows converted from UTF-16,
// elsewhere its bytes, any that are not UTF-8 shown as U+FFFD).
std::string MessagePath(const NativePath& path);

#ifdef _WIN32
// The system's message for an error code (a Win32 error or an HRESULT) as
// UTF-8, without its line end; empty when the system has none.
std::string SystemMessage(unsigned long code);

// GBK text as UTF-16 through code page 936. With `strict`, nullopt when a
// byte has no mapping (a lead byte without its trail); otherwise such bytes
// become the code page's default character.
std::optional<NativePath> NativeFromGbk(std::string_view gbk, bool strict);
#endif

// Makes the folder `path` (its parent must exist): kCreated, or kNameTaken
// when anything of that name exists. Raises FileError "Cannot create folder
// %s" on any other failure.
Creation MakeNewFolder(const NativePath& path);

// Makes a new folder under the system's temporary folder, named `prefix` and
// random digits, for its owner only: never one that was there before. Raises
// FileError "Cannot create file %s" when no name could be taken.
NativePath MakeTemporaryFolder(std::string_view prefix);

}  // namespace ebook
