#include "server/request_rules.h"

#include <cstdio>
#include <random>

#include "core/text.h"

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

std::string ViewerAddressFor(std::string_view rest) { return "/#" + PercentEscape(rest, "-._~!$&'()*+,;=:@/?%"); }

}  // namespace ebook::server
