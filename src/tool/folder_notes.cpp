/*
 * Writes the notes that extract and unpack put on standard error, each line prefixed with
 * "ebook-tool COMMAND: ". Entry names are cut, converted from GBK and escaped by ShownEntryName
 * before they reach a note. ClaimFolder turns a refused output folder into one such note and an
 * empty optional, so the caller writes nothing.
 */
#include "tool/folder_notes.h"

#include "core/text.h"
#include "tool/console_text.h"
#include "tool/progress.h"

namespace ebook::tool {

std::string ShownEntryName(std::string_view gbk) { return Shown(GbkText(CutForMessage(gbk)), false); }

void FolderNotes::Say(const std::string& utf8) const {
  const std::string line = "ebook-tool " + command_ + ": " + utf8 + "\n";
  WipeProgressBefore(stderr);
  WriteTextLine(stderr, Utf8Text(line));
}

void FolderNotes::SayRefused(const std::vector<RefusedName>& refused) const {
  SayFirst(refused, "names refused",
           [](const RefusedName& r) { return "refused " + ShownEntryName(r.name) + ": " + ShownEntryName(r.reason); });
}

std::optional<NewFileRoot> FolderNotes::ClaimFolder(const Invocation& inv, size_t index) const {
  try {
    // at() raises std::out_of_range when index is past the arguments. Only FolderRefused is caught
    // here.
    return NewFileRoot::Claim(PathFromArgument(inv.args.at(index)));
  } catch (const FolderRefused& e) {
    Say(EscapeControls(inv.args[index]) + " " + e.reason() + ": " + command_ +
        " writes only into a new folder or an empty one, never through a link; nothing was written");
    return std::nullopt;
  }
}

}  // namespace ebook::tool
