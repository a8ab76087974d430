// extract: the book's files written into a folder as the reader's extraction
// mode writes them into its temporary folder, touching nothing else.
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/extraction.h"
#include "tool/book_to_folder.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/folder_notes.h"
#include "tool/progress.h"

namespace ebook::tool {
namespace {

// Prints the refused names, then the duplicate names through SayFirst, which shows only the first
// of them under the given heading.
void Report(const FolderNotes& notes, const ExtractionReport& report) {
  notes.SayRefused(report.refused);
  notes.SayFirst(report.duplicates, "names skipped as given before", [](const std::string& name) {
    return "note: " + ShownEntryName(name) + " skipped: the book names this file already (letter case aside)";
  });
}

int Extract(const Invocation& inv) {
  BookToFolder to("extract", inv);

  ExtractionReport report;
  int status = 0;
  try {
    Progress progress("extracting", to.book.size());
    // Files written before a failure are counted in `report`, and `failed_name` names the entry
    // that failed.
    ExtractEntries(to.book, to.folder.root(), report, [&](uint64_t done) { progress.Update(done); });
  } catch (const Exception& e) {
    // Like the reader: the first failure ends the walk; what was written stays.
    Report(to.say, report);
    to.say.Say(ShownEntryName(report.failed_name) + ": " + ShownMessage(e.what()));
    status = 1;
  }
  // Commit runs after a failure too, so the partly filled folder is kept and its name is printed.
  const std::string wrote = to.Commit();
  if (status == 0) Report(to.say, report);
  WipeProgressBefore(stdout);
  WriteTextLine(stdout, Utf8Text(wrote + ": " + std::to_string(report.files_written) + " files of the book\n"));
  // Refused names make the status 1 even though extraction ran to the end.
  return status == 0 && report.refused.empty() ? 0 : 1;
}

EBOOK_TOOL_COMMAND("extract", "extract BOOK DIR [--force]",
                   "writes the book's files into DIR as the reader's extraction mode does (control entries and "
                   "empty entries are not written); DIR must be new or an empty folder, no link, unless --force "
                   "(which replaces it whole); nothing is overwritten; unsafe names and names taken by another entry "
                   "are refused, a name given twice "
                   "(letter case aside) is written once; the first write or inflation error ends the extraction; "
                   "status 1 when a name was refused or an error occurred, 2 when DIR was refused",
                   Extract);

}  // namespace
}  // namespace ebook::tool
