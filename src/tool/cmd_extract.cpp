// extract: the book's files written into a folder as the reader's extraction
// mode writes them into its temporary folder, touching nothing else.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "core/new_files.h"
#include "core/text.h"
#include "tool/command.h"
#include "tool/console_text.h"

namespace ebook::tool {
namespace {

std::string ShownName(std::string_view gbk) { return Shown(CutForMessage(gbk), false); }

void Say(const std::string& utf8) {
  const std::string line = "ebook-tool extract: " + utf8 + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A hostile book can list the same name, or unsafe names, a hundred thousand
// times: the first lines of each kind, then their count.
constexpr size_t kLinesOfEachKind = 100;

template <typename Item, typename Line>
void SayFirst(const std::vector<Item>& items, const char* what, Line line) {
  for (size_t i = 0; i < items.size() && i < kLinesOfEachKind; ++i) Say(line(items[i]));
  if (items.size() > kLinesOfEachKind)
    Say("... and " + std::to_string(items.size() - kLinesOfEachKind) + " more " + what);
}

void Report(const ExtractionReport& report) {
  SayFirst(report.refused, "names refused",
           [](const RefusedName& r) { return "refused " + ShownName(r.name) + ": " + ShownName(r.reason); });
  SayFirst(report.duplicates, "names skipped as given before", [](const std::string& name) {
    return "note: " + ShownName(name) + " skipped: the book names this file already (letter case aside)";
  });
}

int Extract(const Invocation& inv) {
  ExpectArgs(inv.args, 2);
  const BookImage book = BookImage::FromFile(PathArgument(inv, 0));
  std::optional<NewFileRoot> root;
  try {
    root.emplace(NewFileRoot::Claim(PathArgument(inv, 1)));
  } catch (const FolderRefused& e) {
    Say(EscapeControls(inv.args[1]) + " " + e.reason() +
        ": extract writes only into a new folder or an empty one, never through a link; nothing was written");
    return 1;
  }

  ExtractionReport report;
  try {
    ExtractEntries(book, *root, report);
  } catch (const Exception& e) {
    // Like the reader: the first failure ends the walk; what was written stays.
    Report(report);
    Say(ShownName(report.failed_name) + ": " + ShownName(e.what()));
    return 1;
  }
  Report(report);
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
