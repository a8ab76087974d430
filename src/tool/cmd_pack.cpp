// pack: a copy of the bare reader followed by one record per book file and
// the control entries given.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/book_check.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/contents_outline.h"
#include "core/errors.h"
#include "core/text.h"
#include "tool/command.h"
#include "tool/console_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ebook::tool {
namespace {

namespace fs = std::filesystem;

std::string ShownName(const fs::path& p) {
  const auto u8 = p.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

// The entry name of a file: its path below the source folder with "/"
// separators, as GBK, upper-cased byte by byte.
std::string EntryNameOf(const fs::path& relative) {
#ifdef _WIN32
  const std::wstring wide = relative.generic_wstring();
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  std::string gbk(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), gbk.data(), n, nullptr, &lossy);
  if (lossy || (n <= 0 && !wide.empty()))
    throw std::runtime_error("file " + ShownName(relative) + ": the name has characters that GBK does not have");
#else
  const std::string bytes = relative.generic_string();
  std::string gbk = bytes;
  if (IsValidUtf8(bytes) && !Utf8ToGbk(bytes, gbk))
    throw std::runtime_error("file " + bytes + ": the name has characters that GBK does not have");
#endif
  return UpperAscii(gbk);
}

// Settings and outlines may be written in UTF-8; the book stores GBK.
std::string TextAsGbk(std::string text, const std::string& what) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string gbk;
  if (IsValidUtf8(text)) {
    if (!Utf8ToGbk(text, gbk)) throw std::runtime_error(what + ": has characters that GBK does not have");
    return gbk;
  }
  return text;  // taken as GBK already
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

size_t CountOf(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string_view::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

int Pack(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  std::string reader, out, settings, contents;
  if (!TakeOption(args, "--reader", reader)) throw UsageError{"--reader BARE is required"};
  if (!TakeOption(args, "--out", out)) throw UsageError{"--out BOOK is required"};
  TakeOption(args, "--settings", settings);
  TakeOption(args, "--contents", contents);
  std::vector<BookFile> controls;
  for (std::string extra; TakeOption(args, "--add", extra);) {
    const size_t eq = extra.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError{"--add takes NAME=FILE"};
    controls.push_back({UpperAscii(extra.substr(0, eq)), ReadFileBytes(extra.substr(eq + 1))});
  }
  ExpectArgs(args, 1);
  const fs::path source = args[0];

  const std::string bare = ReadFileBytes(reader);
  const size_t markers = CountOf(bare, kStartMarker);
  if (markers != 1)
    throw std::runtime_error("the bare reader " + reader + " holds the start marker " + std::to_string(markers) +
                             " times instead of once");

  if (!fs::is_directory(source)) throw std::runtime_error("not a folder: " + args[0]);
  std::vector<BookFile> files;
  for (const auto& item : fs::recursive_directory_iterator(source)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = item.path().lexically_relative(source);
    BookFile file{EntryNameOf(relative), ReadFileBytes(item.path())};
    if (const std::string problem = EntryNameProblem(file.name); !problem.empty())
      throw std::runtime_error("file " + ShownName(relative) + ": " + problem);
    files.push_back(std::move(file));
  }
  if (!settings.empty())
    files.push_back({"XSE1.KEVU", WithCrLf(TextAsGbk(ReadFileBytes(settings), "settings " + settings))});
  if (!contents.empty())
    files.push_back(
        {"XTOC.KEVU", WriteContentsStream(ParseOutline(TextAsGbk(ReadFileBytes(contents), "contents " + contents)))});
  for (BookFile& c : controls) {
    if (const std::string problem = EntryNameProblem(c.name); !problem.empty())
      throw std::runtime_error("entry " + c.name + ": " + problem);
    files.push_back(std::move(c));
  }
  for (size_t i = 0; i < files.size(); ++i)
    for (size_t j = i + 1; j < files.size(); ++j)
      if (files[i].name == files[j].name) throw std::runtime_error("two files give the entry name " + files[i].name);
  SortForStorage(files);

  // Read back what the reader would see before writing anything; a book the
  // reader would stumble over is not written (warnings are shown only).
  const BookImage book(BuildBook(bare, files));
  const std::vector<BookProblem> problems = CheckBook(book);
  for (const BookProblem& p : problems) PrintError("ebook-tool pack: " + FormatProblem(p));
  if (HasErrors(problems)) throw std::runtime_error("the book was not written: the reader would meet the errors above");
  for (const BookFile& f : files)
    if (book.GetEntry(f.name) != f.content)
      throw std::runtime_error("entry " + f.name + " would not read back intact");

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) throw FileError::CannotCreate(out);
  file.write(book.bytes().data(), static_cast<std::streamsize>(book.bytes().size()));
  if (!file.flush()) throw FileError::WriteError();
#ifndef _WIN32
  fs::permissions(out, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
#endif
  return 0;
}

EBOOK_TOOL_COMMAND("pack",
                   "pack --reader BARE --out BOOK [--settings INI] [--contents OUTLINE] [--add NAME=FILE]... "
                   "SOURCE_DIR",
                   "a copy of the bare reader with every file of SOURCE_DIR and the control entries appended",
                   Pack);

}  // namespace
}  // namespace ebook::tool
