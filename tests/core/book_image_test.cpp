#include "core/book_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/book_fingerprint.h"
#include "core/book_writer.h"
#include "core/errors.h"
#include "core/file_reader.h"
#include "core/inflate.h"
#include "support/plain_book.h"
#include "support/test_book.h"

namespace ebook {
namespace {

using test::kBareReader;
namespace fs = std::filesystem;

std::string Book(std::initializer_list<std::pair<std::string, std::string>> entries) { return test::BookOf(entries); }

std::string ErrorOf(const BookImage& book, const std::string& name) {
  try {
    book.GetEntry(name);
  } catch (const EZDecompressionError& e) {
    return e.what();
  }
  return "no error";
}

TEST(BookImageTest, LookupFollowsTheFirstOccurrenceRules) {
  const BookImage book(Book({{"INDEX.HTM", "<html>index</html>"},
                             {"IMAGES/LOGO.GIF", "GIF89a"},
                             {"EMPTY.TXT", ""},
                             {"DUP.HTM", "first"},
                             {"DUP.HTM", "second"},
                             {"lower.htm", "stored in lower case"}}));
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"INDEX.HTM", "<html>index</html>"},
      {"index.htm", "<html>index</html>"},  // letter case of the query does not matter
      {"Images/Logo.gif", "GIF89a"},
      {"EMPTY.TXT", ""},  // empty content: same as absent
      {"MISSING.HTM", ""},
      {"DUP.HTM", "first"},  // the first record wins
      {"lower.htm", ""},     // a stored lower-case name is never found
      {"INDEX", ""},         // a prefix is not a name
  };
  for (const Case& c : cases) EXPECT_EQ(book.GetEntry(c.name), c.expected) << c.name;
}

TEST(BookImageTest, BareReaderHasNoEntries) {
  const BookImage bare(kBareReader);
  EXPECT_EQ(bare.GetEntry("XSE1.KEVU"), "");
  EXPECT_FALSE(bare.FindStored("XSE1.KEVU").found);
  EXPECT_TRUE(bare.EntryNames().empty());
}

TEST(BookImageTest, PrefixNameStoredAfterTheLongerNameFailsWithBufferError) {
  const BookImage wrong_order(Book({{"A.HTML", "long"}, {"A.HTM", "short"}}));
  EXPECT_EQ(wrong_order.GetEntry("A.HTML"), "long");
  EXPECT_EQ(ErrorOf(wrong_order, "A.HTM"), "buffer error");

  const BookImage right_order(Book({{"A.HTM", "short"}, {"A.HTML", "long"}}));
  EXPECT_EQ(right_order.GetEntry("A.HTM"), "short");
  EXPECT_EQ(right_order.GetEntry("A.HTML"), "long");
}

TEST(BookImageTest, NamesThatBreakTheFormat) {
  // A name with 0xB6 inside: the enumeration cuts it, and the cut name does
  // not give the entry's content.
  const BookImage cut(Book({{"AB\xB6X.HTM", "content"}}));
  ASSERT_EQ(cut.EntryNames(), std::vector<std::string>{"AB"});
  EXPECT_THROW(cut.GetEntry("AB"), EZDecompressionError);

  // A name stored with blanks: the enumeration trims it; the trimmed name is
  // not found.
  const BookImage blanks(Book({{" PAGE.HTM ", "content"}}));
  ASSERT_EQ(blanks.EntryNames(), std::vector<std::string>{"PAGE.HTM"});
  EXPECT_EQ(blanks.GetEntry("PAGE.HTM"), "");
  EXPECT_EQ(blanks.GetEntry(" PAGE.HTM "), "content");
}

