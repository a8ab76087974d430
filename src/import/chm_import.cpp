/*
 * Turns a CHM help file into an ImportedBook. ImportChm reads #SYSTEM first for the title, default
 * topic and contents file name. It then keeps each ordinary file whose path normalises, gives
 * names the book cannot hold new ones through StoredNames, converts each name to GBK and reads the
 * content, rewriting references in pages, style sheets and scripts. The .hhc sitemap, parsed with
 * libxml2's forgiving HTML parser, becomes the outline. The home page and the title are picked
 * last.
 */
#include "import/chm_import.h"

#include <algorithm>
#include <memory>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "codec/charsets.h"
#include "codec/gbk.h"
#include "codec/utf8.h"
#include "core/extraction.h"
#include "core/inflate.h"
#include "core/name_meaning.h"
#include "core/new_files.h"
#include "core/text.h"
#include "import/chm_archive.h"
#include "import/stored_names.h"
#include "import/zip_archive.h"

namespace ebook {

namespace {

// A text of the help file (its title, topics): UTF-8 when it is that, else
// GB18030, the code page Chinese help files are written in.
std::string AsUtf8(std::string_view text) {
  // Text that is not strict UTF-8 is taken as GB18030, whatever it holds.
  if (IsStrictUtf8(text)) return std::string(text);
  return DecodeToUtf8(text, "GB18030");
}

// Little-endian 16 bits at `at`; the caller keeps at + 1 inside s.
uint16_t Le16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// #SYSTEM: a version, then records of a 16-bit code, a 16-bit length and
// the data: 2 the default topic, 3 the title (zero-terminated texts).
struct SystemInfo {
  std::string title, default_topic, contents_file;
};
SystemInfo ReadSystem(std::string_view system) {
  SystemInfo info;
  // Records start after the 4-byte version. With bytes 03 00 05 00 'H' 'e' 'l' 'p' 00 at offset 4,
  // code 3 and length 5 give the title "Help". A record running past the end stops the walk, a
  // later record with the same code replaces an earlier one, and code 0 gives the contents file.
  for (size_t at = 4; at + 4 <= system.size();) {
    const uint16_t code = Le16(system, at), length = Le16(system, at + 2);
    at += 4;
    if (length > system.size() - at) break;
    std::string_view data = system.substr(at, length);
    data = data.substr(0, data.find('\0'));
    if (code == 0) info.contents_file = std::string(data);
    if (code == 2) info.default_topic = std::string(data);
    if (code == 3) info.title = std::string(data);
    at += length;
  }
  return info;
}

std::string LowerCopy(std::string_view s) { return LowerAscii(s); }

// A sitemap's Local value as a contents link (a path from the help file's
// root, its #fragment kept); empty for an address elsewhere or one that
// leaves the root.
std::string ResolveLocal(std::string_view base, std::string local) {
  // A "file.chm::/path" address is taken from the help file's root, whatever comes before "::/".
  const size_t its = local.find("::/");
  if (its != std::string::npos) {
    local = local.substr(its + 3);
    base = "";
  }
  const size_t hash = local.find('#');
  const std::string fragment = hash == std::string::npos ? std::string() : local.substr(hash + 1);
  // The query is dropped as well as the fragment; with neither present, the whole value stays.
  local = local.substr(0, std::min(hash, local.find('?')));
  // A colon left anywhere (a scheme, a drive, another "::") refuses the value.
  if (local.empty() || local.find("://") != std::string::npos || local.find(':') != std::string::npos) return {};
  std::replace(local.begin(), local.end(), '\\', '/');
  // From the root with a leading "/", else from the sitemap's folder: base "docs/" and
  // "a\b.htm#top" give "docs/a/b.htm" with fragment "top".
  const std::string whole = local[0] == '/' ? local.substr(1) : std::string(base) + local;
  std::string out;
  return NormalArchivePath(whole, out) ? ContentsLink(out, fragment) : std::string();
}

std::string_view NameOf(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

std::string Attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// The node of a sitemap <object>: its Name and Local parameters.
OutlineNode SitemapNode(xmlNode* object, std::string_view base) {
  OutlineNode node;
  for (xmlNode* p = object->children; p; p = p->next) {
    if (p->type != XML_ELEMENT_NODE || NameOf(p) != "param") continue;
    const std::string name = LowerCopy(Attr(p, "name"));
    // Parameter names match in any case; the first Name and the first Local win.
    if (name == "name" && node.caption.empty()) node.caption = Attr(p, "value");
    if (name == "local" && node.link.empty()) node.link = ResolveLocal(base, Attr(p, "value"));
  }
  return node;
}

struct SitemapWalk {
  std::string_view base;
  size_t nodes = 0;
  bool cut = false;

  // A <ul>'s items into `out`: an <li> gives a node (its <object>), a <ul>
  // within the <li> or right after it gives that node's children.
  void List(xmlNode* ul, std::vector<OutlineNode>& out, size_t depth) {
    // Past 64 levels the list is left out and the walk is marked cut, which keeps the recursion
    // bounded on deeply nested lists.
    if (depth > 64) {
      cut = true;
      return;
    }
    for (xmlNode* c = ul->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (NameOf(c) == "li") {
        for (xmlNode* k = c->children; k; k = k->next) {
          if (k->type != XML_ELEMENT_NODE) continue;
          if (NameOf(k) == "object" && LowerCopy(Attr(k, "type")) == "text/sitemap") {
            // At kMaxSitemapNodes this list stops, and each list it returns to stops the same way
            // at its next <object>.
            if (nodes >= kMaxSitemapNodes) {
              cut = true;
              return;
            }
            ++nodes;
            out.push_back(SitemapNode(k, base));
          } else if (NameOf(k) == "ul") {
            // A nested list belongs to the last node so far; before any node, its items join this
            // level instead.
            List(k, out.empty() ? out : out.back().children, depth + 1);
          }
        }
      } else if (NameOf(c) == "ul") {
        List(c, out.empty() ? out : out.back().children, depth + 1);
      }
    }
  }
};

xmlNode* FirstElement(xmlNode* n, std::string_view name) {
  std::vector<xmlNode*> stack{n};
  while (!stack.empty()) {
    xmlNode* x = stack.back();
    stack.pop_back();
    if (x->type == XML_ELEMENT_NODE && NameOf(x) == name) return x;
    // Children go on the stack last first, so they come off in document order: a pre-order walk
    // without recursion.
    for (xmlNode* c = x->last; c; c = c->prev) stack.push_back(c);
  }
  return nullptr;
}

struct HtmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

std::vector<OutlineNode> ReadSitemap(std::string_view html, std::string_view base, std::vector<std::string>& notes) {
  // htmlReadMemory takes an int length, so larger input gives no contents.
  if (html.size() > static_cast<size_t>(INT32_MAX)) return {};
  // The parser gets the sitemap as UTF-8: GBK sitemaps rarely declare it.
  const std::string utf8 = AsUtf8(html);
  std::unique_ptr<xmlDoc, HtmlDocFree> doc(
      htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER));
  std::vector<OutlineNode> out;
  if (!doc || !xmlDocGetRootElement(doc.get())) return out;
  xmlNode* ul = FirstElement(xmlDocGetRootElement(doc.get()), "ul");
  // With no <ul> anywhere, the walk adds nothing and the contents stay empty.
  SitemapWalk walk{base};
  // The top lists: the first <ul> and its sibling lists.
  for (xmlNode* n = ul; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && NameOf(n) == "ul") walk.List(n, out, 0);
  if (walk.cut) notes.push_back("the sitemap is cut at " + std::to_string(kMaxSitemapNodes) + " entries or 64 levels");
  return out;
}

namespace {

// The <title> of a page, blanks folded.
std::string PageTitle(std::string_view page) {
  if (page.size() > static_cast<size_t>(INT32_MAX)) return {};
  // Only the first 64 KiB are parsed, so a <title> after that is not found.
  const std::string utf8 = AsUtf8(page.substr(0, std::min<size_t>(page.size(), 64 * 1024)));
  std::unique_ptr<xmlDoc, HtmlDocFree> doc(
      htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER));
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  xmlNode* title = root ? FirstElement(root, "title") : nullptr;
  if (!title) return {};
  xmlChar* text = xmlNodeGetContent(title);
  if (!text) return {};
  std::string out(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return out;
}

bool IsPictureName(std::string_view name) {
  const std::string lower =
      LowerAscii(name.substr(name.rfind('.') == std::string_view::npos ? name.size() : name.rfind('.')));
  return lower == ".gif" || lower == ".jpg" || lower == ".jpeg" || lower == ".png" || lower == ".bmp";
}

bool IsPageName(std::string_view name) { return MeaningOf(name).IsPage(); }

// Pages, style sheets and scripts: the files that name others.
bool HoldsReferences(std::string_view name) {
  const NameMeaning& meaning = MeaningOf(name);
  return meaning.IsPage() || meaning.kind == NameKind::kStyleSheet || meaning.kind == NameKind::kScript;
}

// The help file's own records: "#SYSTEM", "$FIftiMain", "::DataSpace/...",
// and names such as "_#_README_#_" that its compilers leave in it.
bool IsInternalName(std::string_view path) {
  // Any path segment starting with '#' or '$' marks a record, as does one of 6 or more bytes that
  // starts and ends with "_#_"; "/#SYSTEM" splits into "" and "#SYSTEM" and is internal.
  if (path.rfind("::", 0) == 0) return true;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && (part[0] == '#' || part[0] == '$')) return true;
    if (part.size() >= 6 && part.rfind("_#_", 0) == 0 && part.substr(part.size() - 3) == "_#_") return true;
    start = end + 1;
  }
  return false;
}

// The home page (an entry name): the default topic when the help file has
// one (a contents link), else the root folder's index page, else the contents' first page,
// else the first page.
std::string HomePage(const std::vector<ImportedFile>& files, const std::string& topic,
                     const std::vector<OutlineNode>& contents) {
  std::vector<std::string> wanted;
  // Candidates in order, with fragments dropped: the default topic, four root index names, the
  // contents' first link. Each is matched, in any case, against the UTF-8 form of every whole
  // entry name, so an index page inside a folder does not match.
  if (!topic.empty()) wanted.push_back(topic.substr(0, topic.find('#')));
  for (const char* index : {"index.htm", "index.html", "default.htm", "default.html"}) wanted.emplace_back(index);
  if (!contents.empty()) wanted.push_back(contents.front().link.substr(0, contents.front().link.find('#')));
  for (const std::string& name : wanted)
    for (const ImportedFile& f : files)
      if (!name.empty() && EqualsNoCase(GbkToUtf8Lossy(f.name), name)) return f.name;
  // Then the first page, then the first file; ImportChm calls this only once files are present.
  for (const ImportedFile& f : files)
    if (IsPageName(f.name)) return f.name;
  return files.front().name;
}

}  // namespace

