/*
 * Turns an HTML page into a standalone XHTML document for the EPUB, keeping only elements and
 * attributes from an allow-list and rewriting every reference through PageReferences.
 * Writer::Convert runs fixed passes over the libxml2 tree: MarkBlocks stores per-element flags in
 * each node's _private field, CollectIds picks one unique id per written element, WalkPageLinks
 * records each reference's rewritten value, and WriteBody walks the tree with an explicit stack of
 * frames. That walk renames obsolete elements, turns out-of-place list and table parts into divs,
 * wraps stray list and table content, and moves stray table content before its table, while title,
 * styles and stylesheet links go to the head. Document then assembles the page, and TextPage and
 * PlaceholderPage build one-element pages the same way.
 */
#include "epub/xhtml_page.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include "core/markup_text.h"
#include "epub/css_text.h"
#include "epub/html_document.h"
#include "epub/page_links.h"
#include "epub/references.h"

namespace ebook::epub {
namespace {

// --- Text ---

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// True for empty text as well, because all_of holds on an empty range.
bool IsBlankText(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

// ASCII-only lowering: bytes outside A-Z pass unchanged, so multi-byte UTF-8 sequences are never
// altered.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return out;
}

// Nameless or contentless nodes give an empty view, so callers can compare names and read text
// without checking for null.
std::string_view NodeName(const xmlNode* node) {
  return node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}
std::string_view NodeText(const xmlNode* node) {
  return node->content ? std::string_view(reinterpret_cast<const char*>(node->content)) : std::string_view();
}

// The value of an attribute node (empty for one written without a value).
std::string AttributeValue(const xmlAttr* attr) {
  // Joins the text and CDATA children of the attribute; children of any other type add nothing.
  std::string value;
  for (const xmlNode* child = attr->children; child; child = child->next)
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) value += NodeText(child);
  return value;
}

// Attribute names are lowered before comparing, so `name` must be passed in lowercase; the first
// matching attribute wins.
const xmlAttr* AttributeNode(const xmlNode* node, std::string_view name) {
  for (const xmlAttr* a = node->properties; a; a = a->next)
    if (a->name && Lower(reinterpret_cast<const char*>(a->name)) == name) return a;
  return nullptr;
}

// Keeps "absent" (nullopt) apart from "present but empty" (an empty string), which CollectIds and
// the frame writer depend on.
std::optional<std::string> Attribute(const xmlNode* node, std::string_view name) {
  const xmlAttr* a = AttributeNode(node, name);
  return a ? std::optional<std::string>(AttributeValue(a)) : std::nullopt;
}

// The text of an element's subtree (title), iteratively.
std::string SubtreeText(const xmlNode* node) {
  std::string text;
  // The stack holds sibling chains: each popped node pushes its next sibling and then its first
  // child, so a child's subtree is read before the sibling and the text comes out in document
  // order; a null entry ends a chain.
  std::vector<const xmlNode*> stack{node->children};
  while (!stack.empty()) {
    const xmlNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    stack.push_back(n->next);
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE)
      text += NodeText(n);
    else if (n->type == XML_ELEMENT_NODE)
      stack.push_back(n->children);
  }
  return text;
}

// --- What each element becomes ---

enum class Kind {
  kDrop,         // the element and everything in it go
  kUnwrap,       // the tag goes, its content stays
  kBlock,        // flow content
  kPhrasing,     // phrasing content only inside
  kTransparent,  // takes its parent's content model (a, ins, del)
  kVoid,         // no content (br, img, hr, wbr, col)
  kHeadOnly,     // title, style, link, meta, base: taken into the head or dropped
  kFrame,        // frame, iframe: a link to the page
};

// One row of the element table: how an input element is classed, what name it is written under,
// and what CSS it carries when renamed.
struct ElementRule {
  // The input tag name that RuleFor matches, compared with NodeName as it stands.
  std::string_view name;
  Kind kind;
  std::string_view out;    // the element written (empty: the same name)
  std::string_view style;  // CSS the renamed element keeps of its meaning
};

