/*
 * Rebuilds an SVG picture from libxml2's parse of it, writing only elements an allow-list says
 * draw and dropping any other with its whole subtree. SanitiseSvg parses the bytes and checks the
 * root, then one Writer walks the tree once, building the text in out_, and Take hands it over. A
 * reference naming one of the picture's own "#id"s is kept as written, except on an image, which
 * must name a file; any other goes to the caller's SvgReferenceRewriter, whose nullopt drops the
 * url(), the attribute or, for an image, feImage or use, the element.
 */
#include "epub/svg_picture.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <set>

#include "core/markup_text.h"
#include "epub/css_text.h"
#include "epub/xhtml_page.h"

namespace ebook::epub {
namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
// Deeper elements are left out: no picture needs them, and the walk stays shallow.
constexpr int kMostDepth = 256;

// What draws, and nothing else: no script, foreignObject, animation (which
// can set any attribute, a link's target included), link, font or cursor.
const std::set<std::string_view>& DrawingElements() {
  // Names are compared case-sensitively and only for elements in the SVG namespace; an element
  // absent here is left out with everything inside it, allowed children included.
  static const std::set<std::string_view> kElements = {"svg",
                                                       "g",
                                                       "defs",
                                                       "desc",
                                                       "title",
                                                       "metadata",
                                                       "symbol",
                                                       "use",
                                                       "image",
                                                       "switch",
                                                       "style",
                                                       "path",
                                                       "rect",
                                                       "circle",
                                                       "ellipse",
                                                       "line",
                                                       "polyline",
                                                       "polygon",
                                                       "text",
                                                       "tspan",
                                                       "textPath",
                                                       "linearGradient",
                                                       "radialGradient",
                                                       "stop",
                                                       "pattern",
                                                       "clipPath",
                                                       "mask",
                                                       "marker",
                                                       "filter",
                                                       "feBlend",
                                                       "feColorMatrix",
                                                       "feComponentTransfer",
                                                       "feComposite",
                                                       "feConvolveMatrix",
                                                       "feDiffuseLighting",
                                                       "feDisplacementMap",
                                                       "feDistantLight",
                                                       "feDropShadow",
                                                       "feFlood",
                                                       "feFuncA",
                                                       "feFuncB",
                                                       "feFuncG",
                                                       "feFuncR",
                                                       "feGaussianBlur",
                                                       "feImage",
                                                       "feMerge",
                                                       "feMergeNode",
                                                       "feMorphology",
                                                       "feOffset",
                                                       "fePointLight",
                                                       "feSpecularLighting",
                                                       "feSpotLight",
                                                       "feTile",
                                                       "feTurbulence",
                                                       "view"};
  return kElements;
}

// libxml2 hands names as possibly null xmlChar pointers; null reads as empty. The view points into
// the parsed document and is good only while that lives.
std::string_view Name(const xmlChar* name) { return name ? reinterpret_cast<const char*>(name) : ""; }
std::string_view NamespaceOf(const xmlNs* ns) { return ns ? Name(ns->href) : ""; }

// lower must already be lower case; only ASCII A to Z in text is folded, so "onClick" and "ONLOAD"
// both match "on".
bool StartsNoCase(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (((text[i] >= 'A' && text[i] <= 'Z') ? char(text[i] + 0x20) : text[i]) != lower[i]) return false;
  return true;
}

// Leading ASCII blanks are skipped, so " #a" is a fragment; the value is then kept with those
// blanks as written.
bool IsFragment(std::string_view ref) {
  size_t i = 0;
  while (i < ref.size() && (ref[i] == ' ' || ref[i] == '\t' || ref[i] == '\n' || ref[i] == '\r')) ++i;
  return i < ref.size() && ref[i] == '#';
}

class Writer {
 public:
  explicit Writer(const SvgReferenceRewriter& rewrite) : rewrite_(rewrite) {}

