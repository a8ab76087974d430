#include "server/request_rules.h"

#include <cstdio>
#include <random>

namespace ebook::server {

DirectEntryAccess DecideDirectEntryAccess(std::string_view site, std::string_view mode, std::string_view dest) {
  if (site.empty()) return DirectEntryAccess::kServe;  // not a browser (or an old one)
  // Opened by the user (typed, a bookmark, a link followed): shown in the
  // viewer, where the page is sandboxed and its pictures load.
  if (mode == "navigate" && dest == "document") return DirectEntryAccess::kShowInViewer;
  if (site == "same-origin" || site == "none") return DirectEntryAccess::kServe;
  return DirectEntryAccess::kRefuse;
}

bool IsWorkerScriptRequest(std::string_view service_worker_header) { return !service_worker_header.empty(); }

std::string NewPageKey() {
  std::random_device source;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(source()));
    key += word;
  }
  return key;
}

std::string PercentEscaped(std::string_view text, std::string_view also_plain) {
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos ||
                       (c != 0 && also_plain.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string ViewerAddressFor(std::string_view rest) { return "/#" + PercentEscaped(rest, "!$&'()*+,;=:@/?%"); }

}  // namespace ebook::server
