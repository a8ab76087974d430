// What extract and unpack say on standard error: the folder they were given
// refused, the names refused or skipped, notes; each line begins with
// "ebook-tool COMMAND: ".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/extraction.h"
#include "core/new_files.h"
#include "tool/command.h"

namespace ebook::tool {

// An entry name (GBK) in a note: cut when long, UTF-8, controls escaped.
std::string ShownEntryName(std::string_view gbk);

class FolderNotes {
 public:
  explicit FolderNotes(std::string command) : command_(std::move(command)) {}

  void Say(const std::string& utf8) const;

  // A hostile book can list the same name, or unsafe names, a hundred
  // thousand times: the first lines of each kind, then their count.
  static constexpr size_t kLinesOfEachKind = 100;
  template <typename Item, typename Line>
  void SayFirst(const std::vector<Item>& items, const char* what, Line line) const {
    for (size_t i = 0; i < items.size() && i < kLinesOfEachKind; ++i) Say(line(items[i]));
    if (items.size() > kLinesOfEachKind)
      Say("... and " + std::to_string(items.size() - kLinesOfEachKind) + " more " + what);
  }

  // "refused NAME: REASON" for the first names refused.
  void SayRefused(const std::vector<RefusedName>& refused) const;

  // The folder of argument `index`, new or empty and claimed for writing;
  // nullopt, after saying why, when it is refused (nothing is written then).
  std::optional<NewFileRoot> ClaimFolder(const Invocation& inv, size_t index) const;

 private:
  std::string command_;
};

}  // namespace ebook::tool
