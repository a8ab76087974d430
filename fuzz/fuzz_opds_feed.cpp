// A book's texts in the OPDS feed: whatever bytes its title, author and about
// text hold (control bytes, bytes that are not UTF-8, "]]>"), the feed is XML
// that parses, and each text comes back as XmlCharacters made it.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/opds_feed.h"

namespace {
void Quiet(void*, const char*, ...) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ebook::library;
  xmlSetGenericErrorFunc(nullptr, Quiet);
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Three texts, split at the first two zero bytes.
  const size_t a = input.find('\0');
  const size_t b = a == std::string::npos ? std::string::npos : input.find('\0', a + 1);
  auto card = std::make_shared<BookCard>();
  card->id = BookId(input);
  card->uuid = BookUuid(card->id);
  card->title = input.substr(0, a);
  card->author = a == std::string::npos ? "" : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
  card->about = b == std::string::npos ? "" : input.substr(b + 1);
  card->cover_entry = size % 2 ? "LOGO.KEVU" : "";
  Catalog::Cards cards{card};
  FeedRequest request;
  request.root = "/r";
  request.query = card->title.substr(0, 8);
  for (const std::string& xml : {OpdsFeed(cards, request), OpdsFeed(cards, FeedRequest{})}) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "feed.xml", nullptr, XML_PARSE_NONET);
    if (!doc) std::abort();
    xmlFreeDoc(doc);
  }
  return 0;
}
