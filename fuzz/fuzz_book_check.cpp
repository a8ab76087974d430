// Any bytes as a book image for the book checker: it must never crash, and
// every problem it reports must be well formed. Its memory is bounded by the
// fuzzer's -rss_limit_mb.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/book_check.h"
#include "core/book_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ebook::BookImage book(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<ebook::BookProblem> problems = ebook::CheckBook(book);
  bool errors = false;
  for (const ebook::BookProblem& p : problems) {
    if (ebook::ProblemKindName(p.kind) == "unknown" || p.message.empty()) std::abort();
    if (ebook::FormatProblem(p).find(p.message) == std::string::npos) std::abort();
    errors = errors || p.severity == ebook::ProblemSeverity::kError;
  }
  if (ebook::HasErrors(problems) != errors) std::abort();
  return 0;
}
