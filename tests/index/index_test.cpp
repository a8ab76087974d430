#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/search.h"
#include "index/book_index.h"
#include "index/index_search.h"
#include "index/page_text.h"
#include "index_test_support.h"
#include "support/test_book.h"

namespace ebook::index {
namespace {

namespace fs = std::filesystem;

using test::Gbk;
using test::TempFolder;

std::vector<std::string> Entries(const IndexAnswer& answer) {
  std::vector<std::string> names;
  for (const IndexHit& hit : answer.hits) names.push_back(hit.entry);
  return names;
}

TEST(PageText, LeavesOutMarkupScriptsAndStylesAndDecodesEntities) {
  const struct {
    std::string page, name, title, body;
  } cases[] = {
      {Gbk("<html><head><title>春江</title><style>p{color:red}</style></head><body><p>花&#x6708;&amp;夜"
           "<script>var 秘密=1;</script></p></body></html>"),
       "A.HTM", "春江", "花月&夜"},
      {"<meta charset=\"utf-8\"><p>\xE6\x9C\x88 moon</p>", "B.HTM", "", "月 moon"},  // declared UTF-8
      {Gbk("<p>丂亐</p>"), "C.HTML", "", "丂亐"},                                    // GBK-only characters
      {Gbk("纯文本 <b>不是标记</b>"), "D.TXT", "", "纯文本 <b>不是标记</b>"},
      {"\x01\x02marks", "E.TXT", "", "  marks"},  // the snippet's markers never come from a page
  };
  for (const auto& c : cases) {
    const PageText text = ExtractPageText(c.page, c.name, kMostPageTextBytes);
    EXPECT_EQ(text.title, c.title) << c.name;
    EXPECT_EQ(text.body, c.body) << c.name;
  }
  // Bounded, at a character's start.
  const PageText cut = ExtractPageText(Gbk("<p>一二三四</p>"), "F.HTM", 7);
  EXPECT_EQ(cut.body, "一二");
}

// Random Chinese pages (GBK-only characters among them, words in markup,
// punctuation, Latin words, text in scripts) and random queries of one to
// six characters: the index finds exactly the pages whose visible text holds
// the query, and every one of them is among the exact walk's.
TEST(BookIndex, FindsWhatTheVisibleTextHoldsAndTheWalkFindsItToo) {
  TempFolder temp("random");
  std::mt19937 random(29);
  const std::vector<std::string> alphabet = {"丂", "亐", "江", "月", "花", "夜", "春", "水", "丟", "人"};
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 4; ++round) {
    std::vector<std::pair<std::string, std::string>> pages;  // name, visible text
    std::string image = test::kBareReader;
    const size_t page_count = 15 + pick(15);
    for (size_t p = 0; p < page_count; ++p) {
      std::string html = "<html><body><p>", text;
      const size_t words = 5 + pick(40);
      for (size_t w = 0; w < words; ++w) {
        std::string word;
        for (size_t n = 1 + pick(6); n > 0; --n) word += alphabet[pick(alphabet.size())];
        const std::string gap = pick(3) == 0 ? "，" : (pick(2) ? " river " : "");
        // Markup stands between words, never inside one: the walk reads the
        // stored bytes, so it finds no word a tag cuts (the index does).
        if (pick(4) == 0) {
          html += "，<b>" + word + "</b>，";
          text += "，" + word + "，";
        } else {
          html += word;
          text += word;
        }
        html += gap;
        text += gap;
        if (pick(10) == 0) {
          html += "，<script>var s='" + alphabet[pick(alphabet.size())] + "';</script>";
          text += "，";
        }
        if (pick(8) == 0) {
          html += "</p><p>";
          text += "\n";
        }
      }
      html += "</p></body></html>";
      const std::string name = "P" + std::to_string(p) + ".HTM";
      image += MakeRecord(name, Gbk(html));
      pages.emplace_back(name, text);
    }
    const BookImage book(image);
    const fs::path folder = temp.path() / std::to_string(round);
    const IndexOutcome outcome = BuildIndex(book, folder);
    EXPECT_EQ(outcome.pages, page_count);
    IndexSearcher searcher({IndexPath(folder, book.Fingerprint())});
    const PageTextSource text_of = [&](size_t, const std::string& entry) {
      return ExtractPageText(book.GetEntry(entry), entry, kMostPageTextBytes).body;
    };
    for (int q = 0; q < 40; ++q) {
      std::string query;
      for (size_t n = 1 + pick(6); n > 0; --n) query += alphabet[pick(alphabet.size())];
      std::set<std::string> expected, walked, indexed;
      for (const auto& [name, text] : pages)
        if (text.find(query) != std::string::npos) expected.insert(name);
      SearchCallbacks callbacks;
      callbacks.on_result = [&](std::string_view name, std::string_view) { walked.insert(std::string(name)); };
      SearchAllPages(book, Gbk(query), callbacks);
      const IndexAnswer answer = searcher.Search(query, 0, 1000, text_of);
      for (const std::string& name : Entries(answer)) indexed.insert(name);
      EXPECT_EQ(indexed, expected) << "round " << round << ": " << query;
      EXPECT_EQ(answer.total, expected.size()) << query;
      for (const std::string& name : expected) EXPECT_TRUE(walked.count(name)) << query << " in " << name;
    }
  }
}

TEST(BookIndex, RanksTitleAndRepeatsFirstStemsAndReadsPhrases) {
  TempFolder temp("rank");
  const std::string filler(2000, 'x');
  const BookImage book(test::BookOf({
      {"ONE.HTM", "<p>" + filler + " the garden " + filler + "</p>"},
      {"MANY.HTM", "<title>The garden</title><p>Gardens and a garden; the garden again.</p>"},
      {"RUN.HTM", "<p>She was running to the red fox by the river.</p>"},
      {"FOX.HTM", "<p>A fox, red as the sunset.</p>"},
      {"GBK.HTM", Gbk("<title>江上</title><p>春江潮水连海平</p>")},
  }));
  BuildIndex(book, temp.path());
  IndexSearcher searcher({IndexPath(temp.path(), book.Fingerprint())});
  const PageTextSource text_of = [&](size_t, const std::string& entry) {
    return ExtractPageText(book.GetEntry(entry), entry, kMostPageTextBytes).body;
  };

  EXPECT_EQ(Entries(searcher.Search("garden", 0, 10)), (std::vector<std::string>{"MANY.HTM", "ONE.HTM"}));
  EXPECT_EQ(Entries(searcher.Search("runs", 0, 10)), (std::vector<std::string>{"RUN.HTM"}));
  EXPECT_EQ(Entries(searcher.Search("\"red fox\"", 0, 10, text_of)), (std::vector<std::string>{"RUN.HTM"}));
  EXPECT_EQ(searcher.Search("red fox", 0, 10).hits.size(), 2u);
  EXPECT_EQ(Entries(searcher.Search("潮水连", 0, 10, text_of)), (std::vector<std::string>{"GBK.HTM"}));
  EXPECT_TRUE(searcher.Search("连潮", 0, 10).hits.empty());
  EXPECT_TRUE(searcher.Search("   ", 0, 10).hits.empty());
  // Paging: the second result alone.
  EXPECT_EQ(Entries(searcher.Search("garden", 1, 1)), (std::vector<std::string>{"ONE.HTM"}));

  // The snippet, cut from the book's page, marks the words found.
  EXPECT_TRUE(searcher.Search("潮水", 0, 1).hits.at(0).snippet.empty());
  const IndexAnswer chinese = searcher.Search("潮水", 0, 1, text_of);
  ASSERT_EQ(chinese.hits.size(), 1u);
  std::string marked;
  for (const auto& [text, hit] : chinese.hits[0].snippet)
    if (hit) marked += text;
  std::string whole;
  for (const auto& [text, hit] : chinese.hits[0].snippet) whole += (hit ? "[" + text + "]" : text);
  EXPECT_EQ(marked, "潮水") << whole;
  EXPECT_EQ(chinese.hits[0].title, "江上");
}

// The index keeps no positions: a phrase's candidates are the pages holding
// its words, and the pages' text decides. Pages that hold the words apart
// are left out of every page of results and of the total.
TEST(BookIndex, PhrasesAreCheckedAgainstThePageTextAcrossPagesOfResults) {
  TempFolder temp("phrase");
  std::string image = test::kBareReader;
  std::set<std::string> holding;
  for (int p = 0; p < 30; ++p) {
    const std::string name = "P" + std::to_string(p) + ".HTM";
    // Even pages hold the run and the phrase; odd ones each word of them
    // apart (every pair of the run, the Latin words reversed).
    image += MakeRecord(name, Gbk(p % 2 ? "<p>红狐，狐狸 fox red</p>" : "<title>红狐狸</title><p>red fox</p>"));
    if (p % 2 == 0) holding.insert(name);
  }
  const BookImage book(image);
  BuildIndex(book, temp.path());
  IndexSearcher searcher({IndexPath(temp.path(), book.Fingerprint())});
  const PageTextSource text_of = [&](size_t, const std::string& entry) {
    return ExtractPageText(book.GetEntry(entry), entry, kMostPageTextBytes).body;
  };
  for (const std::string query : {"红狐狸", "\"red fox\""}) {
    std::set<std::string> found;
    for (size_t offset : {0, 10}) {
      const IndexAnswer answer = searcher.Search(query, offset, 10, text_of);
      EXPECT_EQ(answer.hits.size(), offset ? 5u : 10u) << query;
      for (const std::string& name : Entries(answer)) EXPECT_TRUE(found.insert(name).second) << name;
      if (offset) {
        EXPECT_EQ(answer.total, 15u) << query;
        EXPECT_FALSE(answer.estimated) << query;
      }
    }
    EXPECT_EQ(found, holding) << query;
  }
  // Without the pages' text the answer is the candidates.
  EXPECT_EQ(searcher.Search("红狐狸", 0, 100).hits.size(), 30u);
}

// One searcher answers the library's clients at once: the same answers from
// every thread. (Xapian counts its references without locks; a result let go
// outside the searcher's lock tore the heap of a library under 8 clients,
// which the sanitizer build has the better chance to see here.)
TEST(BookIndex, OneSearcherAnswersManyThreadsAtOnce) {
  TempFolder temp("threads");
  std::vector<BookImage> books;
  std::vector<fs::path> indexes;
  for (int b = 0; b < 3; ++b) {
    std::string image = test::kBareReader;
    for (int p = 0; p < 12; ++p)
      image += MakeRecord("P" + std::to_string(p) + ".HTM",
                          Gbk("<p>第" + std::to_string(b) + "本 春江潮水连海平 river " + std::to_string(p) + "</p>"));
    books.emplace_back(image);
    BuildIndex(books.back(), temp.path());
    indexes.push_back(IndexPath(temp.path(), books.back().Fingerprint()));
  }
  IndexSearcher searcher(indexes);
  const PageTextSource text_of = [&](size_t book, const std::string& entry) {
    return ExtractPageText(books[book].GetEntry(entry), entry, kMostPageTextBytes).body;
  };
  // Each query's first and second page of 20, asked from one thread.
  const std::vector<std::string> queries = {"潮水连", "江", "river", "\"spring river\"", "海平"};
  std::vector<std::pair<size_t, size_t>> expected;
  for (const std::string& query : queries)
    expected.emplace_back(searcher.Search(query, 0, 20, text_of).hits.size(),
                          searcher.Search(query, 20, 20, text_of).hits.size());
  EXPECT_EQ(expected[0], (std::pair<size_t, size_t>{20, 16}));
  EXPECT_EQ(expected[3], (std::pair<size_t, size_t>{0, 0}));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const auto& [first, second] = expected[(t + i) % queries.size()];
        const size_t offset = i % 2 ? 20 : 0;
        if (searcher.Search(queries[(t + i) % queries.size()], offset, 20, text_of).hits.size() !=
            (offset ? second : first))
          ++wrong;
        if (searcher.PagesThatMayHold(Gbk("江")).size() != indexes.size()) ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(BookIndex, DamagedPagesAreSkippedAndTheRestIndexed) {
  TempFolder temp("damaged");
  std::string image = test::BookOf({{"GOOD.HTM", "<p>intact words</p>"}});
  image += MakeRecordFromStored("BAD.HTM", std::string(64, '\x7f'));  // not zlib data
  const BookImage book(image);
  const IndexOutcome outcome = BuildIndex(book, temp.path());
  EXPECT_EQ(outcome.pages, 1u);
  EXPECT_EQ(outcome.pages_skipped, 1u);
  IndexSearcher searcher({IndexPath(temp.path(), book.Fingerprint())});
  EXPECT_EQ(Entries(searcher.Search("intact", 0, 10)), (std::vector<std::string>{"GOOD.HTM"}));
}

TEST(PlainSnippet, MarksTheFirstPlaceAtCharacterBoundaries) {
  const Snippet snippet = PlainSnippet("前面的文字 Moon 后面", {"moon"}, 12);
  EXPECT_EQ(snippet, (Snippet{{"…字 ", false}, {"Moon", true}, {" 后…", false}}));
  EXPECT_EQ(PlainSnippet("月光 moon 月", {"月", "moon"}),
            (Snippet{{"月", true}, {"光 ", false}, {"moon", true}, {" ", false}, {"月", true}}));
  EXPECT_TRUE(PlainSnippet("nothing here", {"moon"}).empty());
}

}  // namespace
}  // namespace ebook::index
