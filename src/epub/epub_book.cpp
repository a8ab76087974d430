/*
 * Converts a book image into an EPUB 3 container written through ZipOutput. Converter::Run fixes
 * the order of work: the mimetype and container.xml come first, then entries are listed with
 * container paths, settings and contents are read, the reading order and language are chosen, and
 * then resources, style sheets, pages, a title page if needed, the cover, the navigation and the
 * package document are written. References turns each reference met in a page, style sheet or SVG
 * picture into a relative href, or drops it with a note. It shares Entry state with Converter: the
 * written and converted flags, and the ids and wanted_ids that give a page written later the
 * anchors that earlier links need. BookTimestamp and ModifiedTime pick a timestamp from the book's
 * bytes or the environment.
 */
#include "epub/epub_book.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codec/charsets.h"
#include "codec/gbk.h"
#include "core/book_fingerprint.h"
#include "core/book_format.h"
#include "core/book_image.h"
#include "core/contents_tree.h"
#include "core/errors.h"
#include "core/extraction.h"
#include "core/inflate.h"
#include "core/markup_text.h"
#include "core/memory_stream.h"
#include "core/name_meaning.h"
#include "core/percent_encoding.h"
#include "core/settings.h"
#include "core/text.h"
#include "epub/book_language.h"
#include "epub/civil_time.h"
#include "epub/css_text.h"
#include "epub/page_charset.h"
#include "epub/picture.h"
#include "epub/svg_picture.h"
#include "epub/references.h"
#include "epub/xhtml_page.h"
#include "epub/zip_output.h"

namespace ebook::epub {
namespace {

// Every entry's container path starts with this folder, and nav, NCX and package hrefs are made
// relative to files inside it.
constexpr std::string_view kRoot = "EPUB/";
constexpr std::string_view kPackagePath = "EPUB/package.opf";
constexpr std::string_view kNavPath = "EPUB/nav.xhtml";
constexpr std::string_view kNcxPath = "EPUB/toc.ncx";
constexpr std::string_view kCoverPath = "EPUB/cover.png";
// The page of a book without pages: an EPUB needs one to show.
constexpr std::string_view kTitlePagePath = "EPUB/title.xhtml";
// The reader shows at most this many contents nodes.
constexpr size_t kMaxContentsNodes = 100000;
// Deeper contents nodes are listed at this depth.
constexpr size_t kMaxNavDepth = 100;

// Scripts are kept in the table without a path and are never written, so a reference to one is
// known as a script rather than as absent.
enum class EntryType { kPage, kText, kStyleSheet, kPicture, kScript, kOther };

// One per accepted book entry; its index in entries_ becomes its manifest id "f<index>" and its
// spine idref.
struct Entry {
  std::string name;  // GBK, as the book gives it
  EntryType type = EntryType::kOther;
  std::string path;  // in the container
  std::string media_type;
  // Set once the file is in the zip; only written entries reach the manifest or can be the target
  // of a picture, sheet or url() reference.
  bool written = false;
  bool converted = false;  // a page already written: `ids` are final
  // The anchor ids the converted page holds, checked by links made after conversion and by the
  // navigation.
  std::set<std::string> ids;
  std::vector<std::string> wanted_ids;  // fragments linked to before it was written
  // The page's own title with blanks folded; when empty, PageTitle falls back to the file part of
  // the name.
  std::string title;
  std::map<std::string, size_t> contents_ids;  // ids the contents lead to: where each is in the page
};

// Maps the name's kind to an entry type; any kind not listed becomes kOther and is copied as it
// is.
EntryType TypeOf(std::string_view name) {
  switch (MeaningOf(name).kind) {
    case NameKind::kPage: return EntryType::kPage;
    case NameKind::kText: return EntryType::kText;
    case NameKind::kStyleSheet: return EntryType::kStyleSheet;
    case NameKind::kScript: return EntryType::kScript;
    case NameKind::kPicture: return EntryType::kPicture;
    default: return EntryType::kOther;
  }
}

// A picture EPUB readers must show, kept under its own name; others become PNG.
bool IsCoreExtension(std::string_view name) {
  const std::string_view type = MeaningOf(name).media_type;
  return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/svg+xml";
}

// Lossy, so names and captions with bad GBK bytes still give text for notes and labels.
std::string Utf8(std::string_view gbk) { return GbkToUtf8Lossy(gbk); }

// The name the container's file has; the file part only.
std::string FilePart(std::string_view path) {
  // For "a/b/c.htm" this gives "c.htm"; a path without a slash is returned whole.
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only ASCII letters are lowered, so other letters compare exactly as they are.
std::string LowerPath(std::string_view path) { return LowerAscii(path); }

// Chooses container paths: names that differ only in Latin letter case are
// one file to many systems, so each path is unique that way too; a file never
// takes a folder's path, nor the reverse.
class PathChooser {
 public:
  // The fixed output paths are reserved before any entry is listed, so no entry lands on them;
  // Take does not check whether the path is free.
  void Reserve(std::string_view path) { Take(std::string(path)); }

  // Tries the wanted path, then adds "-n" for n from 2 to 999 before the extension: taken
  // "EPUB/a.png" gives "EPUB/a-2.png", then "EPUB/a-3.png". With no dot, or with the last dot
  // inside a folder name, the suffix goes at the end: "EPUB/d.x/f" gives "EPUB/d.x/f-2".
  std::optional<std::string> Choose(const std::string& wanted) {
    std::string path = wanted;
    for (int n = 2; n < 1000 && !Free(path); ++n) {
      const size_t slash = path.rfind('/');
      const size_t dot = wanted.rfind('.');
      if (dot != std::string::npos && (slash == std::string::npos || dot > wanted.rfind('/')))
        path = wanted.substr(0, dot) + "-" + std::to_string(n) + wanted.substr(dot);
      else
        path = wanted + "-" + std::to_string(n);
    }
    // Still taken when every suffix was taken, or when a leading folder is already a file, which
    // no suffix on the file name cures.
    if (!Free(path)) return std::nullopt;
    Take(path);
    return path;
  }

 private:
  // A path is free when no file or folder has its lowered form and none of its leading folders is
  // a file. With "epub/a" a file, "EPUB/a/b.png" is not free; with "epub/a/b.png" taken, "EPUB/A"
  // is not free, being a folder.
  bool Free(const std::string& path) const {
    const std::string lower = LowerPath(path);
    if (files_.count(lower) || folders_.count(lower)) return false;
    for (size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1))
      if (files_.count(lower.substr(0, slash))) return false;
    return true;
  }
  // Records the file and each of its leading folders: "EPUB/x/y.png" adds the folders "epub" and
  // "epub/x".
  void Take(const std::string& path) {
    const std::string lower = LowerPath(path);
    files_.insert(lower);
    for (size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1))
      folders_.insert(lower.substr(0, slash));
  }
  // Both sets hold lowered paths only.
  std::unordered_set<std::string> files_;
  std::unordered_set<std::string> folders_;
};

// Escapes what an external address may not hold in an attribute as a URL.
std::string CleanExternal(std::string_view url) {
  // Control bytes, space, DEL, bytes above ASCII and the listed characters become percent escapes;
  // '%' is not in the set, so escapes already present stay as they are.
  return PercentEscapeWhere(url, [](unsigned char b) {
    return b <= 0x20 || b >= 0x7F ||
           std::string_view("\"<>\\^`{|}").find(static_cast<char>(b)) != std::string_view::npos;
  });
}

// UTC seconds become "YYYY-MM-DDThh:mm:ssZ", the form the package's dcterms:modified takes.
std::string Iso8601(int64_t seconds) {
  const CivilTime t = CivilTimeOf(seconds);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(t.year),
                static_cast<long long>(t.month), static_cast<long long>(t.day), static_cast<long long>(t.hour),
                static_cast<long long>(t.minute), static_cast<long long>(t.second));
  return text;
}

