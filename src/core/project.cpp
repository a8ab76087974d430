/*
 * Looks up control roles in kControlRoles, by entry name with letter case ignored or by file name
 * exactly, and converts names between the book's GBK and the file system's text. Both conversions
 * are strict on both systems, so a name that does not convert gives nullopt rather than
 * replacement characters.
 */
#include "core/project.h"

#include "codec/text_kinds.h"
#include "codec/utf16.h"
#include "core/new_files.h"
#include "core/text.h"

namespace ebook {

// Returns the first match in table order.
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

// For example: "splash-seconds.txt, splash.bmp, logo.bmp, …".
std::string RoleFileNames() {
  std::string names;
  for (const ControlRole& r : kControlRoles) names += (names.empty() ? "" : ", ") + std::string(r.file);
  return names;
}

std::optional<NativePath> ProjectFileName(std::string_view gbk) {
#ifdef _WIN32
  return NativeFromGbk(gbk, true);
#else
  std::optional<Utf8Text> utf8 = ToUtf8Strict(GbkText(gbk));
  if (!utf8) return std::nullopt;
  return utf8->bytes();
#endif
}

std::optional<std::string> ProjectEntryName(const NativePath& name) {
#ifdef _WIN32
  return Utf16ToGbkStrict(name);
#else
  std::optional<GbkText> gbk = ToGbkStrict(Utf8Text(name));
  if (!gbk) return std::nullopt;
  return gbk->bytes();
#endif
}

}  // namespace ebook