TEST(BookImageTest, StoredDataEdgeCases) {
  // Bytes after the end of the zlib stream are ignored.
  std::string trailing = kBareReader + MakeRecordFromStored("T.HTM", DeflateContent("text") + "garbage");
  EXPECT_EQ(BookImage(trailing).GetEntry("T.HTM"), "text");

  // No end marker at all: empty stored data, "buffer error".
  std::string no_end = kBareReader + "#1!#X.HTM\xB6" + DeflateContent("x");
  EXPECT_EQ(ErrorOf(BookImage(no_end), "X.HTM"), "buffer error");

  // Truncated and corrupt data.
  std::string deflated = DeflateContent(std::string(5000, 'q') + "tail");
  EXPECT_EQ(
      ErrorOf(BookImage(kBareReader + MakeRecordFromStored("C.HTM", deflated.substr(0, deflated.size() / 2))), "C.HTM"),
      "buffer error");
  EXPECT_EQ(ErrorOf(BookImage(kBareReader + MakeRecordFromStored("C.HTM", "not zlib at all")), "C.HTM"), "data error");
  std::string bad_check = deflated;
  bad_check.back() ^= 0x01;
  EXPECT_EQ(ErrorOf(BookImage(kBareReader + MakeRecordFromStored("C.HTM", bad_check)), "C.HTM"), "data error");
}

TEST(BookImageTest, EnumerationRules) {
  std::string image = Book({{"A.HTM", "a"}, {"B/C.TXT", "c"}, {"A.HTM", "again"}});
  EXPECT_EQ(BookImage(image).EntryNames(), (std::vector<std::string>{"A.HTM", "B/C.TXT", "A.HTM"}));

  // A start-marker text inside stored data counts like a real one.
  std::string chance = kBareReader + MakeRecordFromStored("R.BIN", "#1!#GHOST\xB6zz") + MakeRecord("S.HTM", "s");
  EXPECT_EQ(BookImage(chance).EntryNames(), (std::vector<std::string>{"R.BIN", "GHOST", "S.HTM"}));

  // A marker with no 0xB6 after it ends the walk; it is not reported.
  std::string open_end = Book({{"A.HTM", "a"}}) + "#1!#NEVER-TERMINATED-NAME";
  EXPECT_EQ(BookImage(open_end).EntryNames(), std::vector<std::string>{"A.HTM"});

  // Images of 10 bytes or fewer: no position is examined.
  EXPECT_TRUE(BookImage("#1!##1!#X\xB6").EntryNames().empty());
  // Positions from size - 10 on are not examined either.
  EXPECT_TRUE(BookImage(std::string("#1!#\0", 5) + "#1!#N\xB6" + "1234").EntryNames().empty());
  EXPECT_EQ(BookImage(std::string("#1!#\0", 5) + "#1!#N\xB6" + "12345").EntryNames(), std::vector<std::string>{"N"});
}

TEST(InflateTest, FailuresCarryZlibsText) {
  EXPECT_EQ(InflateStored(DeflateContent("")), "");
  try {
    InflateStored("");
    FAIL() << "empty stored data must not inflate";
  } catch (const EZLibError& e) {  // the decompression error is a zlib error
    EXPECT_STREQ(e.what(), "buffer error");
  }

  // A stream made with a preset dictionary can never be finished.
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  const char dict[] = "dictionary";
  deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dict), sizeof dict);
  std::string in = "dictionary dictionary", out(256, '\0');
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  EXPECT_THROW(InflateStored(out), EZDecompressionError);

  // Output beyond the limit fails instead of exhausting memory.
  const std::string big(1 << 20, 'z');
  EXPECT_EQ(InflateStored(DeflateContent(big), big.size()), big);
  try {
    InflateStored(DeflateContent(big), big.size() - 1);
    FAIL() << "the limit was not applied";
  } catch (const EZDecompressionError& e) {
    EXPECT_STREQ(e.what(), kInflateLimitMessage);
  }
}

