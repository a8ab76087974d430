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

std::string Book(std::initializer_list<std::pair<std::string, std::string>> entries) {
  return test::BookOf(entries);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below `root`, by its path relative to `root` ("/" separators),
// with its content; folders are listed with a final "/".
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = item.path().lexically_relative(root).generic_string();
    if (item.is_directory()) tree[relative + "/"] = "";
    else tree[relative] = ReadAll(item.path());
  }
  return tree;
}

// A fresh scratch folder per test, removed afterwards.
class ExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            (std::string("ebook-extraction-") + info->name() + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The scratch folder as path text.
  std::string Root() const { return root_.string(); }

  fs::path root_;
};

TEST(TempFolderNamerTest, NamesDrawR1ThenR2FromTheirRanges) {
  TempFolderNamer namer(12345);
  int r1_max = 0, r2_max = 0;
  std::set<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = namer.Next();
    int r1 = -1, r2 = -1;
    char tail = 0;
    ASSERT_EQ(std::sscanf(name.c_str(), "TMP%d-%d%c", &r1, &r2, &tail), 2) << name;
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
  EXPECT_GT(names.size(), 1990u);

  TempFolderNamer same(12345), other(12346);
  TempFolderNamer again(12345);
  EXPECT_EQ(same.Next(), again.Next()) << "the seed decides the names";
  EXPECT_NE(TempFolderNamer(12345).Next(), other.Next());
}

TEST(TempFolderNamerTest, SeedIsTheTimeOfDayInMilliseconds) {
  EXPECT_LT(UtcMillisecondsOfDay(), 24u * 60 * 60 * 1000);
}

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
  EXPECT_EQ(ReadAll(root_ / first_name / "INDEX.HTM"), "theirs");

  // A final separator on the temporary folder's path is not doubled.
  const std::string with_separator = CreateTempFolder(Root() + "/", 778);
  EXPECT_EQ(fs::path(with_separator).parent_path(), root_);
  EXPECT_EQ(with_separator.find("//"), std::string::npos);
}

