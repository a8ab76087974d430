// Writing book records: what the packer appends to a bare reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/work_progress.h"

namespace ebook {

// One record: "#1!#" name 0xB6, the stored data, "!2!#" name.
std::string MakeRecordFromStored(std::string_view name, std::string_view stored);
// The same with the content compressed as one zlib stream.
std::string MakeRecord(std::string_view name, std::string_view content);

// Why `name` cannot be stored as an entry name, or empty when it can: an empty
// name, a 0xB6 byte (the enumeration would cut the name there), bytes of 0x20
// or less at either end (the enumeration trims them), or lower-case letters
// (lookups upper-case what they search for).
std::string EntryNameProblem(std::string_view name);

struct BookFile {
  std::string name;  // entry name, upper case, "/" between folders
  std::string content;
};

// Orders records so that a name that is a prefix of another comes first; a
// lookup of the shorter name would otherwise meet the longer name's end marker.
void SortForStorage(std::vector<BookFile>& files);

// Appends every file, in the given order, to the bare reader's bytes.
// `progress` hears the content bytes done after each file.
std::string BuildBook(std::string_view bare_reader, const std::vector<BookFile>& files,
                      const ProgressCallback& progress = {});

}  // namespace ebook