// An identifier from the book's bytes: the same book, the same identifier.
std::string BookIdentifier(const BookFingerprint& print) {
  // The high half is the FNV value; the low half is the CRC in its upper 32 bits, xored with the
  // size.
  const uint64_t high = print.fnv, low = (uint64_t(print.crc) << 32) ^ print.size;
  char text[48];
  // Version 8 (a UUID of our own making), variant 10.
  std::snprintf(text, sizeof text, "%08llx-%04llx-8%03llx-%04llx-%012llx", static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF), static_cast<unsigned long long>(high & 0xFFF),
                static_cast<unsigned long long>(0x8000 | ((low >> 48) & 0x3FFF)),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return std::string("urn:uuid:") + text;
}

class Converter;

// References of one page or style sheet.
class References : public PageReferences {
 public:
  // Holds references to the converter and the entry; it is made on the stack for the span of one
  // entry's rewriting.
  References(Converter& converter, Entry& from) : converter_(converter), from_(from) {}
  // The GBK name, as it is reported in notes.
  std::string_view EntryName() const override { return from_.name; }
  std::optional<std::string> Rewrite(const PageLink& link, const std::set<std::string>& own_ids) override;
  // A reference met outside a page or sheet (in a picture), as written.
  std::optional<std::string> Rewrite(std::string_view ref, ReferenceUse use) {
    PageLink link;
    link.use = use;
    link.written = std::string(ref);
    link.target = ResolveReference(ref, from_.name);
    return Rewrite(link, {});
  }

 private:
  Converter& converter_;
  Entry& from_;
};

// Owns the entry table and writes the whole container; Run drives one conversion from start to
// finish.
class Converter {
 public:
  Converter(const BookImage& book, ZipOutput& zip, const EpubOptions& options,
            const std::function<void(const EpubNote&)>& on_note, const ProgressCallback& progress)
      : book_(book), zip_(zip), options_(options), on_note_(on_note), progress_(progress) {}

  EpubSummary Run();

  // Every note is counted in the summary, even when no callback is given.
  void Note(EpubNote::Kind kind, std::string entry, std::string target = {}, std::string detail = {}) {
    ++summary_.notes;
    if (on_note_) on_note_(EpubNote{kind, std::move(entry), std::move(target), std::move(detail)});
  }
  // Looks up by the same LookupKey that ListEntries stores under, so references find entries
  // however that key folds names; the pointer is into entries_ and holds only while entries_ does
  // not grow.
  Entry* Find(std::string_view gbk_name) {
    const auto it = by_key_.find(LookupKey(gbk_name));
    return it == by_key_.end() ? nullptr : &entries_[it->second];
  }
  const std::string& language() const { return language_; }

