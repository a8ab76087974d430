// Compression of entry contents, for writing books. Kept apart from
// inflation: the reader only inflates, and zlib's deflate then stays out of it.
#include <zlib.h>

#include "core/errors.h"
#include "core/inflate.h"

namespace ebook {

std::string DeflateContent(std::string_view content, int level) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                     static_cast<uLong>(content.size()), level);
  if (rc != Z_OK) throw EZLibError(ZlibMessage(rc));
  out.resize(size);
  return out;
}

}  // namespace ebook