// Each name appears once and is reached only through RuleFor. The headings, p, pre and dt are
// phrasing by content model, yet WrittenAsBlock still counts them as blocks in their parent.
constexpr ElementRule kRules[] = {
    // Flow content kept as it is.
    {"address", Kind::kBlock, "", ""},
    {"article", Kind::kBlock, "", ""},
    {"aside", Kind::kBlock, "", ""},
    {"blockquote", Kind::kBlock, "", ""},
    {"dd", Kind::kBlock, "", ""},
    {"div", Kind::kBlock, "", ""},
    {"dl", Kind::kBlock, "", ""},
    {"dt", Kind::kPhrasing, "", ""},
    {"figcaption", Kind::kBlock, "", ""},
    {"figure", Kind::kBlock, "", ""},
    {"footer", Kind::kBlock, "", ""},
    {"header", Kind::kBlock, "", ""},
    {"h1", Kind::kPhrasing, "", ""},
    {"h2", Kind::kPhrasing, "", ""},
    {"h3", Kind::kPhrasing, "", ""},
    {"h4", Kind::kPhrasing, "", ""},
    {"h5", Kind::kPhrasing, "", ""},
    {"h6", Kind::kPhrasing, "", ""},
    {"hr", Kind::kVoid, "", ""},
    {"li", Kind::kBlock, "", ""},
    {"main", Kind::kBlock, "", ""},
    {"nav", Kind::kBlock, "", ""},
    {"ol", Kind::kBlock, "", ""},
    {"p", Kind::kPhrasing, "", ""},
    {"pre", Kind::kPhrasing, "", ""},
    {"section", Kind::kBlock, "", ""},
    {"ul", Kind::kBlock, "", ""},
    {"table", Kind::kBlock, "", ""},
    {"caption", Kind::kBlock, "", ""},
    {"colgroup", Kind::kBlock, "", ""},
    {"col", Kind::kVoid, "", ""},
    {"thead", Kind::kBlock, "", ""},
    {"tbody", Kind::kBlock, "", ""},
    {"tfoot", Kind::kBlock, "", ""},
    {"tr", Kind::kBlock, "", ""},
    {"td", Kind::kBlock, "", ""},
    {"th", Kind::kBlock, "", ""},
    // Obsolete or foreign flow content, as the CSS browsers give it.
    {"center", Kind::kBlock, "div", "text-align:center"},
    {"dir", Kind::kBlock, "ul", ""},
    {"menu", Kind::kBlock, "ul", ""},
    {"form", Kind::kBlock, "div", ""},
    {"fieldset", Kind::kBlock, "div", ""},
    {"legend", Kind::kBlock, "div", ""},
    {"marquee", Kind::kBlock, "div", ""},
    {"multicol", Kind::kBlock, "div", ""},
    {"layer", Kind::kBlock, "div", ""},
    {"ilayer", Kind::kBlock, "div", ""},
    {"hgroup", Kind::kBlock, "div", ""},
    {"details", Kind::kBlock, "div", ""},
    {"summary", Kind::kBlock, "div", ""},
    {"dialog", Kind::kBlock, "div", ""},
    {"listing", Kind::kPhrasing, "pre", ""},
    {"xmp", Kind::kPhrasing, "pre", ""},
    {"plaintext", Kind::kPhrasing, "pre", ""},
    // Phrasing content.
    {"a", Kind::kTransparent, "", ""},
    {"ins", Kind::kTransparent, "", ""},
    {"del", Kind::kTransparent, "", ""},
    {"abbr", Kind::kPhrasing, "", ""},
    {"b", Kind::kPhrasing, "", ""},
    {"bdi", Kind::kPhrasing, "", ""},
    {"bdo", Kind::kPhrasing, "", ""},
    {"cite", Kind::kPhrasing, "", ""},
    {"code", Kind::kPhrasing, "", ""},
    {"dfn", Kind::kPhrasing, "", ""},
    {"em", Kind::kPhrasing, "", ""},
    {"i", Kind::kPhrasing, "", ""},
    {"kbd", Kind::kPhrasing, "", ""},
    {"mark", Kind::kPhrasing, "", ""},
    {"q", Kind::kPhrasing, "", ""},
    {"ruby", Kind::kPhrasing, "", ""},
    {"rt", Kind::kPhrasing, "", ""},
    {"rp", Kind::kPhrasing, "", ""},
    {"s", Kind::kPhrasing, "", ""},
    {"samp", Kind::kPhrasing, "", ""},
    {"small", Kind::kPhrasing, "", ""},
    {"span", Kind::kPhrasing, "", ""},
    {"strong", Kind::kPhrasing, "", ""},
    {"sub", Kind::kPhrasing, "", ""},
    {"sup", Kind::kPhrasing, "", ""},
    {"u", Kind::kPhrasing, "", ""},
    {"var", Kind::kPhrasing, "", ""},
    {"br", Kind::kVoid, "", ""},
    {"img", Kind::kVoid, "", ""},
    {"wbr", Kind::kVoid, "", ""},
    {"font", Kind::kPhrasing, "span", ""},
    {"big", Kind::kPhrasing, "span", "font-size:larger"},
    {"strike", Kind::kPhrasing, "s", ""},
    {"tt", Kind::kPhrasing, "span", "font-family:monospace"},
    {"blink", Kind::kPhrasing, "span", ""},
    {"acronym", Kind::kPhrasing, "abbr", ""},
    {"nobr", Kind::kPhrasing, "span", "white-space:nowrap"},
    {"label", Kind::kPhrasing, "span", ""},
    {"button", Kind::kPhrasing, "span", ""},
    {"time", Kind::kPhrasing, "span", ""},
    {"data", Kind::kPhrasing, "span", ""},
    {"output", Kind::kPhrasing, "span", ""},
    {"rb", Kind::kPhrasing, "span", ""},
    {"rtc", Kind::kPhrasing, "span", ""},
    // Containers whose tag goes.
    {"html", Kind::kUnwrap, "", ""},
    {"body", Kind::kUnwrap, "", ""},
    {"map", Kind::kUnwrap, "", ""},
    {"frameset", Kind::kUnwrap, "", ""},
    // Taken into the head.
    {"head", Kind::kHeadOnly, "", ""},
    {"title", Kind::kHeadOnly, "", ""},
    {"style", Kind::kHeadOnly, "", ""},
    {"link", Kind::kHeadOnly, "", ""},
    {"meta", Kind::kHeadOnly, "", ""},
    {"base", Kind::kHeadOnly, "", ""},
    // Frames become links.
    {"frame", Kind::kFrame, "div", ""},
    {"iframe", Kind::kFrame, "div", ""},
    // Nothing of these is carried over: scripts and what only scripts, plug-ins
    // or a form's submission would show.
    {"script", Kind::kDrop, "", ""},
    {"noscript", Kind::kDrop, "", ""},
    {"noframes", Kind::kDrop, "", ""},
    {"object", Kind::kDrop, "", ""},
    {"embed", Kind::kDrop, "", ""},
    {"applet", Kind::kDrop, "", ""},
    {"param", Kind::kDrop, "", ""},
    {"template", Kind::kDrop, "", ""},
    {"select", Kind::kDrop, "", ""},
    {"textarea", Kind::kDrop, "", ""},
    {"input", Kind::kDrop, "", ""},
    {"option", Kind::kDrop, "", ""},
    {"optgroup", Kind::kDrop, "", ""},
    {"datalist", Kind::kDrop, "", ""},
    {"area", Kind::kDrop, "", ""},
    {"bgsound", Kind::kDrop, "", ""},
    {"xml", Kind::kDrop, "", ""},
    {"audio", Kind::kDrop, "", ""},
    {"video", Kind::kDrop, "", ""},
    {"source", Kind::kDrop, "", ""},
    {"track", Kind::kDrop, "", ""},
    {"canvas", Kind::kDrop, "", ""},
    {"svg", Kind::kDrop, "", ""},
    {"math", Kind::kDrop, "", ""},
    {"spacer", Kind::kDrop, "", ""},
    {"basefont", Kind::kDrop, "", ""},
    {"isindex", Kind::kDrop, "", ""},
    {"keygen", Kind::kDrop, "", ""},
    {"nextid", Kind::kDrop, "", ""},
    {"meter", Kind::kDrop, "", ""},
    {"progress", Kind::kDrop, "", ""},
};

// The map is built once, on the first call, and keyed by views into the constexpr table, so the
// keys stay valid for the whole run. Any name not in the table, such as a custom tag, is treated
// as phrasing content written as a span.
const ElementRule& RuleFor(std::string_view name) {
  static const std::unordered_map<std::string_view, const ElementRule*> rules = [] {
    std::unordered_map<std::string_view, const ElementRule*> map;
    for (const ElementRule& r : kRules) map.emplace(r.name, &r);
    return map;
  }();
  static const ElementRule kUnknown{"", Kind::kPhrasing, "span", ""};
  const auto it = rules.find(name);
  return it == rules.end() ? kUnknown : *it->second;
}

