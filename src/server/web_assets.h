// The web reader's files and the reader's built-in pictures, embedded at
// build time (web/ and the Windows reader's button pictures).
#pragma once

#include <string_view>

namespace ebook::server {

// The file named `name` ("index.html", "reader.js", "reader.css",
// "page_bridge.js", "b1.bmp" .. "b10.bmp", "logo.ico"); empty data and found == false when there is none.
struct WebAsset {
  bool found = false;
  std::string_view data;
};
WebAsset FindWebAsset(std::string_view name);

}  // namespace ebook::server