// The beginning of a page without inflating the rest: damage after the bytes
// asked for is never met, damage before them is.
TEST(InflateTest, PrefixInflatesOnlyWhatIsAskedFor) {
  const std::string page = "<meta charset=utf-8>" + std::string(100000, 'x');
  std::string damaged = DeflateContent(page, 0);  // stored blocks: the bytes appear as they are
  damaged.resize(damaged.size() - 10);            // its end (and check value) cut off
  struct Case {
    const char* what;
    std::string stored;
    size_t count;
    std::string prefix;
  } cases[] = {
      {"the first bytes", DeflateContent(page), 20, "<meta charset=utf-8>"},
      {"more than the page holds", DeflateContent("short"), 1024, "short"},
      {"nothing asked for", "not zlib", 0, ""},
      {"a page cut off after the bytes asked for", damaged, 1024, page.substr(0, 1024)},
  };
  for (const Case& c : cases) EXPECT_EQ(InflatePrefix(c.stored, c.count), c.prefix) << c.what;
  EXPECT_THROW(InflatePrefix(damaged, page.size()), EZDecompressionError);
  EXPECT_THROW(InflatePrefix("not zlib", 10), EZDecompressionError);
}

// The bound an inflation reserves is never below the content it may give,
// for contents that compress as well as anything can, and never above the
// limit by more than zlib's own state.
TEST(InflateTest, PeakBoundCoversTheContent) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{1} << 20, size_t{20} << 20}) {
    const std::string stored = DeflateContent(std::string(size, 'a'));
    EXPECT_GE(InflationPeakBytes(stored.size()), size) << size << " bytes of one letter";
    EXPECT_LE(InflationPeakBytes(stored.size()), kMaxInflatedSize + (size_t{128} << 10));
  }
  EXPECT_LE(InflationPeakBytes(100), size_t{1} << 20) << "a small page reserves little";
  EXPECT_EQ(InflationPeakBytes(SIZE_MAX), InflationPeakBytes(size_t{1} << 30)) << "no overflow";
}

// Content of more than a few megabytes takes the path that counts first and
// then inflates into an exact buffer: the same content, sizes and errors.
TEST(InflateTest, LargeContentCountedThenInflatedExactly) {
  std::string big(9 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  const std::string stored = DeflateContent(big, 1);
  EXPECT_EQ(InflateStored(stored), big);
  EXPECT_EQ(InflatedSize(stored), big.size());
  EXPECT_EQ(InflateStored(stored, big.size()), big);
  struct Case {
    const char* what;
    std::string stored;
    size_t limit;
    std::string message;
  };
  std::string corrupt_tail = stored;
  corrupt_tail[corrupt_tail.size() - 2] ^= 0x55;  // the check value
  const Case cases[] = {
      {"one byte over the limit", stored, big.size() - 1, kInflateLimitMessage},
      {"the limit below the in-place buffer", stored, 1000, kInflateLimitMessage},
      {"cut in the second half", stored.substr(0, stored.size() * 3 / 4), kMaxInflatedSize, "buffer error"},
      {"bad check value", corrupt_tail, kMaxInflatedSize, "data error"},
  };
  for (const Case& c : cases) {
    for (bool keep : {true, false}) {
      try {
        keep ? InflateStored(c.stored, c.limit).size() : InflatedSize(c.stored, c.limit);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.what(), c.message) << c.what;
      }
    }
  }
  EXPECT_EQ(InflatedSize(DeflateContent("")), 0u);
  EXPECT_EQ(InflateStored(DeflateContent(""), 0), "");
}

TEST(ReadFileBytesTest, MissingFileNamesThePath) {
  try {
    ReadFileBytes("no/such/book.exe");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file no/such/book.exe");
  }
}

// ---- differential test against the plain first-occurrence search ----

std::string Outcome(const std::function<std::string()>& lookup) {
  try {
    return "ok:" + lookup();
  } catch (const std::exception& e) {
    return std::string("error:") + e.what();
  }
}