// Flags kept in each element's _private field.
constexpr intptr_t kHoldsBlock = 1;  // a child is written as flow content
constexpr intptr_t kFostered = 2;    // written before its table already

// Reads and writes the flag bits stored in the pointer value of a node's _private field, so no
// memory is allocated; MarkBlocks resets each element it visits to zero before setting bits.
class FlagsOf {
 public:
  explicit FlagsOf(xmlNode* node) : node_(node) {}
  operator intptr_t() const { return reinterpret_cast<intptr_t>(node_->_private); }
  FlagsOf& operator=(intptr_t v) {
    node_->_private = reinterpret_cast<void*>(v);
    return *this;
  }
  // Both compound operators read through the conversion and write back through assignment, so
  // `Flags(n) |= kFostered` changes the node itself.
  FlagsOf& operator|=(intptr_t v) { return *this = intptr_t(*this) | v; }
  FlagsOf& operator&=(intptr_t v) { return *this = intptr_t(*this) & v; }

 private:
  xmlNode* node_;
};
// Returns the proxy by value; it holds only the node pointer, so writes through it reach the node.
FlagsOf Flags(xmlNode* node) { return FlagsOf(node); }

bool IsElement(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

// Whether the element is written as flow content (a block) in its parent.
bool WrittenAsBlock(xmlNode* node) {
  // Depends on the node's kHoldsBlock bit, so the node's children must already be marked;
  // MarkBlocks runs bottom-up for this reason.
  const ElementRule& rule = RuleFor(NodeName(node));
  switch (rule.kind) {
    case Kind::kBlock:
    case Kind::kFrame: return true;
    // Among void elements only hr is a block; br, img, wbr and col stay inline.
    case Kind::kVoid: return NodeName(node) == "hr";
    case Kind::kPhrasing: {
      // Blocks whose content is phrasing (p, headings, pre) are blocks
      // themselves; inline elements are when they hold one.
      static const std::set<std::string_view> kBlocks = {"p",  "h1",  "h2",      "h3",  "h4",        "h5",
                                                         "h6", "pre", "listing", "xmp", "plaintext", "dt"};
      // An inline element such as a span becomes a block only when MarkBlocks found flow content
      // in it, for example span > div.
      return kBlocks.count(NodeName(node)) || (Flags(node) & kHoldsBlock) != 0;
    }
    case Kind::kTransparent:
    // Unwrapped and transparent elements adopt what their content is: an <a> around a <p> counts
    // as a block in its parent.
    case Kind::kUnwrap: return (Flags(node) & kHoldsBlock) != 0;
    // Dropped and head-only elements, and voids other than hr, are never blocks.
    default: return false;
  }
}

// Marks, bottom-up, every element that holds flow content (through
// unwrapped and transparent elements too).
void MarkBlocks(xmlNode* root) {
  // Post-order walk without recursion: on the first visit a node is pushed again with
  // children_done=true and then its kept element children are pushed above it, so every child is
  // finished before its parent's second visit. Dropped children are never visited, and text nodes
  // never make a block.
  std::vector<std::pair<xmlNode*, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto [node, children_done] = stack.back();
    stack.pop_back();
    if (!children_done) {
      // Cleared on the first visit so that the bit set on the second visit starts from zero.
      Flags(node) = 0;
      stack.emplace_back(node, true);
      for (xmlNode* c = node->children; c; c = c->next)
        if (IsElement(c) && RuleFor(NodeName(c)).kind != Kind::kDrop) stack.emplace_back(c, false);
      continue;
    }
    // On the second visit the node gets kHoldsBlock if any child that is written (not dropped, not
    // head-only) is written as a block; through chains this reaches upward, so in span > a > div
    // both the a and the span are marked.
    for (xmlNode* c = node->children; c; c = c->next)
      if (IsElement(c) && RuleFor(NodeName(c)).kind != Kind::kDrop && RuleFor(NodeName(c)).kind != Kind::kHeadOnly &&
          WrittenAsBlock(c)) {
        Flags(node) |= kHoldsBlock;
        break;
      }
  }
}

// --- Attributes ---

