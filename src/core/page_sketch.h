// A page in brief, for searches that come back to the same pages: which pairs
// and which triples of bytes occur in it once it is lowered as the search
// lowers it (A-Z as a-z, byte by byte). A query with a pair or triple that the
// page lacks cannot occur in the page, so the page needs no scan. The answer
// "maybe" can be wrong (two byte groups may share a bit); "no" never is.
//
// It costs one bit per byte of the page, rounded up to a power of two (an
// eighth to a quarter of the page's size), and is read by a few bit tests per
// query instead of a pass over the whole page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ebook {

class PageSketch {
 public:
  // The byte groups of a query, worked out once for every page it is tested
  // against: its pairs when it has two bytes, its triples when it has more.
  // A query of one byte has none, and every page may hold it.
  class Query {
   public:
    explicit Query(std::string_view lowered_query);

   private:
    friend class PageSketch;
    std::vector<uint32_t> hashes_;
  };

  // Knows nothing: every query may occur.
  PageSketch() = default;
  explicit PageSketch(std::string_view content);

  // False only when the page cannot contain the query.
  bool MayContain(const Query& query) const;

  // The memory the sketch holds; BytesFor tells it before the sketch is made.
  size_t bytes() const { return bits_.size() * sizeof(uint64_t); }
  static size_t BytesFor(size_t content_size);

 private:
  std::vector<uint64_t> bits_;
  int shift_ = 32;  // a hash's top (32 - shift_) bits choose its bit
};

}  // namespace ebook
