// Extraction mode: every book file written into a new folder under the
// system's temporary folder, which is removed again at shut-down; and the
// tool's extraction into a folder the user names.
//
// Extraction touches nothing it did not create: it writes only into a new or
// empty folder, makes each folder and file with create-new semantics, never
// through a link, and writes each file name once. The folder is a file system
// path; only entry names (GBK) are turned into path components, one part at a
// time: on Windows from code page 936, elsewhere as their bytes.
//
// The reader's temporary folder is GBK path text (its page base is made from
// it); FileSystemPath turns such a text into a file system path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/new_files.h"
#include "core/work_progress.h"

namespace ebook {

class BookImage;

// --- The temporary folder ---

// The UTC time of day in milliseconds, the seed of the folder names.
uint32_t UtcMillisecondsOfDay();

// Draws folder names "TMP" R1 "-" R2, R1 uniform in 0..29999 then R2 uniform
// in 0..19999, from a generator seeded once.
class TempFolderNamer {
 public:
  explicit TempFolderNamer(uint32_t seed) : engine_(seed) {}
  std::string Next();

 private:
  std::mt19937 engine_;
};

inline constexpr int kTempFolderAttempts = 100;

// Creates a new folder in `temp_dir` (with or without a final separator) with
// a drawn name and returns its path. The folder is always new: when a folder
// of the drawn name already exists (another reader's), the next name is
// drawn, up to `attempts` names. Raises FileError when no folder could be
// created.
std::string CreateTempFolder(std::string_view temp_dir, uint32_t seed, int attempts = kTempFolderAttempts);

// --- Entry names ---

// A name whose extension (from its last ".") is exactly ".KEVU" is a control
// entry and never written.
bool IsControlEntryName(std::string_view name);

// The parts of an entry name between its folder separators, "/" and "\"
// alike. A byte is a separator only where it is a character of its own: the
// second byte of a GBK character (0x40..0xFE after a lead byte) never is.
std::vector<std::string_view> EntryNameParts(std::string_view name);

// Why writing the entry `name` could reach outside the folder, a device or the
// terminal, or empty when it is safe: an empty name, a control byte (below
// 0x20, or 0x7F), a GBK lead byte without its second byte, a ":" (a drive or a
// stream), an empty part between separators (this covers a leading "/" or
// "\"), a "." or ".." part or any part ending in "." or a blank (Windows
// drops those), or a reserved device name such as CON or NUL.
std::string UnsafeEntryNameReason(std::string_view name);

// One part of a safe name as a component of a file system path: on Windows
// converted from code page 936, elsewhere its bytes. Empty when the part has
// bytes the code page does not map.
std::optional<NativePath> NativeComponent(std::string_view part);

// The key under which two names are one file for the file system: the parts
// upper-cased (Latin letters), joined by "/". A/B.HTM, a\b.htm: one key.
std::string EntryFileKey(std::string_view name);

// --- Files ---

// The file system path of a GBK path text.
NativePath FileSystemPath(std::string_view path);

// Writes bytes to a file at `path`, replacing any file of that name (the
// hand-off's replacement of a book; extraction never replaces). Empty bytes
// write nothing and create no file. Raises FileError "Cannot create file %s"
// or "Stream write error".
void SaveBytes(std::string_view bytes, std::string_view path);

// Removes the folder and everything in it, permanently. False when `path` is
// not an existing folder or the removal failed; never raises.
bool RemoveFolder(std::string_view path);

// --- The walk ---

struct RefusedName {
  std::string name;
  std::string reason;
};

struct ExtractionReport {
  // Names not written: unsafe names, and names whose folder or file cannot be
  // made because the name is taken (a file of another entry where a folder
  // must go, or the reverse).
  std::vector<RefusedName> refused;
  // Later names of a file already written or judged (the same name, in any
  // letter case or with "\" for "/"): skipped, not inflated again.
  std::vector<std::string> duplicates;
  int files_written = 0;
  std::string failed_name;  // the entry being written when the walk stopped with an error
};

// How entry names become file names: as the reader's extraction makes them
// (code page 936 on Windows, the GBK bytes elsewhere), or as a project's
// (ProjectFileName in core/project.h: the file system's own text).
enum class EntryFileNames { kReader, kProject };

// Writes every book file into `root`, in enumeration order: control entries
// are skipped, unsafe names are refused (neither their folders nor the file
// are made), a name seen before is skipped; every other name gets its folders
// (made by this walk, or refused) and then its content from GetEntry (empty
// content: no file). A failed write or an entry that cannot be inflated stops
// the walk and propagates; `report` then holds what was done until then.
// `progress` hears, before each entry, the bytes of the image before its name
// (BookImage::OffsetOf).
void ExtractEntries(const BookImage& book, const NewFileRoot& root, ExtractionReport& report,
                    const ProgressCallback& progress = {}, EntryFileNames file_names = EntryFileNames::kReader);

// Files that are not a book's written under the same rules: `content` gives
// the bytes of each name of `names` (entry names, GBK). `progress` hears the
// number of names done before each.
using EntryContent = std::function<std::string(std::string_view name)>;
void WriteEntryFiles(const std::vector<std::string>& names, const EntryContent& content, const NewFileRoot& root,
                     ExtractionReport& report, const ProgressCallback& progress = {},
                     EntryFileNames file_names = EntryFileNames::kReader);

// The rules of WriteEntryFiles for files that come one at a time, each
// written as it comes (an import writes each page once it is made).
class EntryFileWriter {
 public:
  EntryFileWriter(const NewFileRoot& root, ExtractionReport& report, EntryFileNames file_names);
  ~EntryFileWriter();
  void Write(std::string_view name, std::string bytes);

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

// The whole extraction: a new folder in `temp_dir`, whose page base is stored
// in `page_base` before anything is written (so the caller can remove the
// folder if the walk fails), then ExtractEntries.
void ExtractBook(const BookImage& book, std::string_view temp_dir, uint32_t seed, std::string& page_base,
                 ExtractionReport& report);

}  // namespace ebook