bool AllDigits(std::string_view v) {
  // False for the empty string, so an empty value is never accepted as a number.
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Trimmed(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return std::string(v);
}

// A CSS length from an HTML one: "120" -> "120px", "50%" -> "50%".
std::string CssLength(std::string_view value) {
  // "120" gives "120px" and "50%" stays "50%"; "12em", "-5" and numbers of seven or more digits
  // give an empty string, which add_style then skips.
  std::string v = Trimmed(value);
  if (!v.empty() && v.back() == '%' && AllDigits(std::string_view(v).substr(0, v.size() - 1))) return v;
  if (AllDigits(v) && v.size() < 7) return v + "px";
  return {};
}

// A colour as CSS: a name or "#hex" of letters and digits only.
std::string CssColor(std::string_view value) {
  std::string v = Trimmed(value);
  // Only letters, digits and '#' pass, and at most 32 of them, so the value cannot end the CSS
  // declaration it is put into.
  if (v.empty() || v.size() > 32) return {};
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#')) return {};
  // A bare 3- or 6-character value made only of hex digits gets a '#': "ff0000" becomes "#ff0000"
  // and "fed" becomes "#fed"; "red" and "#abc" stay as written.
  bool hex = v[0] != '#' && (v.size() == 6 || v.size() == 3);
  for (char c : v) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  return hex ? "#" + v : v;
}

std::string CssFontFamily(std::string_view value) {
  // Splits on commas, trims each name, removes quotes, backslashes, semicolons, braces, angle
  // brackets and control bytes, and quotes each name through CssString, joined by ", ". For
  // example, `Arial, "Times New Roman"` becomes the quoted Arial and the quoted Times New Roman
  // joined by ", ". The loop runs while start <= size, so a trailing comma yields one empty piece,
  // which is dropped.
  std::string out;
  size_t start = 0;
  const std::string v(value);
  while (start <= v.size()) {
    size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    std::string name = Trimmed(std::string_view(v).substr(start, comma - start));
    std::string clean;
    for (char c : name)
      if (c != '"' && c != '\'' && c != '\\' && c != ';' && c != '{' && c != '}' && c != '<' && c != '>' &&
          static_cast<unsigned char>(c) >= 0x20)
        clean += c;
    if (!clean.empty()) {
      if (!out.empty()) out += ", ";
      out += CssString(clean);
    }
    start = comma + 1;
  }
  return out;
}

// "+1" gives larger and "-2" gives smaller, whatever digits follow. "3" gives medium; "0" is
// clamped to 1 (x-small) and "9" to 7 (xx-large). More than two digits give an empty string. With
// at most two digits, stoi cannot overflow or throw.
std::string FontSize(std::string_view value) {
  static constexpr std::string_view kSizes[] = {"x-small", "small",    "medium",  "large",
                                                "x-large", "xx-large", "xx-large"};
  std::string v = Trimmed(value);
  if (v.empty()) return {};
  if (v[0] == '+') return "larger";
  if (v[0] == '-') return "smaller";
  if (!AllDigits(v) || v.size() > 2) return {};
  const int n = std::clamp(std::stoi(v), 1, 7);
  return std::string(kSizes[n - 1]);
}

// Letters, digits and hyphens only, up to 35 characters, as a check on lang values before they are
// written.
bool ValidLanguage(std::string_view v) {
  if (v.empty() || v.size() > 35) return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// --- The writer ---

class Writer {
 public:
  // `references` is held by reference and must outlive the writer. Titles, ids, head and body
  // accumulate in members, and Convert moves ids_ out, so one Writer converts one document.
  Writer(std::string_view lang, PageReferences& references) : lang_(lang), references_(references) {}

  XhtmlPage Convert(xmlDoc* doc, std::string_view fallback_title, const std::vector<std::string>& wanted_ids);

 private:
  // One entry of WriteBody's explicit stack. It is either an element being written (node set), or
  // a run of table content written before its table (node null).
  struct Frame {
    xmlNode* node = nullptr;    // null: a run of fostered nodes
    std::vector<xmlNode*> run;  // the fostered nodes
    // In a run frame, the index of the next fostered node. In an element frame, 1 while a wrapper
    // element is open around stray children and 0 otherwise.
    size_t run_at = 0;
    xmlNode* next = nullptr;  // the next child to write
    std::string out;          // the element written ("" when unwrapped)
    // In a run frame this field holds the table's start tag instead, which is written back once
    // the run ends.
    std::string wrapper;      // the element open around stray children ("li", "dd", "tr")
    std::string wrapper_for;  // which element kind needs no wrapper
    bool started = false;
    bool tag = false;  // `out` was written as a start tag
    // Inherited from the parent frame, so an <a> inside a link is written as its text only.
    bool in_anchor = false;
  };

  void CollectIds(xmlNode* root);
  void CollectHead(xmlNode* node);
  void WriteBody(xmlNode* root);
  // Handles one child in the context of `parent`; may push a frame.
  void WriteChild(xmlNode* child, Frame& parent, bool fostered_now = false);
  void StartElement(Frame& frame, const std::string& parent_out);
  std::string AttributesOf(xmlNode* node, const std::string& out, bool in_anchor, bool& keep_element);
  std::vector<xmlNode*> FosteredOf(xmlNode* table);
  // The walker's link as written here, or nullopt: what this page does not
  // write (scripts, forms, what they hold) is not rewritten.
  std::optional<std::string> Rewrite(const PageLink& link);
  // A reference holder's rewritten value; nullopt when dropped or no holder.
  template <typename Holder>
  std::optional<std::string> Rewritten(const Holder* holder) const {
    // Holders are the node or attribute pointers that WalkPageLinks recorded. A holder with no
    // entry and a reference the callback dropped both give nullopt.
    const std::optional<std::string>* value = holder ? rewrites_.Of(holder) : nullptr;
    return value ? *value : std::nullopt;
  }

  // The page language, used unless the root element carries a valid lang of its own.
  std::string lang_;
  PageReferences& references_;
  LinkRewrites rewrites_;
  // Every id written in the page. Rewrite checks in-page fragments against it, and Document adds
  // the wanted ids it lacks.
  std::set<std::string> ids_;
  // The id each kept element writes. Elements whose id was empty after cleaning, or already taken,
  // are absent.
  std::unordered_map<const xmlNode*, std::string> id_of_;
  std::string title_;
  std::string head_;  // links and styles for the head
  std::string body_;
  std::vector<Frame> stack_;
};

// Visits elements in document order, so when two elements share an id after cleaning, only the
// first one writes it. Subtrees of dropped, head-only and frame elements are skipped entirely;
// unwrapped containers are walked into but do not keep their own id.
void Writer::CollectIds(xmlNode* root) {
  std::vector<xmlNode*> stack{root};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    const Kind kind = RuleFor(NodeName(n)).kind;
    // Only what is written keeps its id: nothing inside dropped elements or
    // the head, no unwrapped container, no frame.
    if (kind == Kind::kDrop || kind == Kind::kHeadOnly || kind == Kind::kFrame) continue;
    // Children pushed last first: ids are given in document order.
    const size_t first = stack.size();
    for (xmlNode* c = n->children; c; c = c->next)
      if (IsElement(c)) stack.push_back(c);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    if (kind == Kind::kUnwrap) continue;
    std::optional<std::string> id = Attribute(n, "id");
    // An <a name="x"> with no usable id keeps "x" as its id, so old-style anchors still work as
    // link targets.
    if ((!id || Trimmed(*id).empty()) && NodeName(n) == "a") id = Attribute(n, "name");
    if (!id) continue;
    const std::string clean = IdFor(Trimmed(*id));
    // Empty ids, and ids already given to an earlier element, are skipped.
    if (clean.empty() || !ids_.insert(clean).second) continue;
    id_of_.emplace(n, clean);
  }
}

// Called once for each reference found by WalkPageLinks. It drops references inside a dropped
// ancestor, <link> references that are not stylesheets, and background attributes on elements
// other than the ones AttributesOf turns into a background-image. It passes ids_, so CollectIds
// must run before the walk.
std::optional<std::string> Writer::Rewrite(const PageLink& link) {
  for (const xmlNode* n = link.node; n && n->type == XML_ELEMENT_NODE; n = n->parent)
    if (RuleFor(NodeName(n)).kind == Kind::kDrop) return std::nullopt;
  if (link.element == "link" && link.use != ReferenceUse::kStyleSheet) return std::nullopt;
  if (link.attribute == "background" && link.element != "table" && link.element != "td" && link.element != "th" &&
      link.element != "tr")
    return std::nullopt;
  return references_.Rewrite(link, ids_);
}

// Takes the title, style and link elements into title_ and head_ wherever they stand. The title
// kept is the first one with non-blank text, with its blanks folded.
void Writer::CollectHead(xmlNode* node) {
  const std::string_view name = NodeName(node);
  if (name == "title") {
    if (title_.empty()) title_ = FoldBlanks(SubtreeText(node));
  } else if (name == "style") {
    // The style content comes from the rewritten CSS recorded for this node; with no recorded
    // value, an empty style element is written.
    head_ += "<style type=\"text/css\">";
    AppendXmlText(head_, Rewritten(node).value_or(""));
    head_ += "</style>\n";
  } else if (name == "link") {
    const std::string rel = Lower(Attribute(node, "rel").value_or(""));
    const xmlAttr* href = AttributeNode(node, "href");
    // rel must contain "stylesheet" and must not contain "alternate", so rel="alternate
    // stylesheet" is left out, as is a link with no href.
    if (rel.find("stylesheet") == std::string::npos || rel.find("alternate") != std::string::npos || !href) return;
    if (std::optional<std::string> target = Rewritten(href)) {
      head_ += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
      AppendXmlAttribute(head_, *target);
      head_ += "\"/>\n";
    }
  } else if (name == "head") {
    std::vector<xmlNode*> stack{node};
    while (!stack.empty()) {
      xmlNode* n = stack.back();
      stack.pop_back();
      std::vector<xmlNode*> children;
      for (xmlNode* c = n->children; c; c = c->next)
        if (IsElement(c)) children.push_back(c);
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const std::string_view child = NodeName(*it);
        if (child == "title" || child == "style" || child == "link")
          CollectHead(*it);
        else if (RuleFor(child).kind != Kind::kDrop)
          stack.push_back(*it);
      }
    }
  }
}

