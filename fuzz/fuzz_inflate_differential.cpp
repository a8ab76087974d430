// Any bytes as an entry's stored data: inflation (libdeflate, with zlib for
// what it rejects) must give exactly what zlib alone gives, the same content
// or the same error text. The first byte picks a size limit, so that the
// limit's edge is met without inflating megabytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/inflate.h"

namespace {

std::string Outcome(std::string_view stored, size_t limit, bool with_zlib) {
  try {
    return "ok:" + (with_zlib ? ebook::InflateStoredWithZlib(stored, limit) : ebook::InflateStored(stored, limit));
  } catch (const ebook::EZDecompressionError& e) {
    return std::string("error:") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view stored(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const size_t limit : {size_t{data[0]} * 64, ebook::kMaxInflatedSize})
    if (Outcome(stored, limit, false) != Outcome(stored, limit, true)) std::abort();
  return 0;
}
