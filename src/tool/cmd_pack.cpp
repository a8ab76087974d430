// pack: a copy of the bare reader followed by one record per book file and
// the control entries given.
#include <algorithm>
#include <map>
#include <set>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "codec/gbk.h"
#include "codec/utf16.h"
#include "codec/utf8.h"
#include "core/book_check.h"
#include "core/book_format.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/contents_outline.h"
#include "core/errors.h"
#include "core/name_meaning.h"
#include "core/new_files.h"
#include "core/output_file.h"
#include "core/project.h"
#include "core/settings_switches.h"
#include "core/text.h"
#include "import/stored_names.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/embedded_reader.h"
#include "tool/page_to_gbk.h"
#include "tool/progress.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ebook::tool {
namespace {

namespace fs = std::filesystem;

// A path for messages (UTF-8, as the terminal takes it): a byte of a Linux
// name that is no UTF-8 is shown as \xNN, never read as another encoding.
std::string ShownName(const fs::path& p) {
  const auto u8 = p.generic_u8string();
  const std::string text(u8.begin(), u8.end());
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    size_t invalid = 0;
    const size_t length = Utf8SequenceAt(std::string_view(text).substr(at), invalid);
    if (length > 0) {
      shown.append(text, at, length);
      at += length;
    } else {
      for (size_t i = 0; i < invalid; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[at + i]));
        shown += hex;
      }
      at += invalid;
    }
  }
  return EscapeControls(shown);
}

// A file whose name a book cannot hold (`why`, else the first character that
// breaks it) and what to do.
[[noreturn]] void RefuseName(const fs::path& relative, std::string why = {}) {
  const auto u8 = relative.generic_u8string();
  std::string first;
  const std::string storable = StorablePath(std::string(u8.begin(), u8.end()), first);
  if (why.empty()) why = first;
  throw std::runtime_error("file " + ShownName(relative) + ": " + why + ": rename it (" + EscapeControls(storable) +
                           " would do) and the links to it; import gives such files new names itself");
}

// The entry name of a file: its path below the source folder with "/"
// separators, converted from the file system's text to GBK (the one place
// that does, ProjectEntryName), upper-cased byte by byte.
std::string EntryNameOf(const fs::path& relative) {
  const std::optional<std::string> gbk = ProjectEntryName(relative.generic_string<fs::path::value_type>());
  if (!gbk) {
#ifndef _WIN32
    if (!IsStrictUtf8(relative.native()))
      throw std::runtime_error("file " + ShownName(relative) +
                               ": the name is not UTF-8, the file system's text (rename the file)");
#endif
    RefuseName(relative, "the name has characters that GBK does not have");
  }
  if (gbk->find(kNameTerminator) != std::string::npos) RefuseName(relative);
  return UpperAscii(*gbk);
}

// Settings and outlines may be written in UTF-8; the book stores GBK.
std::string TextAsGbk(std::string text, const std::string& what) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (IsStrictUtf8(text)) {
    std::optional<GbkText> gbk = ToGbkStrict(Utf8Text(text));
    if (!gbk) throw std::runtime_error(what + ": has characters that GBK does not have");
    return gbk->bytes();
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
  std::optional<std::string> reader;  // --reader: the bare reader's file (UTF-8), else the one this tool carries
  bool force = false;                 // --force: an existing output is replaced
  bool keep_bytes = false;            // --keep-bytes: pages stored as they are, whatever their charset
  bool own_out = false;               // the project's own DIR.exe, which a pack repeated replaces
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

// A project folder is one that holds a book/ folder, whatever else its
// author keeps beside it (a README, a .git folder): that is left out.
bool IsProject(const fs::path& dir) { return fs::is_directory(dir / kProjectPages); }

// What a project holds beside its own places, for the line that says it is
// left out.
std::vector<std::string> ProjectExtras(const fs::path& dir) {
  std::vector<std::string> extras;
  for (const auto& item : fs::directory_iterator(dir)) {
    const std::string name = ShownName(item.path().filename());
    if (name != kProjectPages && name != kProjectSettings && name != kProjectContents && name != kProjectControls)
      extras.push_back(name + (item.is_directory() ? "/" : ""));
  }
  std::sort(extras.begin(), extras.end());
  return extras;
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
  if (std::string reader; TakeOption(args, "--reader", reader)) in.reader = reader;
  in.force = TakeFlag(args, "--force");
  in.keep_bytes = TakeFlag(args, "--keep-bytes");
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
    if (const std::vector<std::string> extras = ProjectExtras(dir); !extras.empty()) {
      std::string line = "ebook-tool pack: left out, beside the project's book/:";
      for (size_t i = 0; i < extras.size(); ++i) line += (i ? ", " : " ") + extras[i];
      WriteTextLine(stderr, Utf8Text(line + "\n"));
    }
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
      in.own_out = true;
    }
  } else {
    if (out.empty())
      throw UsageError{"--out BOOK is required unless SOURCE_DIR is a project (a folder with a book/ folder)"};
    in.source = dir;
  }
  return in;
}