// Finds what a browser would move out of the table: non-blank text and elements standing directly
// in the table, a section or a row, other than captions, column groups, sections, rows and cells.
// Cells directly in a table or a section are left in place, since WriteBody wraps them in a tr. It
// looks only at the table's own structure, not into nested tables.
std::vector<xmlNode*> Writer::FosteredOf(xmlNode* table) {
  static const std::set<std::string_view> kSections = {"thead", "tbody", "tfoot"};
  std::vector<xmlNode*> fostered;
  auto stray = [&](xmlNode* c) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) return !IsBlankText(NodeText(c));
    return IsElement(c);
  };
  auto row = [&](xmlNode* tr) {
    for (xmlNode* c = tr->children; c; c = c->next)
      if (stray(c) && !(IsElement(c) && (NodeName(c) == "td" || NodeName(c) == "th"))) fostered.push_back(c);
  };
  auto rows = [&](xmlNode* section) {
    for (xmlNode* c = section->children; c; c = c->next) {
      if (IsElement(c) && NodeName(c) == "tr")
        row(c);
      else if (IsElement(c) && (NodeName(c) == "td" || NodeName(c) == "th"))
        continue;  // given a row
      else if (stray(c))
        fostered.push_back(c);
    }
  };
  for (xmlNode* c = table->children; c; c = c->next) {
    const std::string_view name = IsElement(c) ? NodeName(c) : std::string_view();
    if (name == "caption" || name == "colgroup" || name == "col" || name == "td" || name == "th") continue;
    if (kSections.count(name))
      rows(c);
    else if (name == "tr")
      row(c);
    else if (stray(c))
      fostered.push_back(c);
  }
  std::vector<xmlNode*> kept;
  for (xmlNode* n : fostered) {
    // Dropped and head-only elements would write nothing before the table, so they are neither
    // kept nor flagged; they are handled at their usual place.
    if (IsElement(n) && (RuleFor(NodeName(n)).kind == Kind::kDrop || RuleFor(NodeName(n)).kind == Kind::kHeadOnly))
      continue;
    // The kFostered bit makes WriteChild skip the node during the table's own walk, so it is
    // written only once, in the run.
    Flags(n) |= kFostered;
    kept.push_back(n);
  }
  return kept;
}

