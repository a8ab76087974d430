// The case-insensitive matcher (FindLowered) on pages made to defeat its
// first-and-last-byte filter, against an ordinary page of text.
//
// The adversarial page is 4 MiB of "a"; the query is 6,001 bytes of "a" with
// one "b" in its middle, so every position of the page passes the filter and
// a plain comparison would read half the query there before it fails. Its
// time must stay proportional to the page and the query.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/search.h"

namespace {

constexpr size_t kPageBytes = size_t{4} << 20;

std::string AdversarialQuery() { return std::string(3000, 'a') + "b" + std::string(3000, 'a'); }

void BM_LongQueryOnAdversarialPage(benchmark::State& state) {
  const std::string page(kPageBytes, 'a');
  const std::string query = AdversarialQuery();
  for (auto _ : state) benchmark::DoNotOptimize(ebook::FindLowered(page, query));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// The same page with the query at its very end: the whole page is read.
void BM_LongQueryAtTheEndOfAdversarialPage(benchmark::State& state) {
  const std::string query = AdversarialQuery();
  const std::string page = std::string(kPageBytes - query.size(), 'a') + "A" + query.substr(1);
  for (auto _ : state) benchmark::DoNotOptimize(ebook::FindLowered(page, query));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// A period of two bytes in page and query ("abab..." against "abab...abX"): a
// candidate fails only at the query's second last byte.
void BM_PeriodicQueryOnPeriodicPage(benchmark::State& state) {
  std::string page;
  while (page.size() < kPageBytes) page += "Ab";
  std::string query;
  while (query.size() < 6000) query += "ab";
  query += "cb";
  for (auto _ : state) benchmark::DoNotOptimize(ebook::FindLowered(page, query));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

// The common case: a word that is absent from a page of mixed text, which the
// filter alone settles.
void BM_WordOnTextPage(benchmark::State& state) {
  std::mt19937 rng(3);
  std::string page;
  page.reserve(kPageBytes);
  while (page.size() < kPageBytes) {
    const int letters = 2 + static_cast<int>(rng() % 8);
    for (int k = 0; k < letters; ++k) page += static_cast<char>((rng() % 4 ? 'a' : 'A') + rng() % 26);
    page += ' ';
  }
  for (auto _ : state) benchmark::DoNotOptimize(ebook::FindLowered(page, "marmalades"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

}  // namespace

BENCHMARK(BM_LongQueryOnAdversarialPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongQueryAtTheEndOfAdversarialPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeriodicQueryOnPeriodicPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordOnTextPage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
