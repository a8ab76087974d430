// The full-text index against the exact walk on a generated library.
//
// BOOKS books (EBOOK_INDEX_BENCH_BOOKS, 200 by default) of about BOOK_KB
// kilobytes of GBK pages each (EBOOK_INDEX_BENCH_BOOK_KB, 1024), pages of
// about 8 KB of Chinese text (words of common characters, Zipf-like) with
// markup.
// Planted in 40 pages each across the library, some of them inside <b>:
// a one-, a two- and a four-character word of rare characters the text never
// uses otherwise, and a Latin word (in either case, stemmed forms too).
//
// The index is built once (all cores but one) and its time and size reported
// against the text's size; then each query runs through the indexes (first
// page of 20 results, ranked) and through the exact walk of every book, as
// the library answers without indexes. Each reports its p50 and p99 in
// milliseconds and its recall: the pages found of those planted (all the
// index's results counted, not only the first page). The ranked search cuts
// its snippets from the books' pages, as the library does. The library's
// exact answer (exact=1) runs through the indexes (the walk reads only the
// pages whose byte terms may hold the query) and by the walk of every page:
// both report their total of results, which must be equal.
//
// With EBOOK_INDEX_BENCH_DUMP=DIR the library is also written out for other
// engines (bench/index_compare.sh): DIR/books/bN.exe, each page as UTF-8
// HTML in DIR/html/bN/, and for each query DIR/planted-NAME.txt (the query,
// then the planted pages as "bN/NAME").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/gbk.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/search.h"
#include "index/book_index.h"
#include "index/index_search.h"
#include "index/page_text.h"
#include "library/library_search.h"
#include "support/test_book.h"

