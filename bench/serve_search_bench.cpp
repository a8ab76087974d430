// The server's search against inflating every page once, over HTTP on
// loopback: a first search (a fresh server: every page inflated and scanned),
// and repeat searches that take the pages the first one kept.
//
// The book is generated: about 10,000 entries, most of them HTML pages of
// Chinese and Latin words, some plain text, some pictures (random bytes).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/inflate.h"
#include "core/search.h"
#include "server/book_server.h"
#include "support/test_book.h"

namespace {

using ebook::BookImage;

std::string GeneratedBook() {
  std::mt19937 rng(7);
  std::vector<std::string> words;
  for (int i = 0; i < 1500; ++i) {
    std::string w;
    if (i % 3 == 0) {
      for (int k = 0, n = 2 + int(rng() % 8); k < n; ++k) w += char('a' + rng() % 26);
    } else {
      for (int k = 0, n = 2 + int(rng() % 3); k < n; ++k) {
        w += char(0xB0 + rng() % 0x28);
        w += char(0xA1 + rng() % 0x5E);
      }
    }
    words.push_back(w);
  }
  const auto page = [&](int n, bool rare) {
    std::string text = "<html><head><title>Page " + std::to_string(n) + "</title></head><body>";
    while (text.size() < 18000) {
      text += "<p>";
      for (int s = 0; s < 40; ++s) {
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        text += words[size_t(u * u * u * double(words.size()))] + ' ';
      }
      text += "</p>\n";
    }
    if (rare) text += "<p>a Quixotical turn</p>";
    return text + "</body></html>";
  };
  std::vector<std::string> stored;
  for (int i = 0; i < 400; ++i) stored.push_back(ebook::DeflateContent(page(i, i < 5), 1));
  std::string image = ebook::test::kBareReader;
  for (int i = 0; i < 9700; ++i) {
    const std::string name = "P" + std::to_string(i) + (i % 30 == 0 ? ".TXT" : ".HTM");
    image += ebook::MakeRecordFromStored(name, stored[size_t(i) % stored.size()]);
  }
  for (int i = 0; i < 300; ++i) {
    std::string bytes(8000 + rng() % 16000, '\0');
    for (char& c : bytes) c = char(rng());
    image += ebook::MakeRecord("IMG" + std::to_string(i) + ".PNG", bytes);
  }
  return image;
}

const std::string& Book() {
  static const std::string book = GeneratedBook();
  return book;
}

void CountersFor(benchmark::State& state) { state.counters["book_MB"] = double(Book().size()) / 1e6; }

void BM_InflateEveryPage(benchmark::State& state) {
  const BookImage book{std::string(Book())};
  size_t inflated = 0;
  for (auto _ : state) {
    inflated = 0;
    book.ForEachEntryName([&](std::string_view name) {
      if (ebook::IsSearchedPage(name)) inflated += book.GetEntry(name).size();
      return true;
    });
  }
  state.counters["inflated_MB"] = double(inflated) / 1e6;
  CountersFor(state);
}

std::string SearchOverHttp(int port, const std::string& query) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  const httplib::Result res = client.Get("/api/search?q=" + query);
  if (!res || res->status != 200) return {};
  return res->body;
}

void BM_FirstSearch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ebook::server::ServerOptions options;
    options.port = 0;
    auto server = std::make_unique<ebook::server::BookServer>(BookImage(std::string(Book())), options);
    const int port = server->Start();
    state.ResumeTiming();
    const std::string body = SearchOverHttp(port, "quixotical");
    if (body.find("5 ") == std::string::npos) state.SkipWithError("unexpected results");
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
  CountersFor(state);
}

// After one search: 0, the same query again (its answer is kept); 1, a new
// word each time (the sketches kept with the pages rule out nearly every
// page); 2, a new single byte each time, found in no page (no sketch can rule
// out one byte: every page is scanned, the slowest kind of new query). The
// median of the iterations is reported beside the mean ("Time").
void BM_RepeatSearch(benchmark::State& state) {
  ebook::server::ServerOptions options;
  options.port = 0;
  ebook::server::BookServer server(BookImage(std::string(Book())), options);
  const int port = server.Start();
  SearchOverHttp(port, "quixotical");
  static const std::string kAbsentBytes = "!$%&'()*+,-:;=?@[]^_`{|}~";
  int n = 0;
  std::vector<double> times;
  for (auto _ : state) {
    std::string query = "quixotical";
    if (state.range(0) == 1) query = "marmalade" + std::to_string(n);
    if (state.range(0) == 2) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X",
                    static_cast<unsigned char>(kAbsentBytes[size_t(n) % kAbsentBytes.size()]));
      query = escaped;
    }
    ++n;
    const auto start = std::chrono::steady_clock::now();
    const std::string body = SearchOverHttp(port, query);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (body.empty() || (state.range(0) != 0 && body.find("\"status\":\"0 ") == std::string::npos))
      state.SkipWithError("unexpected results");
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  CountersFor(state);
}

BENCHMARK(BM_InflateEveryPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RepeatSearch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
