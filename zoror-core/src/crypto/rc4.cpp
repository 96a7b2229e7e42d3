/*
 * Shuffles a 256-byte state with the key, then XORs the data with the keystream drawn from it;
 * each call starts afresh.
 */
#include "crypto/rc4.hpp"

#include <utility>

namespace zoror {

void rc4(ByteView key, std::span<std::uint8_t> data) {
    if (key.empty()) return;
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = std::uint8_t(i);
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        j = std::uint8_t(j + s[i] + key[i % key.size()]);
        std::swap(s[i], s[j]);
    }
    // Eight-bit indices wrap at 256, staying inside s.
    std::uint8_t x = 0, y = 0;
    for (std::uint8_t& byte : data) {
        x = std::uint8_t(x + 1);
        const std::uint8_t sx = s[x];
        y = std::uint8_t(y + sx);
        const std::uint8_t sy = s[y];
        s[x] = sy;
        s[y] = sx;
        byte ^= s[std::uint8_t(sx + sy)];
    }
}

}  // namespace zoror