// What pack did to pages that were not GBK, said in a few lines.
class PageConversions {
 public:
  void Add(const std::string& shown_name, const PageToGbk& done) {
    if (done.either_way)
      notes_.push_back(shown_name + ": declares no charset and its bytes read as UTF-8 and as GBK alike: read as " +
                       (done.from.empty() ? std::string("GBK") : done.from) +
                       ", as the book's other pages are (a declaration in the page decides)");
    if (done.kept)
      warnings_.push_back(shown_name + ": " + done.from + " text with characters GBK lacks: stored as it is");
    if (!done.converted) return;
    ++counts_[done.from];
    if (done.lossy) warnings_.push_back(shown_name + ": bytes that are not " + done.from + " became U+FFFD");
    not_found_.insert(done.not_found.begin(), done.not_found.end());
  }
  void Say() const {
    for (const std::string& n : notes_) WriteTextLine(stderr, Utf8Text("ebook-tool pack: note: " + n + "\n"));
    for (const std::string& w : warnings_) WriteTextLine(stderr, Utf8Text("ebook-tool pack: warning: " + w + "\n"));
    if (counts_.empty()) return;
    size_t pages = 0;
    std::string from;
    for (const auto& [encoding, n] : counts_) {
      pages += n;
      from += (from.empty() ? "" : ", ") + std::to_string(n) + " " + encoding;
    }
    std::string line = "ebook-tool pack: converted " + std::to_string(pages) + " page(s) to GBK (" + from +
                       "; --keep-bytes stores them as they are)";
    if (!not_found_.empty()) {
      line += "; search cannot find " + std::to_string(not_found_.size()) +
              " character(s) GBK lacks, written as references:";
      size_t shown = 0;
      for (const std::string& c : not_found_) {
        if (++shown > 40) {
          line += " ...";
          break;
        }
        line += " " + c;
      }
    }
    WriteTextLine(stderr, Utf8Text(line + "\n"));
  }

 private:
  std::map<std::string, size_t> counts_;
  std::set<std::string> not_found_;
  std::vector<std::string> warnings_;
  std::vector<std::string> notes_;
};

