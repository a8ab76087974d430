#include "core/extraction.h"

#include <chrono>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/addressing.h"
#include "core/book_format.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/new_files.h"
#include "core/project.h"
#include "core/text.h"

namespace ebook {

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

bool IsReservedDeviceName(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string upper = UpperAscii(stem);
  static constexpr std::string_view kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain)
    if (upper == device) return true;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

bool IsControlByte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

// A GBK double-byte character starts at `i`: a lead byte and a second byte
// in 0x40..0x7E or 0x80..0xFE. Anything else there is a character of its own.
bool IsGbkPairAt(std::string_view text, size_t i) {
  if (!IsGbkLeadByte(text[i]) || i + 1 >= text.size()) return false;
  const unsigned char second = static_cast<unsigned char>(text[i + 1]);
  return second >= 0x40 && second <= 0xFE && second != 0x7F;
}

std::string HexByte(char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const unsigned char b = static_cast<unsigned char>(c);
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0xF];
}

}  // namespace

uint32_t UtcMillisecondsOfDay() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  constexpr long long kDay = 24LL * 60 * 60 * 1000;
  return static_cast<uint32_t>(((ms % kDay) + kDay) % kDay);
}

std::string TempFolderNamer::Next() {
  const uint32_t r1 = std::uniform_int_distribution<uint32_t>(0, 29999)(engine_);
  const uint32_t r2 = std::uniform_int_distribution<uint32_t>(0, 19999)(engine_);
  return "TMP" + std::to_string(r1) + "-" + std::to_string(r2);
}

std::string CreateTempFolder(std::string_view temp_dir, uint32_t seed, int attempts) {
  std::string prefix(temp_dir);
  if (!prefix.empty() && !FileNamePart(prefix).empty()) prefix += kPathSeparator;
  TempFolderNamer namer(seed);
  for (int i = 0; i < attempts; ++i) {
    const std::string folder = prefix + namer.Next();
    // Not created: the name is taken (draw again), or the temporary folder
    // itself is unusable (an error).
    if (MakeNewFolder(FileSystemPath(folder)) == Creation::kCreated) return folder;
  }
  throw FileError("Cannot create a new folder in " + MessagePath(FileSystemPath(temp_dir)) +
                  ": every name drawn was taken");
}

bool IsControlEntryName(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot) == kControlEntryExtension;
}

std::vector<std::string_view> EntryNameParts(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsGbkPairAt(name, i)) {
      ++i;
      continue;
    }
    if (name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  parts.push_back(name.substr(begin));
  return parts;
}

std::string UnsafeEntryNameReason(std::string_view name) {
  if (name.empty()) return "empty name";
  for (const char c : name) {
    if (IsControlByte(c)) return "a control byte (" + HexByte(c) + ") in the name";
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsGbkPairAt(name, i))
      ++i;
    else if (IsGbkLeadByte(name[i]))
      return "a GBK lead byte (" + HexByte(name[i]) + ") without its second byte";
  }
  // ":" is never the second byte of a GBK character.
  if (name.find(':') != std::string_view::npos) return "\":\" names a drive or a stream";
  const std::vector<std::string_view> parts = EntryNameParts(name);
  if (parts.front().empty()) return "begins with a folder separator";
  for (std::string_view part : parts) {
    if (part.empty()) return "empty folder or file name between separators";
    if (part == "..") return "\"..\" leads out of the folder";
    if (part == ".") return "\".\" is no folder or file name";
    if (part.back() == '.' || part.back() == ' ') return "a folder or file name ending in \".\" or a blank";
    if (IsReservedDeviceName(part)) return "reserved device name";
  }
  return {};
}

std::optional<NativePath> NativeComponent(std::string_view part) {
#ifdef _WIN32
  return NativeFromGbk(part, true);
#else
  return NativePath(part);
#endif
}

std::string EntryFileKey(std::string_view name) {
  const std::vector<std::string_view> parts = EntryNameParts(name);
  std::string key;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '/';
    key += UpperAscii(parts[i]);
  }
  return key;
}

NativePath FileSystemPath(std::string_view path) {
#ifdef _WIN32
  return NativeFromGbk(path, false).value_or(NativePath());
#else
  return ReplacePathChar(path, '\\', '/');
#endif
}

namespace {

// One extraction's walk: which folders it made (with their identity) and
// which files it wrote, so that each name is written once, only into
// folders of its own, and a name taken by another entry is refused.
class EntryWriter {
 public:
  EntryWriter(const EntryContent& content, const NewFileRoot& root, ExtractionReport& report, EntryFileNames file_names)
      : content_(content), root_(root), report_(report), file_names_(file_names) {}

  void Extract(std::string_view name) {
    if (IsControlEntryName(name)) return;
    if (std::string reason = UnsafeEntryNameReason(name); !reason.empty()) return Refuse(name, std::move(reason));
    const std::string key = EntryFileKey(name);
    if (!seen_.insert(key).second) {
      report_.duplicates.emplace_back(name);
      return;
    }
    const std::vector<std::string_view> parts = EntryNameParts(name);
    std::vector<NativePath> components;
    for (std::string_view part : parts) {
      const bool project = file_names_ == EntryFileNames::kProject;
      std::optional<NativePath> component = project ? ProjectFileName(part) : NativeComponent(part);
      if (!component)
        return Refuse(name, project ? "a name that is not GBK text" : "a character that code page 936 does not map");
      components.push_back(std::move(*component));
    }
    report_.failed_name = name;  // until the entry is done: an exception leaves it set
    FolderCursor cursor(root_);
    size_t folder = kRoot;
    std::string reason = MakeEntryFolders(name, parts, components, cursor, folder);
    if (reason.empty()) reason = ExtractEntry(name, Slot(folder, parts.back()), components.back(), cursor);
    report_.failed_name.clear();
    if (!reason.empty()) Refuse(name, std::move(reason));
  }

