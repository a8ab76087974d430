/*
 * Finds book files under the given roots and gives them stable names. FindBooks takes each root as
 * a single file or walks it, reads each regular file's identity (size, modification time and, off
 * Windows, inode) and tests it with LooksLikeBook: an "MZ" head and a start or end marker within
 * the last kBookTailBytes. When `seen` holds the same identity for a path, its earlier answer is
 * reused instead of reading the file again. BookId and BookUuid derive fixed-length hex names from
 * a seeded hash of their input. OpenVersion reads a book again until its identity stays the same
 * across the read.
 */
#include "library/book_folder.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "core/book_image.h"
#include "core/errors.h"

namespace ebook::library {
namespace {

uint64_t Fnv1a(std::string_view text, uint64_t seed) {
  uint64_t h = seed;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // A final mix, so that close paths differ in every digit.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// The path in UTF-8 with "/" between its parts, the same on every system.
std::string Utf8Of(const std::filesystem::path& path) {
  const auto text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string Hex(uint64_t value, int digits) {
  std::string out(static_cast<size_t>(digits), '0');
  // Fills digits from the right, four bits at a time, and drops higher bits: Hex(0x1234, 2) gives
  // "34".
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = "0123456789abcdef"[value & 15];
  return out;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A path whose status cannot be read, or that is not a regular file once links are followed, has
  // no identity.
  if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
  FileIdentity id;
  id.size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  const auto time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  id.modified_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
#ifndef _WIN32
  struct stat st {};
  // On Windows, or when stat fails, inode keeps FileIdentity's default.
  if (::stat(path.c_str(), &st) == 0) id.inode = static_cast<uint64_t>(st.st_ino);
#endif
  return id;
}

bool LooksLikeBook(std::string_view head, std::string_view tail) {
  if (head.substr(0, 2) != "MZ") return false;
  return tail.find(kEndMarker) != std::string_view::npos || tail.find(kStartMarker) != std::string_view::npos;
}

bool LooksLikeBook(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  char head[2] = {};
  // A file shorter than two bytes fails this read.
  if (!in.read(head, 2) || std::string_view(head, 2) != "MZ") return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // This also catches tellg failing, which returns -1.
  if (size < 2) return false;
  // Only the last kBookTailBytes are read, or the whole file when it is smaller; the markers are
  // sought only there.
  const std::streamoff from = size > static_cast<std::streamoff>(kBookTailBytes) ? size - kBookTailBytes : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  // Keeps only the bytes actually read, in case the file shrank since tellg.
  tail.resize(static_cast<size_t>(in.gcount()));
  return LooksLikeBook(std::string_view(head, 2), tail);
}

std::vector<FoundFile> FindBooks(const std::vector<std::filesystem::path>& roots, size_t most_files, bool* cut_short,
                                 SeenFiles* seen, std::vector<std::filesystem::path>* folders) {
  namespace fs = std::filesystem;
  std::vector<FoundFile> found;
  SeenFiles now;
  size_t looked_at = 0;
  if (cut_short) *cut_short = false;
  const auto consider = [&](const fs::path& path, std::string relative) {
    // Every regular file counts, book or not, including those without an identity; past
    // most_files, the false result ends the whole walk and sets cut_short.
    if (++looked_at > most_files) {
      if (cut_short) *cut_short = true;
      return false;
    }
    const std::optional<FileIdentity> identity = IdentityOf(path);
    // A file without an identity is skipped and left out of the new `seen`.
    if (!identity) return true;
    SeenFile file{*identity, false};
    const auto before = seen ? seen->find(path) : SeenFiles::iterator();
    if (seen && before != seen->end() && before->second.identity == *identity)
      file.looks_like_book = before->second.looks_like_book;
    else
      file.looks_like_book = LooksLikeBook(path);
    if (file.looks_like_book) found.push_back({path, std::move(relative), *identity});
    // `now` holds only the files looked at in this walk, so `seen` forgets files that are gone,
    // and after a walk cut short, those beyond the limit.
    if (seen) now.emplace(path, file);
    return true;
  };
  const auto walk_roots = [&] {
    for (const fs::path& root : roots) {
      std::error_code error;
      if (fs::is_regular_file(root, error)) {
        // A root that is a file gets its file name as its relative path.
        if (!consider(root, Utf8Of(root.filename()))) return;
        continue;
      }
      fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
      // A root that cannot be opened is skipped without error.
      if (error) continue;
      if (folders) folders->push_back(root);
      for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        // An error while advancing ends that root's walk, but the books found so far are kept.
        if (error) break;
        std::error_code kind_error;
        // A link to a file is taken as the file; links to folders are never
        // entered (the iterator does not follow them).
        if (folders && walk->is_directory(kind_error) && !walk->is_symlink(kind_error))
          folders->push_back(walk->path());
        if (!walk->is_regular_file(kind_error)) continue;
        // The path relative to its root, in the system-independent form that BookId hashes.
        if (!consider(walk->path(), Utf8Of(walk->path().lexically_relative(root)))) return;
      }
    }
  };
  walk_roots();
  if (seen) *seen = std::move(now);
  return found;
}

// Twelve hex digits keep the low 48 bits of the hash.
std::string BookId(std::string_view relative) { return Hex(Fnv1a(relative, 0xcbf29ce484222325ULL), 12); }

std::string BookUuid(std::string_view id) {
  const std::string a = Hex(Fnv1a(id, 0x6c62272e07bb0142ULL), 16);
  const std::string b = Hex(Fnv1a(id, 0x9e3779b97f4a7c15ULL), 16);
  // Version 5's digit and the variant's bits, as a name-based UUID has them.
  const char variant = "89ab"[(b[0] - '0') & 3];
  return a.substr(0, 8) + "-" + a.substr(8, 4) + "-5" + a.substr(13, 3) + "-" + variant + b.substr(1, 3) + "-" +
         b.substr(4, 12);
}

BookImage OpenVersion(const std::filesystem::path& path, FileIdentity& identity) {
  // Up to four reads: on the last, a FileError is thrown again, and a read that did not hold still
  // throws ReadError.
  for (int attempt = 0;; ++attempt) {
    const std::optional<FileIdentity> before = IdentityOf(path);
    std::optional<BookImage> book;
    try {
      book = BookImage::FromFile(path);
    } catch (const FileError&) {
      if (attempt >= 3) throw;
    }
    const std::optional<FileIdentity> after = IdentityOf(path);
    // Taken only when the identity is the same before and after the read and its size matches the
    // bytes read; otherwise the file changed during the read and is read again.
    if (book && before && after && *before == *after && before->size == book->size()) {
      identity = *after;
      return std::move(*book);
    }
    if (attempt >= 3) throw FileError::ReadError();
  }
}

}  // namespace ebook::library
