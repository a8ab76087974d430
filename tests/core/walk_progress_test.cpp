// The walks over a book tell how far they have come: before each entry, the
// bytes of the image before its name, so a caller can draw a bar of the
// image's size.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/book_check.h"
#include "core/book_image.h"
#include "core/extraction.h"
#include "core/search.h"
#include "support/test_book.h"

namespace ebook {
namespace {

namespace fs = std::filesystem;

// Pages, a picture, a control entry and a name given twice: every kind of
// entry each walk meets, skips or judges.
const BookImage& Book() {
  static const BookImage book(
      test::BookOf({{"XSE1.KEVU", "[cSettings]\r\nDATA=1111111111000000000000000000201110\r\nhome=index.htm\r\n"},
                    {"INDEX.HTM", "<title>Home</title>needle"},
                    {"PICS/A.GIF", "GIF89a"},
                    {"NOTES.TXT", "no match here"},
                    {"INDEX.HTM", "<title>Again</title>needle"},
                    {"LAST.HTML", "needle at the end"}}));
  return book;
}

std::vector<uint64_t> NameOffsets(const BookImage& book) {
  std::vector<uint64_t> offsets;
  // Offsets come back in the order ForEachEntryName hands out names, so this list fixes both the
  // values and the order each walk must report.
  book.ForEachEntryName([&](std::string_view name) {
    offsets.push_back(book.OffsetOf(name));
    return true;
  });
  return offsets;
}

// One walk under test: `name` labels the test instance, and `run` walks the shared book while
// passing the callback through.
struct Walk {
  const char* name;
  std::function<void(const BookImage&, const ProgressCallback&)> run;
};

class WalkProgressTest : public ::testing::TestWithParam<Walk> {};

// A walk passes the test only if it reports exactly one offset per entry, in entry order, each
// below the image's size; an offset heard twice or skipped makes the vectors differ.
TEST_P(WalkProgressTest, HearsTheOffsetOfEveryEntryInOrder) {
  const BookImage& book = Book();
  std::vector<uint64_t> heard;
  GetParam().run(book, [&](uint64_t done) { heard.push_back(done); });
  const std::vector<uint64_t> expected = NameOffsets(book);
  // Six entries are expected, counting the repeated INDEX.HTM, so an image that dropped the
  // repeated name would fail here rather than pass with a shorter list.
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(heard, expected);
  for (uint64_t offset : heard) EXPECT_LT(offset, book.bytes().size());
}

INSTANTIATE_TEST_SUITE_P(Walks, WalkProgressTest,
                         ::testing::Values(Walk{"Extraction",
                                                [](const BookImage& book, const ProgressCallback& progress) {
                                                  // A random suffix gives each run its own folder
                                                  // under the temporary directory, so two runs never
                                                  // write into the same place.
                                                  const fs::path folder =
                                                      fs::temp_directory_path() /
                                                      ("ebook-walk-progress-" + std::to_string(std::random_device{}()));
                                                  ExtractionReport report;
                                                  ExtractEntries(book, NewFileRoot::Claim(folder), report, progress);
                                                  std::error_code ec;
                                                  // The error_code form of remove_all reports a failed
                                                  // cleanup through `ec` instead of throwing, so
                                                  // cleanup cannot end the walk's test.
                                                  fs::remove_all(folder, ec);
                                                  // Four files are written from the six entries.
                                                  EXPECT_EQ(report.files_written, 4);
                                                }},
                                           Walk{"Search",
                                                [](const BookImage& book, const ProgressCallback& progress) {
                                                  SearchCallbacks callbacks;
                                                  callbacks.progress = progress;
                                                  // The query is upper case and the pages hold it in
                                                  // lower case, so the three hits show that matching
                                                  // ignores case; NOTES.TXT holds no match.
                                                  EXPECT_EQ(SearchAllPages(book, "NEEDLE", callbacks).found, 3u);
                                                }},
                                           Walk{"Check",
                                                [](const BookImage& book, const ProgressCallback& progress) {
                                                  const std::vector<BookProblem> problems = CheckBook(book, progress);
                                                  ASSERT_EQ(problems.size(), 1u);  // the second INDEX.HTM: never read
                                                  EXPECT_EQ(problems[0].kind, ProblemKind::kDuplicateName);
                                                }}),
                         [](const ::testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ebook