// Builds the attribute string for `node` written as `out`. The style is assembled in order: the
// rule's CSS, the styles a demoted pre or heading keeps, the presentational attributes turned into
// CSS, and last the element's own rewritten style, so the element's own rules come last in the
// declaration. keep_element is set false when an img's src was dropped, and the returned string is
// then empty.
std::string Writer::AttributesOf(xmlNode* node, const std::string& out, bool in_anchor, bool& keep_element) {
  const std::string_view name = NodeName(node);
  std::string attrs;
  std::string style;
  auto add = [&](std::string_view attr, std::string_view value) {
    attrs += ' ';
    attrs += attr;
    attrs += "=\"";
    AppendXmlAttribute(attrs, value);
    attrs += '"';
  };
  auto add_style = [&](std::string_view property, std::string_view value) {
    if (value.empty()) return;
    if (!style.empty()) style += "; ";
    style += property;
    style += ':';
    style += value;
  };
  const ElementRule& rule = RuleFor(name);
  if (!rule.style.empty()) style = std::string(rule.style);
  // pre (and its renamed forms) or a heading becomes a div when it holds blocks, as in
  // <h2><div>x</div></h2>; its white-space or bold weight is kept as CSS.
  if (out == "div" && (name == "pre" || name == "listing" || name == "xmp" || name == "plaintext"))
    add_style("white-space", "pre");
  if (out == "div" && name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')
    add_style("font-weight", "bold");

  // The id is written first, and only for elements CollectIds chose.
  if (auto it = id_of_.find(node); it != id_of_.end()) add("id", it->second);
  std::string own_style;
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (!a->name) continue;
    const std::string attr = Lower(reinterpret_cast<const char*>(a->name));
    const std::string value = AttributeValue(a);
    if (attr == "class" || attr == "title") {
      if (!Trimmed(value).empty()) add(attr, value);
    } else if (attr == "dir") {
      const std::string v = Lower(Trimmed(value));
      if (v == "ltr" || v == "rtl" || v == "auto") add("dir", v);
    } else if (attr == "lang") {
      if (ValidLanguage(Trimmed(value))) {
        add("lang", Trimmed(value));
        add("xml:lang", Trimmed(value));
      }
    } else if (attr == "style") {
      // The value is the walker's rewritten CSS for this attribute node; when it was dropped, the
      // element gets no style of its own.
      own_style = Rewritten(a).value_or("");
    } else if (attr == "href" && out == "a") {
      if (in_anchor) continue;
      if (std::optional<std::string> href = Rewritten(a)) add("href", *href);
    } else if (attr == "src" && out == "img") {
      std::optional<std::string> src = Rewritten(a);
      if (!src) {
        keep_element = false;
        return {};
      }
      add("src", *src);
    } else if (attr == "alt" && out == "img") {
      // written below, always
    } else if ((attr == "width" || attr == "height") && (out == "img")) {
      // Plain numbers under seven digits stay as attributes. Other values go to CSS: "50%" becomes
      // width:50%, and values CssLength rejects vanish.
      if (AllDigits(Trimmed(value)) && Trimmed(value).size() < 7)
        add(attr, Trimmed(value));
      else
        add_style(attr, CssLength(value));
    } else if ((attr == "width" || attr == "height") &&
               (out == "table" || out == "td" || out == "th" || out == "div" || out == "hr" || out == "col" ||
                out == "colgroup" || out == "tr")) {
      add_style(attr, CssLength(value));
    } else if ((attr == "colspan" || attr == "rowspan") && (out == "td" || out == "th")) {
      // colspan must be at least 1, while rowspan may be 0; both are limited to four digits, so
      // stoi cannot overflow.
      if (AllDigits(Trimmed(value)) && Trimmed(value).size() < 5 &&
          std::stoi(Trimmed(value)) >= (attr == "colspan" ? 1 : 0))
        add(attr, Trimmed(value));
    } else if (attr == "span" && (out == "col" || out == "colgroup")) {
      if (AllDigits(Trimmed(value)) && Trimmed(value).size() < 4 && std::stoi(Trimmed(value)) >= 1)
        add(attr, Trimmed(value));
    } else if (attr == "start" && out == "ol") {
      if (AllDigits(Trimmed(value)) && Trimmed(value).size() < 9) add(attr, Trimmed(value));
    } else if (attr == "type" && out == "ol") {
      const std::string v = Trimmed(value);
      if (v == "1" || v == "a" || v == "A" || v == "i" || v == "I") add(attr, v);
    } else if (attr == "border" && out == "table") {
      const std::string v = Trimmed(value);
      // A border with an empty value, or any number other than zero, becomes border="1"; "0" and
      // non-numbers are dropped.
      if (v.empty() || (AllDigits(v) && v.find_first_not_of('0') != std::string::npos)) add("border", "1");
    } else if (attr == "align") {
      const std::string v = Lower(Trimmed(value));
      if (out == "img" && (v == "left" || v == "right"))
        add_style("float", v);
      else if (out == "img" && (v == "middle" || v == "top" || v == "bottom"))
        add_style("vertical-align", v);
      else if (out == "table" && v == "center")
        add_style("margin-left", "auto"), add_style("margin-right", "auto");
      else if (out == "table" && (v == "left" || v == "right"))
        add_style("float", v);
      else if (v == "left" || v == "right" || v == "center" || v == "justify")
        add_style("text-align", v);
    } else if (attr == "valign") {
      const std::string v = Lower(Trimmed(value));
      if (v == "top" || v == "middle" || v == "bottom" || v == "baseline") add_style("vertical-align", v);
    } else if (attr == "bgcolor") {
      add_style("background-color", CssColor(value));
    } else if (attr == "color" && name == "font") {
      add_style("color", CssColor(value));
    } else if (attr == "face" && name == "font") {
      add_style("font-family", CssFontFamily(value));
    } else if (attr == "size" && name == "font") {
      add_style("font-size", FontSize(value));
    } else if (attr == "nowrap" && (out == "td" || out == "th")) {
      add_style("white-space", "nowrap");
    } else if (attr == "background" && (out == "table" || out == "td" || out == "th" || out == "tr")) {
      if (std::optional<std::string> url = Rewritten(a)) add_style("background-image", "url(" + CssString(*url) + ")");
    } else if (attr == "clear" && out == "br") {
      const std::string v = Lower(Trimmed(value));
      // "all" maps to both and unknown values to an empty string, which add_style skips.
      add_style("clear", v == "all" ? "both" : (v == "left" || v == "right" || v == "both") ? v : "");
    }
    // Everything else goes: event handlers, obsolete and unknown attributes.
  }
  // Always written, empty when the source had none, so every img that is written carries an alt.
  if (out == "img") add("alt", Attribute(node, "alt").value_or(""));
  std::string all_style = style;
  const std::string rewritten = Trimmed(own_style);
  if (!rewritten.empty()) {
    if (!all_style.empty()) all_style += "; ";
    all_style += rewritten;
  }
  if (!all_style.empty()) add("style", all_style);
  return attrs;
}

// Chooses the written name and opens the tag. Unwrapped elements take their parent's name and
// write no tag. Phrasing elements that hold blocks become divs, and list, definition, table and
// ruby parts outside their proper parent are demoted: an <li> in a <div> becomes a div, and a <td>
// outside a row becomes a div.
void Writer::StartElement(Frame& frame, const std::string& parent_out) {
  xmlNode* node = frame.node;
  const std::string_view name = NodeName(node);
  const ElementRule& rule = RuleFor(name);
  if (rule.kind == Kind::kUnwrap) {
    frame.out = parent_out;  // its content is its parent's
    return;
  }
  std::string out = rule.out.empty() ? std::string(name) : std::string(rule.out);
  // Phrasing holding blocks, and parts outside their whole, become divs.
  if ((rule.kind == Kind::kPhrasing) && (Flags(node) & kHoldsBlock)) out = "div";
  if (out == "li" && parent_out != "ul" && parent_out != "ol") out = "div";
  if ((out == "dt" || out == "dd") && parent_out != "dl") out = "div";
  if (out == "tr" && parent_out != "table" && parent_out != "thead" && parent_out != "tbody" && parent_out != "tfoot")
    out = "div";
  if ((out == "td" || out == "th") && parent_out != "tr") out = "div";
  if ((out == "thead" || out == "tbody" || out == "tfoot" || out == "caption" || out == "colgroup") &&
      parent_out != "table")
    out = "div";
  if ((out == "rt" || out == "rp") && parent_out != "ruby") out = "span";
  // A link inside a link writes no tag; its content is written as the outer link's content.
  if (out == "a" && frame.in_anchor) {
    frame.out = parent_out;  // no link inside a link: the text stays
    return;
  }
  frame.out = out;
  frame.tag = true;
  // The wrapper is the element opened around stray children of lists and tables. wrapper_for
  // lists, separated by spaces, the written names that need no wrapper: in a dl, for example, a
  // <p> gets a <dd> while dt and dd stand as they are.
  if (out == "ul" || out == "ol")
    frame.wrapper = "li", frame.wrapper_for = "li";
  else if (out == "dl")
    frame.wrapper = "dd", frame.wrapper_for = "dt dd";
  else if (out == "table" || out == "thead" || out == "tbody" || out == "tfoot")
    frame.wrapper = "tr", frame.wrapper_for = out == "table" ? "tr caption colgroup col thead tbody tfoot" : "tr";
  else if (out == "tr")
    frame.wrapper = "td", frame.wrapper_for = "td th";
  if (out == "a") frame.in_anchor = true;
  bool keep = true;
  // The attributes are computed for the name chosen so far, so an <a> later turned into a span
  // still keeps its id, class, title and the rest.
  std::string attrs = AttributesOf(node, out, false, keep);
  // An <a> whose href was dropped stops being a link, so links inside it may be written again.
  // With an id it becomes a span carrying that id; without one, no tag is written at all.
  if (out == "a" && attrs.find(" href=\"") == std::string::npos) {
    // A link that leads nowhere here (a page command, a script, an absent
    // page) is its text; an anchor keeps its id on a span.
    frame.in_anchor = false;
    if (!id_of_.count(node)) {
      frame.out = parent_out;
      frame.tag = false;
      frame.wrapper.clear();
      return;
    }
    frame.out = out = "span";
  }
  body_ += '<';
  body_ += out;
  body_ += attrs;
  body_ += '>';
}

