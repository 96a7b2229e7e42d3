/*
 * Turns a client's address text into the key its requests are counted under, so that different
 * spellings of one address, and IPv6 addresses of one network, share a key.
 */
#include "address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace account {

std::string metering_key(std::string_view address, int ipv6_prefix_bits) {
    std::string text(address);
    // A scope ("fe80::1%eth0") does not change the network.
    text = text.substr(0, text.find('%'));
    in_addr v4{};
    char out[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return out;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::string(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        ::inet_ntop(AF_INET, &v4, out, sizeof out);
        return out;
    }
    int bits = std::clamp(ipv6_prefix_bits, 0, 128);
    for (int i = 0; i < 16; ++i) {
        int keep = std::clamp(bits - i * 8, 0, 8);
        // With 60 bits, byte 7 keeps 60 - 56 = 4: 0xff00 >> 4 is 0x0ff0, whose low byte 0xf0 is
        // the mask.
        v6.s6_addr[i] &= static_cast<unsigned char>(0xff00 >> keep);
    }
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out) + "/" + std::to_string(bits);
}

}  // namespace account
