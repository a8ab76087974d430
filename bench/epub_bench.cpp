// `epub` against `extract` on a generated book of about 100 MB and 10,000
// entries: the time of each (the EPUB to a temporary file, the extraction
// into a new temporary folder), and the memory each adds at its peak above
// the book held in memory, measured once in a child process of its own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/extraction.h"
#include "core/inflate.h"
#include "core/new_files.h"
#include "epub/epub_book.h"
#include "support/test_book.h"

namespace {

// Pages of about 10 KB of HTML, each with a link to the next page and a
// picture; GIF pictures of 12 KB (incompressible after their header): 2,000
// pages and 8,000 pictures, about 100 MB.
const ebook::BookImage& Book() {
  static const ebook::BookImage book = [] {
    std::mt19937 rng(42);
    static const char* kWords[] = {"春江", "潮水",  "明月",  "the",     "river", "moon",  "<p>",
                                   "</p>", "flows", "night", "江畔",    "何人",  "light", "spring",
                                   "<br>", "sea",   "tide",  "flowers", "江月"};
    std::string image = ebook::test::BareReaderOfSize(200000);
    for (int i = 0; i < 10000; ++i) {
      std::string name;
      std::string content;
      if (i % 5 == 0) {
        name = "PAGES/CHAPTER" + std::to_string(i) + ".HTM";
        content = "<html><head><title>Chapter " + std::to_string(i) + "</title></head><body><img src=\"../IMAGES/PIC" +
                  std::to_string(i + 1) + ".GIF\"><a href=\"CHAPTER" + std::to_string((i + 5) % 10000) +
                  ".HTM\">next</a>";
        while (content.size() < 10000) content += std::string(kWords[rng() % std::size(kWords)]) + ' ';
        content += "</body></html>";
      } else {
        name = "IMAGES/PIC" + std::to_string(i) + ".GIF";
        content = "GIF89a";
        content.resize(12000);
        for (size_t k = 6; k < content.size(); ++k) content[k] = static_cast<char>(rng());
      }
      image += ebook::MakeRecordFromStored(name, ebook::DeflateContent(content, 1));
    }
    return ebook::BookImage(std::move(image));
  }();
  return book;
}

size_t WriteEpub(const ebook::BookImage& book) {
  std::FILE* out = std::tmpfile();
  if (!out) throw std::runtime_error("no temporary file");
  ebook::epub::EpubOptions options;
  options.modified = ebook::epub::BookTimestamp(book);
  size_t notes = 0;
  ebook::epub::WriteEpub(book, out, options, [&](const ebook::epub::EpubNote&) { ++notes; });
  std::fseek(out, 0, SEEK_END);
  const long size = std::ftell(out);
  std::fclose(out);
  if (notes != 0) throw std::runtime_error("the benchmark's book gave notes");
  return static_cast<size_t>(size);
}

// The tool's extract: every file into a new folder (removed afterwards).
int Extract(const ebook::BookImage& book) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("epub-bench-extract-" + std::to_string(getpid()));
  ebook::ExtractionReport report;
  ebook::ExtractEntries(book, ebook::NewFileRoot::Claim(folder.native()), report);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return report.files_written;
}

// The peak resident memory `work` adds, in MB, run once in a child process
// that starts with the book already in memory (both commands hold the whole
// book image, 100 MB, as the tool does).
double AddedPeakMegabytes(const std::function<void()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    malloc_trim(0);  // what the parent freed is given back: reusing it counts
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    work();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long added_kb = after.ru_maxrss - before.ru_maxrss;
    _exit(write(channel[1], &added_kb, sizeof added_kb) == sizeof added_kb ? 0 : 1);
  }
  close(channel[1]);
  long added_kb = -1024;
  if (read(channel[0], &added_kb, sizeof added_kb) != sizeof added_kb) added_kb = -1024;
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return static_cast<double>(added_kb) / 1024;
}

void BM_Epub(benchmark::State& state) {
  const ebook::BookImage& book = Book();
  size_t bytes = 0;
  for (auto _ : state) bytes = WriteEpub(book);
  state.counters["epub_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["added_peak_MB"] = AddedPeakMegabytes([&] { WriteEpub(book); });
}

// Its time includes removing the folder, which is small beside the writing.
void BM_Extract(benchmark::State& state) {
  const ebook::BookImage& book = Book();
  int files = 0;
  for (auto _ : state) files = Extract(book);
  state.counters["files"] = files;
  state.counters["added_peak_MB"] = AddedPeakMegabytes([&] { Extract(book); });
}

BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Epub)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
