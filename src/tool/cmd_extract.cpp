// extract: the book's files written into a folder exactly as the reader's
// extraction mode writes them into its temporary folder.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

void ReportRefused(const ExtractionReport& report) {
  for (const RefusedName& r : report.refused) PrintError("ebook-tool extract: refused " + r.name + ": " + r.reason);
}

int Extract(const Invocation& inv) {
  ExpectArgs(inv.args, 2);
  const BookImage book = BookImage::FromFile(inv.args[0]);
  const std::string& folder = inv.args[1];
  std::error_code ec;
  std::filesystem::create_directories(FileSystemPath(folder), ec);
  if (!std::filesystem::is_directory(FileSystemPath(folder), ec))
    throw FileError("Cannot create folder " + folder);

  ExtractionReport report;
  try {
    ExtractEntries(book, folder, report);
  } catch (const Exception& e) {
    // Like the reader: the first failure ends the walk; what was written stays.
    ReportRefused(report);
    PrintError("ebook-tool extract: " + report.failed_name + ": " + e.what());
    return 1;
  }
  ReportRefused(report);
  return report.refused.empty() ? 0 : 1;
}

EBOOK_TOOL_COMMAND("extract", "extract BOOK DIR",
                   "writes the book's files into DIR as the reader's extraction mode does (control entries and "
                   "empty entries are not written); unsafe names are refused and reported; the first write or "
                   "inflation error ends the extraction; status 1 when a name was refused or an error occurred",
                   Extract);

}  // namespace
}  // namespace ebook::tool
