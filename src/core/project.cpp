#include "core/project.h"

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

}  // namespace ebook
