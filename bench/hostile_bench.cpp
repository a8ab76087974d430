// Work on hostile books (support/hostile_books.h): a few kilobytes stored,
// tens of megabytes inflated. Each must cost about one inflation of its
// content, not one per listing or per line.
#include <benchmark/benchmark.h>

#include "core/book_image.h"
#include "core/contents_tree.h"
#include "core/inflate.h"
#include "core/search.h"
#include "core/settings.h"
#include "support/hostile_books.h"

namespace {

// 60 MB of blank lines in the settings: the reader's settings at start-up.
void BM_SettingsOfBlankLines(benchmark::State& state) {
  const ebook::BookImage book(ebook::hostile::SettingsFlood("\n", size_t{60} << 20));
  for (auto _ : state) benchmark::DoNotOptimize(ebook::ReadBookSettings(book));
}

// A 60 MB page listed nine times: the search, against inflating it once.
void BM_SearchPageListedNineTimes(benchmark::State& state) {
  const ebook::BookImage book(ebook::hostile::RepeatedLargePage(size_t{60} << 20, 8));
  for (auto _ : state) benchmark::DoNotOptimize(ebook::SearchAllPages(book, "needle", {}).found);
}
void BM_InflateThatPageOnce(benchmark::State& state) {
  const ebook::BookImage book(ebook::hostile::RepeatedLargePage(size_t{60} << 20, 8));
  for (auto _ : state) benchmark::DoNotOptimize(book.GetEntry("BIG.HTM").size());
}

// 2.3 million empty contents records: loading the tree.
void BM_ContentsOfEmptyRecords(benchmark::State& state) {
  const ebook::BookImage book(ebook::hostile::EmptyContentsRecords(2300000));
  for (auto _ : state) {
    ebook::ContentsTree tree;
    ebook::LoadBookContents(book, tree);
    benchmark::DoNotOptimize(tree.size());
  }
}

}  // namespace

BENCHMARK(BM_SettingsOfBlankLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchPageListedNineTimes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InflateThatPageOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContentsOfEmptyRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
