// Entry lookup and the entry walk on a generated book of about 100 MB and
// 10,000 entries, each measured against the plain first-occurrence search.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/inflate.h"
#include "support/plain_book.h"
#include "support/test_book.h"

namespace {

struct Fixture {
  std::string image;
  std::string last_page;  // a page stored near the end of the book
  std::string last_page_stored;
  size_t entries = 0;
};

// Pages of about 10 KB of HTML (a typical page) and pictures of 12 KB of
// incompressible bytes: 10,000 entries, about 100 MB.
const Fixture& Book() {
  static const Fixture fixture = [] {
    Fixture f;
    std::mt19937 rng(42);
    static const char* kWords[] = {"春江", "潮水",  "明月",  "the",     "river", "moon",  "<p>",
                                   "</p>", "flows", "night", "江畔",    "何人",  "light", "spring",
                                   "<br>", "sea",   "tide",  "flowers", "江月"};
    f.image = ebook::test::BareReaderOfSize(200000);
    for (int i = 0; i < 10000; ++i) {
      std::string name;
      std::string content;
      if (i % 5 == 0) {
        name = "PAGES/CHAPTER" + std::to_string(i) + ".HTM";
        content = "<html><head><title>Chapter " + std::to_string(i) + "</title></head><body>";
        while (content.size() < 10000) content += std::string(kWords[rng() % std::size(kWords)]) + ' ';
        content += "</body></html>";
      } else {
        name = "IMAGES/PIC" + std::to_string(i) + ".GIF";
        content.resize(12000);
        for (char& c : content) c = static_cast<char>(rng());
      }
      const std::string stored = ebook::DeflateContent(content, 1);
      f.image += ebook::MakeRecordFromStored(name, stored);
      if (i % 5 == 0) {
        f.last_page = name;
        f.last_page_stored = stored;
      }
      ++f.entries;
    }
    return f;
  }();
  return fixture;
}

// Seconds per call of `work`, over calls enough to take about 0.2 s.
template <typename Work>
double SecondsPerCall(Work work) {
  using Clock = std::chrono::steady_clock;
  size_t calls = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(200)) {
    work();
    ++calls;
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(calls);
}

// The lookup and inflation of a page, side by side with zlib inflating that
// page's stored data alone ("ratio": lookup / zlib).
void BM_GetEntryNearEnd_Indexed(benchmark::State& state) {
  const Fixture& f = Book();
  const ebook::BookImage book(f.image);
  book.ForEachEntryName([](std::string_view) { return false; });  // builds the index, as a walk does
  for (auto _ : state) benchmark::DoNotOptimize(book.GetEntry(f.last_page));
  const double lookup = SecondsPerCall([&] { benchmark::DoNotOptimize(book.GetEntry(f.last_page)); });
  const double zlib =
      SecondsPerCall([&] { benchmark::DoNotOptimize(ebook::InflateStoredWithZlib(f.last_page_stored)); });
  state.counters["zlib_us"] = zlib * 1e6;
  state.counters["ratio"] = lookup / zlib;
}

void BM_GetEntryNearEnd_Plain(benchmark::State& state) {
  const Fixture& f = Book();
  for (auto _ : state) benchmark::DoNotOptimize(plain::GetEntry(f.image, f.last_page));
}

void BM_InflateThatEntryAlone(benchmark::State& state) {
  const Fixture& f = Book();
  for (auto _ : state) benchmark::DoNotOptimize(ebook::InflateStored(f.last_page_stored));
}

void BM_InflateThatEntryAlone_Zlib(benchmark::State& state) {
  const Fixture& f = Book();
  for (auto _ : state) benchmark::DoNotOptimize(ebook::InflateStoredWithZlib(f.last_page_stored));
}

void BM_IndexBuild(benchmark::State& state) {
  const Fixture& f = Book();
  const ebook::BookImage book(f.image);
  for (auto _ : state) {
    book.DropIndex();
    book.ForEachEntryName([](std::string_view) { return false; });  // builds the index
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}

void WalkNames(benchmark::State& state, bool cold) {
  const Fixture& f = Book();
  const ebook::BookImage book(f.image);
  size_t names = 0;
  for (auto _ : state) {
    if (cold) book.DropIndex();
    names = 0;
    book.ForEachEntryName([&names](std::string_view) {
      ++names;
      return true;
    });
  }
  if (names != f.entries) state.SkipWithError("wrong number of names");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}
void BM_WalkNames_Cold(benchmark::State& state) { WalkNames(state, true); }
void BM_WalkNames_Warm(benchmark::State& state) { WalkNames(state, false); }

void BM_WalkNames_Plain(benchmark::State& state) {
  const Fixture& f = Book();
  for (auto _ : state) benchmark::DoNotOptimize(plain::EntryNames(f.image));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.image.size()));
}

// A book read from its file, as the tool and the server open one: the time
// to open it (one pass that makes the marker index) and what the index keeps,
// for honest books of many small entries (pages of about 300 stored bytes,
// names of about 20). The index's budget is fixed past 512 MB of book, so
// only this many entries are indexed at most; a book with more is read
// through for each lookup.
void BM_OpenFromFile_ManyEntries(benchmark::State& state) {
  const auto entries = static_cast<size_t>(state.range(0));
  std::mt19937 rng(7);
  std::string stored(300, '\0');
  for (char& c : stored) c = static_cast<char>('a' + rng() % 26);  // no marker can form in it
  std::string image = ebook::test::BareReaderOfSize(200000);
  for (size_t i = 0; i < entries; ++i)
    image += ebook::MakeRecordFromStored("PAGES/P" + std::to_string(i) + ".HTM", stored);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("book_image_bench_" + std::to_string(entries) + ".exe");
  std::ofstream(path, std::ios::binary) << image;
  size_t held = 0;
  bool indexed = false;
  for (auto _ : state) {
    const ebook::BookImage book = ebook::BookImage::FromFile(path);
    indexed = book.indexed();
    held = book.HeldBytes();
  }
  std::filesystem::remove(path);
  state.counters["file_MB"] = static_cast<double>(image.size()) / 1e6;
  state.counters["held_MB"] = static_cast<double>(held) / 1e6;
  state.counters["indexed"] = indexed;
}

BENCHMARK(BM_GetEntryNearEnd_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InflateThatEntryAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InflateThatEntryAlone_Zlib)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetEntryNearEnd_Plain)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WalkNames_Cold)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WalkNames_Warm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkNames_Plain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenFromFile_ManyEntries)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(150000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
