#pragma once
// IPv4 addresses of the TCP sockets: host names and dotted text.

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace platform {

// The first IPv4 address of `host` (a name or dotted text) as dotted text; empty when the lookup
// gives nothing. A name may wait for the system's resolver.
std::string ResolveIPv4(const std::string& host);

// `host` looked up as ResolveIPv4 does, the text itself when that gives nothing, into a socket
// address with `port`. False when the result is no IPv4 address.
bool MakeIPv4Address(const std::string& host, std::uint16_t port, sockaddr_in* address);

// Dotted text of an address.
std::string IPv4Text(const sockaddr_in& address);

}  // namespace platform
