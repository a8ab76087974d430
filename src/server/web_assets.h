// The web shell's files and the reader's built-in pictures, embedded at
// build time from the one list of them, web/assets.list.
#pragma once

#include <string_view>

namespace ebook::server {

// The file named `name` as web/assets.list names it ("index.html",
// "reader.js", "b1.bmp", "logo.ico" ...); found == false when there is none.
struct WebAsset {
  bool found = false;
  std::string_view data;
  std::string_view type;  // its Content-Type
  std::string_view tag;   // an entity tag (quoted) from its content's hash
  bool shell = false;     // served at "/NAME" by the reader and the library alike
};
WebAsset FindWebAsset(std::string_view name);

}  // namespace ebook::server