// Generated images mix every hazard: names that are prefixes of others, in
// either order, duplicates, lower case, 0xB6 and blanks in names, marker texts
// inside data, garbage records, cut-off tails and raw random bytes.
std::string RandomImage(std::mt19937& rng) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* kNames[] = {"A",       "A.HTM",  "A.HTML", "AB",        "B.TXT", "b.txt", "DIR/P.HTM",
                                 " SP.HTM", "X\xB6Y", "\xB6",   "XSE1.KEVU", "#1!#",  "!2!#A", "C"};
  std::string image = pick(4) == 0 ? std::string() : kBareReader;
  const int records = pick(8);
  for (int r = 0; r < records; ++r) {
    std::string name = kNames[pick(std::size(kNames))];
    std::string content(static_cast<size_t>(pick(40)), 'a');
    for (char& c : content) c = static_cast<char>('a' + pick(3));
    switch (pick(6)) {
      case 0: image += MakeRecordFromStored(name, "#1!#" + name + "\xB6!2!#"); break;
      case 1: {
        std::string rec = MakeRecord(name, content);
        image += rec.substr(0, static_cast<size_t>(pick(static_cast<int>(rec.size()) + 1)));
        break;
      }
      case 2:
        for (int i = pick(20); i > 0; --i) image += static_cast<char>(rng());
        break;
      default: image += MakeRecord(name, content);
    }
  }
  return image;
}

TEST(BookImageDifferentialTest, IndexedLookupMatchesPlainSearch) {
  std::mt19937 rng(20261212);
  const std::vector<std::string> queries = {"A",         "a.htm",     "A.HTM",   "A.HTML", "AB",   "B.TXT",
                                            "b.txt",     "DIR/P.HTM", " SP.HTM", "SP.HTM", "X",    "X\xB6Y",
                                            "XSE1.KEVU", "#1!#",      "C",       "",       "\xB6", "MISSING"};
  for (int round = 0; round < 3000; ++round) {
    const std::string image = RandomImage(rng);
    const BookImage book(image);
    ASSERT_EQ(book.EntryNames(), plain::EntryNames(image)) << "round " << round;
    for (const std::string& q : queries) {
      ASSERT_EQ(Outcome([&] { return book.GetEntry(q); }), Outcome([&] { return plain::GetEntry(image, q); }))
          << "round " << round << " query '" << q << "'";
      bool found = false;
      const std::string stored = plain::Stored(image, q, found);
      const BookImage::Stored mine = book.FindStored(q);
      ASSERT_EQ(mine.found, found);
      ASSERT_EQ(std::string(mine.data), stored);
    }
    // Lookups before any walk search the image directly until one misses,
    // then use the index: the same answers either way.
    const BookImage fresh(image);
    for (const std::string& q : queries) {
      bool found = false;
      const std::string stored = plain::Stored(image, q, found);
      const BookImage::Stored mine = fresh.FindStored(q);
      ASSERT_EQ(mine.found, found) << "round " << round << " query '" << q << "' before a walk";
      ASSERT_EQ(std::string(mine.data), stored) << "round " << round << " query '" << q << "' before a walk";
    }
  }
}

TEST(BookImageDifferentialTest, LongNamesBeyondTheIndexKey) {
  // Names longer than the index compares directly, sharing long prefixes.
  const std::string stem(100, 'N');
  std::string image = kBareReader + MakeRecord(stem + "1", "one") + MakeRecord(stem + "12", "twelve") +
                      MakeRecord(stem + "2", "two") + MakeRecord(stem, "stem-after");
  const BookImage book(image);
  for (const std::string& q : std::vector<std::string>{stem, stem + "1", stem + "12", stem + "2", stem + "3"})
    EXPECT_EQ(Outcome([&] { return book.GetEntry(q); }), Outcome([&] { return plain::GetEntry(image, q); })) << q;
}

