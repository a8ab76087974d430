// extract: the book's files written into a folder as the reader's extraction
// mode writes them into its temporary folder, touching nothing else.
#include <optional>
#include <string>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "tool/command.h"
#include "tool/folder_notes.h"
#include "tool/progress.h"

namespace ebook::tool {
namespace {

void Report(const FolderNotes& notes, const ExtractionReport& report) {
  notes.SayRefused(report.refused);
  notes.SayFirst(report.duplicates, "names skipped as given before", [](const std::string& name) {
    return "note: " + ShownEntryName(name) + " skipped: the book names this file already (letter case aside)";
  });
}

int Extract(const Invocation& inv) {
  ExpectArgs(inv.args, 2);
  const FolderNotes notes("extract");
  const BookImage book = BookImage::FromFile(PathFromArgument(inv.args.at(0)));
  const std::optional<NewFileRoot> root = notes.ClaimFolder(inv, 1);
  if (!root) return 1;

  ExtractionReport report;
  try {
    Progress progress("extracting", book.size());
    ExtractEntries(book, *root, report, [&](uint64_t done) { progress.Update(done); });
  } catch (const Exception& e) {
    // Like the reader: the first failure ends the walk; what was written stays.
    Report(notes, report);
    notes.Say(ShownEntryName(report.failed_name) + ": " + ShownEntryName(e.what()));
    return 1;
  }
  Report(notes, report);
  return report.refused.empty() ? 0 : 1;
}

EBOOK_TOOL_COMMAND("extract", "extract BOOK DIR",
                   "writes the book's files into DIR as the reader's extraction mode does (control entries and "
                   "empty entries are not written); DIR must be new or an empty folder, no link; nothing is "
                   "overwritten; unsafe names and names taken by another entry are refused, a name given twice "
                   "(letter case aside) is written once; the first write or inflation error ends the extraction; "
                   "status 1 when DIR or a name was refused or an error occurred",
                   Extract);

}  // namespace
}  // namespace ebook::tool
