// epub: the book as an EPUB 3 for any reading system.
#ifdef EBOOK_WITH_EPUB
#include <array>
#include <string>

#include "core/book_image.h"
#include "core/errors.h"
#include "epub/epub_book.h"
#include "core/output_file.h"
#include "tool/book_input.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/folder_notes.h"
#include "tool/progress.h"

namespace ebook::tool {
namespace {

using epub::EpubNote;

// Builds the one-line text of a note. Entry and target names go through ShownEntryName and the
// free-form detail through EscapeControls. An empty detail drops its bracket or colon part. A
// kContents note with no entry name begins "contents " followed straight by the detail. A kind the
// switch does not list gives just the entry name.
std::string NoteLine(const EpubNote& note) {
  const std::string entry = ShownEntryName(note.entry);
  const std::string target = ShownEntryName(note.target);
  switch (note.kind) {
    case EpubNote::Kind::kDamaged: return entry + " cannot be read: " + EscapeControls(note.detail);
    case EpubNote::Kind::kAbsentTarget:
      return entry + ": the link to " + target + " became text: the book has no such entry" +
             (note.detail.empty() ? "" : " (" + EscapeControls(note.detail) + ")");
    case EpubNote::Kind::kUnusableTarget:
      return entry + ": the reference to " + target + " was dropped" +
             (note.detail.empty() ? "" : ": " + EscapeControls(note.detail));
    case EpubNote::Kind::kRemote: return entry + ": " + target + " from the web left out";
    case EpubNote::Kind::kPicture: return entry + " left out: " + EscapeControls(note.detail);
    case EpubNote::Kind::kName: return entry + " left out: " + EscapeControls(note.detail);
    case EpubNote::Kind::kDuplicate: return entry + " skipped: the book names this file already (letter case aside)";
    case EpubNote::Kind::kContents:
      return "contents " + (note.entry.empty() ? std::string() : entry + " ") + EscapeControls(note.detail);
  }
  return entry;
}

// Default output is the book's path with its extension replaced, so "novel.exe" gives "novel.epub"
// and "novel" gives "novel.epub".
int Epub(const Invocation& inv) {
  Invocation args = inv;
  std::string out_text;
  const bool has_out = TakeOption(args.args, "--out", out_text);
  const bool force = TakeFlag(args.args, "--force");
  ExpectArgs(args.args, 1);
  const std::filesystem::path book_path = PathFromArgument(args.args.at(0));
  std::filesystem::path out_path;
  if (has_out) {
    out_path = PathFromArgument(out_text);
  } else {
    out_path = book_path;
    out_path.replace_extension(".epub");
  }
  const FolderNotes notes("epub");
  const BookImage book = OpenBook(args.args.at(0));
  // OutputFile takes --force; without it an existing file at out_path is refused here, before any
  // conversion work.
  OutputFile output(out_path, force);

  epub::EpubOptions options;
  options.modified = epub::ModifiedTime(book);
  options.fallback_title = PathText(book_path.stem());

  // A hostile book can need a note per link: the first lines of each kind,
  // then their count.
  std::array<size_t, 8> said{};
  // The note's kind value indexes `said`. Each kind's first kLinesOfEachKind notes are printed and
  // the rest only counted; with kLinesOfEachKind + 3 notes of one kind, the loop below adds "...
  // and 3 more notes of this kind".
  auto on_note = [&](const EpubNote& note) {
    size_t& count = said[static_cast<size_t>(note.kind)];
    if (++count <= FolderNotes::kLinesOfEachKind) notes.Say("note: " + NoteLine(note));
  };
  // The names are walked once just to count them, so the progress bar has a total; returning true
  // keeps the walk going.
  uint64_t entries = 0;
  book.ForEachEntryName([&](std::string_view) {
    ++entries;
    return true;
  });
  epub::EpubSummary summary;
  {
    Progress progress("converting", entries);
    summary = epub::WriteEpub(book, output.stream(), options, on_note, [&](uint64_t done) { progress.Update(done); });
  }
  for (size_t kind = 0; kind < said.size(); ++kind)
    if (said[kind] > FolderNotes::kLinesOfEachKind)
      notes.Say("... and " + std::to_string(said[kind] - FolderNotes::kLinesOfEachKind) + " more notes of this kind");
  // Commit comes before the summary, so the file is in place even when notes make the status 1.
  output.Commit();
  PrintShownLine("wrote " + EscapeControls(PathText(out_path)) + ": " + std::to_string(summary.pages) + " pages, " +
                 std::to_string(summary.pictures) + " pictures, " + std::to_string(summary.other_files) +
                 " other files, " + std::to_string(summary.notes) + " notes");
  return summary.notes == 0 ? 0 : 1;
}

EBOOK_TOOL_COMMAND("epub", "epub BOOK [--out FILE] [--force]",
                   "writes the book as an EPUB 3 (default: BOOK's name with .epub): pages as XHTML in UTF-8, "
                   "scripts and page commands removed, BMP pictures as PNG, the contents as navigation; never "
                   "overwrites a file unless --force (then replaced whole); one note per thing not carried over, "
                   "status 1 when there are notes (the EPUB is still written)",
                   Epub);

}  // namespace
}  // namespace ebook::tool
#endif