 private:
  void ListEntries();
  void ReadSettings();
  void ReadContents();
  void OrderPages();
  void ChooseLanguage();
  std::optional<std::string> Inflate(Entry& e, std::string_view instead = {});
  void WriteResources();
  void WriteStyleSheets();
  void WritePages();
  void WriteCover();
  void WriteTitlePageIfNoPages();
  void WriteNavigation();
  void WritePackage();
  // One step per resource, style sheet or page written; the count handed to the callback is
  // cumulative.
  void Step() {
    if (progress_) progress_(++steps_);
  }
  std::string PageTitle(const Entry& e) const { return e.title.empty() ? FilePart(Utf8(e.name)) : e.title; }

  const BookImage& book_;
  ZipOutput& zip_;
  const EpubOptions& options_;
  // The caller's function objects are held by reference and must outlive the converter, as they do
  // in WriteEpub.
  const std::function<void(const EpubNote&)>& on_note_;
  const ProgressCallback& progress_;
  uint64_t steps_ = 0;

  std::vector<Entry> entries_;
  // LookupKey to index in entries_; scripts are in it too, although they have no path.
  std::unordered_map<std::string, size_t> by_key_;
  PathChooser paths_;
  std::string title_;
  // Initialised from book_, which is declared earlier and so is set before this member.
  const std::string identifier_ = BookIdentifier(book_.Fingerprint());
  std::string author_;
  std::string home_;
  std::string language_;
  ContentsTree contents_;
  // Indexes of page and text entries in reading order, each at most once.
  std::vector<size_t> spine_;
  bool has_cover_ = false;
  EpubSummary summary_;

  friend class References;
};

// Gives the href to write or nullopt to drop the reference. Links and frames may lead only to
// pages; other uses need a written file of the kind the use asks for.
std::optional<std::string> References::Rewrite(const PageLink& page_link, const std::set<std::string>& own_ids) {
  const Reference& r = page_link.target;
  const std::string_view ref = page_link.written;
  const ReferenceUse use = page_link.use;
  const bool link = use == ReferenceUse::kLink || use == ReferenceUse::kFrame;
  switch (r.kind) {
    case Reference::Kind::kCommand:
    case Reference::Kind::kScript: return std::nullopt;  // nothing runs in the EPUB: the link's text stays
    case Reference::Kind::kOther:
      if (!Trim(ref).empty())
        converter_.Note(EpubNote::Kind::kUnusableTarget, from_.name, std::string(ref),
                        "an address the EPUB cannot follow");
      return std::nullopt;
    case Reference::Kind::kExternal:
      if (link) return CleanExternal(r.external);
      converter_.Note(EpubNote::Kind::kRemote, from_.name, std::string(ref));
      return std::nullopt;
    case Reference::Kind::kFragment: {
      if (!link) return std::nullopt;
      const std::string id = IdFor(r.fragment);
      // An id the page holds stays as "#id"; otherwise the link leads to the page's own address
      // without a fragment, so it still goes somewhere.
      if (!id.empty() && own_ids.count(id)) return "#" + id;
      return RelativeHref(from_.path, from_.path);
    }
    case Reference::Kind::kEntry: break;
  }
  Entry* target = converter_.Find(r.entry);
  if (!target) {
    converter_.Note(EpubNote::Kind::kAbsentTarget, from_.name, r.entry);
    return std::nullopt;
  }
  // Text entries become XHTML pages too, so both count as link targets.
  const bool page = target->type == EntryType::kPage || target->type == EntryType::kText;
  if (link) {
    if (!page) {
      converter_.Note(EpubNote::Kind::kUnusableTarget, from_.name, target->name, "a link to a file that is not a page");
      return std::nullopt;
    }
    std::string href = RelativeHref(from_.path, target->path);
    const std::string id = IdFor(r.fragment);
    if (id.empty()) return href;
    // A link into its own page is checked against the ids the caller passes, since this page is
    // not converted yet.
    if (target == &from_) return own_ids.count(id) ? "#" + id : href;
    // Converted pages have final ids; an unknown id is dropped so the link lands at the top of the
    // page.
    if (target->converted) return target->ids.count(id) ? href + "#" + id : href;
    // Not written yet: the page gets an anchor of that name if it has none.
    if (std::find(target->wanted_ids.begin(), target->wanted_ids.end(), id) == target->wanted_ids.end())
      target->wanted_ids.push_back(id);
    // The fragment is kept because WritePages gives the page that anchor when it writes it.
    return href + "#" + id;
  }
  // Picture references need a picture, sheet links and @import need a style sheet, and url() in
  // CSS takes any file that is neither a page nor a script.
  const bool fits = (use == ReferenceUse::kPicture && target->type == EntryType::kPicture) ||
                    ((use == ReferenceUse::kStyleSheet || use == ReferenceUse::kCssImport) &&
                     target->type == EntryType::kStyleSheet) ||
                    (use == ReferenceUse::kCssUrl && !page && target->type != EntryType::kScript);
  // Every style sheet is written (a damaged one empty), so a sheet may
  // import one that is written after it.
  const bool written = target->written || target->type == EntryType::kStyleSheet;
  // A fitting target that is not written was noted when it failed, so it is dropped silently; a
  // target of the wrong kind is noted here.
  if (!fits || !written) {
    if (written || !fits)
      converter_.Note(EpubNote::Kind::kUnusableTarget, from_.name, target->name,
                      fits ? "" : "not a file of the kind this reference needs");
    return std::nullopt;  // a picture that could not be carried over was noted already
  }
  // Relative to the referring file's container path, so it follows any suffix PathChooser gave
  // either file.
  return RelativeHref(from_.path, target->path);
}

