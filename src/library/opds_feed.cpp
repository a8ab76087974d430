#include "library/opds_feed.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "codec/utf8.h"
#include "core/text.h"

namespace ebook::library {
namespace {

constexpr const char* kAcquisitionType = "application/atom+xml;profile=opds-catalog;kind=acquisition";

// The catalog's vocabulary: namespace and relation names fixed by the Atom,
// OPDS catalog and OpenSearch formats; reading apps compare them byte for byte.
constexpr const char* kAtomNamespace = "http://www.w3.org/2005/Atom";
constexpr const char* kCatalogNamespace = "http://opds-spec.org/2010/catalog";
constexpr const char* kOpenSearchNamespace = "http://a9.com/-/spec/opensearch/1.1/";
constexpr const char* kCoverRelation = "http://opds-spec.org/image";
constexpr const char* kThumbnailRelation = "http://opds-spec.org/image/thumbnail";
constexpr const char* kAcquisitionRelation = "http://opds-spec.org/acquisition";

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

int64_t SecondsOf(const FileIdentity& identity) {
  // The file's time as the system keeps it, from its own epoch to Unix's.
  const auto file_time =
      std::filesystem::file_time_type(std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
          std::chrono::nanoseconds(identity.modified_ns)));
  const auto system = std::filesystem::file_time_type::clock::to_sys(file_time);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

class Writer {
 public:
  Writer() : buffer_(xmlBufferCreate()), writer_(buffer_ ? xmlNewTextWriterMemory(buffer_, 0) : nullptr) {
    if (!writer_) throw std::runtime_error("cannot write XML");
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterStartDocument(writer_, nullptr, "UTF-8", nullptr);
  }
  ~Writer() {
    if (writer_) xmlFreeTextWriter(writer_);
    if (buffer_) xmlBufferFree(buffer_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Start(const char* name) { Check(xmlTextWriterStartElement(writer_, Name(name))); }
  void End() { Check(xmlTextWriterEndElement(writer_)); }
  void Attribute(const char* name, std::string_view value) {
    const std::string text = XmlText(value);
    Check(xmlTextWriterWriteAttribute(writer_, Name(name), Name(text.c_str())));
  }
  void Text(std::string_view value) {
    const std::string text = XmlText(value);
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
  std::string Finish() {
    Check(xmlTextWriterEndDocument(writer_));
    xmlTextWriterFlush(writer_);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<size_t>(xmlBufferLength(buffer_)));
  }

 private:
  static const xmlChar* Name(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
  static void Check(int result) {
    if (result < 0) throw std::runtime_error("cannot write XML");
  }
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
};

void WriteEntry(Writer& w, const BookCard& card, std::string_view root) {
  const std::string book = std::string(root) + "/books/" + card.id + "/";
  w.Start("entry");
  w.Element("title", card.title);
  w.Element("id", "urn:uuid:" + card.uuid);
  w.Element("updated", Rfc3339(SecondsOf(card.identity)));
  w.Start("author");
  w.Element("name", card.author.empty() ? std::string("Unknown") : card.author);
  w.End();
  if (!card.about.empty()) {
    w.Start("summary");
    w.Attribute("type", "text");
    w.Text(card.about);
    w.End();
  }
  if (!card.cover_entry.empty()) {
    w.Link(kCoverRelation, book + "cover.png", "image/png");
    w.Link(kThumbnailRelation, book + "cover.png", "image/png");
  }
  w.Link(kAcquisitionRelation, book + "book.epub", "application/epub+zip");
  w.Link(kAcquisitionRelation, book + "book.exe", "application/vnd.microsoft.portable-executable");
  w.Link("alternate", book, "text/html", "Read in the browser");
  w.End();
}

}  // namespace

std::string XmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = 0; at < s.size();) {
    size_t invalid_bytes = 0;
    const size_t n = Utf8SequenceAt(s.substr(at), invalid_bytes);
    const std::string_view sequence = s.substr(at, n);
    // XML 1.0 characters: no control characters but tab and line ends, no U+FFFE or U+FFFF.
    const bool allowed =
        n > 0 &&
        (n > 1 || static_cast<unsigned char>(s[at]) >= 0x20 || s[at] == '\t' || s[at] == '\n' || s[at] == '\r') &&
        sequence != "\xEF\xBF\xBE" && sequence != "\xEF\xBF\xBF";
    if (allowed)
      out.append(sequence);
    else
      out += "\xEF\xBF\xBD";
    at += n > 0 ? n : 1;
  }
  return out;
}

bool MatchesQuery(const BookCard& card, std::string_view query) {
  const std::string haystack = LowerAscii(card.title + "\n" + card.author);
  const std::string lowered = LowerAscii(query);
  size_t at = 0;
  bool any = false;
  while (at < lowered.size()) {
    const size_t space = lowered.find(' ', at);
    const std::string_view word = std::string_view(lowered).substr(at, space == std::string::npos ? space : space - at);
    if (!word.empty()) {
      any = true;
      if (haystack.find(word) == std::string::npos) return false;
    }
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return any;
}

std::string OpdsFeed(const Catalog::Cards& all, const FeedRequest& request) {
  std::vector<const BookCard*> listed;
  for (const auto& card : all)
    if (card->damage.empty() &&
        (request.query.empty() || MatchesQuery(*card, request.query) || request.text_hits.count(card->id)))
      listed.push_back(card.get());
  const size_t pages = std::max<size_t>(1, (listed.size() + kOpdsPageSize - 1) / kOpdsPageSize);
  const size_t page = std::clamp<size_t>(request.page, 1, pages);
  const std::string& root = request.root;
  const std::string base =
      request.query.empty() ? root + "/opds" : root + "/opds/search?q=" + PercentEscape(request.query, "-._~");
  const auto page_href = [&](size_t n) {
    return base + (request.query.empty() ? "?page=" : "&page=") + std::to_string(n);
  };
  int64_t updated = 0;
  for (const BookCard* card : listed) updated = std::max(updated, SecondsOf(card->identity));
  if (listed.empty()) updated = request.now_seconds;

  Writer w;
  w.Start("feed");
  w.Attribute("xmlns", kAtomNamespace);
  w.Attribute("xmlns:opds", kCatalogNamespace);
  w.Attribute("xmlns:opensearch", kOpenSearchNamespace);
  w.Element("id", request.query.empty() ? "urn:ebook-library:all"
                                        : "urn:ebook-library:search:" + PercentEscape(request.query, "-._~"));
  w.Element("title", request.query.empty() ? "Library" : "Library: " + request.query);
  w.Element("updated", Rfc3339(updated));
  w.Start("author");
  w.Element("name", "ebook-tool serve");
  w.End();
  w.Link("self", page_href(page), kAcquisitionType);
  w.Link("start", root + "/opds", kAcquisitionType);
  w.Link("search", root + "/opds/opensearch.xml", "application/opensearchdescription+xml");
  w.Link("first", page_href(1), kAcquisitionType);
  w.Link("last", page_href(pages), kAcquisitionType);
  if (page > 1) w.Link("previous", page_href(page - 1), kAcquisitionType);
  if (page < pages) w.Link("next", page_href(page + 1), kAcquisitionType);
  w.Element("opensearch:totalResults", std::to_string(listed.size()));
  w.Element("opensearch:itemsPerPage", std::to_string(kOpdsPageSize));
  w.Element("opensearch:startIndex", std::to_string((page - 1) * kOpdsPageSize + 1));
  const size_t from = (page - 1) * kOpdsPageSize;
  for (size_t i = from; i < listed.size() && i < from + kOpdsPageSize; ++i) WriteEntry(w, *listed[i], root);
  w.End();
  return w.Finish();
}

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
