// Which requests a browser may make of the book server, decided from the
// headers browsers add on their own (Sec-Fetch-*, Service-Worker), which a
// page can neither set nor remove.
//
// Book pages are shown in a sandboxed frame: they run in an origin of their
// own that matches no other, so they can reach neither the viewer, nor its
// storage, nor cookies. The frame loads them from "/book/KEY/NAME", where KEY
// is a secret of this run of the server that only the viewer learns (from
// /api/book, which no other site may read). Their pictures and scripts are
// asked for from that opaque origin, as another site's would be, so the key
// is what lets them through; another site that does not know it can include
// no entry of the book. "/ebook/NAME" serves clients that are not browsers
// (scripts, tools); a browser opening it is sent to the viewer, and a
// browser's request for it made by another site is refused.
#pragma once

#include <string>
#include <string_view>

namespace ebook::server {

// What to do with a request for "/ebook/NAME", from its Sec-Fetch headers
// (empty when absent).
enum class DirectEntryAccess {
  kServe,         // not a browser's request, or one made by the viewer itself
  kShowInViewer,  // a browser opening the address: redirect to the viewer at "/#NAME"
  kRefuse,        // a browser's request made by a page of another origin (403)
};
DirectEntryAccess DecideDirectEntryAccess(std::string_view sec_fetch_site, std::string_view sec_fetch_mode,
                                          std::string_view sec_fetch_dest);

// A request that a service worker's registration makes (header
// "Service-Worker: script"): refused, so that no page can install a worker
// that would answer for the server's origin later on.
bool IsWorkerScriptRequest(std::string_view service_worker_header);

// A new random key for "/book/KEY/" (32 hex digits).
std::string NewPageKey();

// The address "/#REST" for a target "/ebook/REST": bytes that may not stand in
// a header or a fragment as they are written escaped as %XX.
std::string ViewerAddressFor(std::string_view rest_of_target);

}  // namespace ebook::server