// Skips control entries, over-long and unsafe names and later duplicates of a lookup key, noting
// all but the control entries. Pages and text get an .xhtml path and pictures without a core
// extension a .png path.
void Converter::ListEntries() {
  paths_.Reserve(kPackagePath);
  paths_.Reserve(kNavPath);
  paths_.Reserve(kNcxPath);
  paths_.Reserve(kCoverPath);
  paths_.Reserve(kTitlePagePath);
  // The callback returns true in every case.
  book_.ForEachEntryName([&](std::string_view name) {
    if (IsControlEntryName(name)) return true;
    if (name.size() > kMaxPageNameBytes) {
      Note(EpubNote::Kind::kName, std::string(name), {}, "longer than any page address");
      return true;
    }
    if (const std::string reason = UnsafeEntryNameReason(name); !reason.empty()) {
      Note(EpubNote::Kind::kName, std::string(name), {}, reason);
      return true;
    }
    const std::string key = LookupKey(name);
    // The first entry with a key wins; each later one is noted as a duplicate.
    if (by_key_.count(key)) {
      Note(EpubNote::Kind::kDuplicate, std::string(name));
      return true;
    }
    Entry e;
    e.name = std::string(name);
    e.type = TypeOf(name);
    if (e.type == EntryType::kScript) {
      by_key_.emplace(key, entries_.size());
      entries_.push_back(std::move(e));
      return true;
    }
    std::string wanted = std::string(kRoot);
    if (e.type == EntryType::kPage || e.type == EntryType::kText)
      wanted += ContainerPath(name, ".xhtml");
    else if (e.type == EntryType::kPicture && !IsCoreExtension(name))
      wanted += ContainerPath(name, ".png");
    else
      wanted += ContainerPath(name);
    std::optional<std::string> path = paths_.Choose(wanted);
    if (!path) {
      Note(EpubNote::Kind::kName, e.name, {}, "its file would stand where a folder of another entry is");
      return true;
    }
    e.path = std::move(*path);
    by_key_.emplace(key, entries_.size());
    entries_.push_back(std::move(e));
    return true;
  });
}

// Gives nullopt only on a decompression error, noted with `instead` appended to say what stands in
// its place; other exceptions pass through.
std::optional<std::string> Converter::Inflate(Entry& e, std::string_view instead) {
  try {
    return book_.GetEntry(e.name);
  } catch (const EZDecompressionError& error) {
    Note(EpubNote::Kind::kDamaged, e.name, {}, std::string(error.what()) + std::string(instead));
    return std::nullopt;
  }
}

// A damaged settings entry leaves the text empty, so defaults apply. The title falls back from the
// trimmed cInfo title to the option's fallback title, then to "eBook". The home link is kept in
// GBK for OrderPages.
void Converter::ReadSettings() {
  std::string text;
  try {
    text = book_.GetEntry(kSettingsEntry);
  } catch (const EZDecompressionError& error) {
    Note(EpubNote::Kind::kDamaged, std::string(kSettingsEntry), {}, error.what());
  }
  const IniText ini = ReadSettingsIni(text);
  const BookSettings settings = ReadBookSettingsFromIni(ini);
  const std::optional<std::string> title = ini.Find("cInfo", "title");
  title_ = title ? Utf8(Trim(*title)) : std::string();
  if (title_.empty()) title_ = options_.fallback_title;
  if (title_.empty()) title_ = "eBook";
  author_ = Utf8(Trim(settings.author));
  home_ = settings.home;
}

// An empty contents entry leaves the tree empty; a false load means the tree stopped at the node
// limit, as the note says.
void Converter::ReadContents() {
  try {
    std::string stream_bytes = book_.GetEntry(kContentsEntryName);
    if (stream_bytes.empty()) return;
    MemoryStream stream(std::move(stream_bytes));
    if (!contents_.LoadTreeFromStream(&stream, kMaxContentsNodes))
      Note(EpubNote::Kind::kContents, {}, {},
           "contents beyond " + std::to_string(kMaxContentsNodes) + " nodes left out");
  } catch (const EZDecompressionError& error) {
    Note(EpubNote::Kind::kDamaged, std::string(kContentsEntryName), {}, error.what());
  }
}

// Builds the spine: the home page unless the contents reach it, then pages in contents order, then
// every other page in book order. With pages A, B, C and H, home H and contents [C, A], the order
// is H, C, A, B.
void Converter::OrderPages() {
  std::vector<bool> in_spine(entries_.size(), false);
  auto add = [&](Entry* e) {
    if (!e || (e->type != EntryType::kPage && e->type != EntryType::kText)) return;
    // Position from the pointer, valid because entries_ does not change in this method.
    const size_t index = static_cast<size_t>(e - entries_.data());
    if (in_spine[index]) return;
    in_spine[index] = true;
    spine_.push_back(index);
  };
  auto target_of = [&](std::string_view link) -> std::pair<Entry*, std::string> {
    const Reference r = ResolveBookLink(link);
    if (r.kind != Reference::Kind::kEntry) return {nullptr, {}};
    return {Find(r.entry), IdFor(r.fragment)};
  };
  // The reading order follows the contents, so that the navigation lists
  // its pages in reading order; the home page comes first when the contents
  // do not lead to it.
  Entry* home = Trim(home_).empty() ? nullptr : target_of(home_).first;
  bool home_in_contents = false;
  // This first pass only asks whether any contents node leads to the home page.
  contents_.ForEachInTreeOrder([&](const ContentsNode& node, size_t) {
    if (const std::optional<std::string> link = NodeLink(node))
      home_in_contents = home_in_contents || (home && target_of(*link).first == home);
  });
  if (!home_in_contents) add(home);
  contents_.ForEachInTreeOrder([&](const ContentsNode& node, size_t) {
    const std::optional<std::string> link = NodeLink(node);
    if (!link) return;
    auto [e, id] = target_of(*link);
    add(e);
    // The page gets an anchor of that name if it has none.
    if (e && !id.empty() && !e->contents_ids.count(id)) {
      // Zero is a placeholder that WritePages replaces with the anchor's position in the written
      // page.
      e->contents_ids.emplace(id, 0);
      if (std::find(e->wanted_ids.begin(), e->wanted_ids.end(), id) == e->wanted_ids.end()) e->wanted_ids.push_back(id);
    }
  });
  // Pages neither the home nor the contents reach follow in book order.
  for (Entry& e : entries_) add(&e);
}

