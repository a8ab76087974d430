// The books of a folder: found by what the files hold, not by their names,
// each with an address that stays the same across runs, and with what tells
// a file that was replaced from the one that was seen before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_image.h"

namespace ebook::library {

// What tells one version of a file from the next: its size, its modification
// time and (where the system has one) its file number. A file written again
// in place or replaced by another gets a new identity.
struct FileIdentity {
  uint64_t size = 0;
  int64_t modified_ns = 0;  // since the epoch
  uint64_t inode = 0;       // 0 where the system gives none
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// Whether the file looks like a book from its first and last bytes: a
// Windows executable ("MZ") whose end holds a record marker ("!2!#", or
// "#1!#" when the last record is cut short). Reads the first two bytes, and
// the end only when they are "MZ", so a folder of a thousand books (or of
// other files) is sorted out in moments; what the records hold is checked
// when the book is described.
bool LooksLikeBook(const std::filesystem::path& path);
bool LooksLikeBook(std::string_view head, std::string_view tail);
inline constexpr size_t kBookTailBytes = 64 * 1024;

// A file found under one of the served paths.
struct FoundFile {
  std::filesystem::path path;
  std::string relative;  // UTF-8, "/"-separated, below its served folder (a served file: its name)
  FileIdentity identity;
};

// What a walk saw of each file: its version, and whether it looked like a
// book. A file whose version is unchanged is not opened again.
struct SeenFile {
  FileIdentity identity;
  bool looks_like_book = false;
};
using SeenFiles = std::map<std::filesystem::path, SeenFile>;

// Every file under `roots` that looks like a book: a root that is a file is
// taken as it is; a folder is walked to any depth without following links to
// folders, and folders that cannot be read are passed over. At most
// `most_files` files are looked at (the walk ends there and `cut_short` says so).
// With `seen`, files seen before in the same version are judged as they were
// then, and `seen` is left holding what this walk saw. `folders` gets every
// folder walked.
std::vector<FoundFile> FindBooks(const std::vector<std::filesystem::path>& roots, size_t most_files,
                                 bool* cut_short = nullptr, SeenFiles* seen = nullptr,
                                 std::vector<std::filesystem::path>* folders = nullptr);

// A book's address in the library: 12 lower-case hex digits from a hash of
// its relative path, so the same file at the same place keeps it and other
// books change nothing.
std::string BookId(std::string_view relative);
// A stable urn:uuid for the book at this address (a name-based UUID).
std::string BookUuid(std::string_view id);

// The book in the file, read through it a bounded piece at a time as
// `serve BOOK` reads it (BookImage::FromFile), as one version of it: opened
// again when the file changed meanwhile (up to a few times, then FileError).
// `identity` gets the version opened.
BookImage OpenVersion(const std::filesystem::path& path, FileIdentity& identity);

}  // namespace ebook::library
