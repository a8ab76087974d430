/*
 * Tests how a book image is unpacked into a new scratch folder. It covers the seeded namer that
 * draws folder names, the creation of a folder no other reader holds, the rules that accept or
 * refuse entry names, the byte-exact file writer and folder removal. It also covers the walk over
 * the entries and the report it fills. Fixture tests each get their own folder under the system
 * temp directory, so the walk's output can be compared as one whole tree through Tree. Walk tests
 * build books with Book, run ExtractEntries or ExtractBook, and check both the files on disk and
 * the ExtractionReport.
 */
#include "core/extraction.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "core/addressing.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/errors.h"
#include "support/test_book.h"

namespace ebook {
namespace {

namespace fs = std::filesystem;

using test::kBareReader;

// Keeps the entries in the order given, repeated names included; the walk tests rely on that order
// for the duplicate and refusal lists.
std::string Book(std::initializer_list<std::pair<std::string, std::string>> entries) { return test::BookOf(entries); }

// Binary mode returns bytes such as "\r\n" and "\0" unchanged. A missing file gives an empty
// string, because the failed stream's iterator starts at its end.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is closed at the end of the full expression, so the file is complete before
// the next statement reads it.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every file below `root`, by its path relative to `root` ("/" separators),
// with its content; folders are listed with a final "/".
std::map<std::string, std::string> Tree(const fs::path& root) {
  // A std::map orders its keys, so comparing with an expected map does not depend on the order in
  // which the directory is iterated.
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    // Relative generic paths use "/" on every platform, so expected keys such as "A/B/C.HTM" also
    // match on Windows.
    const std::string relative = item.path().lexically_relative(root).generic_string();
    // Folders appear with a final "/" and empty content. An empty folder left behind by a refused
    // entry therefore shows up as a difference in the tree.
    if (item.is_directory())
      tree[relative + "/"] = "";
    else
      tree[relative] = ReadAll(item.path());
  }
  return tree;
}

// A fresh scratch folder per test, removed afterwards.
class ExtractionTest : public ::testing::Test {
 protected:
  // The folder name joins the test's name with a random number, so reruns or parallel runs of one
  // test do not share a folder.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            (std::string("ebook-extraction-") + info->name() + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  // The scratch folder as path text.
  std::string Root() const { return root_.string(); }

  // Created in SetUp; every path the fixture tests build lives under it.
  fs::path root_;
};

// Draws 2000 names from one seed and checks their form, their ranges and their spread.
TEST(TempFolderNamerTest, NamesDrawR1ThenR2FromTheirRanges) {
  TempFolderNamer namer(12345);
  int r1_max = 0, r2_max = 0;
  std::set<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = namer.Next();
    int r1 = -1, r2 = -1;
    char tail = 0;
    // sscanf returns 2 only when %c finds nothing after the second number, so any trailing text
    // fails the check.
    ASSERT_EQ(std::sscanf(name.c_str(), "TMP%d-%d%c", &r1, &r2, &tail), 2) << name;
    // The round trip rejects forms that sscanf would still accept: "TMP007-3" parses as 7 and 3
    // but is not "TMP7-3".
    EXPECT_EQ(name, "TMP" + std::to_string(r1) + "-" + std::to_string(r2)) << "decimal, no leading zeros";
    ASSERT_GE(r1, 0);
    ASSERT_LE(r1, 29999);
    ASSERT_GE(r2, 0);
    ASSERT_LE(r2, 19999);
    r1_max = std::max(r1_max, r1);
    r2_max = std::max(r2_max, r2);
    names.insert(name);
  }
  EXPECT_GT(r1_max, 25000) << "R1 covers 0..29999";
  EXPECT_GT(r2_max, 15000);
  // There are 30000 × 20000 = 600,000,000 pairs, so at most ten repeats among 2000 draws is a
  // loose bound.
  EXPECT_GT(names.size(), 1990u);

  // Two namers with the same seed give the same first name, and seeds one apart give different
  // ones.
  TempFolderNamer same(12345), other(12346);
  TempFolderNamer again(12345);
  EXPECT_EQ(same.Next(), again.Next()) << "the seed decides the names";
  EXPECT_NE(TempFolderNamer(12345).Next(), other.Next());
}

// A day has 86,400,000 ms, so any millisecond of the day stays below that bound.
TEST(TempFolderNamerTest, SeedIsTheTimeOfDayInMilliseconds) { EXPECT_LT(UtcMillisecondsOfDay(), 24u * 60 * 60 * 1000); }