// The option wins; otherwise up to eight pages from the start of the spine are decoded and fed to
// the guess until Add returns true. It needs the spine, so it runs after OrderPages.
void Converter::ChooseLanguage() {
  language_ = options_.language;
  if (!language_.empty()) return;
  LanguageGuess guess;
  for (size_t i = 0; i < spine_.size() && i < 8; ++i) {
    const Entry& e = entries_[spine_[i]];
    std::optional<std::string> bytes;
    try {
      bytes = book_.GetEntry(e.name);
    } catch (const EZDecompressionError&) {
      continue;  // noted when the page is written
    }
    // Text entries are wrapped in a body so the guess reads them as it reads pages.
    const std::string text = e.type == EntryType::kText ? "<body>" + DecodeText(*bytes) + "</body>"
                                                        : DecodePage(*bytes, IsXhtmlName(e.name));
    if (guess.Add(text)) break;
  }
  language_ = guess.Language();
}

// Writes pictures and other files before sheets and pages, so references to them find them
// written. A picture whose bytes are no core type, or SVG under a name without a core extension,
// is turned into PNG, matching the .png path ListEntries chose for such names.
void Converter::WriteResources() {
  for (Entry& e : entries_) {
    if (e.type != EntryType::kPicture && e.type != EntryType::kOther) continue;
    Step();
    std::optional<std::string> bytes = Inflate(e);
    if (!bytes) continue;
    if (e.type == EntryType::kPicture) {
      std::string_view type = CorePictureType(*bytes);
      if (type.empty() || (type == "image/svg+xml" && !IsCoreExtension(e.name))) {
        std::string reason;
        std::optional<std::string> png = bytes->empty() ? std::nullopt : ConvertToPng(*bytes, reason);
        if (!png) {
          Note(EpubNote::Kind::kPicture, e.name, {}, bytes->empty() ? "empty" : reason);
          continue;
        }
        *bytes = std::move(*png);
        type = "image/png";
      }
      // An SVG kept as SVG is sanitised, and the references inside it are rewritten as picture or
      // url() references.
      if (type == "image/svg+xml") {
        References references(*this, e);
        std::string reason;
        std::optional<std::string> clean = SanitiseSvg(
            *bytes,
            [&](std::string_view ref, bool css) {
              return references.Rewrite(ref, css ? ReferenceUse::kCssUrl : ReferenceUse::kPicture);
            },
            reason);
        if (!clean) {
          Note(EpubNote::Kind::kPicture, e.name, {}, reason);
          continue;
        }
        *bytes = std::move(*clean);
      }
      // The media type comes from the bytes, not the name, so the manifest states what the file
      // holds.
      e.media_type = std::string(type);
      ++summary_.pictures;
    } else {
      e.media_type = std::string(MeaningOf(e.name).media_type);
      ++summary_.other_files;
    }
    // PNG, JPEG and GIF are compressed already: deflating them again gains
    // a percent at most, and cost a third of a picture book's conversion.
    // They go into deflate's stored blocks, at the cost of a copy.
    const bool compressed = e.type == EntryType::kPicture && e.media_type != "image/svg+xml";
    zip_.Add(e.path, *bytes, false, compressed ? 0 : ZipOutput::kLevel);
    e.written = true;
  }
}

// Runs after resources so url() references to pictures resolve. Every sheet is written, a damaged
// one empty, which is what lets Rewrite accept an @import of a sheet written later.
void Converter::WriteStyleSheets() {
  for (Entry& e : entries_) {
    if (e.type != EntryType::kStyleSheet) continue;
    Step();
    std::optional<std::string> bytes = Inflate(e, " (written empty)");
    std::string css;
    if (bytes) {
      const std::string text = DecodeStyleSheet(*bytes);
      bytes.reset();
      References references(*this, e);
      css = RewriteStyleLinks(text, e.name, [&](const PageLink& link) { return references.Rewrite(link, {}); });
    }
    // A damaged sheet is written empty: pages still link to it.
    e.media_type = "text/css";
    zip_.Add(e.path, css);
    e.written = true;
    ++summary_.other_files;
  }
}