 private:
  static constexpr size_t kRoot = 0;

  // What this walk made in one folder under one name (in any letter case).
  struct Made {
    bool folder = false;
    FolderId id;
    size_t number = kRoot;  // the folder's own number
    NativePath component;   // as made: a later name may spell it in another letter case
  };

  // The key of a name in a folder: the folder's number, "/", the name
  // upper-cased. Keys by number, not by whole path, keep a deep name's cost
  // in proportion to its length.
  static std::string Slot(size_t folder, std::string_view part) {
    return std::to_string(folder) + '/' + UpperAscii(part);
  }

  // The name up to and with `part`, for messages.
  static std::string NameUpTo(std::string_view name, std::string_view part) {
    return std::string(name.substr(0, static_cast<size_t>(part.data() - name.data()) + part.size()));
  }

  void Refuse(std::string_view name, std::string reason) {
    report_.refused.push_back({std::string(name), std::move(reason)});
  }

  // Makes or enters each folder of the name, outermost first, leaving the
  // cursor and `folder` at the innermost; the reason when one cannot be ours.
  std::string MakeEntryFolders(std::string_view name, const std::vector<std::string_view>& parts,
                               const std::vector<NativePath>& components, FolderCursor& cursor, size_t& folder) {
    for (size_t level = 0; level + 1 < parts.size(); ++level) {
      auto it = made_.find(Slot(folder, parts[level]));
      if (it == made_.end()) {
        Made made{true, {}, next_folder_number_, components[level]};
        if (cursor.MakeFolder(components[level], made.id) == Creation::kNameTaken)
          return "the folder " + NameUpTo(name, parts[level]) + " cannot be made: something of that name is there";
        ++next_folder_number_;
        it = made_.emplace(Slot(folder, parts[level]), std::move(made)).first;
      } else if (!it->second.folder) {
        return "the folder " + NameUpTo(name, parts[level]) + " would have the name of another entry's file";
      }
      if (!cursor.Enter(it->second.component, it->second.id))
        return "the folder " + NameUpTo(name, parts[level]) + " is no longer the folder this extraction made";
      folder = it->second.number;
    }
    return {};
  }

  // Writes the entry's content as a new file; the reason when the name is
  // taken. Empty content writes no file.
  std::string ExtractEntry(std::string_view name, const std::string& slot, const NativePath& component,
                           FolderCursor& cursor) {
    if (made_.count(slot)) return "another entry's folder has this name";  // files are never met twice
    const std::string bytes = content_(name);
    if (bytes.empty()) return {};
    if (cursor.WriteNewFile(component, bytes) == Creation::kNameTaken) return "something of this name is there already";
    made_.emplace(slot, Made{});
    ++report_.files_written;
    return {};
  }

  const EntryContent& content_;
  const NewFileRoot& root_;
  ExtractionReport& report_;
  const EntryFileNames file_names_;
  std::unordered_set<std::string> seen_;        // file keys of every name judged
  std::unordered_map<std::string, Made> made_;  // by Slot
  size_t next_folder_number_ = kRoot + 1;
};

}  // namespace

void ExtractEntries(const BookImage& book, const NewFileRoot& root, ExtractionReport& report,
                    const ProgressCallback& progress, EntryFileNames file_names) {
  const EntryContent content = [&](std::string_view name) { return book.GetEntry(name); };
  EntryWriter writer(content, root, report, file_names);
  book.ForEachEntryName([&](std::string_view name) {
    if (progress) progress(book.OffsetOf(name));
    writer.Extract(name);
    return true;
  });
}

void WriteEntryFiles(const std::vector<std::string>& names, const EntryContent& content, const NewFileRoot& root,
                     ExtractionReport& report, const ProgressCallback& progress, EntryFileNames file_names) {
  EntryWriter writer(content, root, report, file_names);
  for (size_t i = 0; i < names.size(); ++i) {
    if (progress) progress(i);
    writer.Extract(names[i]);
  }
}

struct EntryFileWriter::Walk {
  Walk(const NewFileRoot& root, ExtractionReport& report, EntryFileNames file_names)
      : writer(content, root, report, file_names) {}
  std::string bytes;  // the file being written
  const EntryContent content = [this](std::string_view) { return std::move(bytes); };
  EntryWriter writer;
};

EntryFileWriter::EntryFileWriter(const NewFileRoot& root, ExtractionReport& report, EntryFileNames file_names)
    : walk_(std::make_unique<Walk>(root, report, file_names)) {}
EntryFileWriter::~EntryFileWriter() = default;

void EntryFileWriter::Write(std::string_view name, std::string bytes) {
  walk_->bytes = std::move(bytes);
  walk_->writer.Extract(name);
  walk_->bytes = std::string();
}

void ExtractBook(const BookImage& book, std::string_view temp_dir, uint32_t seed, std::string& page_base,
                 ExtractionReport& report) {
  const std::string folder = CreateTempFolder(temp_dir, seed);
  page_base = ExtractionPageBase(folder);
  ExtractEntries(book, NewFileRoot::Claim(FileSystemPath(folder)), report);
}

}  // namespace ebook
