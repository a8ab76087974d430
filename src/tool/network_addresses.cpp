/*
 * Lists the addresses by which other machines can reach this one, as text that fits the host part
 * of a URL. On Windows it resolves the host's own name; elsewhere it walks the interface list.
 * Each candidate passes through Reachable, which drops loopback and link-local addresses. Add then
 * drops empty and duplicate texts while keeping the first-seen order.
 */
#include "tool/network_addresses.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace ebook::tool {

namespace {

// The text of an address others can reach, or empty for loopback and
// link-local ones.
std::string Reachable(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    // sin_addr is in network order, so byte 0 is the first octet. 127.x.x.x is loopback and
    // 169.254.x.x is link-local.
    const auto first = static_cast<unsigned char>(reinterpret_cast<const unsigned char*>(&v4->sin_addr)[0]);
    const auto second = static_cast<unsigned char>(reinterpret_cast<const unsigned char*>(&v4->sin_addr)[1]);
    if (first == 127 || (first == 169 && second == 254)) return {};
    if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return {};
    return text;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v6->sin6_addr);
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Only ::1 counts as loopback. The link-local test matches fe80::/10: first byte 0xFE and the
    // second byte's top two bits 10. For fe80::1, 0x80 & 0xC0 is 0x80.
    if (std::memcmp(bytes, kLoopback, 16) == 0 || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80)) return {};
    if (!inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return {};
    // The brackets keep the colons of an IPv6 address apart from a port that follows in a URL.
    return "[" + std::string(text) + "]";
  }
  return {};
}

void Add(std::vector<std::string>& out, const std::string& address) {
  if (!address.empty() && std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
}

}  // namespace

std::vector<std::string> NetworkAddresses(bool ipv6) {
  std::vector<std::string> out;
#ifdef _WIN32
  // The server has started Winsock already. The host's own name resolves to
  // its addresses on every network it is on.
  char host[256] = {};
  if (gethostname(host, sizeof host) != 0) return out;
  addrinfo hints{};
  // AF_UNSPEC returns both families. Without ipv6, only IPv4 is asked for.
  hints.ai_family = ipv6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return out;
  for (const addrinfo* a = found; a; a = a->ai_next) Add(out, Reachable(a->ai_addr));
  freeaddrinfo(found);
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // Interfaces without an address have a null ifa_addr and are skipped.
  for (const ifaddrs* a = list; a; a = a->ifa_next)
    if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || (ipv6 && a->ifa_addr->sa_family == AF_INET6)))
      Add(out, Reachable(a->ifa_addr));
  freeifaddrs(list);
#endif
  return out;
}

}  // namespace ebook::tool