TEST(BookImageDifferentialTest, RandomGarbageNeverCrashes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    std::string image(static_cast<size_t>(rng() % 300), '\0');
    for (char& c : image)
      c = "#1!2\xB6"
          "AB"[rng() % 7];
    const BookImage book(image);
    ASSERT_EQ(book.EntryNames(), plain::EntryNames(image));
    for (const std::string q : {"A", "AB", "B", "1", ""})
      ASSERT_EQ(Outcome([&] { return book.GetEntry(q); }), Outcome([&] { return plain::GetEntry(image, q); }));
  }
}

// ---- images read from their file, a piece at a time ----

// A file of its own for each image, removed with the fixture.
class BookFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("book_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path Write(const std::string& image) {
    const fs::path path = folder_ / ("book" + std::to_string(files_++) + ".exe");
    std::ofstream(path, std::ios::binary) << image;
    return path;
  }

  // Every answer of the image read from its file equals the answer of the
  // same bytes held whole.
  static void ExpectSameAnswers(const BookImage& read, const std::string& image,
                                const std::vector<std::string>& queries, const std::string& where) {
    const BookImage held(image);
    ASSERT_EQ(read.size(), image.size()) << where;
    ASSERT_EQ(read.EntryNames(), held.EntryNames()) << where;
    std::vector<uint64_t> offsets, held_offsets;
    read.ForEachEntryName([&](std::string_view name) {
      offsets.push_back(read.OffsetOf(name));
      return true;
    });
    held.ForEachEntryName([&](std::string_view name) {
      held_offsets.push_back(held.OffsetOf(name));
      return true;
    });
    ASSERT_EQ(offsets, held_offsets) << where;
    for (const std::string& q : queries) {
      const BookImage::Stored mine = read.FindStored(q), theirs = held.FindStored(q);
      ASSERT_EQ(mine.found, theirs.found) << where << " query '" << q << "'";
      ASSERT_EQ(mine.data, theirs.data) << where << " query '" << q << "'";
      if (!theirs.data.empty()) ASSERT_EQ(mine.offset, theirs.offset) << where << " query '" << q << "'";
      ASSERT_EQ(Outcome([&] { return read.GetEntry(q); }), Outcome([&] { return held.GetEntry(q); }))
          << where << " query '" << q << "'";
    }
    ASSERT_EQ(read.Fingerprint(), FingerprintOf(image)) << where;
  }

  fs::path folder_;
  int files_ = 0;
};

TEST_F(BookFileTest, AnswersAsTheSameBytesHeldWhole) {
  std::mt19937 rng(20261213);
  const std::vector<std::string> queries = {"A",     "a.htm",     "A.HTM",   "A.HTML", "AB",        "B.TXT",
                                            "b.txt", "DIR/P.HTM", " SP.HTM", "X\xB6Y", "XSE1.KEVU", "#1!#",
                                            "C",     "",          "\xB6",    "MISSING"};
  for (int round = 0; round < 1000; ++round) {
    const std::string image = RandomImage(rng);
    const fs::path path = Write(image);
    const BookImage read = BookImage::FromFile(path);
    ASSERT_FALSE(read.whole()) << "round " << round;
    ExpectSameAnswers(read, image, queries, "round " + std::to_string(round));
    // Held whole (as a mapping is), its index made by reading the file.
    const BookImage mapped(image, nullptr, FileReader::Open(path.native(), path.string()));
    ASSERT_TRUE(mapped.whole());
    ExpectSameAnswers(mapped, image, queries, "mapped, round " + std::to_string(round));
  }
}

