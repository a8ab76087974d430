// The server's own error pages, and the headers every answer of the server
// carries, errors included.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace ebook::server {

// A small UTF-8 page naming the status and saying what went wrong; the
// message is escaped (control bytes as \x.., markup as entities).
std::string ErrorPageHtml(int status, std::string_view message_utf8);

// Headers of an error page answered before any route: nothing in it runs,
// loads or may be read by another site.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kErrorPageHeaders = {{
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
    {"Cache-Control", "no-store"},
}};

}  // namespace ebook::server
