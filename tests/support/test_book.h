// Small books for tests: a stand-in for the bare reader followed by records.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "core/book_writer.h"

namespace ebook::test {

// Some code bytes and the two marker constants, each followed by a zero byte,
// exactly once: what the real bare reader holds.
inline const std::string kBareReader =
    std::string("MZ\x90\0code", 8) + std::string("#1!#\0", 5) + std::string("!2!#\0", 5) + std::string(64, '\x55');

// The stand-in with `code_bytes` more bytes of code after its constants, for
// measurements over a reader of a real size.
inline std::string BareReaderOfSize(size_t code_bytes) { return kBareReader + std::string(code_bytes, '\x90'); }

// The bare reader followed by one record per (name, content), in that order.
inline std::string BookOf(std::initializer_list<std::pair<std::string, std::string>> entries) {
  std::string image = kBareReader;
  for (const auto& [name, content] : entries) image += MakeRecord(name, content);
  return image;
}

}  // namespace ebook::test