ImportedBook ImportChm(std::string_view bytes, const ChmOptions& options, const ProgressCallback& progress) {
  ImportedBook book;
  ChmArchive chm(bytes);
  const std::vector<ChmArchive::File>& units = chm.files();
  if (chm.cut())
    book.notes.push_back("more than " + std::to_string(kMaxArchiveEntries) + " files: the rest are left out");

  size_t total = 0;
  SystemInfo system;
  // Every entry named /#SYSTEM is read, the last winning, and counts toward the 1 GiB total like
  // any other.
  for (size_t i = 0; i < units.size(); ++i)
    if (units[i].path == "/#SYSTEM") system = ReadSystem(chm.Read(i, total));

  std::vector<std::string> kept;
  std::vector<size_t> kept_units;
  for (size_t i = 0; i < units.size(); ++i) {
    const std::string& path = units[i].path;
    // Folders, paths not from the root and the help file's own records are skipped.
    if (path.empty() || path.back() == '/' || path[0] != '/' || IsInternalName(path)) continue;
    std::string normal;
    if (!NormalArchivePath(path, normal) || normal.empty()) continue;
    kept.push_back(std::move(normal));
    kept_units.push_back(i);
  }
  // Names the book cannot hold get new ones, and the references to them follow.
  const StoredNames stored(kept);
  book.renamed = stored.Lines();
  std::string sitemap_path, sitemap;
  for (size_t k = 0; k < kept.size(); ++k) {
    // Progress is the share of entries handled, scaled to the input's size: entry 5 of 10 in a
    // 1000-byte file reports 500.
    if (progress) progress(bytes.size() * k / kept.size());
    const std::string& name = kept[k];
    const std::string lower = LowerAscii(name);
    // The first .hhc read becomes the sitemap; a later .hhc replaces it only when its name equals
    // #SYSTEM's contents file, in any case.
    const bool is_sitemap = lower.size() > 4 && lower.substr(lower.size() - 4) == ".hhc" &&
                            (sitemap_path.empty() || lower == LowerAscii(system.contents_file));
    std::string gbk_name;
    // The stored name, not the original, is what must fit GBK; entries that fail are left out with
    // a note and never read.
    if (!Utf8ToGbkStrict(stored.PathOf(name), gbk_name)) {
      book.notes.push_back(AsUtf8(name).substr(0, 200) + ": a name with characters GBK does not have: left out");
      continue;
    }
    if (const std::string reason = UnsafeEntryNameReason(gbk_name); !reason.empty()) {
      book.notes.push_back(AsUtf8(name).substr(0, 200) + ": " + reason + ": left out");
      continue;
    }
    std::string content = chm.Read(kept_units[k], total);
    // An empty file is not stored, and an empty sitemap is not used.
    if (content.empty()) continue;
    if (is_sitemap) {
      sitemap_path = AsUtf8(name);
      sitemap = content;
    }
    if (IsPageName(name)) ++book.pages;
    if (IsPictureName(name)) ++book.pictures;
    // Only pages, style sheets and scripts get their references pointed at the new names.
    if (HoldsReferences(name)) content = stored.Rewritten(content, name, !IsStrictUtf8(content));
    book.files.push_back({gbk_name, std::move(content)});
  }
  if (book.files.empty()) throw ImportError("the help file holds no files");

  if (!sitemap_path.empty()) {
    const size_t slash = sitemap_path.rfind('/');
    // The sitemap's links are relative to its folder: "help/toc.hhc" gives base "help/", a sitemap
    // at the root none.
    book.contents =
        ReadSitemap(sitemap, slash == std::string::npos ? "" : sitemap_path.substr(0, slash + 1), book.notes);
    // Renamed after parsing, so the contents' links follow the names StoredNames gave.
    stored.RenameLinks(book.contents);
  }
  // The default topic is resolved from the root and passed through the renaming before it is
  // matched.
  book.home = HomePage(book.files, stored.Link(ResolveLocal("", AsUtf8(system.default_topic))), book.contents);
  book.chapters = PrepareContents(book.contents, book.files, book.notes);
  if (book.contents.empty()) book.notes.push_back("no sitemap: the book has no contents");

  UnheldCharacters unheld;
  std::string title = !options.title.empty() ? options.title : AsUtf8(system.title);
  // With no title from the options or #SYSTEM, the home page's <title> is used.
  if (TrimCopy(title).empty())
    for (const ImportedFile& f : book.files)
      if (f.name == book.home) title = PageTitle(f.bytes);
  // Characters GBK lacks in the title or author are gathered in `unheld` and reported in a single
  // note.
  book.title = GbkPlainText(title, unheld);
  // A title that comes out empty after conversion gets a fixed one.
  if (book.title.empty()) book.title = "无题";
  book.author = GbkPlainText(options.author, unheld);
  if (std::string note = unheld.Note("the title or author"); !note.empty()) book.notes.push_back(std::move(note));
  return book;
}

}  // namespace ebook
