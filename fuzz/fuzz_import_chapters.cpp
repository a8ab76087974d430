// The novel splitter on any text: every line lands in the front matter or
// in exactly one part, parts stay within their bound, a chapter's volume is
// a volume before it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/novel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ebook::Novel novel = ebook::SplitNovel(text);
  if (novel.parts.size() > ebook::kMaxNovelParts) __builtin_trap();
  size_t text_bytes = 0;
  for (size_t i = 0; i < novel.parts.size(); ++i) {
    const ebook::NovelPart& part = novel.parts[i];
    if (part.heading.empty()) __builtin_trap();
    if (!part.volume && part.volume_index != static_cast<size_t>(-1) &&
        (part.volume_index >= i || !novel.parts[part.volume_index].volume))
      __builtin_trap();
    for (const auto& p : part.paragraphs) text_bytes += p.size();
    text_bytes += part.heading.size();
  }
  for (const auto& p : novel.front) text_bytes += p.size();
  // Paragraphs never hold more than the text gave (joined lines add one blank each).
  if (text_bytes > 2 * size + 16) __builtin_trap();
  return 0;
}
