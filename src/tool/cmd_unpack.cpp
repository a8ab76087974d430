// unpack: a book taken apart into a project folder that pack builds again:
// the book's files under book/, the settings (UTF-8, named switches), the
// contents outline and the control pictures by their roles. Written as
// extract writes, touching nothing it did not create.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/contents_outline.h"
#include "core/contents_tree.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "core/new_files.h"
#include "core/project.h"
#include "core/settings.h"
#include "core/settings_switches.h"
#include "core/text.h"
#include "tool/book_to_folder.h"
#include "tool/command.h"
#include "tool/console_text.h"
#include "tool/folder_notes.h"
#include "tool/progress.h"
#include "tool/project_writer.h"

namespace ebook::tool {
namespace {

// A GBK text as the UTF-8 an author edits, when it converts there and back
// unchanged; otherwise its GBK bytes with a note (pack takes text that is not
// UTF-8 as GBK).
std::string EditableText(const std::string& gbk, const std::string& file, std::vector<std::string>& notes) {
  if (const auto utf8 = ToUtf8Strict(GbkText(gbk))) return utf8->bytes();
  notes.push_back(file + " is written in GBK: its bytes are not all GBK characters");
  if (IsStrictUtf8(gbk)) notes.push_back(file + " would be read as UTF-8 by pack: it cannot come back as it is");
  return gbk;
}

void UnpackSettings(const BookImage& book, ProjectWriter& out, std::vector<std::string>& notes) {
  if (!book.FindStored(kSettingsEntry).found) return;
  NamedSwitchesText named = NameSwitches(book.GetEntry(kSettingsEntry));
  for (std::string& n : named.notes) notes.push_back("settings: " + n);
  out.Write(kProjectSettings, EditableText(named.text, std::string(kProjectSettings), notes));
}

void UnpackContents(const BookImage& book, ProjectWriter& out, std::vector<std::string>& notes) {
  if (!book.FindStored(kContentsEntryName).found) return;
  ContentsTree tree;
  LoadBookContents(book, tree);
  if (ContentsLevels(tree) > kMaxOutlineLevels) {
    notes.push_back("contents: not unpacked: " + TooDeepMessage());
    return;
  }
  const std::string outline = FormatContents(tree);
  // The outline keeps captions, links and the tree's shape; image indices
  // and the other bytes of a node's data are pack's own.
  std::string again;
  try {
    ContentsTree repacked;
    MemoryStream stream(WriteContentsStream(ParseOutline(outline)));
    repacked.LoadTreeFromStream(&stream);
    again = FormatContents(repacked);
  } catch (const std::invalid_argument&) {
  }
  if (again != outline)
    notes.push_back(
        "contents: a caption or link the outline format cannot hold (a TAB or line break, or a "
        "caption starting with a blank): pack will not build the same tree");
  else if (WriteContentsStream(ParseOutline(outline)) != book.GetEntry(kContentsEntryName))
    notes.push_back(
        "contents: the tree comes back the same, its stream not byte for byte (image indices, "
        "levels or node data written by another compiler)");
  out.Write(kProjectContents, EditableText(outline, std::string(kProjectContents), notes));
}

// Every control entry: the settings and the contents above; pictures by
// their roles; the rest noted.
void UnpackControls(const BookImage& book, ProjectWriter& out, std::vector<std::string>& notes) {
  std::vector<std::string> unknown;
  std::vector<std::string> written;
  book.ForEachEntryName([&](std::string_view name) {
    if (!IsControlEntryName(name) || EqualsNoCase(name, kSettingsEntry) || EqualsNoCase(name, kContentsEntryName))
      return true;
    const ControlRole* role = RoleOfEntry(name);
    if (!role) {
      unknown.emplace_back(name);
      return true;
    }
    for (const std::string& w : written)
      if (w == role->entry) return true;  // given twice: the reader reads the first
    written.emplace_back(role->entry);
    const std::string bytes = book.GetEntry(role->entry);
    if (bytes.empty())
      notes.push_back(ShownEntryName(name) + " is empty: not unpacked");
    else
      out.WriteControl(role->file, bytes);
    return true;
  });
  for (const std::string& name : unknown)
    notes.push_back(ShownEntryName(name) + ": a control entry the reader does not read: not unpacked (pack --add " +
                    ShownEntryName(name) + "=FILE stores one)");
}

// Names that come back under another name: "\" between folders becomes "/".
void NoteRenamed(const BookImage& book, std::vector<std::string>& notes) {
  book.ForEachEntryName([&](std::string_view name) {
    if (IsControlEntryName(name) || !UnsafeEntryNameReason(name).empty()) return true;
    std::string joined;
    for (std::string_view part : EntryNameParts(name)) {
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    if (joined != name)
      notes.push_back(ShownEntryName(name) + " comes back as " + ShownEntryName(joined) + " (\"/\" between folders)");
    return true;
  });
}

int Unpack(const Invocation& inv) {
  BookToFolder to("unpack", inv);
  const BookImage& book = to.book;
  const FolderNotes& say = to.say;

  ExtractionReport report;
  std::vector<std::string> notes;
  int status = 0;
  // Each part on its own: an entry that cannot be inflated ends its part (as
  // it ends extract), the other parts are still written.
  auto part = [&](const std::function<void()>& write) {
    try {
      write();
    } catch (const Exception& e) {
      say.Say((report.failed_name.empty() ? std::string() : ShownEntryName(report.failed_name) + ": ") +
              ShownMessage(e.what()));
      report.failed_name.clear();
      status = 1;
    }
  };
  {
    // book/ is made new inside the folder just claimed and held from there.
    const NewFileRoot pages_root = to.folder.root().MakeSubfolder(FileSystemPath(kProjectPages));
    ProjectWriter out(to.folder.root());
    part([&] {
      Progress progress("unpacking", book.size());
      ExtractEntries(
          book, pages_root, report, [&](uint64_t done) { progress.Update(done); }, EntryFileNames::kProject);
    });
    part([&] { UnpackSettings(book, out, notes); });
    part([&] { UnpackContents(book, out, notes); });
    part([&] { UnpackControls(book, out, notes); });
  }
  const std::string wrote = to.Commit();
  NoteRenamed(book, notes);
  say.SayRefused(report.refused);
  say.SayFirst(report.duplicates, "names given twice", [](const std::string& name) {
    return "note: " + ShownEntryName(name) +
           " is given twice (letter case aside): unpacked once, as the reader reads it";
  });
  say.SayFirst(notes, "notes", [](const std::string& n) { return "note: " + n; });
  WipeProgressBefore(stdout);
  WriteTextLine(stdout, Utf8Text(wrote + ": a project of " + std::to_string(report.files_written) +
                                 " files in book/ (ebook-tool pack " + EscapeControls(to.dir) + " builds the book)\n"));
  return status == 0 && report.refused.empty() ? 0 : 1;
}

EBOOK_TOOL_COMMAND("unpack", "unpack BOOK DIR [--force]",
                   "takes the book apart into a project folder that pack DIR builds again: its files under "
                   "DIR/book/, DIR/settings.ini (UTF-8, named switches), DIR/contents.txt (outline) and the "
                   "splash, logo and button pictures in DIR/controls/; what pack cannot give back is noted; DIR "
                   "must be new or an empty folder, no link, unless --force (which replaces it whole); file names "
                   "in the file system's text; status 1 when a name was refused or an error occurred",
                   Unpack);

}  // namespace
}  // namespace ebook::tool
