/*
 * Finds every reference a parsed page or style sheet makes and hands each to a rewriter callback
 * as a PageLink: element, attribute, use, line, written text and a target resolved against the
 * entry's name. WalkPageLinks walks the tree and keeps the callback's answer for each attribute or
 * <style> element in a LinkRewrites. RewriteStyleLinks does the same for CSS text through
 * RewriteCssAt. EntryLinks runs both with a callback that only collects links and changes nothing.
 */
#include "epub/page_links.h"

#include <vector>

#include "core/name_meaning.h"
#include "core/text.h"
#include "epub/css_text.h"
#include "epub/html_document.h"
#include "epub/page_charset.h"

namespace ebook::epub {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view NameOf(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

// The text of a list of nodes: an attribute's value (empty for one written
// without a value), a <style>'s sheet.
std::string TextOf(const xmlNode* first) {
  std::string text;
  for (const xmlNode* n = first; n; n = n->next)
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      text += reinterpret_cast<const char*>(n->content);
  return text;
}

std::string ValueOf(const xmlAttr* attribute) { return TextOf(attribute->children); }

std::string RelOf(const xmlNode* node) {
  // Names and rel values are compared in lower case, so REL="StyleSheet" counts.
  for (const xmlAttr* a = node->properties; a; a = a->next)
    if (a->name && LowerAscii(reinterpret_cast<const char*>(a->name)) == "rel") return LowerAscii(ValueOf(a));
  return {};
}

// Which attribute of which element the reader follows or loads, and how.
std::optional<ReferenceUse> UseOf(std::string_view element, std::string_view attribute, const xmlNode* node) {
  if (attribute == "background") return ReferenceUse::kPicture;
  if (attribute == "href") {
    if (element == "a" || element == "area") return ReferenceUse::kLink;
    if (element != "link") return std::nullopt;
    const std::string rel = RelOf(node);
    // A rel naming both stylesheet and alternate is treated as a plain link; the match is by
    // substring, so "stylesheet" within a longer word also counts.
    const bool sheet = rel.find("stylesheet") != std::string::npos && rel.find("alternate") == std::string::npos;
    return sheet ? ReferenceUse::kStyleSheet : ReferenceUse::kLink;
  }
  if (attribute == "src") {
    if (element == "img" || element == "input") return ReferenceUse::kPicture;
    if (element == "script") return ReferenceUse::kScript;
    if (element == "frame" || element == "iframe") return ReferenceUse::kFrame;
    if (element == "embed") return ReferenceUse::kObject;
  }
  if (attribute == "data" && element == "object") return ReferenceUse::kObject;
  return std::nullopt;
}

// A <style> element's text as a style sheet: blanks at either end and the
// comment marks old pages put around their sheets removed; `lines_before`
// counts the line ends removed in front.
std::string StyleElementText(const xmlNode* style, long& lines_before) {
  const std::string text = TextOf(style->children);
  std::string_view v = text;
  while (!v.empty() && IsBlank(v.front())) {
    // Counting the line ends removed in front keeps each CSS reference's reported line aligned
    // with the page.
    if (v.front() == '\n') ++lines_before;
    v.remove_prefix(1);
  }
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  // The comment marks are stripped after the blanks, and blanks between a mark and the sheet stay.
  if (v.substr(0, 4) == "<!--") v.remove_prefix(4);
  if (v.size() >= 3 && v.substr(v.size() - 3) == "-->") v.remove_suffix(3);
  return std::string(v);
}

}  // namespace

std::string RewriteStyleLinks(std::string_view css, std::string_view base_entry, const LinkRewriter& rewrite,
                              std::string_view element, std::string_view attribute, long first_line) {
  return RewriteCssAt(css, [&](std::string_view ref, bool import, long line) {
    PageLink link;
    link.element = std::string(element);
    link.attribute = std::string(attribute);
    link.use = import ? ReferenceUse::kCssImport : ReferenceUse::kCssUrl;
    link.line = first_line + line - 1;
    link.written = std::string(ref);
    link.target = ResolveReference(ref, base_entry);
    return rewrite(link);
  });
}

LinkRewrites WalkPageLinks(xmlDoc* doc, std::string_view base_entry, const LinkRewriter& rewrite) {
  LinkRewrites rewrites;
  // A walk without recursion, in document order: a hostile page nests as
  // deep as it likes.
  std::vector<xmlNode*> stack;
  if (xmlNode* root = xmlDocGetRootElement(doc)) stack.push_back(root);
  while (!stack.empty()) {
    xmlNode* node = stack.back();
    stack.pop_back();
    // The sibling is pushed before the children, so the children pop first and document order
    // holds; non-element nodes only pass on their sibling.
    if (node->next) stack.push_back(node->next);
    if (node->type != XML_ELEMENT_NODE) continue;
    if (node->children) stack.push_back(node->children);
    const std::string element = LowerAscii(NameOf(node));
    const long line = xmlGetLineNo(node);
    // Links found in CSS get the current element as their node, which the CSS rewriter cannot
    // know.
    const LinkRewriter rewrite_css = [&](const PageLink& css_link) {
      PageLink link = css_link;
      link.node = node;
      return rewrite(link);
    };
    if (element == "style") {
      long skipped = 0;
      std::string css = StyleElementText(node, skipped);
      // The start line is the <style> tag's line plus the line ends stripped before the sheet's
      // first non-blank character.
      rewrites.values_[node] = RewriteStyleLinks(css, base_entry, rewrite_css, element, {}, line + skipped);
    }
    for (xmlAttr* a = node->properties; a; a = a->next) {
      if (!a->name) continue;
      const std::string attribute = LowerAscii(reinterpret_cast<const char*>(a->name));
      // A style attribute is handled only as CSS and is not also checked as a link attribute.
      if (attribute == "style") {
        rewrites.values_[a] = RewriteStyleLinks(ValueOf(a), base_entry, rewrite_css, element, attribute, line);
        continue;
      }
      const std::optional<ReferenceUse> use = UseOf(element, attribute, node);
      if (!use) continue;
      PageLink link;
      link.element = element;
      link.attribute = attribute;
      link.use = *use;
      link.line = line;
      link.written = ValueOf(a);
      link.target = ResolveReference(link.written, base_entry);
      link.node = node;
      // The answer is stored even when it is nullopt, so a dropped link differs from an attribute
      // with no reference.
      rewrites.values_[a] = rewrite(link);
    }
  }
  return rewrites;
}

std::vector<PageLink> EntryLinks(std::string_view bytes, std::string_view entry) {
  std::vector<PageLink> links;
  const LinkRewriter collect = [&](const PageLink& link) -> std::optional<std::string> {
    links.push_back(link);
    links.back().node = nullptr;  // the document goes with this call
    return std::nullopt;
  };
  const NameMeaning& meaning = MeaningOf(entry);
  if (meaning.IsPage()) {
    // A page that libxml2 cannot parse yields no links, and so does any entry that is neither a
    // page nor a style sheet.
    const XmlDocument doc = ParseHtmlUtf8(DecodePage(bytes, IsXhtmlName(entry)));
    if (doc) WalkPageLinks(doc.get(), entry, collect);
  } else if (meaning.kind == NameKind::kStyleSheet) {
    RewriteStyleLinks(DecodeStyleSheet(bytes), entry, collect);
  }
  return links;
}

}  // namespace ebook::epub