std::string BareReader(const PackInputs& in) {
  if (in.reader) return ReadFileBytes(PathFromArgument(*in.reader));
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
  const std::string bare = BareReader(in);
  const size_t markers = CountOf(bare, kStartMarker);
  if (markers != 1)
    throw std::runtime_error("the bare reader holds the start marker " + std::to_string(markers) +
                             " times instead of once");

  const fs::path& source = in.source;
  if (!fs::is_directory(source)) throw std::runtime_error("not a folder: " + ShownName(source));
  std::vector<BookFile> files;
  std::vector<fs::path> relatives;
  // Pages that read as UTF-8 and as GBK alike are read as the book's other pages are.
  size_t utf8_pages = 0, gbk_pages = 0;
  for (const auto& item : fs::recursive_directory_iterator(source)) {
    if (!item.is_regular_file()) continue;
    const fs::path relative = item.path().lexically_relative(source);
    BookFile file{EntryNameOf(relative), ReadFileBytes(item.path())};
    if (const std::string problem = EntryNameProblem(file.name); !problem.empty())
      throw std::runtime_error("file " + ShownName(relative) + ": " + problem);
    if (MeaningOf(file.name).IsText()) {
      const PageBytes bytes = PageBytesOf(file.content);
      utf8_pages += bytes == PageBytes::kUtf8;
      gbk_pages += bytes == PageBytes::kGbk;
    }
    files.push_back(std::move(file));
    relatives.push_back(relative);
  }
  PageConversions conversions;
  for (size_t i = 0; i < files.size() && !in.keep_bytes; ++i)
    if (const NameMeaning& meaning = MeaningOf(files[i].name); meaning.IsText())
      conversions.Add(ShownName(relatives[i]),
                      ConvertPageToGbk(files[i].content, meaning.IsPage(), utf8_pages > gbk_pages));
  conversions.Say();
  if (!in.settings.empty()) files.push_back({std::string(kSettingsEntry), StoredSettings(in.settings)});
  if (!in.contents.empty()) try {
      files.push_back({std::string(kContentsEntryName),
                       WriteContentsStream(
                           ParseOutline(TextAsGbk(ReadFileBytes(in.contents), "contents " + ShownName(in.contents))))});
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error("contents " + ShownName(in.contents) + ", " + e.what());
    }
  for (BookFile& c : in.controls) {
    if (const std::string problem = EntryNameProblem(c.name); !problem.empty())
      throw std::runtime_error("entry " + Shown(GbkText(c.name), false) + ": " + problem);
    files.push_back(std::move(c));
  }
  for (size_t i = 0; i < files.size(); ++i)
    for (size_t j = i + 1; j < files.size(); ++j)
      if (files[i].name == files[j].name)
        throw std::runtime_error("two files give the entry name " + Shown(GbkText(files[i].name), false));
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
  for (const BookProblem& p : problems)
    PrintError(Utf8Text("ebook-tool pack: ") + ToUtf8Lossy(GbkText(FormatProblem(p))));
  if (HasErrors(problems)) throw std::runtime_error("the book was not written: the reader would meet the errors above");
  size_t content_bytes = 0;
  progress.emplace("verifying", total);
  for (const BookFile& f : files) {
    if (book.GetEntry(f.name) != f.content)
      throw std::runtime_error("entry " + Shown(GbkText(f.name), false) + " would not read back intact");
    content_bytes += f.content.size();
    progress->Update(content_bytes);
  }
  progress.reset();

  // A project packed again replaces the book its last pack made (a book at
  // its own DIR.exe); anything else there stays unless --force.
  const bool replacing = PathTaken(in.out);
  const bool own_book = replacing && !in.force && in.own_out && fs::is_regular_file(in.out) &&
                        HasBookEntries(BookImage::FromFile(in.out));
  OutputFile output(in.out, in.force || own_book, true);
  output.Write(book.bytes());
  output.Commit();
  if (own_book)
    WriteTextLine(stderr,
                  Utf8Text("ebook-tool pack: replaced " + ShownName(in.out) + ", the book an earlier pack made\n"));
  const size_t stored = book.bytes().size() - bare.size();
  const std::string summary = "wrote " + ShownName(in.out) + ": " + std::to_string(files.size()) + " entries, " +
                              std::to_string(content_bytes) + " bytes stored in " + std::to_string(stored) + " (" +
                              Percent(stored, content_bytes) + "), " + std::to_string(problems.size()) +
                              " warning(s)\n";
  WriteTextLine(stderr, Utf8Text(summary));
  return 0;
}

EBOOK_TOOL_COMMAND(
    "pack",
    "pack [--reader BARE] [--out BOOK] [--force] [--settings INI] [--contents OUTLINE] "
    "[--add NAME=FILE]... SOURCE_DIR",
    "a copy of the bare reader (the one this tool carries unless --reader) with every file of "
    "SOURCE_DIR and the control entries appended; a project folder (made by new or unpack) gives "
    "its book/ files, settings.ini, contents.txt and controls/ pictures, and the book is DIR.exe "
    "unless --out (what else is beside book/ is left out, in one line); a [DATA] section of named switches in "
    "the settings becomes DATA; pages in UTF-8, Big5 or another charset are converted to GBK (characters "
    "GBK lacks as references, the declaration rewritten) unless --keep-bytes; an existing BOOK is left alone unless "
    "--force, except the book an "
    "earlier pack of the same project made at DIR.exe, which is replaced (and said)",
    Pack);

}  // namespace
}  // namespace ebook::tool