TEST_F(ExtractionTest, TempFolderErrors) {
  TempFolderNamer namer(5);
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

TEST(EntryNameTest, ControlEntriesAreTheKevuNames) {
  struct Case {
    const char* name;
    bool control;
  } cases[] = {
      {"XSE1.KEVU", true},  {"XTOC.KEVU", true},     {"B10.KEVU", true},       {"DIR/X.KEVU", true},
      {"INDEX.HTM", false}, {"A.KEVU.HTM", false},   {"A.kevu", false},        {"KEVU", false},
      {"A.KEVUX", false},   {"A.KEV", false},        {"DIR.KEVU/X.HTM", false}, {".KEVU", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsControlEntryName(c.name), c.control) << c.name;
}

TEST(EntryNameTest, UnsafeNamesAreRefused) {
  const char* safe[] = {"INDEX.HTM", "IMAGES/LOGO.GIF", "A/B/C.HTM", "..A.HTM", "A..B.HTM", "A/.HIDDEN",
                        "CONSOLE.HTM", "COM0.HTM", "COM10.HTM", "\xD5\xC2/\xCE\xC4.HTM",
                        "\x81\x5C.HTM",  // the 0x5C is the second byte of a character, no separator
                        "A B/C D.HTM"};
  for (const char* name : safe) EXPECT_EQ(UnsafeEntryNameReason(name), "") << name;

  const char* unsafe[] = {"",          "../EVIL.HTM", "A/../../EVIL.HTM", "..\\EVIL.HTM", "A/..",
                          "C:EVIL.HTM", "C:\\EVIL.HTM", "A:B",            "INDEX.HTM:STREAM",
                          "/ETC/EVIL", "\\EVIL.HTM",  "A//B.HTM",        "A/",           "A\\\\B",
                          "A/./B.HTM", ".",           "A./B.HTM",        "A /B.HTM",     "...",
                          "CON",       "NUL.HTM",     "com1.txt",        "A/AUX.GIF",    "LPT9",
                          "CON .HTM",  "\x81\x5C/../X"};
  for (const char* name : unsafe) EXPECT_NE(UnsafeEntryNameReason(name), "") << name;

  EXPECT_NE(UnsafeEntryNameReason("../X").find(".."), std::string::npos);
  EXPECT_NE(UnsafeEntryNameReason("C:X").find("drive"), std::string::npos);
  EXPECT_NE(UnsafeEntryNameReason("/X").find("begins with a folder separator"), std::string::npos);
}

TEST(EntryNameTest, FoldersAndFilePath) {
  using Folders = std::vector<std::string>;
  EXPECT_EQ(EntryFolders("INDEX.HTM"), Folders{});
  EXPECT_EQ(EntryFolders("IMAGES/LOGO.GIF"), Folders{"IMAGES"});
  EXPECT_EQ(EntryFolders("A/B/C.HTM"), (Folders{"A", "A\\B"}));
  EXPECT_EQ(EntryFolders("A/B/C/D.HTM"), (Folders{"A", "A\\B", "A\\B\\C"}));

  EXPECT_EQ(EntryFilePath("C:\\TEMP\\TMP1-2", "A/B/C.HTM"), "C:\\TEMP\\TMP1-2\\A\\B\\C.HTM");
  EXPECT_EQ(EntryFilePath("C:\\TEMP\\TMP1-2", "INDEX.HTM"), "C:\\TEMP\\TMP1-2\\INDEX.HTM");
}

TEST_F(ExtractionTest, SaveBytesWritesExactlyTheBytes) {
  const std::string path = (root_ / "OUT.BIN").string();
  const std::string bytes("\0\x01\r\n\x1A\xFF tail", 10);
  SaveBytes(bytes, path);
  EXPECT_EQ(ReadAll(path), bytes);

  SaveBytes("short", path);  // replaces a longer file whole
  EXPECT_EQ(ReadAll(path), "short");

  SaveBytes("", path);  // empty: nothing happens, the file stays as it was
  EXPECT_EQ(ReadAll(path), "short");
  SaveBytes("", (root_ / "EMPTY.BIN").string());
  EXPECT_FALSE(fs::exists(root_ / "EMPTY.BIN"));

  const std::string unreachable = (root_ / "NO" / "SUCH" / "FILE.BIN").string();
  try {
    SaveBytes("x", unreachable);
    FAIL() << "the folder does not exist";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file " + unreachable);
  }
}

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
  fs::create_directory(root_ / "BOOK");
  const std::string folder = (root_ / "BOOK").string();

  ExtractionReport report;
  ExtractEntries(book, folder, report);

  const std::map<std::string, std::string> expected = {
      {"INDEX.HTM", "<html>index</html>"},
      {"IMAGES/", ""},
      {"IMAGES/LOGO.GIF", std::string("GIF89a\0\x01", 8)},
      {"A/", ""},
      {"A/B/", ""},
      {"A/B/C.HTM", "deep"},
      {"DUP.HTM", "first"},
  };
  EXPECT_EQ(Tree(root_ / "BOOK"), expected);
  EXPECT_EQ(report.files_written, 5) << "the duplicate name is written twice";
  EXPECT_EQ(report.failed_name, "");
  ASSERT_EQ(report.refused.size(), 3u);
  EXPECT_EQ(report.refused[0].name, "../EVIL.HTM");
  EXPECT_EQ(report.refused[1].name, "C:EVIL2.HTM");
  EXPECT_EQ(report.refused[2].name, "/EVIL3.HTM");
  for (const RefusedName& r : report.refused) EXPECT_FALSE(r.reason.empty());
  EXPECT_FALSE(fs::exists(root_ / "EVIL.HTM"));
}

TEST_F(ExtractionTest, GbkNamesKeepTheirCharacters) {
  // 章/文.HTM in GBK: written under that name (raw bytes here, converted from
  // code page 936 on Windows).
  const std::string name = "\xD5\xC2/\xCE\xC4.HTM";
  ExtractionReport report;
  ExtractEntries(BookImage(Book({{name, "gbk"}})), Root(), report);
  EXPECT_EQ(report.files_written, 1);
  EXPECT_TRUE(fs::is_directory(FileSystemPath(Root() + "\\\xD5\xC2")));
  EXPECT_EQ(ReadAll(FileSystemPath(EntryFilePath(Root(), name))), "gbk");
}

TEST_F(ExtractionTest, FirstFailureStopsTheWalk) {
  // A record whose stored data is no zlib stream.
  std::string image = Book({{"ONE.HTM", "1"}, {"TWO/../X.HTM", "refused first"}});
  image += MakeRecordFromStored("BAD.HTM", "this is not zlib data");
  image += MakeRecord("THREE.HTM", "3");
  fs::create_directory(root_ / "BOOK");

  ExtractionReport report;
  EXPECT_THROW(ExtractEntries(BookImage(image), (root_ / "BOOK").string(), report), EZDecompressionError);
  EXPECT_TRUE(fs::exists(root_ / "BOOK" / "ONE.HTM"));
  EXPECT_FALSE(fs::exists(root_ / "BOOK" / "THREE.HTM")) << "nothing after the failure is written";
  EXPECT_EQ(report.files_written, 1);
  EXPECT_EQ(report.failed_name, "BAD.HTM");
  ASSERT_EQ(report.refused.size(), 1u) << "what happened before the failure is still reported";

  // A file standing where a folder must go: the write fails.
  fs::create_directory(root_ / "OTHER");
  WriteFile(root_ / "OTHER" / "A", "a file, not a folder");
  const BookImage blocked(Book({{"A/B.HTM", "b"}, {"C.HTM", "c"}}));
  ExtractionReport blocked_report;
  try {
    ExtractEntries(blocked, (root_ / "OTHER").string(), blocked_report);
    FAIL() << "A/B.HTM cannot be created";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(fs::exists(root_ / "OTHER" / "C.HTM"));
  EXPECT_EQ(blocked_report.failed_name, "A/B.HTM");
}

TEST_F(ExtractionTest, ExtractBookGivesThePageBaseOfANewFolder) {
  const BookImage book(Book({{"XSE1.KEVU", "settings"}, {"INDEX.HTM", "i"}}));
  std::string page_base;
  ExtractionReport report;
  ExtractBook(book, Root(), 42, page_base, report);

  EXPECT_EQ(page_base.back(), '/');
  EXPECT_EQ(page_base.find('\\'), std::string::npos);
  const std::string folder = FolderFromPageBase(page_base);
  EXPECT_EQ(ReadAll(FileSystemPath(folder) / "INDEX.HTM"), "i");
  EXPECT_EQ(FileSystemPath(folder).parent_path(), root_);
  EXPECT_TRUE(RemoveFolder(folder));
  EXPECT_FALSE(fs::exists(FileSystemPath(folder)));

  // A book with no files: an empty folder and a valid page base.
  std::string empty_base;
  ExtractionReport empty_report;
  ExtractBook(BookImage(kBareReader), Root(), 43, empty_base, empty_report);
  EXPECT_TRUE(fs::is_empty(FileSystemPath(FolderFromPageBase(empty_base))));
  EXPECT_EQ(empty_report.files_written, 0);

  // A failing walk: the page base already names the folder, which can be removed.
  std::string failed_base;
  ExtractionReport failed_report;
  std::string bad = kBareReader + MakeRecord("OK.HTM", "ok") + MakeRecordFromStored("BAD.HTM", "not zlib");
  EXPECT_THROW(ExtractBook(BookImage(bad), Root(), 44, failed_base, failed_report), EZDecompressionError);
  ASSERT_FALSE(failed_base.empty());
  EXPECT_TRUE(fs::exists(FileSystemPath(FolderFromPageBase(failed_base)) / "OK.HTM"));
  EXPECT_TRUE(RemoveFolder(FolderFromPageBase(failed_base)));
}

}  // namespace
}  // namespace ebook
