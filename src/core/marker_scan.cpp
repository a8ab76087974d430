#include "core/marker_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ebook {

namespace {

inline void CheckAt(const char* d, size_t i, MarkerPositions& out) {
  if (d[i + 2] != '!' || d[i + 3] != '#') return;
  if (d[i] == '#' && d[i + 1] == '1')
    out.starts.push_back(i);
  else if (d[i] == '!' && d[i + 1] == '2')
    out.ends.push_back(i);
}

}  // namespace

MarkerPositions ScanMarkers(std::string_view image) {
  MarkerPositions out;
  const char* d = image.data();
  const size_t n = image.size();
  size_t i = 0;
#if defined(__SSE2__)
  // Both markers end in "!#": test 16 positions at a time for that pair and
  // look closer only where it occurs (rare in compressed data).
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i hash = _mm_set1_epi8('#');
  for (; i + 16 + 3 <= n; i += 16) {
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 2));
    const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 3));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(b2, bang), _mm_cmpeq_epi8(b3, hash))));
    while (mask) {
      CheckAt(d, i + static_cast<size_t>(__builtin_ctz(mask)), out);
      mask &= mask - 1;
    }
  }
#endif
  for (; i + 4 <= n; ++i) CheckAt(d, i, out);
  return out;
}

}  // namespace ebook
