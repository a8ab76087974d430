#include "import/epub_import.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "codec/gbk.h"
#include "core/extraction.h"
#include "core/name_meaning.h"
#include "core/percent_encoding.h"
#include "core/text.h"
#include "import/cover_picture.h"
#include "import/stored_names.h"
#include "import/zip_archive.h"

namespace ebook {

namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses a package file: no network, no DTD loaded, entities never
// substituted, and a document that declares any refused outright.
Doc ParseXml(const std::string& bytes, const std::string& what) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw ImportError(what + ": too large");
  if (bytes.find("<!ENTITY") != std::string::npos)
    throw ImportError(what + ": declares XML entities (refused: entity expansion)");
  Doc doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_RECOVER));
  if (!doc || !xmlDocGetRootElement(doc.get())) throw ImportError(what + ": not XML that can be read");
  for (xmlDtd* dtd : {doc->intSubset, doc->extSubset})
    if (dtd && dtd->entities && xmlHashSize(static_cast<xmlHashTablePtr>(dtd->entities)) > 0)
      throw ImportError(what + ": declares XML entities (refused: entity expansion)");
  return doc;
}

std::string_view LocalName(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::vector<xmlNode*> Children(xmlNode* node, std::string_view name) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && LocalName(c) == name) out.push_back(c);
  return out;
}

xmlNode* Child(xmlNode* node, std::string_view name) {
  const std::vector<xmlNode*> found = Children(node, name);
  return found.empty() ? nullptr : found.front();
}

// Every element of the name below `node`, in document order (iteratively:
// a hostile document may nest deeply).
std::vector<xmlNode*> Descendants(xmlNode* node, std::string_view name) {
  std::vector<xmlNode*> out;
  std::vector<xmlNode*> stack;
  for (xmlNode* c = node ? node->last : nullptr; c; c = c->prev) stack.push_back(c);
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    if (n->type != XML_ELEMENT_NODE) continue;
    if (LocalName(n) == name) out.push_back(n);
    for (xmlNode* c = n->last; c; c = c->prev) stack.push_back(c);
  }
  return out;
}

std::string Attribute(xmlNode* node, const char* name) {
  if (!node) return {};
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) {
    // epub:type and other attributes in a namespace
    for (xmlAttr* a = node->properties; a; a = a->next)
      if (std::string_view(reinterpret_cast<const char*>(a->name)) == name) {
        value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
        break;
      }
  }
  if (!value) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

// The text of an element with its blanks folded, bounded.
std::string TextOf(xmlNode* node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return {};
  std::string out;
  bool blank = false;
  for (const char* p = reinterpret_cast<const char*>(content); *p && out.size() < 1000; ++p) {
    const bool is_blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
    if (is_blank) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += *p;
  }
  xmlFree(content);
  return out;
}

// An href of a file at `base` (a folder, "" or ending in "/") as a path from
// the archive's root, its fragment dropped. Empty for an address elsewhere;
// raises ImportError for one that leaves the archive's folder.
std::string Resolve(std::string_view base, std::string_view href) {
  href = href.substr(0, std::min(href.find('#'), href.find('?')));
  if (href.empty()) return {};
  if (href.find("://") != std::string_view::npos || href.rfind("mailto:", 0) == 0 || href.rfind("data:", 0) == 0)
    return {};
  const std::string whole = href[0] == '/' ? PercentDecoded(href.substr(1)) : std::string(base) + PercentDecoded(href);
  std::string out;
  if (!NormalArchivePath(whole, out))
    throw ImportError("the link " + std::string(href.substr(0, 200)) + " leaves the book's folder");
  return out;
}

// The contents link of an href: the path Resolve gives and its fragment;
// empty for an address elsewhere.
std::string LinkOf(std::string_view base, std::string_view href) {
  const std::string path = Resolve(base, href);
  const size_t hash = href.find('#');
  return path.empty() ? path : ContentsLink(path, hash == std::string_view::npos ? "" : href.substr(hash + 1));
}