// Writes one child in the context of `parent`. WriteBody passes a copy of a frame's context rather
// than the stack entry itself, because the push_back below may reallocate stack_; parent_out is
// copied before the push for the same reason.
void Writer::WriteChild(xmlNode* child, Frame& parent, bool fostered_now) {
  // Fostered nodes are written only from their run, before the table, and skipped where they
  // stand.
  if ((Flags(child) & kFostered) && !fostered_now) return;
  if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
    AppendXmlText(body_, NodeText(child));
    return;
  }
  if (!IsElement(child)) return;
  const std::string_view name = NodeName(child);
  const ElementRule& rule = RuleFor(name);
  if (rule.kind == Kind::kDrop) return;
  if (rule.kind == Kind::kHeadOnly) {
    CollectHead(child);
    return;
  }
  // A frame or iframe with a src becomes a div holding a link whose text is the src. When the src
  // reference was dropped, only the empty div is written; without a src, nothing is.
  if (rule.kind == Kind::kFrame) {
    const std::optional<std::string> src = Attribute(child, "src");
    if (!src) return;
    body_ += "<div>";
    if (std::optional<std::string> href = Rewritten(AttributeNode(child, "src"))) {
      body_ += "<a href=\"";
      AppendXmlAttribute(body_, *href);
      body_ += "\">";
      AppendXmlText(body_, Trimmed(*src));
      body_ += "</a>";
    }
    body_ += "</div>";
    return;
  }
  if (rule.kind == Kind::kVoid) {
    std::string out = std::string(name);
    // A col outside a table or colgroup is dropped, since no other parent takes it.
    if (out == "col" && parent.out != "colgroup" && parent.out != "table") return;
    bool keep = true;
    const std::string attrs = AttributesOf(child, out, parent.in_anchor, keep);
    if (!keep) return;
    body_ += '<' + out + attrs + "/>";
    return;
  }
  Frame frame;
  frame.node = child;
  frame.next = child->children;
  frame.in_anchor = parent.in_anchor;
  const bool table = name == "table";
  const std::string parent_out = parent.out;
  stack_.push_back(std::move(frame));
  StartElement(stack_.back(), parent_out);
  stack_.back().started = true;
  // A table with fostered content: the table's start tag, just written, is cut back off the body,
  // and a run frame is pushed above the table frame. The run writes the fostered nodes in the
  // table parent's context and then restores the start tag, after which the table frame writes the
  // table's children. For example, <table><tr><td>a</td></tr>x</table> becomes
  // x<table><tr><td>a</td></tr></table>.
  if (table) {
    std::vector<xmlNode*> fostered = FosteredOf(child);
    if (!fostered.empty()) {
      // Written before the table, in the table's parent: the table's start
      // tag is taken back and written again after them.
      Frame& t = stack_.back();
      const size_t tag = body_.rfind("<table");
      std::string start = body_.substr(tag);
      body_.resize(tag);
      Frame run;
      run.run = std::move(fostered);
      run.out = parent_out;
      run.in_anchor = parent.in_anchor;
      run.wrapper = std::move(start);  // the table's start tag, written when the run ends
      (void)t;
      stack_.push_back(std::move(run));
    }
  }
}

// Iterative writer: each turn handles the top frame, either writing one child or closing the
// frame. The root element's own tag is never written; its children are written straight into the
// body context that Document opens, and a head found among them goes through CollectHead.
void Writer::WriteBody(xmlNode* root) {
  Frame top;
  top.node = root;
  top.next = root->children;
  top.started = true;
  top.out = "body";
  (void)root;
  stack_.push_back(std::move(top));
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (!frame.node) {
      // A run of fostered nodes, then the table's start tag.
      if (frame.run_at < frame.run.size()) {
        // The index advances before the node is written. Any frame WriteChild pushes for the node
        // sits above this run, so the node's whole subtree is written before the run goes on.
        xmlNode* n = frame.run[frame.run_at++];
        Frame context;
        context.out = frame.out;
        context.in_anchor = frame.in_anchor;
        WriteChild(n, context, true);
        // WriteChild may have pushed a frame for n: it is written before the run goes on.
        continue;
      }
      // With every fostered node written, the table's start tag goes back, and the table frame
      // below continues with its children.
      body_ += frame.wrapper;
      stack_.pop_back();
      continue;
    }
    xmlNode* child = frame.next;
    if (!child) {
      // Before the element closes, any wrapper still open around stray children is closed.
      if (frame.run_at == 1) body_ += "</" + frame.wrapper + ">";  // a wrapper still open
      if (frame.tag) body_ += "</" + frame.out + ">";
      stack_.pop_back();
      continue;
    }
    frame.next = child->next;
    // Stray content opens the wrapper and the next allowed child closes it. For example, in
    // <ul>a<li>b</li></ul>, "a" opens <li>, and the real <li> closes it before being written
    // itself. Blank text, comments and skipped elements leave the wrapper's state as it is.
    if (!frame.wrapper.empty()) {
      // Stray content of lists and tables gets an element of its own; blanks
      // between items need none.
      const bool blank =
          (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && IsBlankText(NodeText(child));
      const bool writes_nothing =
          !IsElement(child) && !(child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE);
      const bool skipped =
          IsElement(child) && ((Flags(child) & kFostered) || RuleFor(NodeName(child)).kind == Kind::kDrop ||
                               RuleFor(NodeName(child)).kind == Kind::kHeadOnly);
      bool allowed = false;
      if (IsElement(child)) {
        const std::string_view n = NodeName(child);
        // Matching is on the name the rule writes, not on the input tag, so <strike> counts as s
        // and an unknown tag counts as span.
        const std::string_view written = RuleFor(n).out.empty() ? n : RuleFor(n).out;
        size_t from = 0;
        const std::string& list = frame.wrapper_for;
        while (from <= list.size()) {
          size_t space = list.find(' ', from);
          if (space == std::string::npos) space = list.size();
          if (std::string_view(list).substr(from, space - from) == written) allowed = true;
          from = space + 1;
        }
      }
      if (!blank && !writes_nothing && !skipped) {
        if (allowed && frame.run_at == 1) {
          body_ += "</" + frame.wrapper + ">";
          frame.run_at = 0;
        } else if (!allowed && frame.run_at == 0) {
          body_ += "<" + frame.wrapper + ">";
          frame.run_at = 1;
        }
      }
      // While the wrapper is open, the child is written as the wrapper's child. A stray <td>
      // directly in a table thus opens a <tr> and, having "tr" as its parent, stays a td.
      if (frame.run_at == 1) {
        // Inside the wrapper the content is written as in the wrapper.
        Frame wrapper_context;
        wrapper_context.out = frame.wrapper;
        wrapper_context.in_anchor = frame.in_anchor;
        WriteChild(child, wrapper_context);
        continue;
      }
    }
    Frame copy_context;
    copy_context.out = frame.out;
    copy_context.in_anchor = frame.in_anchor;
    WriteChild(child, copy_context);
  }
}

