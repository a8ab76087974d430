#include "core/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/errors.h"
#include "core/text.h"
#include "support/test_book.h"

namespace ebook {
namespace {

using test::kBareReader;

struct Record {
  std::string name;
  std::string content;
  bool broken = false;  // stored data that cannot be inflated
};

BookImage MakeBook(const std::vector<Record>& records) {
  std::string image = kBareReader;
  for (const Record& r : records)
    image += r.broken ? MakeRecordFromStored(r.name, "not a zlib stream") : MakeRecord(r.name, r.content);
  return BookImage(std::move(image));
}

struct Found {
  std::string name, caption;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) { return os << f.name << " | " << f.caption; }

struct WalkRun {
  SearchOutcome outcome;
  std::vector<Found> found;
  int starts = 0;
  int pumps = 0;
};

// Runs a walk; the pump answers false on call number `stop_at_pump` (1-based).
WalkRun Search(const BookImage& book, std::string_view typed, int stop_at_pump = 0,
               std::chrono::steady_clock::duration interval = std::chrono::milliseconds(5)) {
  WalkRun run;
  SearchCallbacks cb;
  cb.on_start = [&] { ++run.starts; };
  cb.on_result = [&](std::string_view name, std::string_view caption) {
    run.found.push_back({std::string(name), std::string(caption)});
  };
  cb.pump = [&] { return ++run.pumps != stop_at_pump; };
  cb.pump_interval = interval;
  run.outcome = SearchAllPages(book, typed, cb);
  return run;
}

std::vector<std::string> Names(const WalkRun& run) {
  std::vector<std::string> names;
  for (const Found& f : run.found) names.push_back(f.name);
  return names;
}

TEST(SearchTest, QueryIsLoweredThenTrimmed) {
  struct Case {
    std::string typed, query;
  } cases[] = {
      {"  Hello World \t", "hello world"},
      {"   ", ""},
      {"\t\r\n", ""},
      {"", ""},
      {"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},  // Chinese text as typed
      {"\xB0\x41Z", "\xB0\x61z"},                // byte by byte, second bytes of GBK included
  };
  for (const Case& c : cases) EXPECT_EQ(SearchQuery(c.typed), c.query) << c.typed;
}

TEST(SearchTest, BlankQueryDoesNothing) {
  const BookImage book = MakeBook({{"A.HTM", "   "}});
  for (const char* typed : {"", "    ", " \t\r\n "}) {
    const WalkRun run = Search(book, typed);
    EXPECT_FALSE(run.outcome.started);
    EXPECT_EQ(run.starts, 0);
    EXPECT_EQ(run.pumps, 0);
    EXPECT_TRUE(run.found.empty());
    EXPECT_EQ(run.outcome.status, "");  // the previous status stays
  }
}

TEST(SearchTest, StatusTexts) {
  EXPECT_EQ(kSearchingText, "\xD5\xFD\xD4\xDA\xCB\xD1\xCB\xF7...");
  EXPECT_EQ(SearchStatusText(0), "0 \xD2\xB3\xC3\xE6\xD5\xD2\xB5\xBD");
  EXPECT_EQ(SearchStatusText(1234), "1234 \xD2\xB3\xC3\xE6\xD5\xD2\xB5\xBD");
}

TEST(SearchTest, ExtensionRule) {
  struct Case {
    std::string name, extension;
    bool searched;
  } cases[] = {
      {"INDEX.HTM", ".HTM", true},
      {"A.HTML", ".HTML", true},
      {"README.TXT", ".TXT", true},
      {"BOOK/CH1/P.HTM", ".HTM", true},
      {"A.htm", ".htm", false},  // case-sensitive
      {"A.Htm", ".Htm", false},
      {"A.XHTML", ".XHTML", true},  // every page of the name table
      {"A.XHT", ".XHT", true},
      {"A.SHTML", ".SHTML", true},
      {"A.xhtml", ".xhtml", false},
      {"A.CSS", ".CSS", false},
      {"A.HTMLX", ".HTMLX", false},
      {"A.ASP", ".ASP", false},
      {"PIC.GIF", ".GIF", false},
      {"NODOT", "", false},
      {"A.B.HTM", ".HTM", true},            // the last dot
      {"BOOK.V1/PAGE", ".V1/PAGE", false},  // a dotted folder: "/" does not count
      {"BOOK.V1/PAGE.HTM", ".HTM", true},
      {"A.HTM\\PAGE", "", false},            // "\" after the dot
      {"A.HTM:STREAM", "", false},           // ":" after the dot
      {"\xD5\xC2.HTM", ".HTM", true},        // a Chinese name
      {"\xB1\x5C.HTM", ".HTM", true},        // second byte 0x5C before the dot
      {"A.B\x95\x5C", ".B\x95\x5C", false},  // second byte 0x5C after the dot is no "\"
      {"A.B\x95\x3A", ".B\x95\x3A", false},  // nor is a second byte ":"
      {"\x81.HTM", "", false},               // a byte after a lead byte is never a "."
      {"A.B\x81", ".B\x81", false},          // a lead byte at the very end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PageExtension(c.name), c.extension) << c.name;
    EXPECT_EQ(IsSearchedPage(c.name), c.searched) << c.name;
  }
  // A name longer than any page address is never searched, whatever it ends with.
  const std::string longest = std::string(kMaxPageNameBytes - 4, 'A') + ".HTM";
  EXPECT_TRUE(IsSearchedPage(longest));
  EXPECT_FALSE(IsSearchedPage("A" + longest));
}

TEST(SearchTest, FindLoweredMatchesLatinInEitherCaseAndOtherBytesExactly) {
  struct Case {
    std::string text, needle;
    size_t at;
  } cases[] = {
      {"Hello World", "world", 6},
      {"HELLO", "hello", 0},
      {"hello", "HELLO", std::string::npos},  // the needle must be lowered by the caller
      {"abc", "", 0},
      {"", "a", std::string::npos},
      {"ab", "abc", std::string::npos},
      {"x\xB0\x41y", "\xB0\x61", 1},        // the second byte of a GBK character is lowered too
      {"\xD6\xD0\xCE\xC4", "\xD0\xCE", 1},  // across character boundaries
      {"\xD6\xD0\xCE\xC4", "\xF6\xD0", std::string::npos},
      {"[@[`{", "@", 1},  // neighbours of the letters stay as they are
      {"[@[`{", "`", 3},
      {"xyZz", "z", 2},  // one byte: the capital before the small letter
      {"xyzZ", "z", 2},
      {"\xC1\xE1", "\xE1", 1},  // and no letter lowered outside A-Z
  };
  for (const Case& c : cases) EXPECT_EQ(FindLowered(c.text, c.needle), c.at) << c.text << " / " << c.needle;
}

// The block filter against a plain lowered find, on long texts over a small
// alphabet (many near misses, matches at block edges and at the very end).
TEST(SearchTest, FindLoweredAgreesWithPlainSearch) {
  std::mt19937 rng(7);
  const std::string alphabet = "aAbB\xC1\xE1\x41\x61 ";
  auto random_text = [&](size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng() % 300);
    const std::string needle = LowerAscii(random_text(1 + rng() % 6));
    const size_t from = rng() % (text.size() + 2);
    const size_t expected = from > text.size() ? std::string::npos : LowerAscii(text).find(needle, from);
    ASSERT_EQ(FindLowered(text, needle, from), expected) << text << " / " << needle << " from " << from;
  }
}

// Inputs that pass the first-and-last-byte filter at nearly every position,
// so that the matcher must go on linearly, against a plain lowered find.
TEST(SearchTest, FindLoweredOnInputsThatDefeatTheFilter) {
  const auto repeat = [](std::string_view unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
  };
  const std::string a300 = std::string(300, 'a');
  struct Case {
    const char* what;
    std::string text, needle;
    size_t from;
  } cases[] = {
      {"one odd byte in the middle, absent", std::string(20000, 'a'), a300 + "b" + a300, 0},
      {"one odd byte in the middle, at the very end", std::string(20000, 'A') + "B" + a300, a300 + "b" + a300, 0},
      {"at the very end, in capitals", std::string(19000, 'a') + "A" + std::string(299, 'A') + "B" + a300,
       a300 + "b" + a300, 0},
      {"found before the search goes on linearly", a300 + "b" + a300 + std::string(20000, 'a'), a300 + "b" + a300, 0},
      {"period two, absent", repeat("Ab", 10000), repeat("ab", 400) + "cb", 0},
      {"period two, present once far in", repeat("aB", 9000) + repeat("ab", 400) + "cb" + repeat("ab", 50),
       repeat("ab", 400) + "cb", 0},
      {"period three with an overlapping start", repeat("abc", 6000) + "ab" + repeat("abc", 200) + "x",
       repeat("abc", 200) + "x", 0},
      {"borders that fall back several times", repeat("aab", 5000) + "aabaabaabaac",
       repeat("aab", 150) + "aabaabaabaac", 0},
      {"bytes above 0x7F are never lowered", repeat("\xC1\xE1", 9000) + "\xE1\xE1",
       repeat("\xE1", 2) + std::string(400, '\xE1'), 0},
      {"bytes above 0x7F, present", repeat("\xC1", 12000) + std::string(401, '\xE1'), std::string(401, '\xE1'), 0},
      {"started late, the first match before `from`", a300 + "b" + a300 + std::string(12000, 'a') + a300 + "b" + a300,
       a300 + "b" + a300, 5},
      {"started inside the only match", std::string(12000, 'a') + a300 + "b" + a300, a300 + "b" + a300, 12001},
      {"needle as long as the text", std::string(5000, 'A') + "b", std::string(5000, 'a') + "b", 0},
  };
  for (const Case& c : cases) {
    const size_t expected = LowerAscii(c.text).find(c.needle, c.from);
    EXPECT_EQ(FindLowered(c.text, c.needle, c.from), expected) << c.what;
  }
}

// Long needles over a small alphabet with long runs: the filter passes often
// and the linear search takes over, at random places, found or not.
TEST(SearchTest, FindLoweredWithLongNeedlesAgreesWithPlainSearch) {
  std::mt19937 rng(11);
  const std::string alphabet = "aAaAab\xE1";
  const auto random_text = [&](size_t n) {
    std::string s(n, 'a');
    for (char& c : s)
      if (rng() % 8 == 0) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text = random_text(2000 + rng() % 20000);
    std::string needle = LowerAscii(random_text(1 + rng() % 700));
    // Half the time the needle is somewhere in the text.
    if (round % 2 && needle.size() <= text.size()) {
      const size_t at = rng() % (text.size() - needle.size() + 1);
      text.replace(at, needle.size(), UpperAscii(needle));
    }
    const size_t from = rng() % (text.size() / 2 + 1);
    ASSERT_EQ(FindLowered(text, needle, from), LowerAscii(text).find(needle, from))
        << "round " << round << ", needle of " << needle.size() << " bytes";
  }
}

TEST(SearchTest, CaptionRules) {
  struct Case {
    std::string content, caption;
  } cases[] = {
      {"<html><head><title>Chapter One</title></head>", "Chapter One"},
      {"<TITLE> Mixed Case </Title>", "Mixed Case"},
      {"<title>\r\n  A &amp; B\r\n  line two\t</title>", "A &amp; B\r\n  line two"},  // raw bytes, ends trimmed
      {"<title>\xB5\xDA\xD2\xBB\xD5\xC2</title>", "\xB5\xDA\xD2\xBB\xD5\xC2"},
      {"<title>first</title><title>second</title>", "first"},
      {"<title></title>", ""},
      {"<title>   </title>", ""},
      {"no title here", "P.HTM"},  // no "</title>": the entry name
      {"<title>never closed", "P.HTM"},
      {"abcdefghij</title>", "ghij"},  // no "<title>": from the seventh byte
      {"abc</title>", ""},
      {"x</title> <title>late</title>", ""},  // "</title>" before the first "<title>"
  };
  for (const Case& c : cases) EXPECT_EQ(PageCaption(c.content, "P.HTM"), c.caption) << c.content;
}

TEST(SearchTest, LongCaptionKeepsWholeCharactersWithinTheBound) {
  const std::string exact(kMaxCaptionBytes, 'x');
  EXPECT_EQ(PageCaption("<title>" + exact + "</title>", "P.HTM"), exact);
  EXPECT_EQ(PageCaption("<title>" + exact + "yz</title>", "P.HTM"), exact);
  // A double-byte character across the bound is left out whole.
  const std::string odd = std::string(kMaxCaptionBytes - 1, 'x') + "\xB5\xDA" + "tail";
  EXPECT_EQ(PageCaption("<title>" + odd + "</title>", "P.HTM"), std::string(kMaxCaptionBytes - 1, 'x'));
}

// The enumeration may list one name many times (start markers with no record
// of their own): each listing is reported, with the caption of the one entry,
// or the name as listed when the page has no title.
TEST(SearchTest, NameListedManyTimesIsReportedEachTime) {
  std::string image = kBareReader + MakeRecord("A.HTM", "<title>Alpha</title>needle") +
                      MakeRecord("B.HTM", "needle without a title") + MakeRecord("C.HTM", "nothing");
  for (const char* again : {"#1!#a.HTM\xB6", "#1!#B.HTM\xB6", "#1!#C.HTM\xB6", "#1!#A.HTM\xB6", "#1!#b.HTM\xB6"})
    image += again;
  image += std::string(16, ' ');
  // The walk also pumps while it waits for a page searched on another thread,
  // once the interval has passed: with an hour, only the pumps before each
  // page count here.
  const WalkRun run = Search(BookImage(image), "NEEDLE", 0, std::chrono::hours(1));
  const std::vector<Found> expected = {{"A.HTM", "Alpha"}, {"B.HTM", "B.HTM"}, {"a.HTM", "Alpha"},
                                       {"B.HTM", "B.HTM"}, {"A.HTM", "Alpha"}, {"b.HTM", "b.HTM"}};
  EXPECT_EQ(run.found, expected);
  EXPECT_EQ(run.outcome.found, expected.size());
  EXPECT_EQ(run.pumps, 8);  // before every page listed, searched or remembered
}

TEST(SearchTest, WalkReportsMatchingPagesInBookOrder) {
  const BookImage book = MakeBook({
      {"INDEX.HTM", "<title>Welcome</title><p>The Reader</p>"},
      {"PIC.GIF", "GIF89a reader"},  // not a page
      {"CH/ONE.HTML", "<TITLE>One</TITLE> reader's notes"},
      {"CH/TWO.HTM", "<title>Two</title> nothing here"},
      {"NOTES.TXT", "plain READER text, no title"},
      {"lower.htm", "reader"},                      // lower-case extension
      {"DOTTED.D/PAGE", "reader"},                  // extension from a folder's dot
      {"attr.HTM", "reader"},                       // enumerated, but the lookup never finds it
      {"TAG.HTM", "<a href=\"Reader.htm\">x</a>"},  // markup matches too
  });
  const WalkRun run = Search(book, "  READER ");
  EXPECT_TRUE(run.outcome.started);
  EXPECT_FALSE(run.outcome.stopped);
  EXPECT_FALSE(run.outcome.error);
  EXPECT_EQ(run.starts, 1);
  const std::vector<Found> expected = {
      {"INDEX.HTM", "Welcome"},
      {"CH/ONE.HTML", "One"},
      {"NOTES.TXT", "NOTES.TXT"},
      {"TAG.HTM", "TAG.HTM"},
  };
  EXPECT_EQ(run.found, expected);
  EXPECT_EQ(run.outcome.found, 4u);
  EXPECT_EQ(run.outcome.status, SearchStatusText(4));
}

TEST(SearchTest, ChineseMatchesByteForByte) {
  const BookImage book = MakeBook({
      {"A.HTM", "<title>\xD6\xD0</title>\xD6\xD0\xCE\xC4\xCA\xE9"},  // 中文书
      {"B.HTM", "\xD3\xA2\xCE\xC4"},                                 // 英文
      {"C.TXT", "x\xD6\xD0\xCE"},                                    // 中 and half a character
  });
  EXPECT_EQ(Names(Search(book, "\xD6\xD0\xCE\xC4")), (std::vector<std::string>{"A.HTM"}));
  EXPECT_EQ(Names(Search(book, "\xCE\xC4")), (std::vector<std::string>{"A.HTM", "B.HTM"}));
  EXPECT_EQ(Names(Search(book, "\xD0\xCE")), (std::vector<std::string>{"A.HTM", "C.TXT"}));  // across characters
}

TEST(SearchTest, NothingFound) {
  const BookImage book = MakeBook({{"A.HTM", "alpha"}, {"B.HTM", "beta"}});
  const WalkRun run = Search(book, "gamma");
  EXPECT_TRUE(run.outcome.started);
  EXPECT_TRUE(run.found.empty());
  EXPECT_EQ(run.outcome.status, "0 \xD2\xB3\xC3\xE6\xD5\xD2\xB5\xBD");
}

TEST(SearchTest, InflationErrorEndsTheWalkAndKeepsEarlierResults) {
  const BookImage book = MakeBook({
      {"A.HTM", "<title>A</title>needle"},
      {"BAD.HTM", "", true},
      {"C.HTM", "needle"},
  });
  const WalkRun run = Search(book, "needle");
  EXPECT_EQ(run.found, (std::vector<Found>{{"A.HTM", "A"}}));
  EXPECT_EQ(run.outcome.status, SearchStatusText(1));
  ASSERT_TRUE(run.outcome.error);
  EXPECT_THROW(run.outcome.RethrowError(), EZDecompressionError);

  // A broken entry that is not a page is never inflated.
  const WalkRun skipped = Search(MakeBook({{"A.HTM", "needle"}, {"BAD.GIF", "", true}, {"C.HTM", "needle"}}), "needle");
  EXPECT_FALSE(skipped.outcome.error);
  EXPECT_EQ(Names(skipped), (std::vector<std::string>{"A.HTM", "C.HTM"}));
}

TEST(SearchTest, PumpRunsBeforeEveryPageAndCanStopTheWalk) {
  const BookImage book =
      MakeBook({{"A.HTM", "word"}, {"X.GIF", "word"}, {"B.HTM", "word"}, {"C.HTM", "word"}, {"D.HTM", "word"}});
  const WalkRun all = Search(book, "word", 0, std::chrono::hours(1));
  EXPECT_EQ(all.pumps, 4);  // once per page searched, none needed in between
  EXPECT_EQ(all.found.size(), 4u);

  const WalkRun stopped = Search(book, "word", 3, std::chrono::hours(1));
  EXPECT_TRUE(stopped.outcome.stopped);
  EXPECT_FALSE(stopped.outcome.error);
  EXPECT_EQ(Names(stopped), (std::vector<std::string>{"A.HTM", "B.HTM"}));
  EXPECT_EQ(stopped.outcome.status, SearchStatusText(2));
}

// A page of several megabytes is scanned in pieces with the pump in between
// (the walk pumps while another thread scans; the page is large enough that
// the scan takes several pumps even on a fast machine); a match that
// straddles two pieces is still found.
TEST(SearchTest, LongPageIsScannedInPiecesWithThePumpBetween) {
  std::string big(16 << 20, 'x');
  const size_t straddle = (1 << 20) - 3;
  big.replace(straddle, 8, "NeedleAB");
  const BookImage book = MakeBook({{"BIG.HTM", big}});

  const WalkRun found = Search(book, "needleab", 0, std::chrono::nanoseconds(0));
  EXPECT_EQ(Names(found), (std::vector<std::string>{"BIG.HTM"}));

  const WalkRun missing = Search(book, "absent", 0, std::chrono::nanoseconds(0));
  EXPECT_TRUE(missing.found.empty());
  EXPECT_GE(missing.pumps, 3);  // before the page, and between its pieces

  const WalkRun stopped = Search(book, "absent", 2, std::chrono::nanoseconds(0));
  EXPECT_TRUE(stopped.outcome.stopped);
  EXPECT_EQ(stopped.pumps, 2);
}

// The pump may start another walk (the query field's Enter during a search);
// each walk keeps its own state.
TEST(SearchTest, WalkStartedFromThePump) {
  const BookImage book = MakeBook({{"A.HTM", "one two"}, {"B.HTM", "two"}, {"C.HTM", "one"}});
  std::vector<std::string> outer, inner;
  bool nested = false;
  SearchCallbacks inner_cb;
  inner_cb.on_result = [&](std::string_view name, std::string_view) { inner.emplace_back(name); };
  SearchCallbacks outer_cb;
  outer_cb.on_result = [&](std::string_view name, std::string_view) { outer.emplace_back(name); };
  outer_cb.pump = [&] {
    if (!nested) {
      nested = true;
      EXPECT_EQ(SearchAllPages(book, "TWO", inner_cb).found, 2u);
    }
    return true;
  };
  EXPECT_EQ(SearchAllPages(book, "one", outer_cb).found, 2u);
  EXPECT_EQ(outer, (std::vector<std::string>{"A.HTM", "C.HTM"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"A.HTM", "B.HTM"}));
}

// The walk on any number of threads against the walk written plainly (one
// page after the other): the same pages, order, captions and error, on a book
// with repeated names, broken entries, pages of every size and pictures.
TEST(SearchTest, ThreadedWalkGivesThePlainWalksResults) {
  std::mt19937 rng(7);
  std::string image = kBareReader;
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    const unsigned kind = rng() % 20;
    std::string name = (kind == 0 && !names.empty()) ? names[rng() % names.size()]  // listed again
                                                     : "P" + std::to_string(i) + (kind == 1 ? ".GIF" : ".HTM");
    if (kind == 2) name[0] = 'p';  // the lookup takes it as "P..."
    if (i == 390) name = "BROKEN.HTM";
    std::string content = rng() % 3 ? "<title>T" + std::to_string(i) + "</title>" : "";
    const size_t size = rng() % 50 == 0 ? (size_t{1} << 20) + rng() % 4096 : rng() % 3000;
    while (content.size() < size) content += rng() % 2 ? "Word, " : "other text ";
    if (rng() % 4 == 0) content.insert(rng() % (content.size() + 1), "NeedLE");
    image += i == 390 ? MakeRecordFromStored(name, "broken") : MakeRecord(name, content);
    names.push_back(name);
  }
  const BookImage book(image);