// encryption.xml: fonts obfuscated by either known method are allowed;
// anything else encrypted is DRM.
void RefuseDrm(ZipArchive& zip) {
  if (zip.Has("META-INF/rights.xml")) throw ImportError("the book is protected by DRM (META-INF/rights.xml)");
  if (!zip.Has("META-INF/encryption.xml")) return;
  const Doc doc = ParseXml(zip.Read("META-INF/encryption.xml"), "META-INF/encryption.xml");
  for (xmlNode* data : Descendants(xmlDocGetRootElement(doc.get()), "EncryptedData")) {
    const std::string method = Attribute(Child(data, "EncryptionMethod"), "Algorithm");
    if (method != "http://www.idpf.org/2008/embedding" && method != "http://ns.adobe.com/pdf/enc#RC")
      throw ImportError("the book is protected by DRM (encrypted with " + method.substr(0, 100) + ")");
  }
}

struct ManifestItem {
  std::string path;  // from the archive's root
  std::string media_type;
  std::string properties;
};

bool HasWord(std::string_view list, std::string_view word) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == word) return true;
    start = end + 1;
  }
  return false;
}

// The contents from the navigation document's toc: nested ol/li/a.
void NavList(xmlNode* ol, const std::string& base, std::vector<OutlineNode>& out, size_t depth) {
  if (!ol || depth > 100) return;
  for (xmlNode* li : Children(ol, "li")) {
    OutlineNode node;
    xmlNode* label = Child(li, "a");
    if (!label) label = Child(li, "span");
    node.caption = TextOf(label);
    if (label && LocalName(label) == "a") node.link = LinkOf(base, Attribute(label, "href"));
    NavList(Child(li, "ol"), base, node.children, depth + 1);
    out.push_back(std::move(node));
  }
}

void NcxPoints(xmlNode* parent, const std::string& base, std::vector<OutlineNode>& out, size_t depth) {
  if (depth > 100) return;
  for (xmlNode* point : Children(parent, "navPoint")) {
    OutlineNode node;
    node.caption = TextOf(Child(Child(point, "navLabel"), "text"));
    node.link = LinkOf(base, Attribute(Child(point, "content"), "src"));
    NcxPoints(point, base, node.children, depth + 1);
    out.push_back(std::move(node));
  }
}

// A page as the reader's browser needs it: a charset declaration in its
// head when it has none (EPUB pages are UTF-8).
std::string WithCharset(std::string page) {
  const size_t head_end = page.find("</head");
  const std::string head = LowerAscii(page.substr(0, head_end == std::string::npos ? 4096 : head_end));
  if (head.find("charset") != std::string::npos) return page;
  const size_t head_start = head.find("<head");
  if (head_start == std::string::npos) return page;
  const size_t close = page.find('>', head_start);
  if (close == std::string::npos) return page;
  page.insert(close + 1, "\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />");
  return page;
}

// A page in the package's language when its <html> names none, so that the
// language travels with the page (to the reader's browser, and to epub).
std::string WithLanguage(std::string page, const std::string& language) {
  if (language.empty()) return page;
  const size_t html = LowerAscii(page.substr(0, 4096)).find("<html");
  if (html == std::string::npos || html + 5 >= page.size()) return page;
  const size_t close = page.find('>', html);
  if (close == std::string::npos || LowerAscii(page.substr(html, close - html)).find("lang=") != std::string::npos)
    return page;
  page.insert(html + 5, " lang=\"" + language + "\" xml:lang=\"" + language + "\"");
  return page;
}

