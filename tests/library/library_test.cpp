/*
 * Tests the library side of the program: finding books in served folders by their content,
 * remembering what was seen of each file version, deriving short ids and UUIDs from paths, opening
 * one version of a file, and rendering OPDS catalog feeds, navigation feeds and drawn covers.
 * Folder tests build real files under a temporary folder that TempFolder makes empty and removes
 * afterwards. Feed tests build BookCard lists in memory and read the XML back through Parse, which
 * uses libxml2 to count entries, collect their titles and gather the rel of the root's own links.
 * Results are compared as sets where order is not promised, and as vectors where it is.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/book_writer.h"
#include "library/book_folder.h"
#include "library/opds_feed.h"
#include "support/test_book.h"

namespace ebook::library {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are made first, so a test can place a file at any depth in one call; the
// stream is binary so bytes such as a cut book land unchanged.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class TempFolder {
 public:
  // The process id in the name keeps test binaries running at once apart; a leftover of the same
  // name is removed so every test starts from an empty folder.
  TempFolder() : path_(fs::temp_directory_path() / ("library-test-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // remove_all deletes symlinks themselves rather than what they point at, and the "outside"
  // target of the folder link sits under this same root.
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(BookFolder, FindsBooksByContentAndNeverFollowsLinksToFolders) {
  TempFolder temp;
  const fs::path served = temp.path() / "served";
  const std::string book = test::BookOf({{"INDEX.HTM", "<p>x</p>"}});
  Write(served / "a.exe", book);
  // Every file below gets the same book bytes or a variant of them, so only name, place and
  // content decide what is found.
  Write(served / "sub" / "deep" / "b.dat", book);              // any name
  Write(served / "c.exe", "MZ" + std::string(100, 'x'));       // a program, no records
  Write(served / "notes.txt", "plain text #1!# !2!#");         // markers, not a program
  Write(served / "cut.exe", book.substr(0, book.size() - 3));  // the last record cut short
  Write(temp.path() / "outside" / "d.exe", book);
  // The link leads to d.exe outside the served tree; the expected set leaves it out, so the walk
  // must not descend through links to folders.
  fs::create_directory_symlink(temp.path() / "outside", served / "linked-folder");
  // A link to a file is still listed, under the link's own name, beside its target.
  fs::create_symlink(served / "a.exe", served / "linked-file.exe");

  std::set<std::string> found;
  // The bound of 1000 is far above the five candidates; a set is used because the walk order is
  // not fixed.
  for (const FoundFile& f : FindBooks({served}, 1000)) found.insert(f.relative);
  // cut.exe is accepted though its last record is short, while c.exe (MZ and no records) and
  // notes.txt (markers without MZ) are rejected.
  EXPECT_EQ(found, (std::set<std::string>{"a.exe", "sub/deep/b.dat", "cut.exe", "linked-file.exe"}));

  // A served file is found under its own name; the walk stops at its bound.
  const auto single = FindBooks({served / "a.exe"}, 1000);
  // A root that is itself a file gives one result whose relative path is just its file name.
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].relative, "a.exe");
  bool cut_short = false;
  // With four books and a bound of 2, at most two come back and the optional flag reports the walk
  // was cut.
  EXPECT_LE(FindBooks({served}, 2, &cut_short).size(), 2u);
  EXPECT_TRUE(cut_short);
}

// A file seen before in the same version (size, time, file number) is judged
// as it was then, without being opened: bytes changed under the same
// identity go unseen, a new identity is looked at again.
TEST(BookFolder, RemembersWhatItSawOfEachVersion) {
  TempFolder temp;
  const fs::path served = temp.path() / "served";
  const std::string book = test::BookOf({{"INDEX.HTM", "<p>x</p>"}});
  Write(served / "a.exe", book);
  Write(served / "other.txt", "text");
  SeenFiles seen;
  std::vector<fs::path> folders;
  // seen gets one record for each file looked at, book or not (a.exe and other.txt), and folders
  // gets each folder walked, here only the root.
  EXPECT_EQ(FindBooks({served}, 1000, nullptr, &seen, &folders).size(), 1u);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(folders, std::vector<fs::path>{served});

  // The time is kept so it can be put back after the write; the size is unchanged too, so the
  // identity stays the one remembered.
  const auto time = fs::last_write_time(served / "a.exe");
  {
    std::fstream f(served / "a.exe", std::ios::in | std::ios::out | std::ios::binary);
    f.write("XX", 2);  // no longer "MZ": not a book, were it opened
  }
  fs::last_write_time(served / "a.exe", time);
  // With seen passed, the earlier judgement stands and a.exe still counts, its new bytes unread.
  EXPECT_EQ(FindBooks({served}, 1000, nullptr, &seen).size(), 1u) << "opened again though unchanged";
  // Without seen the file is opened, which shows the bytes really stopped being a book.
  EXPECT_EQ(FindBooks({served}, 1000).size(), 0u);
  // One second later is a new identity, so the remembered judgement no longer applies.
  fs::last_write_time(served / "a.exe", time + std::chrono::seconds(1));
  EXPECT_EQ(FindBooks({served}, 1000, nullptr, &seen).size(), 0u) << "a new version not looked at";
  // After other.txt is gone, the next walk drops its record, leaving only a.exe.
  fs::remove(served / "other.txt");
  FindBooks({served}, 1000, nullptr, &seen);
  EXPECT_EQ(seen.size(), 1u) << "what is gone is forgotten";
}

TEST(BookFolder, AddressesAreShortStableAndDistinct) {
  // Ids are twelve lowercase hex digits; UUIDs must carry version nibble 5 and a variant nibble of
  // 8, 9, a or b.
  const std::regex id_form("[0-9a-f]{12}");
  const std::regex uuid_form("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids, uuids;
  // The list holds two paths differing by one character, a non-ASCII path and the empty path; all
  // six must give distinct ids and UUIDs.
  const std::vector<std::string> paths = {"a.exe", "b.exe", "sub/a.exe", "sub/a.ex", "书/春江.exe", ""};
  for (const std::string& path : paths) {
    const std::string id = BookId(path);
    EXPECT_TRUE(std::regex_match(id, id_form)) << id;
    EXPECT_EQ(id, BookId(path)) << "the same place gives the same address";
    EXPECT_TRUE(std::regex_match(BookUuid(id), uuid_form)) << BookUuid(id);
    ids.insert(id);
    uuids.insert(BookUuid(id));
  }
  // Equal counts mean no two of the six paths share an id or a UUID.
  EXPECT_EQ(ids.size(), paths.size());
  EXPECT_EQ(uuids.size(), paths.size());
}

TEST(BookFolder, OpensOneVersionAndKnowsWhenTheFileChanged) {
  TempFolder temp;
  const fs::path path = temp.path() / "book.exe";
  Write(path, "version one");
  FileIdentity first;
  // OpenVersion fills the identity of exactly the bytes it returns, so the image and first
  // describe one version.
  const BookImage one = OpenVersion(path, first);
  EXPECT_EQ(one.Read(0, size_t(one.size())), "version one");
  // The longer content changes at least the size, so the two identities must differ.
  Write(path, "version two, longer");
  FileIdentity second;
  const BookImage two = OpenVersion(path, second);
  EXPECT_EQ(two.Read(0, size_t(two.size())), "version two, longer");
  EXPECT_FALSE(first == second);
  EXPECT_EQ(IdentityOf(path), second);
  // A missing file gives an identity that tests false.
  EXPECT_FALSE(IdentityOf(temp.path() / "missing.exe"));
}

// A feed parsed back: its entries and the relations of its links.
struct ParsedFeed {
  size_t entries = 0;
  std::set<std::string> rels;
  std::vector<std::string> titles;
};

// XML_PARSE_NONET stops libxml2 from fetching anything over the network. A parse failure is
// reported with the first 2000 characters and an empty result is returned, so the counts then fail
// on their own.
ParsedFeed Parse(const std::string& xml) {
  ParsedFeed parsed;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "feed.xml", nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr) << xml.substr(0, 2000);
  if (!doc) return parsed;
  // Only direct children of the root are walked: link elements inside entries are not counted
  // among the rels.
  for (xmlNodePtr node = xmlDocGetRootElement(doc)->children; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    // For an SVG root no child is named entry, so entries stays 0; the drawn cover check relies on
    // this only to prove the SVG parses.
    const std::string name = reinterpret_cast<const char*>(node->name);
    if (name == "entry") {
      ++parsed.entries;
      for (xmlNodePtr child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(child->name)) == "title") {
          xmlChar* text = xmlNodeGetContent(child);
          parsed.titles.emplace_back(reinterpret_cast<const char*>(text));
          xmlFree(text);
        }
    } else if (name == "link") {
      // xmlGetProp returns an allocated copy, freed after its text is copied into the set.
      xmlChar* rel = xmlGetProp(node, reinterpret_cast<const xmlChar*>("rel"));
      if (rel) parsed.rels.insert(reinterpret_cast<const char*>(rel));
      xmlFree(rel);
    }
  }
  xmlFreeDoc(doc);
  return parsed;
}

TEST(OpdsFeed, PagesOfFiftyLinkedBothWaysWithHostileTextsIntact) {
  Catalog::Cards cards;
  // 120 described cards at 50 a page give pages of 50, 50 and 20.
  for (int i = 0; i < 120; ++i) {
    auto card = std::make_shared<BookCard>();
    card->id = BookId(std::to_string(i));
    card->uuid = BookUuid(card->id);
    card->described = true;
    // Each title carries a CDATA end, markup characters, control bytes and non-UTF-8 bytes; every
    // parsed title must still contain "]]> <&>".
    card->title = "Book " + std::to_string(1000 + i) + " ]]> <&> \x01\x1F \xB4\xBA";
    // Odd i gives 60 cards by "Odd Author", so the "odd" query fills a page of 50 and a second of
    // 10.
    card->author = i % 2 ? "Odd Author" : "";
    // The explicit length keeps the NUL and the bytes after it in the string.
    card->about = std::string("about\0]]>", 9);
    card->cover_entry = i % 3 ? "LOGO.KEVU" : "";
    card->identity.modified_ns = int64_t{1700000000} * 1000000000;
    cards.push_back(card);
  }
  // The copy of card 0 with a new id and a damage text must never appear, whatever page or query
  // is asked.
  auto damaged = std::make_shared<BookCard>(*cards[0]);
  damaged->id = "damaged";
  damaged->damage = "error [inflate] X: bad";
  cards.push_back(damaged);

  struct Case {
    size_t page;
    std::string query;
    size_t entries;
    std::set<std::string> rels;
  };
  // Queries match without regard to case; "book 1007" matches one title since titles run from Book
  // 1000 to Book 1119, and page 99 is answered as the last page.
  const Case cases[] = {
      {1, "", 50, {"self", "start", "search", "first", "last", "next"}},
      {2, "", 50, {"self", "start", "search", "first", "last", "next", "previous"}},
      {3, "", 20, {"self", "start", "search", "first", "last", "previous"}},
      {99, "", 20, {"self", "start", "search", "first", "last", "previous"}},  // past the end: the last page
      {1, "odd AUTHOR", 50, {"self", "start", "search", "first", "last", "next"}},
      {2, "odd", 10, {"self", "start", "search", "first", "last", "previous"}},
      {1, "book 1007", 1, {"self", "start", "search", "first", "last"}},
      {1, "nothing like it", 0, {"self", "start", "search", "first", "last"}},
  };
  for (const Case& c : cases) {
    FeedRequest request;
    request.root = "/books";
    request.page = c.page;
    request.query = c.query;
    const std::string xml = OpdsFeed(cards, request);
    const ParsedFeed parsed = Parse(xml);
    EXPECT_EQ(parsed.entries, c.entries) << c.page << " " << c.query;
    EXPECT_EQ(parsed.rels, c.rels) << c.page << " " << c.query;
    for (const std::string& title : parsed.titles) EXPECT_NE(title.find("]]> <&>"), std::string::npos) << title;
    EXPECT_EQ(xml.find("damaged"), std::string::npos) << "a damaged book is no catalog entry";
  }
  // The OpenSearch template must point at the root's /opds/search route with the searchTerms
  // placeholder.
  const std::string description = OpenSearchDescription("/books");
  EXPECT_NE(description.find("template=\"/books/opds/search?q={searchTerms}\""), std::string::npos) << description;
}

// Three books on their shelves: by newest, by author, by language, with the
// navigation feeds that lead to each, every entry with its language and a
// cover (its picture, or the drawn one).
TEST(OpdsFeed, ShelvesByNewestAuthorAndLanguageFromNavigationFeeds) {
  Catalog::Cards cards;
  // modified is an offset in seconds added to a common base, so a larger value is a newer book.
  const auto add = [&](std::string title, std::string author, int64_t modified, std::string damage = "") {
    auto card = std::make_shared<BookCard>();
    card->id = BookId(title);
    card->uuid = BookUuid(card->id);
    card->described = true;
    card->title = std::move(title);
    card->author = std::move(author);
    card->identity.modified_ns = (int64_t{1700000000} + modified) * 1000000000;
    card->damage = std::move(damage);
    cards.push_back(card);
  };
  add("\xE6\x98\xA5\xE6\xB1\x9F", "Zhang", 1);  // 春江
  add("Moon", "Smith", 2);
  add("River", "Smith", 3);
  // Broken is the newest of the four but damaged, so it must appear on no shelf and in no author
  // list.
  add("Broken", "Nobody", 4, "cut short");

  struct Case {
    Shelf shelf;
    std::string value;
    std::vector<std::string> titles;
  };
  // Newest runs by descending time: River at 3, Moon at 2, then the first title at 1, with Broken
  // left out.
  const Case cases[] = {
      {Shelf::kNewest, "", {"River", "Moon", "\xE6\x98\xA5\xE6\xB1\x9F"}},
      {Shelf::kAuthor, "Smith", {"Moon", "River"}},
      {Shelf::kAuthor, "Nobody", {}},  // damaged books are on no shelf
      {Shelf::kLanguage, "zh", {"\xE6\x98\xA5\xE6\xB1\x9F"}},
      {Shelf::kLanguage, "en", {"Moon", "River"}},
  };
  for (const Case& c : cases) {
    FeedRequest request;
    request.root = "/books";
    request.shelf = c.shelf;
    request.value = c.value;
    const std::string xml = OpdsFeed(cards, request);
    const ParsedFeed parsed = Parse(xml);
    EXPECT_EQ(parsed.titles, c.titles) << c.value;
    EXPECT_TRUE(parsed.rels.contains("start")) << xml;
  }
  // FeedRequest{"/books"} sets only root, asking for the plain feed of all books.
  const std::string all = OpdsFeed(cards, FeedRequest{"/books"});
  EXPECT_NE(all.find("<dc:language>zh</dc:language>"), std::string::npos) << all;
  EXPECT_NE(all.find("<dc:language>en</dc:language>"), std::string::npos) << all;
  // Moon has no cover entry, so its cover link is the drawn cover.svg below its id.
  EXPECT_NE(all.find("href=\"/books/books/" + cards[1]->id + "/cover.svg\""), std::string::npos) << all;

  EXPECT_EQ(Parse(OpdsNavigation(cards, "/books", "catalog", 0)).titles,
            (std::vector<std::string>{"All books", "Newest", "By author", "By language"}));
  // Author names are listed in order, and Nobody is missing because its only book is damaged.
  EXPECT_EQ(Parse(OpdsNavigation(cards, "/books", "authors", 0)).titles, (std::vector<std::string>{"Smith", "Zhang"}));
  const std::string languages = OpdsNavigation(cards, "/books", "languages", 0);
  EXPECT_EQ(Parse(languages).entries, 2u);
  EXPECT_NE(languages.find("/books/opds/language?l=zh"), std::string::npos) << languages;
  // An unknown navigation kind gives an empty string rather than a feed.
  EXPECT_EQ(OpdsNavigation(cards, "/books", "nothing", 0), "");

  // A drawn cover holds the title as text, whatever bytes it has.
  auto hostile = std::make_shared<BookCard>(*cards[1]);
  hostile->title = "<script>&\x01";
  // The copied card keeps Moon's fields but takes a title holding markup, an ampersand and a
  // control byte.
  const std::string svg = DrawnCoverSvg(*hostile);
  EXPECT_EQ(Parse(svg).entries, 0u);  // well-formed XML
  EXPECT_EQ(svg.find("<script>"), std::string::npos) << svg;
  // The title's markup must come out escaped as entities, never as a live element.
  EXPECT_NE(svg.find("&lt;script&gt;&amp;"), std::string::npos) << svg;
}

}  // namespace
}  // namespace ebook::library
