// Client addresses as the rate limits count them. One machine easily holds a
// whole IPv6 /64 (2^64 addresses to rotate through), so IPv6 clients are
// counted by their network prefix; IPv4 clients, IPv4-mapped IPv6 ones
// included, by their address.
#pragma once

#include <string>
#include <string_view>

namespace account {

// The key under which a client's requests are metered: "203.0.113.7",
// "2001:db8:1:2::/64". Text that is not an address is kept as it is.
std::string metering_key(std::string_view address, int ipv6_prefix_bits);

}  // namespace account
