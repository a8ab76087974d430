// What an importer makes of a novel, an EPUB or a CHM: the files of a book
// project's book/ folder, its contents outline and the settings it needs.
// The tool writes it as a project folder that pack turns into a book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/contents_outline.h"

namespace ebook {

// Bad input that ends an import: the message says what and why.
struct ImportError : std::exception {
  explicit ImportError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct ImportedFile {
  std::string name;      // entry name: GBK, "/" between folders
  std::string bytes;     // the file's content
  bool written = false;  // handed to the import's FileSink as it was made: its bytes are not kept
};

// Where an importer hands each file as soon as it is made, so that an import
// holds a page at a time, not the book; an importer given none keeps the
// files' bytes in ImportedBook::files.
using FileSink = std::function<void(std::string_view name, std::string&& bytes)>;

struct ImportedBook {
  std::string title;   // UTF-8, the characters GBK holds
  std::string author;  // UTF-8, may be empty
  std::string home;    // entry name of the first page
  std::vector<ImportedFile> files;
  std::vector<OutlineNode> contents;   // captions UTF-8, links entry names as UTF-8
  std::string logo_bmp;                // the logo picture (a BMP), or empty
  std::vector<std::string> notes;      // UTF-8: what was changed or left out
  std::vector<std::string> renamed;    // UTF-8: one line for each file stored under a new name
  std::vector<std::string> decisions;  // UTF-8: how the source was read (import --dry-run shows them)
  size_t pages = 0;
  size_t chapters = 0;
  size_t pictures = 0;
};

// A UTF-8 text as GBK HTML text: the characters GBK has as they are, every
// other character as a numeric character reference (&#NNNN;). `utf8` must
// be strict UTF-8.
std::string GbkWithReferences(std::string_view utf8);

// The characters GbkPlainText could not keep, for one note.
struct UnheldCharacters {
  std::vector<std::string> shown;  // the first few, each once: "² (U+00B2)"
  size_t count = 0;                // every replacement
  void Add(uint32_t code_point, std::string_view utf8);
  // "WHERE had N character(s) GBK does not have, shown as ?: ² (U+00B2), ...";
  // empty when nothing was replaced.
  std::string Note(std::string_view where) const;
};

// A UTF-8 text for a place that holds plain GBK text only (a caption, a
// setting): colour escapes and control characters removed, line breaks,
// tabs and no-break spaces as blanks, blanks folded and trimmed; characters
// GBK lacks become "?" and are added to `unheld`.
std::string GbkPlainText(std::string_view utf8, UnheldCharacters& unheld);

// The contents as the outline holds them: captions as GbkPlainText (never
// empty, never starting with a blank); a link is kept only when it leads to
// a file of `files` (its #fragment aside, letter case ignored as the reader
// ignores it) and is GBK of at most 255 bytes: a node whose link leads
// nowhere is left out (kept as a caption without a link when it has
// children), with one note naming how many and the first few. Returns the number of
// nodes kept. A file handed to a FileSink counts as one of `files`.
size_t PrepareContents(std::vector<OutlineNode>& contents, const std::vector<ImportedFile>& files,
                       std::vector<std::string>& notes);

// A contents link to `path` (UTF-8, from the book's root) and `fragment`
// (may be empty): "path#fragment".
std::string ContentsLink(std::string_view path, std::string_view fragment);

// A path inside an archive ("/" between folders) with its "." and ".."
// parts and empty parts worked out; false when a ".." would leave the root.
bool NormalArchivePath(std::string_view path, std::string& normal);

// The folder of a path inside an archive: "" or ending in "/".
std::string ArchiveFolderOf(std::string_view path);

}  // namespace ebook
