// The library's exact search through a book's index (the walk reads only the
// pages the index says may hold the query) against the walk of every page,
// and the author filter through the index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "index/book_index.h"
#include "index/index_search.h"
#include "index/page_bytes.h"
#include "library/library_search.h"
#include "index_test_support.h"
#include "support/test_book.h"

namespace ebook::library {
namespace {

namespace fs = std::filesystem;

using test::Gbk;
using test::TempFolder;

struct Shelf {
  std::vector<std::shared_ptr<const BookImage>> images;
  std::vector<SearchedBook> books;
  BookOpener open = [this](const BookCard& card) { return images.at(std::stoul(card.id)); };

  void Add(std::string image, const fs::path& index_folder, const std::string& author = "") {
    auto book = std::make_shared<const BookImage>(std::move(image));
    auto card = std::make_shared<BookCard>();
    card->id = std::to_string(images.size());
    card->author = author;
    index::BuildIndex(*book, index_folder);
    books.push_back({card, index::IndexPath(index_folder, book->Fingerprint())});
    images.push_back(std::move(book));
  }
  std::vector<SearchedBook> Unindexed() const {
    std::vector<SearchedBook> plain = books;
    for (SearchedBook& b : plain) b.index.reset();
    return plain;
  }
};

// Random books whose pages hold the query's bytes in every way the walk
// finds them: in the text, in attributes, comments and scripts, across two
// characters' GBK bytes, Latin letters in either case; a page listed twice,
// a damaged page that ends its book's walk. For random queries (one to six
// characters, GBK-only ones among them, a character made of two others'
// bytes, Latin pieces and markup) the answer through the indexes, each
// page of it, equals the answer of the walk of every page.
TEST(ExactSearch, ThroughTheIndexEqualsTheWalkOfEveryPage) {
  TempFolder temp("random");
  std::mt19937 random(2929);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::vector<std::string> alphabet = {"丂", "亐", "江", "月", "花", "夜", "春", "水", "丟", "人", "River"};
  const std::vector<std::string> wrappers = {
      "%s", "<b>%s</b>", "<img alt=\"%s\">", "<!-- %s -->", "<script>var s='%s';</script>", "<a href=\"#%s\">x</a>"};
  Shelf shelf;
  std::vector<std::string> stored;  // every page's GBK bytes, for queries made of their pieces
  for (int b = 0; b < 4; ++b) {
    std::string image = test::kBareReader;
    const size_t pages = 8 + pick(10);
    for (size_t p = 0; p < pages; ++p) {
      std::string html = "<html><body><p>";
      for (size_t w = 3 + pick(25); w > 0; --w) {
        std::string word;
        for (size_t n = 1 + pick(4); n > 0; --n) word += alphabet[pick(alphabet.size())];
        std::string wrapped = wrappers[pick(wrappers.size())];
        wrapped.replace(wrapped.find("%s"), 2, word);
        html += wrapped + (pick(3) ? "" : "，");
      }
      html = Gbk(html + "</p></body></html>");
      stored.push_back(html);
      const std::string name = "P" + std::to_string(p) + ".HTM";
      image += MakeRecord(name, html);
      if (pick(6) == 0) image += MakeRecord(name, html);  // listed twice: reported twice
    }
    if (b == 2) image += MakeRecordFromStored("BAD.HTM", std::string(64, '\x7f')) + MakeRecord("AFTER.HTM", "江");
    shelf.Add(std::move(image), temp.path());
  }

  std::vector<std::string> queries = {"river", "IVE", "<b", "alt=", "e", "丂亐", "江", "月花"};
  for (int q = 0; q < 30; ++q) {
    std::string query;
    for (size_t n = 1 + pick(6); n > 0; --n) query += alphabet[pick(alphabet.size() - 1)];
    queries.push_back(query);
  }
  for (int q = 0; q < 12; ++q) {  // a character of the second byte of one and the first of the next
    const std::string& page = stored[pick(stored.size())];
    for (size_t at = 1 + 2 * pick(page.size() / 2 - 1); at + 1 < page.size(); at += 2) {
      const std::string utf8 = GbkToUtf8Lossy(page.substr(at, 2));
      std::string back;
      if (static_cast<unsigned char>(page[at]) >= 0x81 && Utf8ToGbkStrict(utf8, back) && back == page.substr(at, 2)) {
        queries.push_back(utf8);
        break;
      }
    }
  }
  for (const std::string& query : queries) {
    for (size_t page = 1; page <= 2; ++page) {
      LibraryQuery exact{query, page, true, ""};
      LibrarySearch through_index, whole_walk;  // each keeps its own walks
      const std::string indexed = through_index.Answer(exact, shelf.books, shelf.open, [] { return true; });
      const std::string walked = whole_walk.Answer(exact, shelf.Unindexed(), shelf.open, [] { return true; });
      EXPECT_EQ(indexed, walked) << query << ", page " << page;
    }
  }
}

// The index names only the blocks of pages whose bytes may hold the query,
// one with a page it could not read among them; a ranked search filters by
// the book's author (letters in either case) through the index.
TEST(ExactSearch, TheIndexNamesFewPagesAndFiltersByAuthor) {
  TempFolder temp("few");
  Shelf shelf;
  const std::string settings = "[cInfo]\r\nauthor=Lu Xun\r\n";
  // A first block of pages that never hold 江, then a block of four.
  std::string image = test::BookOf({{"XSE1.KEVU", settings}});
  for (Xapian::docid p = 0; p < index::kPagesPerByteBlock; ++p)
    image += MakeRecord("F" + std::to_string(p) + ".HTM", Gbk("<p>花夜</p>"));
  image += MakeRecord("TEXT.HTM", Gbk("<p>江月</p>")) + MakeRecord("ALT.HTM", Gbk("<img alt=\"江\">")) +
           MakeRecord("NONE.HTM", Gbk("<p>花夜</p>")) + MakeRecordFromStored("BAD.HTM", std::string(64, '\x7f'));
  shelf.Add(image, temp.path(), "Lu Xun");
  shelf.Add(test::BookOf({{"XSE1.KEVU", "[cInfo]\r\nauthor=Someone\r\n"}, {"OTHER.HTM", Gbk("<p>江月</p>")}}),
            temp.path(), "Someone");

  index::IndexSearcher searcher({*shelf.books[0].index, *shelf.books[1].index});
  const auto pages = searcher.PagesThatMayHold(Gbk("江"));
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_TRUE(pages[0] && pages[1]);
  const std::set<std::string> second_block = {"TEXT.HTM", "ALT.HTM", "NONE.HTM", "BAD.HTM"};
  EXPECT_EQ(*pages[0], second_block);
  EXPECT_EQ(*pages[1], (std::set<std::string>{"OTHER.HTM"}));
  EXPECT_EQ(*searcher.PagesThatMayHold(Gbk("花夜江"))[0], second_block);  // the page not read
  EXPECT_EQ(searcher.PagesThatMayHold(Gbk("花夜"))[0]->size(), index::kPagesPerByteBlock + second_block.size());

  const struct {
    std::string author;
    std::vector<size_t> books;
  } cases[] = {{"", {0, 1}}, {"lu xun", {0}}, {" LU XUN ", {0}}, {"Someone", {1}}, {"Nobody", {}}};
  for (const auto& c : cases) {
    std::vector<size_t> found;
    for (const index::IndexHit& hit : searcher.Search("江月", 0, 10, {}, c.author).hits) found.push_back(hit.book);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.books) << "'" << c.author << "'";
  }
}

}  // namespace
}  // namespace ebook::library
