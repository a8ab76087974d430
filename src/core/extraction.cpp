#include "core/extraction.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "core/addressing.h"
#include "core/book_image.h"
#include "core/errors.h"
#include "core/text.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace ebook {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char kNativeSeparator = '\\';
#else
constexpr char kNativeSeparator = '/';
#endif

// The path as the user knows it, for messages.
std::string DisplayPath(std::string_view path) {
#ifdef _WIN32
  return std::string(path);
#else
  return ReplacePathChar(path, '\\', '/');
#endif
}

bool IsReservedDeviceName(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string upper = UpperAscii(stem);
  static constexpr std::string_view kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain)
    if (upper == device) return true;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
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
  if (!prefix.empty() && !FileNamePart(prefix).empty()) prefix += kNativeSeparator;
  TempFolderNamer namer(seed);
  for (int i = 0; i < attempts; ++i) {
    const std::string folder = prefix + namer.Next();
    const fs::path path = FileSystemPath(folder);
    std::error_code ec;
    if (fs::create_directory(path, ec)) return folder;
    // Not created: either the name is taken (draw again) or the temporary
    // folder itself is unusable.
    std::error_code exists_ec;
    if (ec && !fs::exists(path, exists_ec)) throw FileError("Cannot create folder " + DisplayPath(folder));
  }
  throw FileError("Cannot create a new folder in " + DisplayPath(temp_dir) + ": every name drawn was taken");
}

bool IsControlEntryName(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot) == ".KEVU";
}

std::string UnsafeEntryNameReason(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.find(':') != std::string_view::npos) return "\":\" names a drive or a stream";
  const std::vector<std::string_view> parts = SplitPath(name);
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

std::vector<std::string> EntryFolders(std::string_view name) {
  // Each "/" closes one level: A/B/C.HTM gives A, then A\B.
  std::vector<std::string> folders;
  for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
    folders.push_back(ReplaceAll(name.substr(0, slash), "/", "\\"));
  return folders;
}

std::string EntryFilePath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '\\';
  path += ReplaceAll(name, "/", "\\");  // "/" is never the second byte of a GBK character
  return path;
}

void MakeEntryFolders(std::string_view name, std::string_view folder) {
  for (const std::string& level : EntryFolders(name)) {
    const fs::path path = FileSystemPath(std::string(folder) + '\\' + level);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) fs::create_directory(path, ec);
  }
}

fs::path FileSystemPath(std::string_view path) {
#ifdef _WIN32
  if (path.empty()) return fs::path();
  const int length = MultiByteToWideChar(936, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(936, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  return fs::path(wide);
#else
  return fs::path(ReplacePathChar(path, '\\', '/'));
#endif
}

void SaveBytes(std::string_view bytes, std::string_view path) {
  if (bytes.empty()) return;
  std::ofstream out(FileSystemPath(path), std::ios::binary | std::ios::trunc);
  if (!out) throw FileError::CannotCreate(DisplayPath(path));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw FileError::WriteError();
}

bool RemoveFolder(std::string_view path) {
  try {
    if (path.empty()) return false;
    const fs::path folder = FileSystemPath(path);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    fs::remove_all(folder, ec);
    return !ec;
  } catch (...) {
    return false;
  }
}

bool ExtractEntry(const BookImage& book, std::string_view name, std::string_view path) {
  const std::string bytes = book.GetEntry(name);
  if (bytes.empty()) return false;
  SaveBytes(bytes, path);
  return true;
}

void ExtractEntries(const BookImage& book, std::string_view folder, ExtractionReport& report) {
  book.ForEachEntryName([&](std::string_view name) {
    if (IsControlEntryName(name)) return true;
    if (std::string reason = UnsafeEntryNameReason(name); !reason.empty()) {
      report.refused.push_back({std::string(name), std::move(reason)});
      return true;
    }
    report.failed_name = name;
    MakeEntryFolders(name, folder);
    if (ExtractEntry(book, name, EntryFilePath(folder, name))) ++report.files_written;
    report.failed_name.clear();
    return true;
  });
}

void ExtractBook(const BookImage& book, std::string_view temp_dir, uint32_t seed, std::string& page_base,
                 ExtractionReport& report) {
  const std::string folder = CreateTempFolder(temp_dir, seed);
  page_base = ExtractionPageBase(folder);
  ExtractEntries(book, folder, report);
}

}  // namespace ebook