// Takes the first name that seed 777 draws and puts a file in it. CreateTempFolder must then move
// on to a later name, neither reusing nor emptying the existing folder.
TEST_F(ExtractionTest, TempFolderIsAlwaysNew) {
  const std::string first_name = TempFolderNamer(777).Next();
  // Another reader drew the same name first and is using the folder.
  fs::create_directory(root_ / first_name);
  WriteFile(root_ / first_name / "INDEX.HTM", "theirs");

  const std::string folder = CreateTempFolder(Root(), 777);
  EXPECT_EQ(fs::path(folder).parent_path(), root_);
  EXPECT_NE(fs::path(folder).filename().string(), first_name);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  // The folder found in the way keeps its content.
  EXPECT_EQ(ReadAll(root_ / first_name / "INDEX.HTM"), "theirs");

  // A final separator on the temporary folder's path is not doubled.
  const std::string with_separator = CreateTempFolder(Root() + "/", 778);
  EXPECT_EQ(fs::path(with_separator).parent_path(), root_);
  EXPECT_EQ(with_separator.find("//"), std::string::npos);
}

// With the same seed, CreateTempFolder meets the same three taken names. With a bound of three
// attempts it throws FileError; with four it finds a free name. A missing parent folder also
// throws.
TEST_F(ExtractionTest, TempFolderErrors) {
  TempFolderNamer namer(5);
  // Uses the same seed as the calls below, so these are exactly the names CreateTempFolder tries
  // first.
  for (int i = 0; i < 3; ++i) fs::create_directory(root_ / namer.Next());
  try {
    CreateTempFolder(Root(), 5, 3);
    FAIL() << "every name was taken";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create a new folder in"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(CreateTempFolder(Root(), 5, 4));  // the fourth name is free

  EXPECT_THROW(CreateTempFolder((root_ / "missing").string(), 5), FileError);
}

// A name counts as a control entry when it ends in ".KEVU" in upper case. "DIR/X.KEVU" counts
// despite its folder, and ".KEVU" alone counts. "A.kevu" and "A.KEVUX" do not, and neither does a
// ".KEVU" that only ends a folder part.
TEST(EntryNameTest, ControlEntriesAreTheKevuNames) {
  struct Case {
    const char* name;
    bool control;
  } cases[] = {
      {"XSE1.KEVU", true},  {"XTOC.KEVU", true},   {"B10.KEVU", true},        {"DIR/X.KEVU", true},
      {"INDEX.HTM", false}, {"A.KEVU.HTM", false}, {"A.kevu", false},         {"KEVU", false},
      {"A.KEVUX", false},   {"A.KEV", false},      {"DIR.KEVU/X.HTM", false}, {".KEVU", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsControlEntryName(c.name), c.control) << c.name;
}

// Dots inside a part are accepted, and reserved device words are accepted when more letters
// follow, as in CONSOLE, COM0 and COM10. A byte 0x5C is no separator when it is the second byte of
// a character.
TEST(EntryNameTest, UnsafeNamesAreRefused) {
  const char* safe[] = {"INDEX.HTM",    "IMAGES/LOGO.GIF", "A/B/C.HTM",   "..A.HTM",   "A..B.HTM",
                        "A/.HIDDEN",    "CONSOLE.HTM",     "COM0.HTM",    "COM10.HTM", "\xD5\xC2/\xCE\xC4.HTM",
                        "\x81\x5C.HTM",  // the 0x5C is the second byte of a character, no separator
                        "\x81\x40.HTM", "\xFE\xFE",        "A B/C D.HTM", "\x80.HTM"};
  for (const char* name : safe) EXPECT_EQ(UnsafeEntryNameReason(name), "") << name;

  // The refused names cover: an empty name, a ".." part, a drive or stream colon, a leading
  // separator, an empty or "." part, a part ending in a dot or space, and device names in any
  // letter case with or without an extension.
  const std::string unsafe[] = {"", "../EVIL.HTM", "A/../../EVIL.HTM", "..\\EVIL.HTM", "A/..", "C:EVIL.HTM",
                                "C:\\EVIL.HTM", "A:B", "INDEX.HTM:STREAM", "/ETC/EVIL", "\\EVIL.HTM", "A//B.HTM", "A/",
                                "A\\\\B", "A/./B.HTM", ".", "A./B.HTM", "A /B.HTM", "...", "CON", "NUL.HTM", "com1.txt",
                                "A/AUX.GIF", "LPT9", "CON .HTM", "\x81\x5C/../X",
                                // Control bytes, NUL included: a file system would cut the name at
                                // the NUL, a terminal would obey the escape.
                                "A\x1B[2J.HTM", std::string("A\0B.HTM", 7), "A\tB.HTM", "A\x7F.HTM", "A/\x01/B.HTM",
                                // A lead byte without its second byte: the "/" after it is a
                                // separator on every system, so "\x81/.." must not hide a "..".
                                "\x81/../X.HTM", "X.HTM\x81", "\x81\x30.HTM"};
  for (const std::string& name : unsafe) EXPECT_NE(UnsafeEntryNameReason(name), "") << name;

  // Each reason is text for people; these lines check only a key word in each one.
  EXPECT_NE(UnsafeEntryNameReason("../X").find(".."), std::string::npos);
  EXPECT_NE(UnsafeEntryNameReason("C:X").find("drive"), std::string::npos);
  EXPECT_NE(UnsafeEntryNameReason("/X").find("begins with a folder separator"), std::string::npos);
  EXPECT_NE(UnsafeEntryNameReason("A\x1B.HTM").find("control byte (0x1B)"), std::string::npos)
      << "the reason names the byte without carrying it";
}

// EntryNameParts splits at "/" and "\". A lead byte takes the next byte into its part, unless that
// byte is "/". A leading separator gives an empty first part.
TEST(EntryNameTest, PartsAndFileKeys) {
  using Parts = std::vector<std::string_view>;
  struct Case {
    std::string name;
    Parts parts;
  } cases[] = {
      {"INDEX.HTM", {"INDEX.HTM"}},
      {"A/B/C.HTM", {"A", "B", "C.HTM"}},
      {"A\\B.HTM", {"A", "B.HTM"}},
      {"\x81\x5C.HTM", {"\x81\x5C.HTM"}},  // one character, no separator
      {"\xD5\xC2/\xCE\xC4", {"\xD5\xC2", "\xCE\xC4"}},
      {"\x81/X", {"\x81", "X"}},  // no second byte: the "/" separates
      {"/X", {"", "X"}},
  };
  // Compares the parts of each name with the expected list, in order.
  for (const Case& c : cases) EXPECT_EQ(EntryNameParts(c.name), c.parts) << c.name;

  // One file for the file system: letter case and "\" for "/" aside.
  EXPECT_EQ(EntryFileKey("a/b.htm"), "A/B.HTM");
  EXPECT_EQ(EntryFileKey("A\\B.HTM"), "A/B.HTM");
  EXPECT_NE(EntryFileKey("A/B.HTM"), EntryFileKey("AB.HTM"));
  // The two-byte character stays whole in the key, so a trailing 0x5C does not become a "/".
  EXPECT_NE(EntryFileKey("\x81\x5C.HTM"), EntryFileKey("\x81/.HTM"));
}

// The bytes include NUL, CR LF, 0x1A and 0xFF. They must come back unchanged, which newline
// translation or a stop at 0x1A would break.
TEST_F(ExtractionTest, SaveBytesWritesExactlyTheBytes) {
  const std::string path = (root_ / "OUT.BIN").string();
  const std::string bytes("\0\x01\r\n\x1A\xFF tail", 10);
  SaveBytes(bytes, path);
  EXPECT_EQ(ReadAll(path), bytes);

  SaveBytes("short", path);  // replaces a longer file whole
  EXPECT_EQ(ReadAll(path), "short");

  SaveBytes("", path);  // empty: nothing happens, the file stays as it was
  EXPECT_EQ(ReadAll(path), "short");
  // Empty content creates no file at all.
  SaveBytes("", (root_ / "EMPTY.BIN").string());
  EXPECT_FALSE(fs::exists(root_ / "EMPTY.BIN"));

  const std::string unreachable = (root_ / "NO" / "SUCH" / "FILE.BIN").string();
  try {
    SaveBytes("x", unreachable);
    FAIL() << "the folder does not exist";
  } catch (const FileError& e) {
    // The whole message is checked: "Cannot create file " followed by the exact path given.
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + unreachable);
  }
}

// RemoveFolder reports false for a missing path, a file and an empty string. It reports true after
// removing a nested tree, and the file beside that tree stays.
TEST_F(ExtractionTest, RemoveFolder) {
  fs::create_directories(root_ / "BOOK" / "A" / "B");
  WriteFile(root_ / "BOOK" / "A" / "B" / "C.HTM", "c");
  WriteFile(root_ / "FILE.TXT", "f");

  EXPECT_FALSE(RemoveFolder((root_ / "MISSING").string()));
  EXPECT_FALSE(RemoveFolder((root_ / "FILE.TXT").string())) << "a file is no folder";
  EXPECT_TRUE(fs::exists(root_ / "FILE.TXT"));
  EXPECT_FALSE(RemoveFolder(""));

  EXPECT_TRUE(RemoveFolder((root_ / "BOOK").string()));
  EXPECT_FALSE(fs::exists(root_ / "BOOK"));
  EXPECT_TRUE(fs::exists(root_ / "FILE.TXT"));
}

// The book mixes control entries, nested paths, an empty entry, three unsafe names and a repeated
// name.
TEST_F(ExtractionTest, ExtractEntriesWritesTheBookFiles) {
  const BookImage book(Book({{"XSE1.KEVU", "[cSettings]"},
                             {"INDEX.HTM", "<html>index</html>"},
                             {"IMAGES/LOGO.GIF", std::string("GIF89a\0\x01", 8)},
                             {"A/B/C.HTM", "deep"},
                             {"EMPTY.TXT", ""},
                             {"../EVIL.HTM", "outside"},
                             {"C:EVIL2.HTM", "drive"},
                             {"/EVIL3.HTM", "absolute"},
                             {"DUP.HTM", "first"},
                             {"DUP.HTM", "second"},
                             {"XTOC.KEVU", "toc"}}));
  ExtractionReport report;
  ExtractEntries(book, NewFileRoot::Claim(root_ / "BOOK"), report);

  const std::map<std::string, std::string> expected = {
      {"INDEX.HTM", "<html>index</html>"},
      {"IMAGES/", ""},
      {"IMAGES/LOGO.GIF", std::string("GIF89a\0\x01", 8)},
      {"A/", ""},
      {"A/B/", ""},
      {"A/B/C.HTM", "deep"},
      {"DUP.HTM", "first"},
  };
  // The tree shows that control entries and the empty entry write nothing, that folders are made
  // for nested paths, and that the first DUP.HTM wins.
  EXPECT_EQ(Tree(root_ / "BOOK"), expected);
  // The four files are INDEX.HTM, LOGO.GIF, C.HTM and the first DUP.HTM; EMPTY.TXT is not counted.
  EXPECT_EQ(report.files_written, 4) << "the duplicate name is written once";
  EXPECT_EQ(report.duplicates, std::vector<std::string>{"DUP.HTM"});
  EXPECT_EQ(report.failed_name, "");
  // Refusals are listed in book order, each with a reason, and they do not stop the walk.
  ASSERT_EQ(report.refused.size(), 3u);
  EXPECT_EQ(report.refused[0].name, "../EVIL.HTM");
  EXPECT_EQ(report.refused[1].name, "C:EVIL2.HTM");
  EXPECT_EQ(report.refused[2].name, "/EVIL3.HTM");
  for (const RefusedName& r : report.refused) EXPECT_FALSE(r.reason.empty());
  // Nothing was written beside the book folder.
  EXPECT_FALSE(fs::exists(root_ / "EVIL.HTM"));
}

TEST_F(ExtractionTest, ANameGivenTwiceInAnyLetterCaseIsWrittenOnce) {
  // Lower-case names reach the walk from hand-made books; the file system
  // (Windows') takes them for the upper-case ones. Lookups upper-case the
  // name: x.htm is written with X.HTM's content.
  const BookImage book(Book({{"A/B.HTM", "first"},
                             {"a/b.htm", "second"},
                             {"A\\B.HTM", "third"},
                             {"a/C.HTM", "c"},
                             {"A/C.HTM", "C"},
                             {"x.htm", "x"},
                             {"X.HTM", "X"}}));
  ExtractionReport report;
  ExtractEntries(book, NewFileRoot::Claim(root_ / "BOOK"), report);

  // a/C.HTM goes into the folder A made for A/B.HTM; x.htm keeps its own spelling.
  const std::map<std::string, std::string> expected = {
      {"A/", ""}, {"A/B.HTM", "first"}, {"A/C.HTM", "C"}, {"x.htm", "X"}};
  EXPECT_EQ(Tree(root_ / "BOOK"), expected);
  // The duplicates are listed in book order, each a later spelling whose file key matched an
  // earlier one. The three files written are A/B.HTM, a/C.HTM and x.htm.
  EXPECT_EQ(report.duplicates, (std::vector<std::string>{"a/b.htm", "A\\B.HTM", "A/C.HTM", "X.HTM"}));
  for (const RefusedName& r : report.refused) ADD_FAILURE() << r.name << ": " << r.reason;
  EXPECT_EQ(report.files_written, 3);
}

// "A" is written as a file, so "A/B.HTM" is refused. "C/D.HTM" makes folder C, so "c", whose key
// is C, is refused. The empty "E" writes nothing, so "E/F.HTM" can make folder E. G.HTM shows the
// walk goes on past refusals.
TEST_F(ExtractionTest, AFileAndAFolderOfOneNameRefuseTheLaterEntry) {
  const BookImage book(Book({{"A", "file A"},
                             {"A/B.HTM", "under the file"},
                             {"C/D.HTM", "d"},
                             {"c", "file where folder C is"},
                             {"E", ""},  // empty: no file, so E can be a folder
                             {"E/F.HTM", "f"},
                             {"G.HTM", "the walk goes on"}}));
  ExtractionReport report;
  ExtractEntries(book, NewFileRoot::Claim(root_ / "BOOK"), report);

  const std::map<std::string, std::string> expected = {
      {"A", "file A"}, {"C/", ""}, {"C/D.HTM", "d"}, {"E/", ""}, {"E/F.HTM", "f"}, {"G.HTM", "the walk goes on"}};
  EXPECT_EQ(Tree(root_ / "BOOK"), expected);
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_EQ(report.refused[0].name, "A/B.HTM");
  EXPECT_NE(report.refused[0].reason.find("file"), std::string::npos) << report.refused[0].reason;
  EXPECT_EQ(report.refused[1].name, "c");
  EXPECT_NE(report.refused[1].reason.find("folder"), std::string::npos) << report.refused[1].reason;
  EXPECT_EQ(report.failed_name, "");
}

TEST_F(ExtractionTest, ControlByteNamesMakeNeitherFolderNorFile) {
  // The length of 6 keeps the NUL inside the name rather than ending the string there.
  const BookImage book(Book({{"X\x1B[2J/Y.HTM", "y"}, {std::string("Z\0.HTM", 6), "z"}, {"OK.HTM", "ok"}}));
  ExtractionReport report;
  ExtractEntries(book, NewFileRoot::Claim(root_ / "BOOK"), report);
  // Only OK.HTM exists, so the refused name left no folder behind.
  EXPECT_EQ(Tree(root_ / "BOOK"), (std::map<std::string, std::string>{{"OK.HTM", "ok"}}));
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_EQ(report.refused[0].name, "X\x1B[2J/Y.HTM");
  EXPECT_EQ(report.refused[1].name, std::string("Z\0.HTM", 6));
}

TEST_F(ExtractionTest, GbkNamesKeepTheirCharacters) {
  // 章/文.HTM in GBK: written under that name (raw bytes here, converted from
  // code page 936 on Windows).
  const std::string name = "\xD5\xC2/\xCE\xC4.HTM";
  ExtractionReport report;
  ExtractEntries(BookImage(Book({{name, "gbk"}})), NewFileRoot::Claim(root_ / "BOOK"), report);
  EXPECT_EQ(report.files_written, 1);
  // The expected path is built from NativeComponent's result for each part, matching the form in
  // which the walk names files on this platform.
  const fs::path folder = root_ / "BOOK" / *NativeComponent("\xD5\xC2");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(ReadAll(folder / *NativeComponent("\xCE\xC4.HTM")), "gbk");
}

TEST_F(ExtractionTest, AFolderEndingInAChineseCharacterReceivesTheFiles) {
  // "书" is E4 B9 A6 in UTF-8: read as GBK, its last byte would swallow a
  // following "\" and the files would land beside the folder.
  const fs::path folder = root_ / fs::path(std::u8string(u8"电子书"));
  ExtractionReport report;
  ExtractEntries(BookImage(Book({{"INDEX.HTM", "i"}, {"A/B.HTM", "b"}})), NewFileRoot::Claim(folder), report);
  EXPECT_EQ(Tree(folder), (std::map<std::string, std::string>{{"INDEX.HTM", "i"}, {"A/", ""}, {"A/B.HTM", "b"}}));
  // Only the one folder exists under root_, so no file landed beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1) << "nothing beside it";
}

TEST_F(ExtractionTest, FirstFailureStopsTheWalk) {
  // A record whose stored data is no zlib stream.
  std::string image = Book({{"ONE.HTM", "1"}, {"TWO/../X.HTM", "refused first"}});
  // Appended after the book, so the walk meets BAD.HTM and then THREE.HTM last, after ONE.HTM is
  // written and TWO/../X.HTM is refused.
  image += MakeRecordFromStored("BAD.HTM", "this is not zlib data");
  image += MakeRecord("THREE.HTM", "3");

  ExtractionReport report;
  // The inflate error leaves ExtractEntries as EZDecompressionError.
  EXPECT_THROW(ExtractEntries(BookImage(image), NewFileRoot::Claim(root_ / "BOOK"), report), EZDecompressionError);
  EXPECT_TRUE(fs::exists(root_ / "BOOK" / "ONE.HTM"));
  EXPECT_FALSE(fs::exists(root_ / "BOOK" / "THREE.HTM")) << "nothing after the failure is written";
  EXPECT_EQ(report.files_written, 1);
  // failed_name names the entry whose extraction threw.
  EXPECT_EQ(report.failed_name, "BAD.HTM");
  ASSERT_EQ(report.refused.size(), 1u) << "what happened before the failure is still reported";

  // A file the system cannot create (its name is too long): the write fails.
  const std::string too_long = std::string(300, 'L') + ".HTM";
  const BookImage blocked(Book({{"A.HTM", "a"}, {too_long, "long"}, {"C.HTM", "c"}}));
  ExtractionReport blocked_report;
  try {
    ExtractEntries(blocked, NewFileRoot::Claim(root_ / "OTHER"), blocked_report);
    FAIL() << "the name is too long for the file system";
  } catch (const FileError& e) {
    // rfind from position 0 checks only that the message begins with this text.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(fs::exists(root_ / "OTHER" / "A.HTM"));
  EXPECT_FALSE(fs::exists(root_ / "OTHER" / "C.HTM"));
  EXPECT_EQ(blocked_report.failed_name, too_long);
}

// ExtractBook makes a new folder under Root from seed 42 and fills it. It hands back a page base
// that ends in "/" and has no "\". FolderFromPageBase and FileSystemPath turn that base back into
// the folder on disk.
TEST_F(ExtractionTest, ExtractBookGivesThePageBaseOfANewFolder) {
  const BookImage book(Book({{"XSE1.KEVU", "settings"}, {"INDEX.HTM", "i"}}));
  std::string page_base;
  ExtractionReport report;
  ExtractBook(book, Root(), 42, page_base, report);

  EXPECT_EQ(page_base.back(), '/');
  EXPECT_EQ(page_base.find('\\'), std::string::npos);
  const std::string folder = FolderFromPageBase(page_base);
  EXPECT_EQ(ReadAll(fs::path(FileSystemPath(folder)) / "INDEX.HTM"), "i");
  EXPECT_EQ(fs::path(FileSystemPath(folder)).parent_path(), root_);
  // The folder from the page base is one RemoveFolder accepts, and afterwards it is gone.
  EXPECT_TRUE(RemoveFolder(folder));
  EXPECT_FALSE(fs::exists(fs::path(FileSystemPath(folder))));

  // A book with no files: an empty folder and a valid page base.
  std::string empty_base;
  ExtractionReport empty_report;
  ExtractBook(BookImage(kBareReader), Root(), 43, empty_base, empty_report);
  EXPECT_TRUE(fs::is_empty(fs::path(FileSystemPath(FolderFromPageBase(empty_base)))));
  EXPECT_EQ(empty_report.files_written, 0);

  // A failing walk: the page base already names the folder, which can be removed.
  std::string failed_base;
  ExtractionReport failed_report;
  std::string bad = kBareReader + MakeRecord("OK.HTM", "ok") + MakeRecordFromStored("BAD.HTM", "not zlib");
  EXPECT_THROW(ExtractBook(BookImage(bad), Root(), 44, failed_base, failed_report), EZDecompressionError);
  // If page_base were set only after a successful walk, it would be empty here and the half-filled
  // folder could not be found to remove it.
  ASSERT_FALSE(failed_base.empty());
  EXPECT_TRUE(fs::exists(fs::path(FileSystemPath(FolderFromPageBase(failed_base))) / "OK.HTM"));
  EXPECT_TRUE(RemoveFolder(FolderFromPageBase(failed_base)));
}

}  // namespace
}  // namespace ebook
