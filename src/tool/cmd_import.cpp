// import: a book project made from a novel's text, an EPUB or a CHM, written
// as new and unpack write theirs; with --pack the book itself.
#include <algorithm>
#include <functional>
#include <memory>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/contents_outline.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "core/file_reader.h"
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
#include "import/source_bytes.h"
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

// What is known of a source from its first bytes.
constexpr uint64_t kHeadBytes = 64 << 10;

struct ImportOptions {
  std::string title, author, encoding;
};

// Where the project's files go: the folder is claimed when the first file
// comes, so a source that cannot be imported leaves no folder behind.
class ProjectOutput {
 public:
  explicit ProjectOutput(std::function<const NewFileRoot&()> claim) : claim_(std::move(claim)) {}

  const NewFileRoot& root() {
    if (!root_) root_ = &claim_();
    return *root_;
  }

  // The book/ folder's files, each written as the importer makes it.
  void WritePage(std::string_view name, std::string&& bytes) {
    if (!pages_) {
      pages_root_.emplace(root().MakeSubfolder(FileSystemPath(kProjectPages)));
      pages_.emplace(*pages_root_, report_, EntryFileNames::kProject);
    }
    pages_->Write(name, std::move(bytes));
  }

  // Lets go of the folders held open.
  void Close() {
    pages_.reset();
    pages_root_.reset();
  }

  // The files the importer kept, then settings.ini, contents.txt and the
  // logo. False when a name was refused (said).
  bool Finish(ImportedBook& book, const FolderNotes& say) {
    for (ImportedFile& f : book.files)
      if (!f.written) WritePage(f.name, std::exchange(f.bytes, std::string()));
    ProjectWriter out(root());
    out.Write(kProjectSettings, ProjectSettingsFile({book.title, book.author, GbkToUtf8Lossy(book.home)}));
    out.Write(kProjectContents, FormatOutline(book.contents));
    if (!book.logo_bmp.empty()) out.WriteControl(RoleOfEntry(kLogoEntry)->file, book.logo_bmp);
    say.SayRefused(report_.refused);
    Close();  // before the folder is put in its place, packed or removed
    return report_.refused.empty();
  }

 private:
  std::function<const NewFileRoot&()> claim_;
  const NewFileRoot* root_ = nullptr;
  std::optional<NewFileRoot> pages_root_;
  ExtractionReport report_;
  std::optional<EntryFileWriter> pages_;
};

// The source read a piece at a time (a novel's text) or whole (an EPUB or a
// CHM); with `output`, each page written as it is made.
ImportedBook ImportSource(const std::shared_ptr<const FileReader>& file, std::string_view head, const fs::path& source,
                          const ImportOptions& options, ProjectOutput* output) {
  Progress progress("importing", file->size());
  const ProgressCallback update = [&](uint64_t done) { progress.Update(done); };
  const SourceKind kind = SourceKindOf(head);
  // --dry-run writes nothing: the pages are made and let go.
  const FileSink sink = [&](std::string_view name, std::string&& bytes) {
    if (output) output->WritePage(name, std::move(bytes));
  };
  if (kind == SourceKind::kText) {
    NovelOptions novel{options.title, options.author, options.encoding, PathText(source.stem())};
    if (!IsStrictUtf8(novel.fallback_title)) novel.fallback_title.clear();
    return ImportNovel(FileBytes(file), novel, update, sink);
  }
  const std::string bytes = file->ReadAll();
  switch (kind) {
    case SourceKind::kEpub:
#ifdef EBOOK_IMPORT_EPUB
      return ImportEpub(bytes, {options.title, options.author}, update, sink);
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
  throw std::logic_error("no importer");
}

// A new empty folder for the project that --pack packs and removes.
fs::path TemporaryProjectPath() {
  std::random_device random;
  return fs::temp_directory_path() / ("ebook-import-" + std::to_string(random()) + std::to_string(random()));
}

int RunPack(const fs::path& project, const fs::path& out, const std::string& reader, bool force) {
  Invocation pack;
  pack.args = {PathText(project), "--out", PathText(out)};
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
  for (const std::string& r : book.renamed) out += EscapeControls(r) + "\n";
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
    out = PathText(source.parent_path() / source.stem());
    out += ".exe";
  }
  // A book there is refused before the work, not after it.
  if (pack && !force && PathTaken(PathFromArgument(out)))
    throw CannotWork(EscapeControls(out) + " exists (give --force to replace it); nothing was written");

  const auto file = FileReader::Open(source.native(), MessagePath(source.native()));
  std::string head(static_cast<size_t>(std::min<uint64_t>(file->size(), kHeadBytes)), '\0');
  file->ReadAt(0, head.data(), head.size());
  if (const std::string_view seen = SeenFormat(head); !seen.empty())
    throw CannotWork(EscapeControls(args[0]) + ": " + std::string(seen) + ", which import does not read (it takes " +
                     std::string(kImportedFormats) + ")");

  // The project is written as the pages are made: into the folder (claimed
  // with the first page), or for --pack into a temporary one; --dry-run
  // writes nothing.
  std::optional<OutputFolder> folder;
  const fs::path project = pack ? TemporaryProjectPath() : fs::path();
  std::optional<NewFileRoot> project_root;
  ProjectOutput output([&]() -> const NewFileRoot& {
    if (pack) return project_root.emplace(NewFileRoot::Claim(project));
    return folder.emplace("import", args[1], force).root();
  });
  // A failure once pages are written takes them away again: a folder that
  // was there (empty) is left empty, one made here is removed.
  const bool in_folder = !pack && !dry_run;
  const fs::path target = in_folder ? PathFromArgument(args[1]) : project;
  std::error_code ec;
  const bool target_was_there = in_folder && fs::symlink_status(target, ec).type() != fs::file_type::not_found;
  const auto abandon = [&] {
    output.Close();
    const bool in_place = folder && !folder->replacing();
    folder.reset();
    project_root.reset();
    if (pack || (in_place && !target_was_there)) {
      fs::remove_all(target, ec);
    } else if (in_place) {
      for (const auto& entry : fs::directory_iterator(target, ec)) fs::remove_all(entry.path(), ec);
    }
  };
  ImportedBook book;
  bool written = false;
  try {
    book = ImportSource(file, head, source, options, dry_run ? nullptr : &output);
    if (dry_run) return ShowDecisions(book);
    written = output.Finish(book, say);
    if (folder) folder->Commit();
  } catch (const ImportError& e) {
    abandon();
    throw CannotWork(EscapeControls(args[0]) + ": " + EscapeControls(e.what()));
  } catch (...) {
    abandon();
    throw;
  }
  say.SayFirst(book.renamed, "files renamed", [](const std::string& r) { return EscapeControls(r); });
  say.SayFirst(book.notes, "notes", [](const std::string& n) { return "note: " + EscapeControls(n); });
  const std::string counts = Counts(book);
  WipeProgressBefore(stdout);
  if (!pack) {
    WriteTextLine(stdout, Utf8Text(std::string(folder->replacing() ? "imported (replaced) " : "imported ") +
                                   EscapeControls(args[1]) + ": " + counts + "\n"));
    return written ? 0 : 1;
  }
  project_root.reset();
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
