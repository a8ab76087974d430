// File system paths in the system's own form: UTF-16 on Windows, bytes
// elsewhere. Plain strings rather than std::filesystem::path: the reader
// carries every byte it links into every book, and std::filesystem brings the
// C++ library's whole locale machinery with it (most of the reader's size).
#pragma once

#include <string>

namespace ebook {

#ifdef _WIN32
using NativePath = std::wstring;
inline constexpr wchar_t kNativeSeparator = L'\\';
inline bool IsNativeSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
#else
using NativePath = std::string;
inline constexpr char kNativeSeparator = '/';
inline bool IsNativeSeparator(char c) { return c == '/'; }
#endif

// folder, a separator unless it ends with one, name.
inline NativePath JoinPath(const NativePath& folder, const NativePath& name) {
  if (folder.empty()) return name;
  NativePath joined = folder;
  if (!IsNativeSeparator(joined.back())) joined += kNativeSeparator;
  return joined + name;
}

// The path without separators at its end, unless that would leave nothing
// of a root ("/", "C:\"): a folder's own entry, not what a link leads to.
inline NativePath WithoutFinalSeparator(NativePath path) {
  while (path.size() > 1 && IsNativeSeparator(path.back())) {
#ifdef _WIN32
    if (path.size() == 3 && path[1] == L':') break;  // "C:\"
#endif
    path.pop_back();
  }
  return path;
}

}  // namespace ebook
