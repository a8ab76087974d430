// Any entry name, joined to a folder whose name may end inside a multi-byte
// character: every name the extraction judges safe must stay inside the
// folder, one plain component per part, on Linux and as Windows would read it.
// Input: one byte N, then N bytes that end the folder's name, then the name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/extraction.h"

namespace fs = std::filesystem;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsGbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkSecond(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// Read as code page 936 reads it, the part has no character that Windows
// takes for a separator, a drive or stream mark, or a control character.
bool PlainForWindows(std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(part[i]);
    if (IsGbkLead(b) && i + 1 < part.size() && IsGbkSecond(static_cast<unsigned char>(part[i + 1]))) {
      ++i;
      continue;
    }
    if (b == '/' || b == '\\' || b == ':' || b < 0x20 || b == 0x7F || IsGbkLead(b)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t tail_size = std::min<size_t>(data[0], size - 1);
  std::string tail(reinterpret_cast<const char*>(data + 1), tail_size);
  std::replace(tail.begin(), tail.end(), '/', '_');  // one folder component, whatever its bytes
  std::replace(tail.begin(), tail.end(), '\0', '_');
  const std::string name(reinterpret_cast<const char*>(data + 1 + tail_size), size - 1 - tail_size);

  // "电子" then the fuzzer's bytes: UTF-8 cut anywhere, GBK lead bytes, "\".
  const fs::path folder = fs::path("/fuzz") / ("\xE7\x94\xB5\xE5\xAD\x90" + tail);
  if (!ebook::UnsafeEntryNameReason(name).empty() || ebook::IsControlEntryName(name)) return 0;

  const auto parts = ebook::EntryNameParts(name);
  fs::path target = folder;
  for (std::string_view part : parts) {
    Check(!part.empty() && part != "." && part != ".." && PlainForWindows(part));
    const auto native = ebook::NativeComponent(part);
    Check(native.has_value());
    const std::string& bytes = *native;
    Check(bytes.find('/') == std::string::npos && bytes.find('\0') == std::string::npos);
    const fs::path component(bytes);
    Check(!component.has_root_path() && component.filename() == component);
    target /= component;
  }

  // The folder, then exactly one path element per part.
  Check(target.lexically_normal() == target);
  const fs::path relative = target.lexically_relative(folder);
  Check(!relative.empty() && !relative.has_root_path());
  Check(static_cast<size_t>(std::distance(relative.begin(), relative.end())) == parts.size());
  for (const fs::path& element : relative) Check(element != ".." && element != ".");
  Check(std::equal(folder.begin(), folder.end(), target.begin()));
  Check(std::distance(target.begin(), target.end()) ==
        std::distance(folder.begin(), folder.end()) + static_cast<std::ptrdiff_t>(parts.size()));

  // One file key per file: the same number of parts, upper-cased.
  const std::string key = ebook::EntryFileKey(name);
  Check(static_cast<size_t>(std::count(key.begin(), key.end(), '/')) + 1 == parts.size());
  return 0;
}
