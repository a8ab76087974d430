// Any bytes as a book image: lookups, the entry walk and inflation must never
// crash, and the indexed lookup must agree with the plain search.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/book_image.h"
#include "core/errors.h"
#include "support/plain_book.h"

namespace {

std::string Outcome(const ebook::BookImage& book, const std::string& name) {
  try {
    return "ok:" + book.GetEntry(name);
  } catch (const ebook::EZDecompressionError& e) {
    return std::string("error:") + e.what();
  }
}

std::string PlainOutcome(const std::string& image, const std::string& name) {
  try {
    return "ok:" + plain::GetEntry(image, name);
  } catch (const plain::InflateFailure& e) {
    return std::string("error:") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  const ebook::BookImage book(image);
  const std::vector<std::string> names = book.EntryNames();
  if (names != plain::EntryNames(image)) std::abort();
  // Every lookup of the plain search scans the whole input: a few distinct
  // names per input keep the run fast without losing the comparison.
  std::set<std::string> queries{"XSE1.KEVU", "a"};
  for (size_t i = 0; i < names.size() && queries.size() < 16; ++i) queries.insert(names[i]);
  for (const std::string& name : queries)
    if (Outcome(book, name) != PlainOutcome(image, name)) std::abort();
  return 0;
}
