// What an importer makes of a novel, an EPUB or a CHM: the files of a book
// project's book/ folder, its contents outline and the settings it needs.
// The tool writes it as a project folder that pack turns into a book.
#pragma once

#include <cstddef>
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
  std::string name;   // entry name: GBK, "/" between folders
  std::string bytes;  // the file's content
};

struct ImportedBook {
  std::string title;   // UTF-8, the characters GBK holds
  std::string author;  // UTF-8, may be empty
  std::string home;    // entry name of the first page
  std::vector<ImportedFile> files;
  std::vector<OutlineNode> contents;  // captions UTF-8, links entry names as UTF-8
  std::string logo_bmp;               // the logo picture (a BMP), or empty
  std::vector<std::string> notes;     // UTF-8: what was changed or left out
  size_t pages = 0;
  size_t chapters = 0;
  size_t pictures = 0;
};

// A UTF-8 text as GBK HTML text: the characters GBK has as they are, every
// other character as a numeric character reference (&#NNNN;). `utf8` must
// be strict UTF-8.
std::string GbkWithReferences(std::string_view utf8);

// A UTF-8 text for a place that holds plain GBK text only (a caption, a
// setting): control characters become blanks, characters GBK lacks "?".
// `changed` is set when anything was replaced.
std::string GbkPlainText(std::string_view utf8, bool& changed);

// The contents as the outline holds them: captions as GbkPlainText (never
// empty, never starting with a blank), links that are not GBK or longer than
// 255 bytes dropped, each with a note. Returns the number of nodes.
size_t PrepareContents(std::vector<OutlineNode>& contents, std::vector<std::string>& notes);

// A path inside an archive ("/" between folders) with its "." and ".."
// parts and empty parts worked out; false when a ".." would leave the root.
bool NormalArchivePath(std::string_view path, std::string& normal);

// &, <, > and " escaped for HTML text and attribute values.
std::string HtmlEscaped(std::string_view text);

}  // namespace ebook
