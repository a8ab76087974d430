// pack: a copy of the bare reader followed by one record per book file and
// the control entries given.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "codec/gbk.h"
#include "codec/utf16.h"
#include "core/book_check.h"
#include "core/book_format.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/contents_outline.h"
#include "core/errors.h"
#include "core/project.h"
#include "core/settings_switches.h"
#include "core/text.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/embedded_reader.h"
#include "tool/progress.h"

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
  const std::optional<std::string> converted = Utf16ToGbkStrict(relative.generic_wstring());
  if (!converted)
    throw std::runtime_error("file " + ShownName(relative) + ": the name has characters that GBK does not have");
  const std::string& gbk = *converted;
#else
  const std::string bytes = relative.generic_string();
  std::string gbk = bytes;
  if (IsStrictUtf8(bytes) && !Utf8ToGbkStrict(bytes, gbk))
    throw std::runtime_error("file " + bytes + ": the name has characters that GBK does not have");
#endif
  return UpperAscii(gbk);
}

// Settings and outlines may be written in UTF-8; the book stores GBK.
std::string TextAsGbk(std::string text, const std::string& what) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::string gbk;
  if (IsStrictUtf8(text)) {
    if (!Utf8ToGbkStrict(text, gbk)) throw std::runtime_error(what + ": has characters that GBK does not have");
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

// The settings file as stored: GBK, named switches composed into DATA, CR LF.
std::string StoredSettings(const fs::path& path) {
  const std::string what = "settings " + ShownName(path);
  try {
    return WithCrLf(ComposeNamedSwitches(TextAsGbk(ReadFileBytes(path), what)));
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(what + ", " + e.what());
  }
}

// What a pack takes from where: the options, or a project's fixed places.
struct PackInputs {
  fs::path source;
  fs::path out;
  fs::path settings;
  fs::path contents;
  std::vector<BookFile> controls;
};

// The control pictures of a project's controls/ folder, by their role names.
void AddProjectControls(const fs::path& folder, std::vector<BookFile>& controls) {
  if (!fs::is_directory(folder)) return;
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(folder)) files.push_back(item.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const ControlRole* role = RoleOfFile(ShownName(file.filename()));
    if (!role || !fs::is_regular_file(file))
      throw std::runtime_error(ShownName(file) + ": not a control picture of the project (the names are " +
                               RoleFileNames() + ")");
    controls.push_back({std::string(role->entry), ReadFileBytes(file)});
  }
}

// A project folder holds a book/ folder and nothing but the project's places;
// any other folder is packed as it is.
bool IsProject(const fs::path& dir) {
  if (!fs::is_directory(dir / kProjectPages)) return false;
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = ShownName(item.path().filename());
    if (name != kProjectPages && name != kProjectSettings && name != kProjectContents && name != kProjectControls)
      return false;
  }
  return true;
}

PackInputs TakeInputs(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  PackInputs in;
  std::string out, settings, contents;
  TakeOption(args, "--out", out);
  TakeOption(args, "--settings", settings);
  TakeOption(args, "--contents", contents);
  for (std::string extra; TakeOption(args, "--add", extra);) {
    const size_t eq = extra.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError{"--add takes NAME=FILE"};
    in.controls.push_back({UpperAscii(extra.substr(0, eq)), ReadFileBytes(PathFromArgument(extra.substr(eq + 1)))});
  }
  std::string reader_unused;
  TakeOption(args, "--reader", reader_unused);
  ExpectArgs(args, 1);
  // Paths as the file system's own text (UTF-16 on Windows), whatever their characters.
  auto path_of = [](const std::string& arg) { return PathFromArgument(arg); };
  const fs::path dir = path_of(args[0]);
  if (!out.empty()) in.out = path_of(out);
  if (!settings.empty()) in.settings = path_of(settings);
  if (!contents.empty()) in.contents = path_of(contents);
  const fs::path pages = dir / kProjectPages;
  if (IsProject(dir)) {
    // A project: what no option names comes from its fixed places.
    in.source = pages;
    if (settings.empty() && fs::exists(dir / kProjectSettings)) in.settings = dir / kProjectSettings;
    if (contents.empty() && fs::exists(dir / kProjectContents)) in.contents = dir / kProjectContents;
    AddProjectControls(dir / kProjectControls, in.controls);
    if (out.empty()) {
      // DIR.exe beside DIR: "novel/" gives novel.exe, "." the folder's own name.
      fs::path base = dir.lexically_normal();
      if (!base.has_filename()) base = base.parent_path();
      if (base.empty() || base.filename() == "." || base.filename() == "..") {
        base = fs::absolute(base).lexically_normal();
        if (!base.has_filename()) base = base.parent_path();
      }
      in.out = base;
      in.out += ".exe";
    }
  } else {
    if (out.empty())
      throw UsageError{
          "--out BOOK is required unless SOURCE_DIR is a project (a book/ folder and nothing but "
          "settings.ini, contents.txt and controls/ beside it)"};
    in.source = dir;
  }
  return in;
}