  for (const std::string query : {"needle", "word", "absent"}) {
    std::vector<Found> plain;
    std::exception_ptr plain_error;
    book.ForEachEntryName([&](std::string_view name) {
      if (!IsSearchedPage(name)) return true;
      std::string content;
      try {
        content = book.GetEntry(name);
      } catch (...) {
        plain_error = std::current_exception();
        return false;
      }
      if (LowerAscii(content).find(query) == std::string::npos) return true;
      const bool titled = FindLowered(content, "</title>") != std::string_view::npos;
      plain.push_back({std::string(name), titled ? PageCaption(content, name) : std::string(name)});
      return true;
    });
    ASSERT_TRUE(plain_error) << "the broken entry ends the walk";
    for (const size_t threads : {1, 2, 7}) {
      std::vector<Found> found;
      SearchCallbacks cb;
      cb.threads = threads;
      cb.on_result = [&](std::string_view name, std::string_view caption) {
        found.push_back({std::string(name), std::string(caption)});
      };
      const SearchOutcome outcome = SearchAllPages(book, query, cb);
      EXPECT_EQ(found, plain) << query << ", " << threads << " threads";
      EXPECT_EQ(outcome.found, plain.size());
      EXPECT_TRUE(outcome.error) << query << ", " << threads << " threads";
    }
  }
}

// The first result arrives while later pages are still being searched, and
// an exception from a callback stops the pool and passes through.
TEST(SearchTest, ResultsArriveBeforeTheWalkEndsAndCallbackErrorsPassThrough) {
  std::vector<Record> records = {{"FIRST.HTM", "needle"}};
  for (int i = 0; i < 100; ++i) records.push_back({"P" + std::to_string(i) + ".HTM", std::string(20000, 'x')});
  const BookImage book = MakeBook(records);
  size_t pumps_before_result = 0, pumps = 0;
  SearchCallbacks cb;
  cb.threads = 2;
  cb.pump_interval = std::chrono::hours(1);  // pumps before each page only
  cb.pump = [&] { return ++pumps, true; };
  cb.on_result = [&](std::string_view, std::string_view) { pumps_before_result = pumps; };
  EXPECT_EQ(SearchAllPages(book, "needle", cb).found, 1u);
  EXPECT_EQ(pumps_before_result, 1u);  // reported before any later page was waited for
  EXPECT_EQ(pumps, records.size());

  cb.on_result = [](std::string_view, std::string_view) { throw std::runtime_error("window gone"); };
  EXPECT_THROW(SearchAllPages(book, "needle", cb), std::runtime_error);
}

// A book too dense with markers for an index lends each name to a walk's call
// only: the search keeps its own copies, and answers (results and progress)
// as the same bytes held whole.
TEST(SearchTest, ABookWithoutAnIndexAnswersAsHeldWhole) {
  std::string image = kBareReader + MakeRecord("ONE.HTM", "a needle") + MakeRecord("TWO.HTM", "none");
  for (int i = 0; i < 600000; ++i) image += "#1!#A\xB6!2!#";
  image += MakeRecord("THREE.HTM", "needle again") + MakeRecord("one.htm", "listed again");
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("search-dense-" + std::to_string(std::random_device{}()) + ".exe");
  std::ofstream(path, std::ios::binary) << image;
  const BookImage read = BookImage::FromFile(path);
  ASSERT_FALSE(read.indexed());
  const BookImage held(image);
  auto run = [](const BookImage& book) {
    std::pair<std::vector<Found>, std::vector<uint64_t>> out;
    SearchCallbacks cb;
    cb.on_result = [&](std::string_view name, std::string_view caption) {
      out.first.push_back({std::string(name), std::string(caption)});
    };
    cb.progress = [&](uint64_t at) { out.second.push_back(at); };
    SearchAllPages(book, "needle", cb);
    return out;
  };
  const auto mine = run(read), theirs = run(held);
  std::filesystem::remove(path);
  EXPECT_EQ(mine.first, theirs.first);
  EXPECT_EQ(Names(WalkRun{{}, mine.first}), (std::vector<std::string>{"ONE.HTM", "THREE.HTM"}));
  EXPECT_EQ(mine.second, theirs.second);
}

}  // namespace
}  // namespace ebook
