// Start-up on a book of 500 MB against one of 5 MB, from files on disk.
//
// "list": what `ebook-tool list` does, the file read a piece at a time (a
// book that is not ours may change under us: no mapping) and every entry
// name walked; "list_read_whole": the same with the file read whole into
// memory, as the tool did before and still does for `check`. "reader": the
// reader's start-up path without its window, the file mapped read-only (as
// the reader maps its own file) and what it looks up before its window shows:
// the splash, the settings, the ten toolbar pictures (absent, so the index is
// made), the contents and the first page. Each reports its elapsed time
// and the memory it added: its own ("own_MB") and all resident, the mapped
// file's pages included ("resident_peak_MB").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/book_format.h"
#include "core/book_image.h"
#include "core/book_writer.h"
#include "core/file_reader.h"
#include "core/inflate.h"
#include "support/test_book.h"

namespace {

namespace fs = std::filesystem;

// A book of about `megabytes` MB: pages of 20 KB of text and pictures of
// 48 KB of incompressible bytes, with settings, contents and a first page at
// its start, as the packer writes them.
fs::path BookFile(size_t megabytes) {
  const fs::path path = fs::temp_directory_path() /
                        ("ebook-startup-bench-" + std::to_string(getpid()) + "-" + std::to_string(megabytes) + ".exe");
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << ebook::test::BareReaderOfSize(200000);
  out << ebook::MakeRecord(ebook::kSettingsEntry, "[Book]\r\nTitle=Bench\r\nIndex=INDEX.HTM\r\n");
  out << ebook::MakeRecord(ebook::kContentsEntryName, std::string(28, '\0'));
  out << ebook::MakeRecord("INDEX.HTM", "<html><title>Index</title><body>first page</body></html>");
  std::mt19937 rng(megabytes);
  const std::string page_stored = ebook::DeflateContent(std::string(20000, 'p'));
  std::string picture(48000, '\0');
  size_t written = 0;
  for (int i = 0; written < megabytes << 20; ++i) {
    if (i % 4 == 0) {
      const std::string record = ebook::MakeRecordFromStored("P" + std::to_string(i) + ".HTM", page_stored);
      out << record;
      written += record.size();
      continue;
    }
    for (char& c : picture) c = static_cast<char>(rng());
    const std::string record = ebook::MakeRecordFromStored("I" + std::to_string(i) + ".GIF", picture);
    out << record;
    written += record.size();
  }
  return path;
}

// A field of /proc/self/status, in bytes: "VmHWM:" the peak of resident
// memory (writing "5" to clear_refs starts a new peak), "RssAnon:" the
// process's own resident memory now (a mapped file's pages are not in it).
size_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t kb = 0;
  while (status >> key) {
    if (key == field) {
      status >> kb;
      break;
    }
  }
  return kb << 10;
}
void RestartPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Memory {
  size_t before_anon = StatusBytes("RssAnon:");
  size_t before_peak = StatusBytes("VmRSS:");
  size_t own = 0, peak = 0;
  void Measure() {
    const size_t anon = StatusBytes("RssAnon:"), high = StatusBytes("VmHWM:");
    own = std::max(own, anon - std::min(anon, before_anon));
    peak = std::max(peak, high - std::min(high, before_peak));
  }
  void Report(benchmark::State& state) const {
    state.counters["own_MB"] = static_cast<double>(own) / 1e6;
    state.counters["resident_peak_MB"] = static_cast<double>(peak) / 1e6;
  }
};

void ListNames(benchmark::State& state, ebook::BookImage (*open)(const fs::path&)) {
  const fs::path path = BookFile(static_cast<size_t>(state.range(0)));
  size_t names = 0;
  RestartPeak();
  Memory memory;
  for (auto _ : state) {
    const ebook::BookImage book = open(path);
    names = book.EntryNames().size();
    memory.Measure();
  }
  state.counters["entries"] = static_cast<double>(names);
  memory.Report(state);
}
void BM_List(benchmark::State& state) { ListNames(state, &ebook::BookImage::FromFile); }
void BM_ListReadWhole(benchmark::State& state) { ListNames(state, &ebook::BookImage::ReadWhole); }

void BM_ReaderStartup(benchmark::State& state) {
  const fs::path path = BookFile(static_cast<size_t>(state.range(0)));
  RestartPeak();
  Memory memory;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      state.SkipWithError("cannot open the book");
      return;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
      state.SkipWithError("cannot map the book");
      return;
    }
    {
      // As the reader does: the index, which the first miss needs, is made by
      // reading the file rather than through the mapping.
      const ebook::BookImage book(
          std::string_view(static_cast<const char*>(view), size),
          std::shared_ptr<const void>(view, [size](const void* v) { munmap(const_cast<void*>(v), size); }),
          ebook::FileReader::Open(path.native(), path.string()));
      // What the reader looks up before its window shows, in its order: the
      // splash's seconds, the settings, the toolbar's ten pictures (absent
      // from most books: a miss must look at the whole book), the contents
      // and the first page.
      benchmark::DoNotOptimize(book.GetEntry(ebook::kSplashSecondsEntry));
      benchmark::DoNotOptimize(book.GetEntry(ebook::kSettingsEntry));
      for (int n = 1; n <= 10; ++n) benchmark::DoNotOptimize(book.GetEntry(ebook::ButtonPictureEntry(n)));
      benchmark::DoNotOptimize(book.GetEntry(ebook::kContentsEntryName));
      benchmark::DoNotOptimize(book.GetEntry("INDEX.HTM"));
      // Resident pages of the mapping are the file's, shared with the page
      // cache; "own" is what the process itself holds.
      memory.Measure();
    }
  }
  memory.Report(state);
}

BENCHMARK(BM_List)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListReadWhole)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReaderStartup)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const size_t mb : {5, 500}) {
    std::error_code ignored;
    fs::remove(fs::temp_directory_path() /
                   ("ebook-startup-bench-" + std::to_string(getpid()) + "-" + std::to_string(mb) + ".exe"),
               ignored);
  }
  return 0;
}