// Writes pages in spine order, passing wanted_ids from the contents and from earlier pages so
// those anchors exist. After a page is written its ids are final, and later links into it check
// them.
void Converter::WritePages() {
  for (size_t index : spine_) {
    Entry& e = entries_[index];
    Step();
    const std::string fallback = FilePart(Utf8(e.name));
    std::optional<std::string> bytes = Inflate(e, " (a page saying so stands in its place)");
    XhtmlPage page;
    if (!bytes) {
      page = PlaceholderPage(language_, fallback, "This page of the book could not be read.", e.wanted_ids);
    } else if (e.type == EntryType::kText) {
      const std::string text = DecodeText(*bytes);
      bytes.reset();
      page = TextPage(text, language_, fallback, e.wanted_ids);
    } else {
      const std::string html = DecodePage(*bytes, IsXhtmlName(e.name));
      bytes.reset();
      References references(*this, e);
      page = ConvertHtmlPage(html, language_, fallback, e.wanted_ids, references);
    }
    e.title = FoldBlanks(page.title);
    // The anchor's offset in the written XHTML, found by searching for ` id="ch2"` for the id ch2;
    // 0 when not found, as if at the top. The navigation uses it to order entries within a page.
    for (auto& [id, at] : e.contents_ids) {
      const size_t found = page.xhtml.find(" id=\"" + id + "\"");
      at = found == std::string::npos ? 0 : found;
    }
    e.ids = std::move(page.ids);
    e.converted = true;
    // Wanted ids are spent once the page is converted, and later links check `ids` instead.
    e.wanted_ids.clear();
    e.wanted_ids.shrink_to_fit();
    e.media_type = "application/xhtml+xml";
    zip_.Add(e.path, page.xhtml);
    e.written = true;
    ++summary_.pages;
  }
}

// Only when no page exists. The entry is appended last, so its index is entries_.size() for its
// manifest id and sole spine place; it is not in by_key_, so no reference finds it.
void Converter::WriteTitlePageIfNoPages() {
  if (!spine_.empty()) return;
  Entry e;
  e.name = "title";
  e.type = EntryType::kPage;
  e.path = std::string(kTitlePagePath);
  e.media_type = "application/xhtml+xml";
  e.title = title_;
  e.written = e.converted = true;
  zip_.Add(e.path, PlaceholderPage(language_, title_, title_, {}).xhtml);
  spine_.push_back(entries_.size());
  entries_.push_back(std::move(e));
  ++summary_.pages;
}

// Tries the logo, then the splash picture; the first that reads and is or becomes PNG is the
// cover, and nothing is tried after it. Each failure is noted and the next one is tried.
void Converter::WriteCover() {
  for (std::string_view name : {kLogoEntry, kSplashPictureEntry}) {
    std::string bytes;
    try {
      bytes = book_.GetEntry(name);
    } catch (const EZDecompressionError& error) {
      Note(EpubNote::Kind::kDamaged, std::string(name), {}, error.what());
      continue;
    }
    if (bytes.empty()) continue;
    if (CorePictureType(bytes) != "image/png") {
      std::string reason;
      std::optional<std::string> png = ConvertToPng(bytes, reason);
      if (!png) {
        Note(EpubNote::Kind::kPicture, std::string(name), {}, reason);
        continue;
      }
      bytes = std::move(*png);
    }
    zip_.Add(kCoverPath, bytes);
    has_cover_ = true;
    return;
  }
}

// One navigation entry; kept items are written, the others are skipped with all their children.
struct NavItem {
  std::string caption;  // GBK, as the contents give it
  std::string label;
  std::string href;                       // from the EPUB/ folder; empty: none
  std::pair<size_t, size_t> place{0, 0};  // where href leads in reading order: page, position in it
  std::vector<size_t> children;
  bool kept = false;
};