TEST_F(BookFileTest, LookupsBeforeTheIndexOnALargeImageAnswerAsThePlainSearch) {
  // Before the index, lookups search only the image's first 8 MiB; a marker
  // found there is the first, and anything else is for the index. Records
  // placed around that edge: straddling it, a start before it and its end
  // after, only after it, a name whose end marker comes first, one missing.
  const size_t edge = size_t{8} << 20;
  const std::string records = MakeRecord("EDGE.HTM", "at the edge") + "!2!#LATER.HTM" +
                              MakeRecord("SPLIT.HTM", std::string(300, 's')) + MakeRecord("LATER.HTM", "later") +
                              MakeRecord("EDGE.HTM", "second, never found");
  const std::vector<std::string> queries = {"EDGE.HTM", "SPLIT.HTM", "LATER.HTM", "edge.htm", "MISSING"};
  for (size_t before_edge : {0, 2, 4, 6, 13, 14, 20, 40, 150, 400, 1000}) {
    std::string image = kBareReader + MakeRecord("FIRST.HTM", "near the start");
    image += std::string(edge - before_edge - image.size(), 'x') + records;
    const fs::path path = Write(image);
    const std::string where = "records " + std::to_string(before_edge) + " bytes before the edge";
    for (const std::string& q : queries) {
      bool found = false;
      const std::string stored = plain::Stored(image, q, found);
      // A new image for each query: its first lookup is made before the index.
      const BookImage held(std::string_view(image), nullptr);
      const BookImage mapped(std::string_view(image), nullptr, FileReader::Open(path.native(), path.string()));
      for (const BookImage* book : {&held, &mapped}) {
        const BookImage::Stored mine = book->FindStored(q);
        ASSERT_EQ(mine.found, found) << where << " query '" << q << "'";
        ASSERT_EQ(std::string(mine.data), stored) << where << " query '" << q << "'";
        ASSERT_EQ(book->GetEntry("FIRST.HTM"), "near the start") << where;
      }
    }
    // Nine pieces and more: read on every core, joined in the file's order.
    ExpectSameAnswers(BookImage::FromFile(path), image, queries, where);
    fs::remove(path);
  }
}

TEST_F(BookFileTest, RecordsAcrossTheEdgesOfThePiecesReadAtATime) {
  // The file is read a mebibyte at a time: a marker, the bytes after it that
  // the index keeps, a name or stored data may lie across that edge.
  const std::string stem(90, 'N');
  const std::string records = MakeRecord("EDGE.HTM", "at the edge") + MakeRecord(stem + "1", "long name") +
                              MakeRecord("NEXT.HTM", "after it") + MakeRecord("EDGE.HTM", "second, never found");
  const std::vector<std::string> queries = {"EDGE.HTM", "NEXT.HTM", stem + "1", stem, "MISSING"};
  for (size_t before_edge : {0, 1, 2, 3, 4, 5, 8, 12, 13, 40, 63, 64, 66, 67, 68, 69, 72, 100, 200}) {
    std::string image = kBareReader;
    image += std::string((1u << 20) - before_edge - image.size(), 'x');
    image += records;
    image += std::string(1u << 20, 'y') + MakeRecord("LATE.HTM", "in the third piece");
    ExpectSameAnswers(BookImage::FromFile(Write(image)), image, queries,
                      "records " + std::to_string(before_edge) + " bytes before the edge");
  }
}

TEST_F(BookFileTest, DamagedBooksOfLongNamesOrDenseMarkersAnswerAsHeldWhole) {
  struct Case {
    const char* what;
    std::string image;
    bool indexed;  // else read through for each lookup: its index would cost more than the book is worth
  };
  std::string dense = kBareReader + MakeRecord("A.HTM", "before the markers");
  for (int i = 0; i < 600000; ++i) dense += "#1!#A\xB6!2!#";
  dense += MakeRecord("LAST.HTM", "after them");
  const Case cases[] = {
      {"a name of 3,000 bytes", kBareReader + MakeRecord(std::string(3000, 'L'), "long") + MakeRecord("A.HTM", "a"),
       true},
      {"a marker whose 0xB6 lies 20,000 bytes on",
       kBareReader + "#1!#" + std::string(20000, 'z') + MakeRecord("A.HTM", "a"), false},
      {"markers whose 0xB6 lies two mebibytes on, in a later piece",
       kBareReader + "#1!# x #1!#" + std::string(2u << 20, 'z') + MakeRecord("A.HTM", "a") + MakeRecord("A.HTM", "b"),
       false},
      {"a marker with no 0xB6 after it", kBareReader + MakeRecord("A.HTM", "a") + "#1!#" + std::string(5000, 'z'),
       true},
      {"markers every six bytes", dense, false},
  };
  for (const Case& c : cases) {
    const BookImage read = BookImage::FromFile(Write(c.image));
    EXPECT_FALSE(read.whole()) << c.what;
    EXPECT_EQ(read.indexed(), c.indexed) << c.what;
    ExpectSameAnswers(read, c.image, {"A.HTM", std::string(3000, 'L'), "LAST.HTM", "a.htm", "", "MISSING"}, c.what);
    if (!c.indexed) EXPECT_LT(read.HeldBytes(), 4096u) << c.what;  // nothing of the file's size
  }
}