// A language tag: letters, digits and "-" only.
bool IsLanguageTag(std::string_view tag) {
  return !tag.empty() && tag.size() <= 35 && std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Pages, style sheets, scripts and SVG pictures: the files that name others.
bool HoldsReferences(std::string_view name) {
  const NameMeaning& meaning = MeaningOf(name);
  return meaning.IsPage() || meaning.kind == NameKind::kStyleSheet || meaning.kind == NameKind::kScript ||
         meaning.extension == ".svg";
}

bool IsPicture(std::string_view media_type) { return media_type.rfind("image/", 0) == 0; }

}  // namespace

ImportedBook ImportEpub(std::string_view bytes, const EpubOptions& options, const ProgressCallback& progress,
                        const FileSink& sink) {
  ImportedBook book;
  ZipArchive zip(bytes);
  if (!zip.Has("mimetype") || TrimCopy(zip.Read("mimetype")) != "application/epub+zip")
    throw ImportError("a zip archive, but no EPUB (no mimetype application/epub+zip)");
  RefuseDrm(zip);
  if (!zip.Has("META-INF/container.xml")) throw ImportError("no META-INF/container.xml");
  const Doc container = ParseXml(zip.Read("META-INF/container.xml"), "META-INF/container.xml");
  const std::vector<xmlNode*> rootfiles = Descendants(xmlDocGetRootElement(container.get()), "rootfile");
  if (rootfiles.empty()) throw ImportError("META-INF/container.xml names no package");
  const std::string opf_path = Resolve("", Attribute(rootfiles.front(), "full-path"));
  if (!zip.Has(opf_path)) throw ImportError("the package " + opf_path.substr(0, 200) + " is missing");
  const Doc opf = ParseXml(zip.Read(opf_path), opf_path);
  xmlNode* package = xmlDocGetRootElement(opf.get());
  const std::string base = ArchiveFolderOf(opf_path);

  xmlNode* metadata = Child(package, "metadata");
  UnheldCharacters unheld;
  const std::string title = !options.title.empty() ? options.title : TextOf(Child(metadata, "title"));
  book.title = GbkPlainText(title, unheld);
  if (book.title.empty()) book.title = "无题";
  book.author = GbkPlainText(!options.author.empty() ? options.author : TextOf(Child(metadata, "creator")), unheld);
  if (std::string note = unheld.Note("the title or author"); !note.empty()) book.notes.push_back(std::move(note));

  std::string language = TextOf(Child(metadata, "language"));
  if (!IsLanguageTag(language)) language.clear();

  std::map<std::string, ManifestItem> manifest;
  std::string cover_id;
  for (xmlNode* meta : Children(metadata, "meta"))
    if (Attribute(meta, "name") == "cover") cover_id = Attribute(meta, "content");
  std::string nav_path, cover_path;
  for (xmlNode* item : Children(Child(package, "manifest"), "item")) {
    ManifestItem m{Resolve(base, Attribute(item, "href")), Attribute(item, "media-type"),
                   Attribute(item, "properties")};
    if (HasWord(m.properties, "nav")) nav_path = m.path;
    if (HasWord(m.properties, "cover-image") || (!cover_id.empty() && Attribute(item, "id") == cover_id))
      cover_path = m.path;
    manifest[Attribute(item, "id")] = std::move(m);
  }
  xmlNode* spine = Child(package, "spine");
  std::vector<std::string> reading_order;
  for (xmlNode* ref : Children(spine, "itemref")) {
    auto it = manifest.find(Attribute(ref, "idref"));
    if (it != manifest.end() && zip.Has(it->second.path)) reading_order.push_back(it->second.path);
  }
  if (reading_order.empty()) throw ImportError("the package's reading order names no page of the archive");
  // Pages get a charset declaration: those of the reading order and every
  // other XHTML or HTML document the manifest lists.
  std::set<std::string> pages(reading_order.begin(), reading_order.end());
  for (const auto& [id, item] : manifest)
    if (item.media_type == "application/xhtml+xml" || item.media_type == "text/html") pages.insert(item.path);

  // The contents: the navigation document, else the NCX, else the pages.
  if (!nav_path.empty() && zip.Has(nav_path)) {
    const Doc nav = ParseXml(zip.Read(nav_path), nav_path);
    for (xmlNode* n : Descendants(xmlDocGetRootElement(nav.get()), "nav"))
      if (HasWord(Attribute(n, "type"), "toc")) {
        NavList(Child(n, "ol"), ArchiveFolderOf(nav_path), book.contents, 0);
        break;
      }
  }
  if (book.contents.empty()) {
    auto ncx = manifest.find(Attribute(spine, "toc"));
    if (ncx != manifest.end() && zip.Has(ncx->second.path)) {
      const Doc doc = ParseXml(zip.Read(ncx->second.path), ncx->second.path);
      NcxPoints(Child(xmlDocGetRootElement(doc.get()), "navMap"), ArchiveFolderOf(ncx->second.path), book.contents, 0);
    }
  }
  if (book.contents.empty()) {
    book.notes.push_back("no navigation document or NCX: the contents list the pages");
    for (const std::string& page : reading_order) book.contents.push_back({page, page, {}});
  }
  // Every file but the container's own and the navigation it was read from
  // (the navigation document and the NCX became the contents: a page of
  // their own only when the reading order shows them).
  std::string ncx_path;
  if (auto ncx = manifest.find(Attribute(spine, "toc")); ncx != manifest.end()) ncx_path = ncx->second.path;
  const auto in_reading_order = [&](const std::string& name) {
    return std::count(reading_order.begin(), reading_order.end(), name) > 0;
  };
  std::vector<std::string> kept;
  for (const std::string& name : zip.names()) {
    if (name == "mimetype" || name.rfind("META-INF/", 0) == 0 || name == opf_path) continue;
    if ((name == nav_path || name == ncx_path) && !in_reading_order(name)) continue;
    std::string normal;
    if (!NormalArchivePath(name, normal) || normal != name)
      throw ImportError("the entry " + name.substr(0, 200) + " leaves the book's folder");
    kept.push_back(name);
  }
  // Names the book cannot hold get new ones, and the references to them follow.
  const StoredNames stored(kept);
  book.renamed = stored.Lines();
  stored.RenameLinks(book.contents);
  for (size_t i = 0; i < kept.size(); ++i) {
    const std::string& name = kept[i];
    if (progress) progress(bytes.size() * i / kept.size());
    std::string gbk_name;
    if (!Utf8ToGbkStrict(stored.PathOf(name), gbk_name)) {
      book.notes.push_back(name.substr(0, 200) + ": a name with characters GBK does not have: left out");
      continue;
    }
    if (const std::string reason = UnsafeEntryNameReason(gbk_name); !reason.empty()) {
      book.notes.push_back(name.substr(0, 200) + ": " + reason + ": left out");
      continue;
    }
    std::string content = zip.Read(name);
    if (pages.count(name)) content = WithLanguage(WithCharset(std::move(content)), language);
    if (HoldsReferences(name)) content = stored.Rewritten(content, name, false);
    if (sink && !content.empty()) {
      book.files.push_back({gbk_name, {}, true});
      sink(gbk_name, std::move(content));
    } else {
      book.files.push_back({gbk_name, std::move(content)});
    }
  }
  book.chapters = PrepareContents(book.contents, book.files, book.notes);
  for (const auto& [id, item] : manifest)
    if (IsPicture(item.media_type) && zip.Has(item.path)) ++book.pictures;
  book.pages = reading_order.size();
  std::string home_gbk;
  Utf8ToGbkStrict(stored.PathOf(reading_order.front()), home_gbk);
  book.home = home_gbk;

  if (!cover_path.empty() && zip.Has(cover_path)) {
    std::string reason;
    book.logo_bmp = CoverAsLogo(zip.Read(cover_path), reason);
    if (book.logo_bmp.empty()) book.notes.push_back("the cover " + cover_path.substr(0, 200) + ": " + reason);
  }
  return book;
}

}  // namespace ebook