// Items link only to written XHTML pages. An item is kept when it has a page or a kept child; when
// no root is kept, one item per spine page takes the place of the contents. Then one traversal
// writes nav.xhtml and toc.ncx together.
void Converter::WriteNavigation() {
  // The items, each node's children in order, deeper nodes at the last level.
  std::vector<NavItem> items;
  std::vector<size_t> roots;
  // Entry index to reading position; entries outside the spine map to 0.
  std::vector<size_t> spine_place(entries_.size(), 0);
  for (size_t i = 0; i < spine_.size(); ++i) spine_place[spine_[i]] = i;
  if (!contents_.empty()) {
    // Truncated to the node's depth before it is appended, so at_depth[depth - 1] is the parent:
    // depths 0, 1, 1, 0 make item 0 a root, items 1 and 2 its children, and item 3 a root.
    std::vector<size_t> at_depth;  // the last item at each depth
    contents_.ForEachInTreeOrder([&](const ContentsNode& node, size_t depth) {
      NavItem item;
      item.caption = node.text;
      item.label = FoldBlanks(Utf8(node.text));
      if (const std::optional<std::string> link = NodeLink(node)) {
        const Reference r = ResolveBookLink(*link);
        Entry* e = r.kind == Reference::Kind::kEntry ? Find(r.entry) : nullptr;
        if (e && e->written && e->media_type == "application/xhtml+xml") {
          item.href = RelativeHref(kNavPath, e->path);
          item.place.first = spine_place[static_cast<size_t>(e - entries_.data())];
          const std::string id = IdFor(r.fragment);
          if (!id.empty() && e->ids.count(id)) {
            item.href += "#" + id;
            const auto at = e->contents_ids.find(id);
            item.place.second = at == e->contents_ids.end() ? 0 : at->second;
          }
          if (item.label.empty()) item.label = PageTitle(*e);
        } else if (!link->empty()) {
          Note(e ? EpubNote::Kind::kUnusableTarget : EpubNote::Kind::kAbsentTarget, std::string(node.text),
               r.kind == Reference::Kind::kEntry ? r.entry : *link, "in the contents");
        }
      }
      // Nodes deeper than the limit become siblings at that depth under the last item one level
      // up.
      depth = std::min(depth, kMaxNavDepth);
      at_depth.resize(depth);
      const size_t index = items.size();
      items.push_back(std::move(item));
      if (depth == 0)
        roots.push_back(index);
      else
        items[at_depth[depth - 1]].children.push_back(index);
      at_depth.push_back(index);
    });
    // Kept: an item with a page, or with kept children (bottom-up: children
    // always come after their parent).
    for (size_t i = items.size(); i-- > 0;) {
      NavItem& item = items[i];
      item.kept = !item.href.empty();
      for (size_t c : item.children) item.kept = item.kept || items[c].kept;
      // Only leaves without a page are noted; a branch left without kept children is dropped with
      // its leaves already noted.
      if (!item.kept && item.href.empty() && item.children.empty())
        Note(EpubNote::Kind::kContents, item.caption, {}, "no page to show");
      // No entry is written with an empty label.
      if (item.label.empty()) item.label = "-";
    }
  }
  // The fallback lists each spine page under its title, all at one level.
  if (roots.empty() || std::none_of(roots.begin(), roots.end(), [&](size_t r) { return items[r].kept; })) {
    items.clear();
    roots.clear();
    for (size_t index : spine_) {
      const Entry& e = entries_[index];
      NavItem item;
      item.label = PageTitle(e);
      item.href = RelativeHref(kNavPath, e.path);
      item.place.first = spine_place[index];
      item.kept = true;
      roots.push_back(items.size());
      items.push_back(std::move(item));
    }
  }
  // The first page an item leads to (its own, or its first descendant's).
  std::vector<std::string> first_href(items.size());
  // Bottom-up, as children follow parents: a chapter item without a page takes the first href of
  // its first kept child, so each NCX navPoint has a content source.
  for (size_t i = items.size(); i-- > 0;) {
    first_href[i] = items[i].href;
    for (size_t c : items[i].children)
      if (first_href[i].empty() && items[c].kept) first_href[i] = first_href[c];
  }

  std::string nav =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"" +
      XmlAttribute(language_) + "\" xml:lang=\"" + XmlAttribute(language_) + "\">\n<head>\n<title>" + XmlText(title_) +
      "</title>\n</head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>" + XmlText(title_) + "</h1>\n";
  // The dtb:depth value "1" is a placeholder replaced after the traversal.
  std::string ncx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
      "version=\"2005-1\">\n"
      "<head>\n<meta name=\"dtb:uid\" content=\"" +
      XmlAttribute(identifier_) + "\"/>\n" +
      "<meta name=\"dtb:depth\" content=\"1\"/>\n<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
      "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n<docTitle><text>" +
      XmlText(title_) + "</text></docTitle>\n<navMap>\n";
  // The navigation lists its links in reading order: an entry leading back
  // before the one above it leads where that one does in the navigation
  // (the NCX keeps its own target). Entries that share a target share a
  // playOrder in the NCX.
  std::pair<size_t, size_t> furthest{0, 0};
  std::string furthest_href;
  // First href to playOrder, numbered from 1 by first appearance; emplace keeps the number of a
  // repeated href.
  std::map<std::string, size_t> play_order;
  size_t order = 0, max_depth = 1;
  // Iterative: (item, next child position); a list of items per level.
  struct Level {
    const std::vector<size_t>* list;
    size_t at;
  };
  // Each level walks one list of children; popping a level closes its ol and, below the roots, the
  // parent's li and navPoint.
  std::vector<Level> stack{{&roots, 0}};
  nav += "<ol>\n";
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.at >= level.list->size()) {
      stack.pop_back();
      nav += "</ol>\n";
      if (!stack.empty()) {
        nav += "</li>\n";
        ncx += "</navPoint>\n";
      }
      continue;
    }
    const size_t index = (*level.list)[level.at++];
    const NavItem& item = items[index];
    if (!item.kept) continue;
    // Only kept children open a nested list, so no empty ol is written.
    const bool has_children =
        std::any_of(item.children.begin(), item.children.end(), [&](size_t c) { return items[c].kept; });
    nav += "<li>";
    if (!item.href.empty()) {
      if (furthest_href.empty() || item.place >= furthest) {
        furthest = item.place;
        furthest_href = item.href;
      }
      nav += "<a href=\"" + XmlAttribute(furthest_href) + "\">" + XmlText(item.label) + "</a>";
    } else {
      nav += "<span>" + XmlText(item.label) + "</span>";
    }
    const size_t play = play_order.emplace(first_href[index], play_order.size() + 1).first->second;
    // Counts every navPoint written, giving each a unique id.
    ++order;
    ncx += "<navPoint id=\"np-" + std::to_string(order) + "\" playOrder=\"" + std::to_string(play) +
           "\"><navLabel><text>" + XmlText(item.label) + "</text></navLabel><content src=\"" +
           XmlAttribute(first_href[index]) + "\"/>";
    if (has_children) {
      nav += "\n<ol>\n";
      stack.push_back({&item.children, 0});
      // The stack's size is the nesting depth of the list being written; roots alone give 1.
      max_depth = std::max(max_depth, stack.size());
    } else {
      nav += "</li>\n";
      ncx += "</navPoint>\n";
    }
  }
  nav += "</nav>\n</body>\n</html>\n";
  ncx += "</navMap>\n</ncx>\n";
  const std::string depth_meta = "<meta name=\"dtb:depth\" content=\"1\"/>";
  // The placeholder's first occurrence is the one in the head, since only the identifier precedes
  // it.
  ncx.replace(ncx.find(depth_meta), depth_meta.size(),
              "<meta name=\"dtb:depth\" content=\"" + std::to_string(max_depth) + "\"/>");
  zip_.Add(kNavPath, nav);
  zip_.Add(kNcxPath, ncx);
}

