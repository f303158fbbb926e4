/*
 * Turns a host name or dotted text into an IPv4 socket address, and an address back into dotted
 * text. MakeIPv4Address resolves through ResolveIPv4, which formats the first match with IPv4Text,
 * and then parses that text again. Failures show as an empty string or false.
 */
#include "platform/net/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

std::string ResolveIPv4(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  std::string text;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      text = IPv4Text(*reinterpret_cast<const sockaddr_in*>(a->ai_addr));
      break;
    }
  }
  ::freeaddrinfo(found);
  return text;
}

bool MakeIPv4Address(const std::string& host, std::uint16_t port, sockaddr_in* address) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  std::string dotted = ResolveIPv4(host);
  // A name that did not resolve goes to inet_pton as it stands and is rejected, so the call
  // returns false although family and port are already set.
  if (dotted.empty()) dotted = host;
  return ::inet_pton(AF_INET, dotted.c_str(), &address->sin_addr) == 1;
}

std::string IPv4Text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace platform
