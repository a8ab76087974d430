#include "core/project.h"

#include "codec/gbk.h"
#include "codec/utf16.h"
#include "core/new_files.h"
#include "core/text.h"

namespace ebook {

const ControlRole* RoleOfEntry(std::string_view entry) {
  for (const ControlRole& r : kControlRoles)
    if (EqualsNoCase(r.entry, entry)) return &r;
  return nullptr;
}

const ControlRole* RoleOfFile(std::string_view file) {
  for (const ControlRole& r : kControlRoles)
    if (r.file == file) return &r;
  return nullptr;
}

std::string RoleFileNames() {
  std::string names;
  for (const ControlRole& r : kControlRoles) names += (names.empty() ? "" : ", ") + std::string(r.file);
  return names;
}

std::optional<NativePath> ProjectFileName(std::string_view gbk) {
#ifdef _WIN32
  return NativeFromGbk(gbk, true);
#else
  // GBK text is what converts to UTF-8 and back to the same bytes.
  std::string utf8 = GbkToUtf8Lossy(gbk), back;
  if (!Utf8ToGbkStrict(utf8, back) || back != gbk) return std::nullopt;
  return utf8;
#endif
}

std::optional<std::string> ProjectEntryName(const NativePath& name) {
#ifdef _WIN32
  return Utf16ToGbkStrict(name);
#else
  std::string gbk;
  if (!Utf8ToGbkStrict(name, gbk)) return std::nullopt;
  return gbk;
#endif
}

}  // namespace ebook