// The XHTML document around a page's parts: `head` is what the head holds
// besides the title; each wanted id the page lacks becomes an empty anchor
// at the start of the body (and is added to `ids`).
std::string Document(std::string_view lang, std::string_view title, std::string_view head, std::string_view body,
                     const std::vector<std::string>& wanted_ids, std::set<std::string>& ids) {
  // Builds the whole XHTML text. The language is written as both lang and xml:lang, and `head`
  // goes in unchanged after the title. Each wanted id that is not in `ids` becomes an empty span,
  // and all such spans share one div at the start of the body. Empty ids and ids already present
  // are skipped.
  std::string x;
  x.reserve(body.size() + head.size() + 512);
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n";
  x += "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"";
  AppendXmlAttribute(x, lang);
  x += "\" xml:lang=\"";
  AppendXmlAttribute(x, lang);
  x += "\">\n<head>\n<title>";
  AppendXmlText(x, title);
  x += "</title>\n";
  x += head;
  x += "</head>\n<body>";
  std::string anchors;
  for (const std::string& id : wanted_ids) {
    if (id.empty() || !ids.insert(id).second) continue;
    anchors += "<span id=\"";
    AppendXmlAttribute(anchors, id);
    anchors += "\"></span>";
  }
  if (!anchors.empty()) x += "<div>" + anchors + "</div>";
  x += body;
  x += "</body>\n</html>\n";
  return x;
}

// The passes must run in this order: MarkBlocks sets the flags that StartElement reads, CollectIds
// fills ids_ before Rewrite checks fragments against it, and WriteBody reads the flags, the ids
// and the rewrites. A document with no root element gives a page with an empty body.
XhtmlPage Writer::Convert(xmlDoc* doc, std::string_view fallback_title, const std::vector<std::string>& wanted_ids) {
  xmlNode* root = xmlDocGetRootElement(doc);
  std::string page_lang = lang_;
  if (root) {
    MarkBlocks(root);
    CollectIds(root);
    // rewrites_ keeps, for each node or attribute holding a reference, the value Rewrite gave it,
    // and Rewritten later reads those values.
    rewrites_ = WalkPageLinks(doc, references_.EntryName(), [&](const PageLink& link) { return Rewrite(link); });
    // A valid lang on the root element replaces the language the caller gave.
    if (std::optional<std::string> l = Attribute(root, "lang"); l && ValidLanguage(Trimmed(*l)))
      page_lang = Trimmed(*l);
    // The head's parts are taken into the head wherever they stand; every
    // other part of the document is the body's.
    Flags(root) = 0;
    WriteBody(root);
  }
  XhtmlPage page;
  page.title = title_;
  // page.title keeps only the title found in the page, possibly empty, while the document itself
  // falls back to the caller's title.
  const std::string title = title_.empty() ? std::string(fallback_title) : title_;
  page.xhtml = Document(page_lang, title, head_, body_, wanted_ids, ids_);
  page.ids = std::move(ids_);
  return page;
}

}  // namespace

// Collapses each run of blanks to one space and drops leading and trailing blanks. For example, "
// a \n b  " gives "a b": blanks seen while out is still empty leave `blank` false, and trailing
// blanks set it but add nothing, since no character follows.
std::string FoldBlanks(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (IsBlank(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

XhtmlPage ConvertHtmlPage(std::string_view html, std::string_view lang, std::string_view fallback_title,
                          const std::vector<std::string>& wanted_ids, PageReferences& references) {
  // When parsing gives no document, the page still comes out well formed, with the fallback title,
  // an empty body and anchors for the wanted ids.
  const XmlDocument doc = ParseHtmlUtf8(html);
  if (!doc) {
    XhtmlPage page;
    page.xhtml = Document(lang, fallback_title, "", "", wanted_ids, page.ids);
    return page;
  }
  Writer writer(lang, references);
  return writer.Convert(doc.get(), fallback_title, wanted_ids);
}

namespace {

// A page whose body is one element holding `text`.
XhtmlPage OneElementPage(std::string_view lang, std::string_view title, std::string_view open, std::string_view text,
                         std::string_view close, const std::vector<std::string>& wanted_ids) {
  // `open` and `close` are written as raw markup, while `text` is escaped as XML text.
  XhtmlPage page;
  std::string body(open);
  AppendXmlText(body, text);
  body += close;
  page.xhtml = Document(lang, title, "", body, wanted_ids, page.ids);
  return page;
}

}  // namespace

XhtmlPage TextPage(std::string_view text, std::string_view lang, std::string_view title,
                   const std::vector<std::string>& wanted_ids) {
  // pre-wrap keeps the text's line breaks and blanks but lets long lines wrap on narrow screens.
  return OneElementPage(lang, title, "<pre style=\"white-space:pre-wrap\">", text, "</pre>", wanted_ids);
}

XhtmlPage PlaceholderPage(std::string_view lang, std::string_view title, std::string_view message,
                          const std::vector<std::string>& wanted_ids) {
  // The message is escaped and set in a single paragraph.
  return OneElementPage(lang, title, "<p>", message, "</p>", wanted_ids);
}

}  // namespace ebook::epub
