/*
 * Builds the library's OPDS catalog as XML text: acquisition feeds that list books page by page,
 * navigation feeds that list shelves, the OpenSearch description, and drawn SVG covers. Every
 * document is written through Writer, a small wrapper over libxml2's text writer that passes each
 * attribute and text through XmlCharacters and turns any libxml2 failure into std::runtime_error.
 * OpdsFeed filters the cards with OnShelf, orders them for the newest shelf, cuts one page, and
 * writes each book with WriteEntry. OpdsNavigation counts books per author or language and writes
 * one entry per shelf, linking to the acquisition feeds whose addresses ShelfHref also builds.
 */
#include "library/opds_feed.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <map>
#include <stdexcept>

#include "codec/utf8.h"
#include "core/markup_text.h"
#include "core/text.h"

namespace ebook::library {
namespace {

// Media types for the two kinds of feed: acquisition feeds list books, navigation feeds list
// shelves; each link's type tells the reading app which kind it leads to.
constexpr const char* kAcquisitionType = "application/atom+xml;profile=opds-catalog;kind=acquisition";
constexpr const char* kNavigationType = "application/atom+xml;profile=opds-catalog;kind=navigation";

// The catalog's vocabulary: namespace and relation names fixed by the Atom,
// OPDS catalog and OpenSearch formats; reading apps compare them byte for byte.
constexpr const char* kAtomNamespace = "http://www.w3.org/2005/Atom";
constexpr const char* kCatalogNamespace = "http://opds-spec.org/2010/catalog";
constexpr const char* kOpenSearchNamespace = "http://a9.com/-/spec/opensearch/1.1/";
constexpr const char* kDublinCoreNamespace = "http://purl.org/dc/terms/";
constexpr const char* kNewRelation = "http://opds-spec.org/sort/new";
constexpr const char* kCoverRelation = "http://opds-spec.org/image";
constexpr const char* kThumbnailRelation = "http://opds-spec.org/image/thumbnail";
constexpr const char* kAcquisitionRelation = "http://opds-spec.org/acquisition";

// Formats Unix seconds as a UTC timestamp such as 2000-01-01T00:00:00Z, the form Atom's updated
// elements take; 32 bytes hold the 20 characters with room to spare.
std::string Rfc3339(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Owns one in-memory libxml2 document from construction to Finish; elements are opened with Start
// and closed with End, in strict nesting.
class Writer {
 public:
  // The buffer is made before the writer that writes into it; if either cannot be made, the
  // constructor throws. Indentation is on and the XML declaration names UTF-8.
  Writer() : buffer_(xmlBufferCreate()), writer_(buffer_ ? xmlNewTextWriterMemory(buffer_, 0) : nullptr) {
    if (!writer_) throw std::runtime_error("cannot write XML");
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr);
  }
  // The writer is freed before the buffer it writes into.
  ~Writer() {
    if (writer_) xmlFreeTextWriter(writer_);
    if (buffer_) xmlBufferFree(buffer_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Start(const char* name) { Check(xmlTextWriterStartElement(writer_, Name(name))); }
  void End() { Check(xmlTextWriterEndElement(writer_)); }
  // Values are passed through XmlCharacters before libxml2 sees them, so a book's stray bytes do
  // not reach the writer as they are.
  void Attribute(const char* name, std::string_view value) {
    const std::string text = XmlCharacters(value);
    Check(xmlTextWriterWriteAttribute(writer_, Name(name), Name(text.c_str())));
  }
  void Text(std::string_view value) {
    const std::string text = XmlCharacters(value);
    Check(xmlTextWriterWriteString(writer_, Name(text.c_str())));
  }
  void Element(const char* name, std::string_view value) {
    Start(name);
    Text(value);
    End();
  }
  void Link(std::string_view rel, std::string_view href, std::string_view type, std::string_view title = {}) {
    Start("link");
    Attribute("rel", rel);
    Attribute("href", href);
    Attribute("type", type);
    if (!title.empty()) Attribute("title", title);
    End();
  }
  // Ending the document closes it, and the flush moves anything the writer still holds into the
  // buffer before its bytes are copied out.
  std::string Finish() {
    Check(xmlTextWriterEndDocument(writer_));
    xmlTextWriterFlush(writer_);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
  }

 private:
  static const xmlChar* Name(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
  // libxml2 writer calls return a negative number on failure; any such result throws, so a
  // half-written document is never returned.
  static void Check(int result) {
    if (result < 0) throw std::runtime_error("cannot write XML");
  }
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

// One Atom entry per book: every link points under root + "/books/ID/", so with root "/books" and
// ID 7 the EPUB is at /books/books/7/book.epub.
void WriteEntry(Writer& w, const BookCard& card, std::string_view root) {
  const std::string book = std::string(root) + "/books/" + card.id + "/";
  w.Start("entry");
  w.Element("title", card.title);
  w.Element("id", "urn:uuid:" + card.uuid);
  w.Element("updated", Rfc3339(SecondsOf(card.identity)));
  w.Start("author");
  // Atom wants an author name in every entry, so a book without one is written as Unknown.
  w.Element("name", card.author.empty() ? std::string("Unknown") : card.author);
  w.End();
  if (!card.about.empty()) {
    w.Start("summary");
    w.Attribute("type", "text");
    w.Text(card.about);
    w.End();
  }
  w.Element("dc:language", BookLanguage(card));
  // A book with a cover entry is linked to a PNG cover; any other book is linked to an SVG cover.
  // The same address serves as both cover and thumbnail.
  const bool picture = !card.cover_entry.empty();
  const std::string cover = book + (picture ? "cover.png" : "cover.svg");
  const char* cover_type = picture ? "image/png" : "image/svg+xml";
  w.Link(kCoverRelation, cover, cover_type);
  w.Link(kThumbnailRelation, cover, cover_type);
  w.Link(kAcquisitionRelation, book + "book.epub", "application/epub+zip");
  w.Link(kAcquisitionRelation, book + "book.exe", "application/vnd.microsoft.portable-executable");
  w.Link("alternate", book, "text/html", "Read in the browser");
  w.End();
}

}  // namespace

int64_t SecondsOf(const FileIdentity& identity) {
  // The file's time as the system keeps it, from its own epoch to Unix's.
  const auto file_time =
      std::filesystem::file_time_type(std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
          std::chrono::nanoseconds(identity.modified_ns)));
  // to_sys moves the file clock's time point onto the system clock, whose epoch is Unix's, before
  // it is cut to whole seconds.
  const auto system = std::filesystem::file_time_type::clock::to_sys(file_time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// Each space-separated word of the query must occur somewhere in the title or author, as a
// substring: "war pea" matches "War and Peace". Only ASCII letters are folded to lower case.
bool MatchesQuery(const BookCard& card, std::string_view query) {
  // The newline between title and author keeps a word from matching across the join of the two.
  const std::string haystack = LowerAscii(card.title + "\n" + card.author);
  const std::string lowered = LowerAscii(query);
  size_t at = 0;
  bool any = false;
  while (at < lowered.size()) {
    const size_t space = lowered.find(' ', at);
    // With no space left, the npos length takes the rest of the query; runs of spaces give empty
    // words, which are skipped.
    const std::string_view word = std::string_view(lowered).substr(at, space == std::string::npos ? space : space - at);
    if (!word.empty()) {
      any = true;
      if (haystack.find(word) == std::string::npos) return false;
    }
    if (space == std::string::npos) break;
    at = space + 1;
  }
  // A query of only spaces holds no word and matches nothing.
  return any;
}

namespace {

// Percent-escapes every byte of a URL value except the unreserved marks -._~ listed here.
std::string Escaped(std::string_view text) { return PercentEscape(text, "-._~"); }

// The address of a shelf's feed, to which "page=N" is added.
std::string ShelfHref(const FeedRequest& request) {
  const std::string& root = request.root;
  // A search feed's address depends only on its query; the shelf is not part of it.
  if (!request.query.empty()) return root + "/opds/search?q=" + Escaped(request.query);
  switch (request.shelf) {
    case Shelf::kNewest: return root + "/opds/new";
    case Shelf::kAuthor: return root + "/opds/author?a=" + Escaped(request.value);
    case Shelf::kLanguage: return root + "/opds/language?l=" + Escaped(request.value);
    case Shelf::kAll: break;
  }
  return root + "/opds";
}

bool OnShelf(const BookCard& card, const FeedRequest& request) {
  if (!card.damage.empty()) return false;
  // Damaged books are on no shelf. When there is a query it replaces the shelf: a book is listed
  // if its title and author match, or if its ID is among the full-text hits.
  if (!request.query.empty()) return MatchesQuery(card, request.query) || request.text_hits.count(card.id) > 0;
  switch (request.shelf) {
    case Shelf::kAuthor: return card.author == request.value;
    case Shelf::kLanguage: return BookLanguage(card) == request.value;
    case Shelf::kAll:
    case Shelf::kNewest: break;
  }
  return true;
}

void StartFeed(Writer& w, std::string_view id, std::string_view title, int64_t updated) {
  w.Start("feed");
  w.Attribute("xmlns", kAtomNamespace);
  w.Attribute("xmlns:opds", kCatalogNamespace);
  w.Attribute("xmlns:opensearch", kOpenSearchNamespace);
  w.Attribute("xmlns:dc", kDublinCoreNamespace);
  w.Element("id", id);
  w.Element("title", title);
  w.Element("updated", Rfc3339(updated));
  w.Start("author");
  w.Element("name", "ebook-tool serve");
  w.End();
}

}  // namespace

// The order of `all` is kept, except on the newest shelf when no query is given.
std::string OpdsFeed(const Catalog::Cards& all, const FeedRequest& request) {
  std::vector<const BookCard*> listed;
  for (const auto& card : all)
    if (OnShelf(*card, request)) listed.push_back(card.get());
  // Sorting is by modification time, newest first; stable, so books with equal times keep their
  // catalog order.
  if (request.query.empty() && request.shelf == Shelf::kNewest)
    std::stable_sort(listed.begin(), listed.end(), [](const BookCard* a, const BookCard* b) {
      return a->identity.modified_ns > b->identity.modified_ns;
    });
  // At least one page, even for an empty list. With 120 books and 50 a page: pages = (120 + 49) /
  // 50 = 3, and page 7 asked is clamped to 3.
  const size_t pages = std::max<size_t>(1, (listed.size() + kOpdsPageSize - 1) / kOpdsPageSize);
  const size_t page = std::clamp<size_t>(request.page, 1, pages);
  const std::string& root = request.root;
  const std::string base = ShelfHref(request);
  // Search and shelf addresses already carry a "?", so the page is added with "&" there and with
  // "?" elsewhere.
  const auto page_href = [&](size_t n) {
    return base + (base.find('?') == std::string::npos ? "?page=" : "&page=") + std::to_string(n);
  };
  // The feed's updated time is that of its newest listed book; an empty feed has no book to take
  // it from and uses the caller's now_seconds.
  int64_t updated = 0;
  for (const BookCard* card : listed) updated = std::max(updated, SecondsOf(card->identity));
  if (listed.empty()) updated = request.now_seconds;

  std::string title = "Library";
  if (!request.query.empty())
    title += ": " + request.query;
  else if (request.shelf == Shelf::kNewest)
    title += ": newest";
  else if (request.shelf != Shelf::kAll)
    title += ": " + request.value;
  Writer w;
  // The feed ID is its address without the root and its leading slash: with root "/books",
  // "/books/opds/new" gives urn:ebook-library:opds/new.
  StartFeed(w, "urn:ebook-library:" + base.substr(root.size() + 1), title, updated);
  w.Link("self", page_href(page), kAcquisitionType);
  w.Link("start", root + "/opds/catalog", kNavigationType);
  w.Link("search", root + "/opds/opensearch.xml", "application/opensearchdescription+xml");
  w.Link("first", page_href(1), kAcquisitionType);
  w.Link("last", page_href(pages), kAcquisitionType);
  if (page > 1) w.Link("previous", page_href(page - 1), kAcquisitionType);
  if (page < pages) w.Link("next", page_href(page + 1), kAcquisitionType);
  w.Element("opensearch:totalResults", std::to_string(listed.size()));
  w.Element("opensearch:itemsPerPage", std::to_string(kOpdsPageSize));
  // startIndex counts from 1: page 3 of 50 starts at 101.
  w.Element("opensearch:startIndex", std::to_string((page - 1) * kOpdsPageSize + 1));
  const size_t from = (page - 1) * kOpdsPageSize;
  // Writes at most one page of entries: page 3 of 120 books writes indices 100 to 119.
  for (size_t i = from; i < listed.size() && i < from + kOpdsPageSize; ++i) WriteEntry(w, *listed[i], root);
  w.End();
  return w.Finish();
}

// Writes the start feed or one of the two shelf lists; shelf entries link to the acquisition feeds
// that ShelfHref addresses.
std::string OpdsNavigation(const Catalog::Cards& cards, std::string_view root_view, std::string_view which,
                           int64_t now_seconds) {
  const std::string root(root_view);
  struct Shelf {
    std::string title, href, rel, type, summary;
  };
  std::vector<Shelf> shelves;
  // A std::map, so the shelves come out sorted by the bytes of their names and each name once.
  std::map<std::string, size_t> counts;
  if (which == "catalog") {
    shelves = {{"All books", root + "/opds", "subsection", kAcquisitionType, "Every book, by title"},
               {"Newest", root + "/opds/new", kNewRelation, kAcquisitionType, "The books added last first"},
               {"By author", root + "/opds/authors", "subsection", kNavigationType, "A shelf for each author"},
               {"By language", root + "/opds/languages", "subsection", kNavigationType, "A shelf for each language"}};
  } else if (which == "authors" || which == "languages") {
    // Only undamaged books are counted, matching what OnShelf would list on each shelf.
    for (const auto& card : cards)
      if (card->damage.empty()) ++counts[which == "authors" ? card->author : std::string(BookLanguage(*card))];
    for (const auto& [name, count] : counts) {
      const std::string href =
          which == "authors" ? root + "/opds/author?a=" + Escaped(name) : root + "/opds/language?l=" + Escaped(name);
      // Books without an author are counted under the empty name, shown as Unknown and linked with
      // an empty a= value; zh and en get names of their own, other names are shown as they are.
      const std::string shown = name.empty()   ? std::string("Unknown")
                                : name == "zh" ? "\xE4\xB8\xAD\xE6\x96\x87"
                                : name == "en" ? "English"
                                               : name;
      shelves.push_back({shown, href, "subsection", kAcquisitionType, std::to_string(count) + " books"});
    }
  } else {
    return {};
  }
  // Unlike OpdsFeed, updated starts at now_seconds and every card, damaged or not, can only move
  // it later.
  int64_t updated = now_seconds;
  for (const auto& card : cards) updated = std::max(updated, SecondsOf(card->identity));
  Writer w;
  StartFeed(w, "urn:ebook-library:opds/" + std::string(which),
            which == "catalog" ? std::string("Library") : "Library: " + std::string(which), updated);
  w.Link("self", root + "/opds/" + std::string(which), kNavigationType);
  w.Link("start", root + "/opds/catalog", kNavigationType);
  w.Link("search", root + "/opds/opensearch.xml", "application/opensearchdescription+xml");
  for (const Shelf& shelf : shelves) {
    w.Start("entry");
    w.Element("title", shelf.title);
    // Entry IDs follow the feed rule: the shelf's address without the root and its leading slash.
    w.Element("id", "urn:ebook-library:" + shelf.href.substr(root.size() + 1));
    w.Element("updated", Rfc3339(updated));
    w.Start("content");
    w.Attribute("type", "text");
    w.Text(shelf.summary);
    w.End();
    w.Link(shelf.rel, shelf.href, shelf.type);
    w.End();
  }
  w.End();
  return w.Finish();
}

// Looks for a CJK ideograph in the title, then the author, then the about text, and answers zh at
// the first one found.
std::string_view BookLanguage(const BookCard& card) {
  for (const std::string* text : {&card.title, &card.author, &card.about}) {
    for (size_t at = 0; at < text->size();) {
      size_t invalid = 0;
      // Only three-byte UTF-8 sequences are decoded; a length of 0 still advances one byte, so the
      // loop always moves on.
      const size_t n = Utf8SequenceAt(std::string_view(*text).substr(at), invalid);
      if (n == 3) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>((*text)[at + k]); };
        // Low four bits of the lead byte and six bits of each continuation byte: bytes E3 90 80
        // give (3 << 12) | (0x10 << 6) | 0 = 0x3400, the first code point counted.
        const unsigned code = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        if ((code >= 0x3400 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF)) return "zh";
      }
      at += n > 0 ? n : 1;
    }
  }
  return "en";
}

std::string DrawnCoverSvg(const BookCard& card) {
  // A 31-multiplier hash of ID and title, wrapping modulo 2^32, gives each book a steady hue from
  // 0 to 359. The frame uses the hue 40 degrees on.
  uint32_t hash = 0;
  for (const char c : card.id + card.title) hash = hash * 31 + static_cast<unsigned char>(c);
  const unsigned hue = hash % 360;
  // Short lines of the title: at most 6 characters each (12 for Latin
  // letters), 4 lines.
  std::vector<std::string> lines(1);
  const std::string title = XmlCharacters(card.title.empty() ? card.relative : card.title);
  size_t width = 0;
  for (size_t at = 0; at < title.size() && lines.size() <= 4;) {
    size_t invalid = 0;
    // Steps one UTF-8 sequence at a time, at least one byte, so a line is never broken inside a
    // character.
    const size_t n = std::max<size_t>(1, Utf8SequenceAt(std::string_view(title).substr(at), invalid));
    // A multibyte character counts as two units of width and an ASCII byte as one, so a line of 12
    // units holds 6 or 12 characters.
    const size_t w = n > 1 ? 2 : 1;
    // A character that would pass 12 units starts a new line: a 30-letter ASCII title gives lines
    // of 12, 12 and 6.
    if (width + w > 12) {
      lines.emplace_back();
      width = 0;
    }
    if (lines.size() <= 4) lines.back().append(title, at, n);
    width += w;
    at += n;
  }
  // The loop stops after starting a fifth line; that line is dropped, so the rest of a long title
  // is cut off.
  if (lines.size() > 4) lines.resize(4);
  Writer w;
  // An element with its attributes, left open for what goes in it.
  const auto open = [&w](const char* name, std::initializer_list<std::pair<const char*, std::string>> attributes) {
    w.Start(name);
    for (const auto& [key, value] : attributes) w.Attribute(key, value);
  };
  const std::string text_font = "sans-serif";
  open("svg", {{"xmlns", "http://www.w3.org/2000/svg"}, {"viewBox", "0 0 150 200"}});
  // Drawn on a 150 by 200 view box: a background rectangle in the book's hue, then a frame 10
  // units inside the edges.
  open("rect", {{"width", "150"}, {"height", "200"}, {"fill", "hsl(" + std::to_string(hue) + ",50%,26%)"}});
  w.End();
  open("rect", {{"x", "10"},
                {"y", "10"},
                {"width", "130"},
                {"height", "180"},
                {"fill", "none"},
                {"stroke", "hsl(" + std::to_string((hue + 40) % 360) + ",60%,70%)"}});
  w.End();
  open("text", {{"fill", "#fff"}, {"font-size", "20"}, {"font-family", text_font}, {"text-anchor", "middle"}});
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines are centred on x = 75 and placed 28 units apart from y = 50, so four lines sit at 50,
    // 78, 106 and 134, above the author at 178.
    open("tspan", {{"x", "75"}, {"y", std::to_string(50 + 28 * i)}});
    w.Text(lines[i]);
    w.End();
  }
  w.End();
  open("text", {{"fill", "#eee"},
                {"font-size", "13"},
                {"font-family", text_font},
                {"text-anchor", "middle"},
                {"x", "75"},
                {"y", "178"}});
  w.Text(card.author.substr(0, 60));
  w.End();
  w.End();
  return w.Finish();
}

// Describes the search to OPDS readers, which put the user's words in place of {searchTerms} and
// ask the acquisition feed at /opds/search.
std::string OpenSearchDescription(std::string_view root) {
  Writer w;
  w.Start("OpenSearchDescription");
  w.Attribute("xmlns", kOpenSearchNamespace);
  w.Element("ShortName", "Library");
  w.Element("Description", "Titles, authors and the text of the library's books");
  w.Element("InputEncoding", "UTF-8");
  w.Element("OutputEncoding", "UTF-8");
  w.Start("Url");
  w.Attribute("type", kAcquisitionType);
  w.Attribute("template", std::string(root) + "/opds/search?q={searchTerms}");
  w.End();
  w.End();
  return w.Finish();
}

}  // namespace ebook::library
