// Names a book can hold. A book ends an entry name at the byte 0xB6, stores
// names in GBK, and the reader reaches an entry only through an address; so a
// file of an EPUB or a CHM whose name holds a character GBK lacks, a
// character whose GBK holds 0xB6 (二, 东, 多, 读 ...) or one an address cannot
// carry ("#", "?", "%") gets a name the book can hold: each such character
// becomes "_", the rest of the name stays, and a name that two files would
// share gets "~2", "~3" ... before its extension. Every reference to it in
// the import's pages, style sheets and scripts is rewritten to the new name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/contents_outline.h"

namespace ebook {

// `path` (UTF-8, "/" between folders) with each character the book cannot
// hold as "_"; `why` (UTF-8) says what the first was, and stays empty when
// the path needs no change.
std::string StorablePath(std::string_view path, std::string& why);

struct RenamedFile {
  std::string from, to;  // paths from the root, UTF-8, "/" between folders
  std::string why;       // UTF-8: what the old name holds that the book cannot
};

class StoredNames {
 public:
  // `paths`: every file the import keeps, from the root, UTF-8 (bytes that
  // are no UTF-8 are taken as GB18030), "/" between folders, in the source's
  // order (which decides who keeps a name two files want).
  explicit StoredNames(const std::vector<std::string>& paths);

  // The path the file at `path` is stored under (UTF-8): its own, or its new
  // one. A path not given to the constructor is returned as it is.
  std::string PathOf(std::string_view path) const;

  const std::vector<RenamedFile>& renamed() const { return renamed_; }

  // "renamed FROM to TO: WHY", one line for each renamed file.
  std::vector<std::string> Lines() const;

  // Every contents link of `nodes` and their children with its path renamed.
  void RenameLinks(std::vector<OutlineNode>& nodes) const;

  // `text`, a page, style sheet or script at `path` (its source path), with
  // each reference to a renamed file pointing at the new name; `gbk` when its
  // bytes are GBK (a help file's page), else UTF-8. A reference is the name
  // wherever it stands (an attribute, url(), srcset, a script's string),
  // written plainly or percent-escaped, relative, from the root or as
  // http://ebook/NAME, with its #fragment or ?query kept.
  std::string Rewritten(std::string_view text, std::string_view path, bool gbk) const;

  // A contents link ("path#fragment", UTF-8, from the root) with its path renamed.
  std::string Link(std::string_view link) const;

 private:
  std::string Target(std::string_view reference, std::string_view folder, bool gbk) const;
  // The new path of the file at `path` (UTF-8, from the root), or empty.
  std::string Renamed(const std::string& path) const;

  std::unordered_map<std::string, std::string> stored_;  // source path -> stored path, where they differ
  std::vector<RenamedFile> renamed_;
  std::unordered_map<std::string, size_t> by_path_;  // the old path -> renamed_
  std::unordered_map<std::string, size_t> by_key_;   // the old path upper-cased -> renamed_
  std::unordered_set<std::string> unchanged_;        // the paths that keep their names
  std::unordered_set<std::string> last_parts_;       // the old paths' last parts upper-cased
};

}  // namespace ebook
