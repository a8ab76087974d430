// The full-text search against plain inflation of the same pages.
//
// A book of about 100 MB is generated in memory: about 10,000 entries, most of
// them HTML pages of Chinese and Latin text with markup and titles, some plain
// text pages and some pictures (incompressible bytes). Searching inflates
// every page, which the search spreads over every core. The baseline is zlib
// inflating every page one after the other on one thread; the "ratio" counter
// of the search benchmarks is search time / that time, both as elapsed time
// of one whole pass ("cores": the processor cores the search used).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/inflate.h"
#include "core/search.h"
#include "support/test_book.h"

namespace {

using ebook::BookImage;

constexpr int kPages = 9400;
constexpr int kTextPages = 300;
constexpr int kPictures = 300;
constexpr int kDistinctPages = 400;  // distinct page texts; entries reuse them under their own names
constexpr int kPagesWithRareWord = 5;
constexpr const char* kRareWord = "Quixotical";    // in kPagesWithRareWord pages, in mixed case
constexpr const char* kAbsentWord = "marmalades";  // in no page

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {
    // A vocabulary of Latin words and Chinese words (two to four GB2312
    // characters), drawn with a Zipf-like bias as in real text.
    for (int i = 0; i < 1500; ++i) {
      std::string word;
      if (i % 3 == 0) {
        const int letters = 2 + static_cast<int>(rng_() % 8);
        for (int k = 0; k < letters; ++k) word += static_cast<char>('a' + rng_() % 26);
        if (rng_() % 5 == 0) word[0] = static_cast<char>(word[0] - 0x20);
      } else {
        const int chars = 2 + static_cast<int>(rng_() % 3);
        for (int k = 0; k < chars; ++k) {
          word += static_cast<char>(0xB0 + rng_() % 0x28);
          word += static_cast<char>(0xA1 + rng_() % 0x5E);
        }
      }
      vocabulary_.push_back(word);
    }
  }

  std::string Word() {
    // Zipf-like: the square of a uniform number favours the first words.
    const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
    return vocabulary_[static_cast<size_t>(u * u * u * static_cast<double>(vocabulary_.size()))];
  }

  std::string Sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += Word();
    }
    return s + (rng_() % 2 ? "\xA1\xA3" : ".");
  }

  std::string Page(int number, bool rare_word) {
    std::string page =
        "<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n";
    page += "<title>\xB5\xDA" + std::to_string(number) + "\xD5\xC2 " + Sentence(3) + "</title>\r\n";
    page += "<link rel=\"stylesheet\" href=\"STYLE.CSS\">\r\n</head>\r\n<body bgcolor=\"#FFFFF0\">\r\n";
    page += "<h1 class=\"chapter\">" + Sentence(4) + "</h1>\r\n";
    const int paragraphs = 30 + static_cast<int>(rng_() % 23);
    const int rare_at = rare_word ? static_cast<int>(rng_() % paragraphs) : -1;
    for (int p = 0; p < paragraphs; ++p) {
      page += "<p class=\"text\">";
      for (int s = 0, n = 3 + static_cast<int>(rng_() % 5); s < n; ++s) page += Sentence(6 + rng_() % 14) + ' ';
      if (p == rare_at) page += std::string(" <b>") + kRareWord + "</b>";
      if (p % 7 == 3) page += "<a href=\"PAGE" + std::to_string(rng_() % kPages) + ".HTM\">" + Word() + "</a>";
      page += "</p>\r\n";
    }
    page += "<div align=\"center\"><a href=\"INDEX.HTM\">\xC4\xBF\xC2\xBC</a></div>\r\n</body>\r\n</html>\r\n";
    return page;
  }

  std::string Binary(size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng_());
    return bytes;
  }

  unsigned Next() { return static_cast<unsigned>(rng_()); }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
};

struct Fixture {
  BookImage book;
  std::vector<std::string> page_names;  // every name the search inflates, in walk order
  size_t inflated_bytes = 0;
  double inflate_seconds = 0;  // one pass over all pages, measured by BM_InflateAllPages
};

