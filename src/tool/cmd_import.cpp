// import: a book project made from a novel's text, an EPUB or a CHM, written
// as new and unpack write theirs; with --pack the book itself.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/contents_outline.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "core/new_files.h"
#include "core/output_file.h"
#include "core/project.h"
#include "core/text.h"
#include "import/imported_book.h"
#ifdef EBOOK_IMPORT_CHM
#include "import/chm_import.h"
#endif
#ifdef EBOOK_IMPORT_EPUB
#include "import/epub_import.h"
#endif
#include "import/novel_book.h"
#include "import/source_kind.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/folder_notes.h"
#include "tool/output_folder.h"
#include "tool/progress.h"
#include "tool/project_settings.h"
#include "tool/project_writer.h"

namespace ebook::tool {
namespace {

namespace fs = std::filesystem;

std::string Utf8Path(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

struct ImportOptions {
  std::string title, author, encoding;
};

ImportedBook ImportSource(const std::string& bytes, const fs::path& source, const ImportOptions& options) {
  Progress progress("importing", bytes.size());
  const ProgressCallback update = [&](uint64_t done) { progress.Update(done); };
  switch (SourceKindOf(bytes)) {
    case SourceKind::kEpub:
#ifdef EBOOK_IMPORT_EPUB
      return ImportEpub(bytes, {options.title, options.author}, update);
#else
      throw ImportError("a zip archive (an EPUB?): this ebook-tool was built without the EPUB importer");
#endif
    case SourceKind::kChm:
#ifdef EBOOK_IMPORT_CHM
      return ImportChm(bytes, {options.title, options.author}, update);
#else
      throw ImportError("a CHM file: this ebook-tool was built without the CHM importer");
#endif
    case SourceKind::kText: break;
  }
  NovelOptions novel{options.title, options.author, options.encoding, Utf8Path(source.stem())};
  if (!IsStrictUtf8(novel.fallback_title)) novel.fallback_title.clear();
  return ImportNovel(bytes, novel, update);
}

// The project: book/ with the files, settings.ini, contents.txt, the logo.
// False when a name was refused (said).
bool WriteProject(ImportedBook& book, const NewFileRoot& root, const FolderNotes& say) {
  const NewFileRoot pages_root = root.MakeSubfolder(FileSystemPath(kProjectPages));
  std::vector<std::string> names;
  for (const ImportedFile& f : book.files) names.push_back(f.name);
  // Each file's bytes are handed over, not copied: a page may be as large as the source.
  std::unordered_map<std::string_view, std::string*> by_name;
  for (ImportedFile& f : book.files) by_name.emplace(f.name, &f.bytes);
  const EntryContent content = [&](std::string_view name) { return std::move(*by_name.at(name)); };
  ExtractionReport report;
  Progress progress("writing", names.size());
  WriteEntryFiles(
      names, content, pages_root, report, [&](uint64_t done) { progress.Update(done); }, EntryFileNames::kProject);
  ProjectWriter out(root);
  out.Write(kProjectSettings, ProjectSettingsFile({book.title, book.author, GbkToUtf8Lossy(book.home)}));
  out.Write(kProjectContents, FormatOutline(book.contents));
  if (!book.logo_bmp.empty()) out.WriteControl(RoleOfEntry(kLogoEntry)->file, book.logo_bmp);
  say.SayRefused(report.refused);
  return report.refused.empty();
}

// A new empty folder for the project that --pack packs and removes.
fs::path TemporaryProjectPath() {
  std::random_device random;
  return fs::temp_directory_path() / ("ebook-import-" + std::to_string(random()) + std::to_string(random()));
}

int RunPack(const fs::path& project, const fs::path& out, const std::string& reader, bool force) {
  Invocation pack;
  pack.args = {Utf8Path(project), "--out", Utf8Path(out)};
  if (force) pack.args.push_back("--force");
  if (!reader.empty()) pack.args.insert(pack.args.end(), {"--reader", reader});
  for (const Command& c : Commands())
    if (c.name == "pack") return c.run(pack);
  throw std::logic_error("no pack command");
}

std::string Counts(const ImportedBook& book) {
  return std::to_string(book.pages) + " pages, " + std::to_string(book.chapters) + " chapters, " +
         std::to_string(book.pictures) + " pictures, " + std::to_string(book.notes.size()) + " notes";
}

// --dry-run: how the source was read, the contents and the notes; nothing written.
int ShowDecisions(const ImportedBook& book) {
  WipeProgressBefore(stdout);
  std::string out = "title: " + EscapeControls(book.title) + "\nauthor: " + EscapeControls(book.author) +
                    "\nhome: " + EscapeControls(GbkToUtf8Lossy(book.home)) + "\n";
  for (const std::string& d : book.decisions) out += "decision: " + EscapeControls(d) + "\n";
  for (const std::string& n : book.notes) out += "note: " + EscapeControls(n) + "\n";
  out += "contents:\n";
  const std::string outline = FormatOutline(book.contents);
  for (size_t start = 0; start < outline.size();) {
    const size_t end = std::min(outline.find('\n', start), outline.size());
    const std::string_view line = std::string_view(outline).substr(start, end - start);
    const size_t tab = line.find('\t');
    out += EscapeControls(line.substr(0, tab));
    if (tab != std::string_view::npos) out += "\t" + EscapeControls(line.substr(tab + 1));
    out += "\n";
    start = end + 1;
  }
  out += "would import: " + Counts(book) + "\n";
  WriteTextLine(stdout, Utf8Text(out));
  return 0;
}

int Import(const Invocation& inv) {
  std::vector<std::string> args = inv.args;
  ImportOptions options;
  std::string out, reader;
  TakeOption(args, "--title", options.title);
  TakeOption(args, "--author", options.author);
  TakeOption(args, "--encoding", options.encoding);
  const bool has_out = TakeOption(args, "--out", out);
  TakeOption(args, "--reader", reader);
  const bool pack = TakeFlag(args, "--pack");
  const bool force = TakeFlag(args, "--force");
  const bool dry_run = TakeFlag(args, "--dry-run");
  if (!pack && (has_out || !reader.empty())) throw UsageError{"--out and --reader go with --pack"};
  if (pack && dry_run) throw UsageError{"--dry-run writes nothing: it goes without --pack"};
  ExpectArgs(args, pack || dry_run ? 1 : 2);
  for (const std::string* text : {&options.title, &options.author}) {
    std::string gbk;
    if (!Utf8ToGbkStrict(*text, gbk)) throw UsageError{"--title and --author take text that GBK can hold"};
  }

  const FolderNotes say("import");
  const fs::path source = PathFromArgument(args[0]);
  if (pack && !has_out) {
    out = Utf8Path(source.parent_path() / source.stem());
    out += ".exe";
  }
  // A book there is refused before the work, not after it.
  if (pack && !force && PathTaken(PathFromArgument(out)))
    throw CannotWork(EscapeControls(out) + " exists (give --force to replace it); nothing was written");

  ImportedBook book;
  const std::string bytes = ReadFileBytes(source);
  if (const std::string_view seen = SeenFormat(bytes); !seen.empty())
    throw CannotWork(EscapeControls(args[0]) + ": " + std::string(seen) + ", which import does not read (it takes " +
                     std::string(kImportedFormats) + ")");
  try {
    book = ImportSource(bytes, source, options);
  } catch (const ImportError& e) {
    throw CannotWork(EscapeControls(args[0]) + ": " + EscapeControls(e.what()));
  }

  if (dry_run) return ShowDecisions(book);

  // The folder is claimed once the source is read: a source that cannot be
  // imported leaves no folder behind.
  std::optional<OutputFolder> folder;
  if (!pack) folder.emplace("import", args[1], force);
  fs::path project = pack ? TemporaryProjectPath() : fs::path();
  bool written = false;
  if (pack) {
    const NewFileRoot root = NewFileRoot::Claim(project);
    try {
      written = WriteProject(book, root, say);
    } catch (...) {
      fs::remove_all(project);
      throw;
    }
  } else {
    written = WriteProject(book, folder->root(), say);
    folder->Commit();
  }
  say.SayFirst(book.notes, "notes", [](const std::string& n) { return "note: " + EscapeControls(n); });
  const std::string counts = Counts(book);
  WipeProgressBefore(stdout);
  if (!pack) {
    WriteTextLine(stdout, Utf8Text(std::string(folder->replacing() ? "imported (replaced) " : "imported ") +
                                   EscapeControls(args[1]) + ": " + counts + "\n"));
    return written ? 0 : 1;
  }
  int status = 1;
  try {
    status = RunPack(project, PathFromArgument(out), reader, force);
  } catch (...) {
    fs::remove_all(project);
    throw;
  }
  fs::remove_all(project);
  WriteTextLine(stdout, Utf8Text("imported " + EscapeControls(out) + ": " + counts + "\n"));
  return written ? status : 1;
}

EBOOK_TOOL_COMMAND(
    "import",
    "import SOURCE DIR [--force] [--title T] [--author A] [--encoding E] | import SOURCE --pack "
    "[--out BOOK] [--force] [--reader BARE] [--title T] [--author A] [--encoding E] | import SOURCE --dry-run",
    "makes a book project in DIR (new or an empty folder, the rules of extract; --force replaces "
    "another) from a novel's text "
    "(UTF-8, UTF-16 with a byte order mark or GB18030/GBK, found from the bytes unless --encoding; "
    "chapters and volumes found from their headings), an EPUB or a CHM (found from the content, "
    "not the name); with --pack the book itself (SOURCE's name with .exe unless --out; an existing book is "
    "left alone unless --force); prints the pages, chapters, pictures and notes; --dry-run writes nothing "
    "and shows how the source was read (chapters found, paragraphs joined, why), the contents and the notes",
    Import);

}  // namespace
}  // namespace ebook::tool
