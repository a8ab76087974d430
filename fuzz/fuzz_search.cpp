// Any bytes as a book image for the search walk (on one thread and on three,
// which must agree), and as text and query for the case-insensitive matcher,
// which must agree with a plain lowered search (and whose hits the page's
// sketch must let through).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/book_image.h"
#include "core/errors.h"
#include "core/page_sketch.h"
#include "core/search.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The matcher: the first byte splits the input into query and text.
  if (!bytes.empty()) {
    const size_t split = std::min<size_t>(static_cast<unsigned char>(bytes[0]) % 16, bytes.size() - 1);
    const std::string needle = ebook::LowerAscii(bytes.substr(1, split));
    const std::string text = bytes.substr(1 + split);
    const size_t expected = ebook::LowerAscii(text).find(needle);
    if (ebook::FindLowered(text, needle) != expected) std::abort();
    // A page's sketch never rules out a query the page holds.
    if (expected != std::string::npos && !ebook::PageSketch(text).MayContain(ebook::PageSketch::Query(needle)))
      std::abort();
  }

  // The walk over the whole input as a book, on one thread and on three:
  // the same results in the same order.
  const ebook::BookImage book(bytes);
  for (const char* query : {"a", " </TITLE> ", "\xB6"}) {
    std::string results, alone;
    ebook::SearchCallbacks callbacks;
    callbacks.threads = 1;
    callbacks.on_result = [&alone](std::string_view name, std::string_view caption) {
      alone.append(name).append(1, '\0').append(caption).append(1, '\0');
    };
    const ebook::SearchOutcome one = ebook::SearchAllPages(book, query, callbacks);
    callbacks.threads = 3;
    callbacks.on_result = [&results](std::string_view name, std::string_view caption) {
      results.append(name).append(1, '\0').append(caption).append(1, '\0');
    };
    const ebook::SearchOutcome outcome = ebook::SearchAllPages(book, query, callbacks);
    if (!outcome.started || outcome.found != one.found || results != alone) std::abort();
    if (static_cast<bool>(outcome.error) != static_cast<bool>(one.error)) std::abort();
    // Only a page that cannot be inflated ends the walk with an error; any
    // other exception there (a logic error, an allocation failure) is a bug.
    try {
      outcome.RethrowError();
    } catch (const ebook::EZDecompressionError&) {
    } catch (...) {
      std::abort();
    }
  }
  return 0;
}
