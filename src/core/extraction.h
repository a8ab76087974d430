// Extraction mode: every book file written into a new folder under the
// system's temporary folder, which is removed again at shut-down.
//
// Paths are GBK byte strings. The text of a file's path has the reader's
// Windows form (folder "\" name, with "/" in the name turned into "\"); the
// file system path is made from it by FileSystemPath: on Windows the text is
// converted from code page 936, elsewhere its bytes are used as they are,
// with "\" separators turned into "/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// Why writing the entry `name` could reach outside the folder (or a device),
// or empty when it is safe: an empty part between separators (this covers a
// leading "/" or "\" and an empty name), a "." or ".." part or any part ending
// in "." or a blank (Windows drops those), a ":" (a drive or a stream), or a
// reserved device name such as CON or NUL.
std::string UnsafeEntryNameReason(std::string_view name);

// The folders an entry needs, outermost first, relative to the extraction
// folder with "\" separators: A/B/C.HTM gives A, then A\B.
std::vector<std::string> EntryFolders(std::string_view name);

// folder "\" name, with every "/" of the name turned into "\".
std::string EntryFilePath(std::string_view folder, std::string_view name);

// Creates the folders of EntryFolders(name) inside `folder` that do not exist
// yet, outermost first. A folder that cannot be made is not reported here:
// writing the file then fails.
void MakeEntryFolders(std::string_view name, std::string_view folder);

// --- Files ---

// The file system path of a GBK path text.
std::filesystem::path FileSystemPath(std::string_view path);

// Writes bytes to a new file at `path`, replacing any file of that name.
// Empty bytes write nothing and create no file. Raises FileError "Cannot
// create file %s" or "Stream write error".
void SaveBytes(std::string_view bytes, std::string_view path);

// Removes the folder and everything in it, permanently. False when `path` is
// not an existing folder or the removal failed; never raises.
bool RemoveFolder(std::string_view path);

// --- The walk ---

struct RefusedName {
  std::string name;
  std::string reason;
};

// Writes the content of entry `name` to `path`; an entry with empty content
// (or none) writes no file. Returns whether a file was written.
bool ExtractEntry(const BookImage& book, std::string_view name, std::string_view path);

struct ExtractionReport {
  std::vector<RefusedName> refused;  // names not written because they were unsafe
  int files_written = 0;
  std::string failed_name;  // the entry being written when the walk stopped with an error
};

// Writes every book file into the existing `folder`, in enumeration order:
// control entries are skipped, unsafe names are refused (neither their
// folders nor the file are made), each other name gets its folders and then
// its content from GetEntry (empty content: no file). A name that occurs twice
// is written twice, both times with the first record's content. A failed
// write or an entry that cannot be inflated stops the walk and propagates;
// `report` then holds what was done until then.
void ExtractEntries(const BookImage& book, std::string_view folder, ExtractionReport& report);

// The whole extraction: a new folder in `temp_dir`, whose page base is stored
// in `page_base` before anything is written (so the caller can remove the
// folder if the walk fails), then ExtractEntries.
void ExtractBook(const BookImage& book, std::string_view temp_dir, uint32_t seed, std::string& page_base,
                 ExtractionReport& report);

}  // namespace ebook