namespace {

namespace fs = std::filesystem;
using ebook::BookImage;

constexpr size_t kPageBytes = 8 * 1024;
constexpr size_t kPlantedPages = 40;

size_t Setting(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

struct Query {
  const char* name;
  std::string utf8;
};

// Rare characters (GB2312's second level) that the text never draws.
const std::vector<Query>& Queries() {
  static const std::vector<Query> queries = {
      {"cjk1", "馗"},
      {"cjk2", "饕餮"},
      {"cjk4", "魑魅魍魉"},
      {"latin", "quixotical"},
  };
  return queries;
}

std::string Gbk(const std::string& utf8) {
  std::string gbk;
  ebook::Utf8ToGbkStrict(utf8, gbk);
  return gbk;
}

struct Library {
  std::vector<BookImage> books;
  std::vector<fs::path> indexes;
  std::set<std::string> planted[4];  // "book/page" for each query
  uint64_t text_bytes = 0;
  uint64_t index_bytes = 0;
  double build_seconds = 0;
  fs::path folder;
};

uint64_t FolderBytes(const fs::path& folder) {
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A page as UTF-8 HTML that says so, for other engines to index the same
// text: P1.HTM becomes P1.html.
void DumpPage(const fs::path& folder, const std::string& name, const std::string& gbk_html) {
  std::string html = ebook::GbkToUtf8Lossy(gbk_html);
  html.replace(html.find("<head>"), 6, "<head><meta charset=\"utf-8\">");
  WriteFile(folder / (name.substr(0, name.find('.')) + ".html"), html);
}

Library& TheLibrary() {
  static Library library = [] {
    Library lib;
    const size_t books = Setting("EBOOK_INDEX_BENCH_BOOKS", 200);
    const size_t pages = std::max<size_t>(1, Setting("EBOOK_INDEX_BENCH_BOOK_KB", 1024) * 1024 / kPageBytes);
    std::mt19937 rng(29);
    // Where each query is planted: kPlantedPages (book, page) places.
    std::set<std::pair<size_t, size_t>> places[4];
    for (auto& p : places)
      while (p.size() < std::min(kPlantedPages, books * pages)) p.insert({rng() % books, rng() % pages});
    // A vocabulary of words of one to three common characters (GB2312's
    // first level), as in real text.
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 6000; ++i) {
      std::string word;
      for (size_t n = 1 + rng() % 3; n > 0; --n) {
        word += static_cast<char>(0xB0 + rng() % 0x28);
        word += static_cast<char>(0xA1 + rng() % 0x5E);
      }
      vocabulary.push_back(word);
    }
    const char* dump_dir = std::getenv("EBOOK_INDEX_BENCH_DUMP");
    const fs::path dump = dump_dir && *dump_dir ? fs::path(dump_dir) : fs::path();
    const auto& queries = Queries();
    std::vector<std::string> planted_gbk;
    for (size_t q = 0; q < 3; ++q) planted_gbk.push_back(Gbk(queries[q].utf8));
    for (size_t b = 0; b < books; ++b) {
      std::string image = ebook::test::kBareReader;
      for (size_t p = 0; p < pages; ++p) {
        const std::string name = "P" + std::to_string(p) + ".HTM";
        std::string html = "<html><head><title>\xB5\xDA" + std::to_string(p) + "</title></head><body><p>";
        while (html.size() < kPageBytes) {
          // Words of the vocabulary, the first ones far more often.
          const size_t r = rng() % 1000;
          html += vocabulary[(r * r * r / 1000000) * vocabulary.size() / 1000];
          if (rng() % 12 == 0) html += "\xA3\xAC";  // ，
          if (rng() % 300 == 0) html += "</p><p>";
        }
        for (size_t q = 0; q < 4; ++q)
          if (places[q].count({b, p})) {
            const std::string word = q < 3 ? planted_gbk[q] : (rng() % 2 ? "Quixotical" : "quixotical");
            html += rng() % 2 ? "<b>" + word + "</b>" : " " + word + " ";
            lib.planted[q].insert(std::to_string(b) + "/" + name);
          }
        html += "</p></body></html>";
        lib.text_bytes += html.size();
        if (!dump.empty()) DumpPage(dump / "html" / ("b" + std::to_string(b)), name, html);
        image += ebook::MakeRecord(name, html);
      }
      if (!dump.empty()) WriteFile(dump / "books" / ("b" + std::to_string(b) + ".exe"), image);
      lib.books.emplace_back(std::move(image));
    }
    if (!dump.empty())
      for (size_t q = 0; q < 4; ++q) {
        std::string lines = Queries()[q].utf8 + "\n";
        for (const std::string& page : lib.planted[q]) lines += "b" + page + "\n";
        WriteFile(dump / ("planted-" + std::string(Queries()[q].name) + ".txt"), lines);
      }
    const char* dir = std::getenv("EBOOK_INDEX_BENCH_DIR");
    lib.folder = dir && *dir ? fs::path(dir) : fs::temp_directory_path() / ("index-bench-" + std::to_string(getpid()));
    fs::remove_all(lib.folder);
    const auto start = std::chrono::steady_clock::now();
    const std::atomic<bool> never{false};
    ebook::index::ForEachOnThreads(
        lib.books.size(), ebook::index::IndexingThreads(),
        [&](size_t i) { ebook::index::EnsureIndex(lib.books[i], lib.folder); }, never);
    lib.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const BookImage& book : lib.books)
      lib.indexes.push_back(ebook::index::IndexPath(lib.folder, book.Fingerprint()));
    lib.index_bytes = FolderBytes(lib.folder);
    std::printf(
        "library: %zu books, %.1f MB of pages; index built in %.1f s on %zu threads, %.1f MB (%.2f of the pages)\n",
        books, lib.text_bytes / 1e6, lib.build_seconds, ebook::index::IndexingThreads(), lib.index_bytes / 1e6,
        static_cast<double>(lib.index_bytes) / lib.text_bytes);
    return lib;
  }();
  return library;
}

void Percentiles(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_Index(benchmark::State& state) {
  Library& lib = TheLibrary();
  const size_t q = static_cast<size_t>(state.range(0));
  ebook::index::IndexSearcher searcher(lib.indexes);
  const ebook::index::PageTextSource text_of = [&](size_t book, const std::string& entry) {
    return ebook::index::ExtractPageText(lib.books[book].GetEntry(entry), entry, ebook::index::kMostPageTextBytes).body;
  };
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = searcher.Search(Queries()[q].utf8, 0, 20, text_of);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(answer);
  }
  // Recall over every result, not only the first page.
  const auto all = searcher.Search(Queries()[q].utf8, 0, 100000);
  size_t found = 0;
  for (const auto& hit : all.hits) {
    size_t book = hit.book;
    found += lib.planted[q].count(std::to_string(book) + "/" + hit.entry);
  }
  Percentiles(state, ms);
  state.counters["recall"] = static_cast<double>(found) / lib.planted[q].size();
  state.counters["results"] = static_cast<double>(all.hits.size());
  state.counters["build_s"] = lib.build_seconds;
  state.counters["index_to_text"] = static_cast<double>(lib.index_bytes) / lib.text_bytes;
  state.SetLabel(Queries()[q].name);
}

void BM_Walk(benchmark::State& state) {
  Library& lib = TheLibrary();
  const size_t q = static_cast<size_t>(state.range(0));
  const std::string query = q < 3 ? Gbk(Queries()[q].utf8) : Queries()[q].utf8;
  std::vector<double> ms;
  std::set<std::string> found;
  for (auto _ : state) {
    found.clear();
    const auto start = std::chrono::steady_clock::now();
    for (size_t b = 0; b < lib.books.size(); ++b) {
      ebook::SearchCallbacks callbacks;
      callbacks.on_result = [&](std::string_view name, std::string_view) {
        found.insert(std::to_string(b) + "/" + std::string(name));
      };
      ebook::SearchAllPages(lib.books[b], query, callbacks);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  size_t planted_found = 0;
  for (const std::string& page : found) planted_found += lib.planted[q].count(page);
  Percentiles(state, ms);
  state.counters["recall"] = static_cast<double>(planted_found) / lib.planted[q].size();
  state.counters["results"] = static_cast<double>(found.size());
  state.SetLabel(Queries()[q].name);
}

// The library's exact answer (first page, snippets made), through the
// indexes (second argument 1) or by the walk of every page (0).
void BM_Exact(benchmark::State& state) {
  Library& lib = TheLibrary();
  const size_t q = static_cast<size_t>(state.range(0));
  const bool through_index = state.range(1) != 0;
  std::vector<std::shared_ptr<const BookImage>> images;
  for (const BookImage& book : lib.books) images.emplace_back(std::shared_ptr<const BookImage>(), &book);
  const ebook::library::BookOpener open = [&](const ebook::library::BookCard& card) {
    return images[std::stoul(card.id)];
  };
  ebook::library::LibrarySearch search;
  std::vector<double> ms;
  std::string answer;
  int64_t round = 0;
  for (auto _ : state) {
    // Cards of another version each round: the library keeps no walk of them.
    std::vector<ebook::library::SearchedBook> books;
    for (size_t b = 0; b < lib.books.size(); ++b) {
      auto card = std::make_shared<ebook::library::BookCard>();
      card->id = std::to_string(b);
      card->identity.modified_ns = ++round;
      books.push_back({card, through_index ? std::optional(lib.indexes[b]) : std::nullopt});
    }
    const auto start = std::chrono::steady_clock::now();
    answer = search.Answer({Queries()[q].utf8, 1, true, ""}, books, open, [] { return true; });
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  Percentiles(state, ms);
  const size_t total = answer.find("\"total\":");
  state.counters["results"] = total == std::string::npos ? -1 : std::strtod(answer.c_str() + total + 8, nullptr);
  state.SetLabel(std::string(Queries()[q].name) + (through_index ? " through the index" : " walking every page"));
}

BENCHMARK(BM_Index)->DenseRange(0, 3)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exact)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
