// The addresses of this machine that others on its network can reach, for
// the line `serve --bind 0.0.0.0` (or ::) prints in place of an address no
// browser opens.
#pragma once

#include <string>
#include <vector>

namespace ebook::tool {

// This machine's IPv4 addresses (and with `ipv6` its IPv6 ones, in brackets),
// loopback and link-local left out, in the system's order; empty when the
// system names none.
std::vector<std::string> NetworkAddresses(bool ipv6);

}  // namespace ebook::tool