  // Writes node and everything below it, or nothing; depth is 0 at the root, so elements down to
  // depth 256 are written, and root adds the declarations the unprefixed names and "xlink:"
  // attributes rely on.
  void Element(const xmlNode* node, int depth, bool root) {
    if (depth > kMostDepth || NamespaceOf(node->ns) != kSvgNamespace) return;
    const std::string_view name = Name(node->name);
    if (!DrawingElements().count(name)) return;
    std::string attributes;
    // Attributes are gathered apart before the start tag is written, so an element given up
    // part-way leaves no trace in out_.
    for (const xmlAttr* a = node->properties; a; a = a->next) {
      std::optional<std::string> value = Attribute(name, a);
      if (!value) {
        // An image, feImage or use whose href is left out has nothing to draw, so it is dropped
        // with its children; any attribute named href counts, whatever its namespace.
        if ((name == "image" || name == "feImage" || name == "use") && IsReference(a)) return;  // nothing to draw
        continue;
      }
      attributes += " ";
      const std::string_view ns = NamespaceOf(a->ns);
      if (ns == kXlinkNamespace) attributes += "xlink:";
      if (ns == kXmlNamespace) attributes += "xml:";
      attributes += std::string(Name(a->name)) + "=\"" + XmlAttribute(*value) + "\"";
    }
    out_ += "<" + std::string(name);
    if (root)
      out_ += " xmlns=\"" + std::string(kSvgNamespace) + "\" xmlns:xlink=\"" + std::string(kXlinkNamespace) + "\"";
    out_ += attributes + ">";
    for (const xmlNode* child = node->children; child; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) {
        Element(child, depth + 1, false);
      } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        const std::string_view text = Name(child->content);
        // Comments and processing instructions are not copied; text in a style element goes
        // through Css so its url()s meet the same rule as attributes'.
        out_ += XmlText(name == "style" ? Css(text) : std::string(text));
      }
    }
    out_ += "</" + std::string(name) + ">";
  }

  std::string Take() { return std::move(out_); }

 private:
  static bool IsReference(const xmlAttr* a) { return Name(a->name) == "href"; }

  // The attribute's value to write, or nullopt to leave it out.
  std::optional<std::string> Attribute(std::string_view element, const xmlAttr* a) {
    const std::string_view name = Name(a->name);
    const std::string_view ns = NamespaceOf(a->ns);
    if (ns != "" && ns != kXlinkNamespace && ns != kXmlNamespace) return std::nullopt;
    if (ns == kXmlNamespace && name != "space" && name != "lang") return std::nullopt;  // xml:base moves references
    if (StartsNoCase(name, "on")) return std::nullopt;                                  // event handlers
    // The attribute's children joined into one newly allocated string; it is copied into value
    // before xmlFree releases it, since Name only views that buffer.
    xmlChar* raw = xmlNodeListGetString(a->doc, a->children, 1);
    std::string value(Name(raw));
    xmlFree(raw);
    // A fragment href is kept on anything but image and feImage, which must point at a file; a
    // file href is kept only on those two, through rewrite_ with false as its second argument.
    if (name == "href") {
      if (ns != kXlinkNamespace && ns != "") return std::nullopt;
      if (IsFragment(value)) return element == "image" || element == "feImage" ? std::nullopt : std::optional(value);
      if (element != "image" && element != "feImage") return std::nullopt;
      return rewrite_(value, false);
    }
    // A style attribute is kept with its url()s filtered, unlike the attributes below, which are
    // dropped whole when any url() is.
    if (name == "style") return Css(value);
    // Paint servers, clips, masks, markers and filters name the picture's
    // own parts; a value that names anything else is left out whole.
    bool dropped = false;
    std::string css = Css(value, &dropped);
    if (dropped) return std::nullopt;
    return css == value ? value : css;
  }

  // CSS with every url() but the picture's own "#id" and what the caller
  // keeps dropped; `dropped` says whether one was.
  std::string Css(std::string_view css, bool* dropped = nullptr) {
    return RewriteCss(css, [&](std::string_view ref, bool import) -> std::optional<std::string> {
      std::optional<std::string> href;
      // An @import never gets an href, so it is always dropped; a url() naming "#id" is kept as
      // written and any other goes to rewrite_ with true.
      if (!import) href = IsFragment(ref) ? std::optional(std::string(ref)) : rewrite_(ref, true);
      // dropped is reported only when the caller passed a flag; a style element or style attribute
      // passes none.
      if (!href && dropped) *dropped = true;
      return href;
    });
  }

  const SvgReferenceRewriter& rewrite_;
  std::string out_;
};

struct FreeDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

std::optional<std::string> SanitiseSvg(std::string_view svg, const SvgReferenceRewriter& rewrite, std::string& reason) {
  // The 64 MiB bound also keeps the size within the int that xmlReadMemory takes.
  if (svg.size() > size_t{64} << 20) {
    reason = "an SVG picture larger than 64 MiB";
    return std::nullopt;
  }
  // No network, no entity substitution, no DTD loaded: the document is what
  // its bytes say.
  std::unique_ptr<xmlDoc, FreeDoc> doc(
      xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
  // A parse failure yields no document and so no root, and gives the same reason as a root that is
  // not svg in the SVG namespace.
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root || Name(root->name) != "svg" || NamespaceOf(root->ns) != kSvgNamespace) {
    reason = "not a well-formed SVG document";
    return std::nullopt;
  }
  Writer writer(rewrite);
  writer.Element(root, 0, true);
  // The output always declares UTF-8 and holds only what the Writer wrote, the root's namespace
  // declarations included.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + writer.Take() + "\n";
}

}  // namespace ebook::epub
