// The link walker of a parsed page: every reference the reader follows or
// loads (attributes of the elements that make them, <style> elements, style
// attributes), found and resolved in one place, for `check` to look each up
// and for the EPUB writer to rewrite each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <libxml/tree.h>

#include "epub/references.h"

namespace ebook::epub {

// What the rewriter made of a page's reference holders.
class LinkRewrites {
 public:
  // A link attribute's new value (nullopt: dropped), or a style attribute's
  // text with its references rewritten; null for an attribute that holds no
  // reference.
  const std::optional<std::string>* Of(const xmlAttr* attribute) const { return Find(attribute); }
  // A <style> element's text with its references rewritten (blanks at either
  // end and the comment marks old pages put around their sheets removed).
  const std::optional<std::string>* Of(const xmlNode* style) const { return Find(style); }

 private:
  friend LinkRewrites WalkPageLinks(xmlDoc* doc, std::string_view base_entry, const LinkRewriter& rewrite);
  const std::optional<std::string>* Find(const void* holder) const {
    const auto it = values_.find(holder);
    return it == values_.end() ? nullptr : &it->second;
  }
  std::unordered_map<const void*, std::optional<std::string>> values_;
};

// Calls `rewrite` for every reference of `doc` in document order, each
// resolved against `base_entry` (GBK) as the reader resolves it.
LinkRewrites WalkPageLinks(xmlDoc* doc, std::string_view base_entry, const LinkRewriter& rewrite);

}  // namespace ebook::epub
