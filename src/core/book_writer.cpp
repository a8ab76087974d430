/*
 * Builds a book by appending one record per file to the bare reader's bytes: start marker, name,
 * the 0xB6 terminator, the stored bytes, end marker, name. EntryNameProblem rejects names that the
 * reader's trimming enumeration and upper-casing lookup would not give back unchanged.
 * SortForStorage is meant to run before BuildBook, so a name that is a prefix of another comes
 * first.
 */
#include "core/book_writer.h"

#include <algorithm>

#include "core/book_image.h"
#include "core/inflate.h"

namespace ebook {

std::string MakeRecordFromStored(std::string_view name, std::string_view stored) {
  std::string record;
  // Nine is the 4-byte start marker, the terminator and the 4-byte end marker, and the name is
  // written twice. For example, name "A.HTM" (5 bytes) with 100 stored bytes gives 100 + 10 + 9 =
  // 119 bytes.
  record.reserve(stored.size() + 2 * name.size() + 9);
  record.append(kStartMarker).append(name).append(1, kNameTerminator);
  record.append(stored);
  record.append(kEndMarker).append(name);
  return record;
}

std::string MakeRecord(std::string_view name, std::string_view content) {
  return MakeRecordFromStored(name, DeflateContent(content));
}

std::string EntryNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.find(kNameTerminator) != std::string_view::npos) return "the name contains the byte 0xB6";
  // The cast keeps bytes 0x80 and above, such as GBK lead bytes, from being read as negative and
  // rejected as control bytes.
  if (static_cast<unsigned char>(name.front()) <= 0x20 || static_cast<unsigned char>(name.back()) <= 0x20)
    return "the name begins or ends with a blank or control byte";
  for (char c : name)
    if (c >= 'a' && c <= 'z') return "the name contains lower-case letters";
  return {};
}

void SortForStorage(std::vector<BookFile>& files) {
  // Byte order puts every prefix before the names it begins.
  std::stable_sort(files.begin(), files.end(), [](const BookFile& a, const BookFile& b) { return a.name < b.name; });
}

std::string BuildBook(std::string_view bare_reader, const std::vector<BookFile>& files,
                      const ProgressCallback& progress) {
  std::string book(bare_reader);
  uint64_t done = 0;
  for (const BookFile& f : files) {
    book += MakeRecord(f.name, f.content);
    // Progress counts uncompressed content bytes, not the record bytes appended.
    done += f.content.size();
    if (progress) progress(done);
  }
  return book;
}

}  // namespace ebook
