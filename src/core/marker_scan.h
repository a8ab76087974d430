// One pass over a book image that finds every start marker "#1!#" and every
// end marker "!2!#", overlapping ones included.
#pragma once

#include <string_view>
#include <vector>

namespace ebook {

struct MarkerPositions {
  std::vector<size_t> starts;  // ascending
  std::vector<size_t> ends;    // ascending
};

MarkerPositions ScanMarkers(std::string_view image);

}  // namespace ebook
