// Importing a novel: a 10 MB GBK text of 2,000 chapters in 10 volumes, split
// and made into GBK pages (the goal: well under 2 s); and the same text as
// UTF-8.
#include <benchmark/benchmark.h>

#include <string>

#include "codec/gbk.h"
#include "import/novel_book.h"

namespace {

std::string Novel(size_t target_bytes, size_t chapters) {
  const std::string line =
      "　　他沿着江边走了很久，月亮升起来的时候，远处的渔火一盏一盏亮了起来，像是谁在水面上撒了一把星星。\n";
  const size_t lines_per_chapter = target_bytes / chapters / line.size() + 1;
  std::string text = "《江月》\n作者：某人\n\n";
  for (size_t c = 0; c < chapters; ++c) {
    if (c % (chapters / 10) == 0) text += "第" + std::to_string(c / (chapters / 10) + 1) + "卷 远行\n";
    text += "第" + std::to_string(c + 1) + "章 夜行\n";
    for (size_t l = 0; l < lines_per_chapter; ++l) text += line;
  }
  return text;
}

void BM_ImportNovel(benchmark::State& state, bool gbk) {
  // GBK takes two bytes where UTF-8 takes three: 10 MB in either.
  const std::string utf8 = Novel(gbk ? (15 << 20) : (10 << 20), 2000);
  std::string bytes = utf8;
  if (gbk) ebook::Utf8ToGbkStrict(utf8, bytes);
  for (auto _ : state) {
    const ebook::ImportedBook book = ebook::ImportNovel(bytes, {});
    if (book.chapters != 2000) state.SkipWithError("not 2,000 chapters");
    benchmark::DoNotOptimize(book.files.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["input_MB"] = static_cast<double>(bytes.size()) / (1 << 20);
}

BENCHMARK_CAPTURE(BM_ImportNovel, gbk_10MB_2000_chapters, true)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_ImportNovel, utf8_10MB_2000_chapters, false)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