// The manifest lists nav, NCX, the cover if any, and each written entry as "f<index>"; the spine
// uses the same ids, and every spine entry was written by WritePages or WriteTitlePageIfNoPages.
void Converter::WritePackage() {
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"book-id\" xml:lang=\"" +
      XmlAttribute(language_) + "\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n" +
      "<dc:identifier id=\"book-id\">" + XmlText(identifier_) + "</dc:identifier>\n" + "<dc:title>" + XmlText(title_) +
      "</dc:title>\n" + "<dc:language>" + XmlText(language_) + "</dc:language>\n";
  if (!author_.empty()) opf += "<dc:creator>" + XmlText(author_) + "</dc:creator>\n";
  // The modification time is the option's value, the same one the zip entries carry.
  opf += "<meta property=\"dcterms:modified\">" + Iso8601(options_.modified) + "</meta>\n";
  if (has_cover_) opf += "<meta name=\"cover\" content=\"cover-image\"/>\n";
  opf += "</metadata>\n<manifest>\n";
  opf += "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
  opf += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
  if (has_cover_)
    opf += "<item id=\"cover-image\" href=\"cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>\n";
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.written) continue;
    opf += "<item id=\"f" + std::to_string(i) + "\" href=\"" + XmlAttribute(RelativeHref(kPackagePath, e.path)) +
           "\" media-type=\"" + XmlAttribute(e.media_type) + "\"/>\n";
  }
  opf += "</manifest>\n<spine toc=\"ncx\">\n";
  for (size_t index : spine_) opf += "<itemref idref=\"f" + std::to_string(index) + "\"/>\n";
  opf += "</spine>\n</package>\n";
  zip_.Add(kPackagePath, opf);
}

// The mimetype is the archive's first entry, as EPUB requires. The order of the steps below
// matters: paths before any reference, the spine before the language guess and the pages,
// resources and sheets before pages, and pages before navigation and package, which read their ids
// and written flags.
EpubSummary Converter::Run() {
  zip_.Add("mimetype", "application/epub+zip", true);
  zip_.Add("META-INF/container.xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "<rootfiles>\n<rootfile full-path=\"EPUB/package.opf\" media-type=\"application/oebps-package+xml\"/>\n"
           "</rootfiles>\n</container>\n");
  ListEntries();
  ReadSettings();
  ReadContents();
  OrderPages();
  ChooseLanguage();
  WriteResources();
  WriteStyleSheets();
  WritePages();
  WriteTitlePageIfNoPages();
  WriteCover();
  WriteNavigation();
  WritePackage();
  return summary_;
}

}  // namespace

// Takes the timestamp from a PE file's COFF header: checks "MZ", reads the header offset at 0x3C,
// checks "PE\0\0" and reads the 32-bit stamp 8 bytes after it. Any failure, or a stamp outside
// 1980 to 2100, gives the start of 1980.
int64_t BookTimestamp(const BookImage& book) {
  constexpr int64_t k1980 = 315532800, k2100 = 4102444800;
  // Little-endian 32-bit read at `at`; the caller ensures four bytes are there.
  auto u32 = [](std::string_view b, size_t at) {
    return uint32_t(static_cast<unsigned char>(b[at])) | uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
           uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
           uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  const uint64_t size = book.size();
  if (size < 0x40) return k1980;
  const std::string head = book.Read(0, 0x40);
  if (head.compare(0, 2, "MZ") != 0) return k1980;
  const uint64_t pe = u32(head, 0x3C);
  // The signature and the stamp need 12 bytes inside the file.
  if (pe >= size || size - pe < 12) return k1980;
  const std::string header = book.Read(pe, 12);
  if (header.compare(0, 4, std::string("PE\0\0", 4)) != 0) return k1980;
  const int64_t stamp = u32(header, 8);
  return stamp >= k1980 && stamp < k2100 ? stamp : k1980;
}

// SOURCE_DATE_EPOCH wins when the whole value is a decimal from 0 up to the start of 2100;
// otherwise the book's own timestamp is used, so the same book gives the same time.
int64_t ModifiedTime(const BookImage& book) {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (end && *end == '\0' && seconds >= 0 && seconds < 4102444800LL) return seconds;
  }
  return BookTimestamp(book);
}

// The zip carries options.modified as its time, and Finish is called after Run to complete the
// archive.
EpubSummary WriteEpub(const BookImage& book, std::FILE* out, const EpubOptions& options,
                      const std::function<void(const EpubNote&)>& on_note, const ProgressCallback& progress) {
  ZipOutput zip(out, options.modified);
  Converter converter(book, zip, options, on_note, progress);
  const EpubSummary summary = converter.Run();
  zip.Finish();
  return summary;
}

}  // namespace ebook::epub