std::string BareReader(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  std::string reader;
  if (TakeOption(args, "--reader", reader)) return ReadFileBytes(PathFromArgument(reader));
  if (EmbeddedReader().empty()) throw UsageError{std::string(kNoEmbeddedReader)};
  return std::string(EmbeddedReader());
}

std::string Percent(size_t part, size_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

int Pack(const Invocation& inv) {
  PackInputs in = TakeInputs(inv);
  const std::string bare = BareReader(inv);
  const size_t markers = CountOf(bare, kStartMarker);
  if (markers != 1)
    throw std::runtime_error("the bare reader holds the start marker " + std::to_string(markers) +
                             " times instead of once");

  const fs::path& source = in.source;
  if (!fs::is_directory(source)) throw std::runtime_error("not a folder: " + ShownName(source));
  std::vector<BookFile> files;
  for (const auto& item : fs::recursive_directory_iterator(source)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = item.path().lexically_relative(source);
    BookFile file{EntryNameOf(relative), ReadFileBytes(item.path())};
    if (const std::string problem = EntryNameProblem(file.name); !problem.empty())
      throw std::runtime_error("file " + ShownName(relative) + ": " + problem);
    files.push_back(std::move(file));
  }
  if (!in.settings.empty()) files.push_back({std::string(kSettingsEntry), StoredSettings(in.settings)});
  if (!in.contents.empty())
    files.push_back({std::string(kContentsEntryName),
                     WriteContentsStream(
                         ParseOutline(TextAsGbk(ReadFileBytes(in.contents), "contents " + ShownName(in.contents))))});
  for (BookFile& c : in.controls) {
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
  uint64_t total = 0;
  for (const BookFile& f : files) total += f.content.size();
  std::optional<Progress> progress(std::in_place, "compressing", total);
  const BookImage book(BuildBook(bare, files, [&](uint64_t done) { progress->Update(done); }));
  progress.emplace("checking", book.bytes().size());
  const std::vector<BookProblem> problems = CheckBook(book, [&](uint64_t done) { progress->Update(done); });
  progress.reset();
  for (const BookProblem& p : problems) PrintError("ebook-tool pack: " + FormatProblem(p));
  if (HasErrors(problems)) throw std::runtime_error("the book was not written: the reader would meet the errors above");
  size_t content_bytes = 0;
  progress.emplace("verifying", total);
  for (const BookFile& f : files) {
    if (book.GetEntry(f.name) != f.content) throw std::runtime_error("entry " + f.name + " would not read back intact");
    content_bytes += f.content.size();
    progress->Update(content_bytes);
  }
  progress.reset();

  std::ofstream file(in.out, std::ios::binary | std::ios::trunc);
  if (!file) throw FileError::CannotCreate(ShownName(in.out));
  file.write(book.bytes().data(), static_cast<std::streamsize>(book.bytes().size()));
  if (!file.flush()) throw FileError::WriteError();
  file.close();
#ifndef _WIN32
  fs::permissions(in.out, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
#endif
  const size_t stored = book.bytes().size() - bare.size();
  const std::string summary = ShownName(in.out) + ": " + std::to_string(files.size()) + " entries, " +
                              std::to_string(content_bytes) + " bytes stored in " + std::to_string(stored) + " (" +
                              Percent(stored, content_bytes) + "), " + std::to_string(problems.size()) +
                              " warning(s)\n";
  WriteTextLine(stderr, summary);
  return 0;
}

EBOOK_TOOL_COMMAND("pack",
                   "pack [--reader BARE] [--out BOOK] [--settings INI] [--contents OUTLINE] [--add NAME=FILE]... "
                   "SOURCE_DIR",
                   "a copy of the bare reader (the one this tool carries unless --reader) with every file of "
                   "SOURCE_DIR and the control entries appended; a project folder (made by new or unpack) gives "
                   "its book/ files, settings.ini, contents.txt and controls/ pictures, and the book is DIR.exe "
                   "unless --out; a [DATA] section of named switches in the settings becomes DATA",
                   Pack);

}  // namespace
}  // namespace ebook::tool