Fixture& Book() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    Generator gen(2024);
    std::vector<std::string> stored;
    for (int i = 0; i < kDistinctPages; ++i) stored.push_back(ebook::DeflateContent(gen.Page(i, false), 6));
    std::vector<std::string> rare;
    for (int i = 0; i < kPagesWithRareWord; ++i) rare.push_back(ebook::DeflateContent(gen.Page(i, true), 6));

    std::string image = ebook::test::BareReaderOfSize(4096);
    image.reserve(110u << 20);
    int rare_left = kPagesWithRareWord;
    for (int i = 0; i < kPages + kTextPages + kPictures; ++i) {
      std::string name;
      if (i % 32 == 31) {
        name = "IMAGES/PIC" + std::to_string(i) + (i % 64 == 63 ? ".JPG" : ".GIF");
        image += ebook::MakeRecordFromStored(name, ebook::DeflateContent(gen.Binary(8000 + gen.Next() % 16000), 1));
        continue;
      }
      name = (i % 33 == 5 ? "NOTES/N" : "BOOK/PAGE") + std::to_string(i) + (i % 33 == 5 ? ".TXT" : ".HTM");
      const bool with_rare = rare_left > 0 && i % 1900 == 1000;
      const std::string& data = with_rare ? rare[--rare_left] : stored[gen.Next() % stored.size()];
      image += ebook::MakeRecordFromStored(name, data);
    }
    f->book = BookImage(std::move(image));
    f->book.ForEachEntryName([&](std::string_view name) {
      if (ebook::IsSearchedPage(name)) f->page_names.emplace_back(name);
      return true;
    });
    return f;
  }();
  return *fixture;
}

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One pass over every page on this thread, with libdeflate (as GetEntry) or
// zlib alone.
double InflateAllOnce(const Fixture& f, size_t& bytes, bool with_zlib) {
  const double start = Seconds();
  bytes = 0;
  for (const std::string& name : f.page_names) {
    std::string content =
        with_zlib ? ebook::InflateStoredWithZlib(f.book.FindStored(name).data) : f.book.GetEntry(name);
    bytes += content.size();
    benchmark::DoNotOptimize(content);
  }
  return Seconds() - start;
}

void InflateAllPages(benchmark::State& state, bool with_zlib) {
  Fixture& f = Book();
  double total = 0;
  for (auto _ : state) total += InflateAllOnce(f, f.inflated_bytes, with_zlib);
  if (with_zlib) f.inflate_seconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(f.inflated_bytes) * state.iterations());
  state.counters["book_MB"] = static_cast<double>(f.book.bytes().size()) / 1e6;
  state.counters["pages"] = static_cast<double>(f.page_names.size());
  state.counters["inflated_MB"] = static_cast<double>(f.inflated_bytes) / 1e6;
}
void BM_InflateAllPages_Zlib(benchmark::State& state) { InflateAllPages(state, true); }
void BM_InflateAllPages(benchmark::State& state) { InflateAllPages(state, false); }

void BM_SearchAllPages(benchmark::State& state, const char* word, size_t expected) {
  Fixture& f = Book();
  if (f.inflate_seconds == 0) {  // run alone (a filter): measure the baseline once here
    size_t bytes = 0;
    InflateAllOnce(f, bytes, true);  // warm-up
    f.inflate_seconds = InflateAllOnce(f, f.inflated_bytes, true);
  }
  ebook::SearchCallbacks callbacks;
  size_t pumps = 0;
  callbacks.pump = [&] {
    ++pumps;
    return true;
  };
  double total = 0;
  size_t found = 0;
  for (auto _ : state) {
    const double start = Seconds();
    const ebook::SearchOutcome outcome = ebook::SearchAllPages(f.book, word, callbacks);
    total += Seconds() - start;
    found = outcome.found;
  }
  if (found != expected) {
    state.SkipWithError(("found " + std::to_string(found) + " pages, expected " + std::to_string(expected)).c_str());
    return;
  }
  const double per_search = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(f.inflated_bytes) * state.iterations());
  state.counters["found"] = static_cast<double>(found);
  state.counters["pumps"] = static_cast<double>(pumps) / static_cast<double>(state.iterations());
  state.counters["cores"] = static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
  state.counters["ratio"] = per_search / f.inflate_seconds;
}

BENCHMARK(BM_InflateAllPages_Zlib)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InflateAllPages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchAllPages, rare_word, kRareWord, kPagesWithRareWord)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchAllPages, absent_word, kAbsentWord, 0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