TEST_F(BookFileTest, TheIndexCeilingHoldsForEveryFileSize) {
  // An honest book of 100,000 entries is indexed; markers enough for an index
  // of about 110 MB, followed by a hole to 2 GiB, are not, however much the
  // file's size would allow (the hole costs nothing on disk).
  const std::string page = "<p>one of many short pages</p>";
  const std::string stored = DeflateContent(page);
  std::string many = kBareReader;
  for (int i = 0; i < 100000; ++i) many += MakeRecordFromStored("C" + std::to_string(i) + ".HTM", stored);
  const BookImage honest = BookImage::FromFile(Write(many));
  EXPECT_TRUE(honest.indexed());
  EXPECT_LT(honest.HeldBytes(), size_t{48} << 20);
  EXPECT_EQ(honest.GetEntry("C99999.HTM"), page);

  std::string dense = kBareReader + MakeRecord("A.HTM", "before the markers");
  for (int i = 0; i < 600000; ++i) dense += "#1!#A\xB6!2!#";
  const fs::path path = Write(dense + MakeRecord("LAST.HTM", "after them"));
  fs::resize_file(path, uint64_t{2} << 30);
  const BookImage hostile = BookImage::FromFile(path);
  EXPECT_FALSE(hostile.indexed());
  EXPECT_LT(hostile.HeldBytes(), 4096u);
  EXPECT_EQ(hostile.GetEntry("LAST.HTM"), "after them");
}

TEST_F(BookFileTest, AFileShortenedWhileOpenGivesAReadErrorNotACrash) {
  std::string image = kBareReader + MakeRecord("EARLY.HTM", "early");
  image += std::string(9u << 20, 'p') + MakeRecord("LATE.HTM", "late");  // pieces enough to be read on every core
  const fs::path path = Write(image);
  const BookImage book = BookImage::FromFile(path);
  ASSERT_FALSE(book.whole());
  fs::resize_file(path, image.size() / 2);
  EXPECT_EQ(book.GetEntry("EARLY.HTM"), "early");
  try {
    book.GetEntry("LATE.HTM");
    FAIL() << "read past the file's new end";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  EXPECT_EQ(book.EntryNames(), (std::vector<std::string>{"EARLY.HTM", "LATE.HTM"}));  // the index was made whole
  book.DropIndex();
  EXPECT_THROW(book.EntryNames(), FileError);  // read again: the file no longer holds what it did
}

TEST_F(BookFileTest, MissingFileNamesThePath) {
  const fs::path path = folder_ / "no such book.exe";
  try {
    BookImage::FromFile(path);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + path.string());
  }
  EXPECT_THROW(BookImage::FromFile(folder_), FileError);  // a folder is no book
  EXPECT_THROW(BookImage::ReadWhole(folder_), FileError);
#ifndef _WIN32
  // A named pipe with no writer: refused at once, not waited on.
  const fs::path pipe = folder_ / "pipe.exe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_THROW(BookImage::FromFile(pipe), FileError);
  EXPECT_THROW(BookImage::ReadWhole(pipe), FileError);
#endif
}

}  // namespace
}  // namespace ebook
