/*
 * Turns a stored page into its searchable UTF-8 title and text. Plain-text pages are decoded
 * whole. HTML pages are decoded and parsed, then walked by CollectText, which appends text nodes,
 * starts a new line before block elements and skips the subtrees of script, style, noscript and
 * title. Both parts are then cut to whole characters within their limits, and control bytes other
 * than newline and tab become spaces.
 */
#include "index/page_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "epub/html_document.h"
#include "epub/page_charset.h"

namespace ebook::index {

namespace {

bool IsBlock(const xmlChar* name) {
  static constexpr std::string_view kBlocks[] = {"p",  "div", "br", "li",  "tr",         "td", "h1", "h2",   "h3",
                                                 "h4", "h5",  "h6", "pre", "blockquote", "dd", "dt", "table"};
  const std::string_view n(reinterpret_cast<const char*>(name));
  for (std::string_view b : kBlocks)
    if (n == b) return true;
  return false;
}

// Walks the tree without recursion (a hostile page may nest deeply).
void CollectText(xmlNode* root, PageText& out, size_t most_bytes) {
  xmlNode* node = root;
  // The limit is checked only between nodes, so a long text node can pass it; CutUtf8 trims the
  // body afterwards.
  while (node && out.body.size() < most_bytes) {
    bool descend = true;
    if (node->type == XML_ELEMENT_NODE) {
      const std::string_view name(reinterpret_cast<const char*>(node->name));
      if (name == "script" || name == "style" || name == "noscript" || name == "title") descend = false;
      // Only the first title's content is kept; its subtree is skipped, so its text never reaches
      // the body.
      if (name == "title" && out.title.empty()) {
        xmlChar* text = xmlNodeGetContent(node);
        if (text) out.title = reinterpret_cast<const char*>(text);
        xmlFree(text);
      }
      if (IsBlock(node->name) && !out.body.empty() && out.body.back() != '\n') out.body += '\n';
    } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out.body += reinterpret_cast<const char*>(node->content);
    }
    if (descend && node->children && node->type == XML_ELEMENT_NODE) {
      node = node->children;
      continue;
    }
    while (node && node != root && !node->next) node = node->parent;
    if (!node || node == root) break;
    node = node->next;
  }
}

// The markers a snippet's marked words are given never come from a page.
void DropControls(std::string& text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') c = ' ';
}

}  // namespace

void CutUtf8(std::string& text, size_t most_bytes) {
  if (text.size() <= most_bytes) return;
  size_t end = most_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

PageText ExtractPageText(std::string_view stored, std::string_view name, size_t most_bytes) {
  PageText page;
  // The suffix test is case-sensitive: only a name ending in upper-case ".TXT" is read as plain
  // text.
  const bool text_file = name.size() >= 4 && name.substr(name.size() - 4) == ".TXT";
  if (text_file) {
    page.body = epub::DecodeText(stored);
  } else {
    const epub::XmlDocument doc = epub::ParseHtmlUtf8(epub::DecodePage(stored));
    if (doc && xmlDocGetRootElement(doc.get())) CollectText(xmlDocGetRootElement(doc.get()), page, most_bytes);
  }
  CutUtf8(page.body, most_bytes);
  CutUtf8(page.title, 4096);
  DropControls(page.body);
  DropControls(page.title);
  return page;
}

}  // namespace ebook::index
