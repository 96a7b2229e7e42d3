#include "codecs/huffman_code.hpp"

#include <algorithm>
#include <numeric>

namespace zoror {

namespace {

// Unlimited Huffman code lengths of the used symbols (given by index):
// leaves sorted by weight, then two queues (leaves, merged nodes) in which
// the lightest two are always at the fronts.
std::vector<int> huffman_lengths(std::span<const std::uint32_t> frequencies, const std::vector<std::size_t>& used) {
    std::vector<std::size_t> leaves(used.size());
    std::iota(leaves.begin(), leaves.end(), 0);
    std::stable_sort(leaves.begin(), leaves.end(),
                     [&](std::size_t a, std::size_t b) { return frequencies[used[a]] < frequencies[used[b]]; });
    const std::size_t n = used.size();
    // Nodes 0..n-1 are the leaves in sorted order; merged nodes follow.
    std::vector<std::uint64_t> weight(2 * n - 1);
    std::vector<std::size_t> parent(2 * n - 1, 0);
    for (std::size_t i = 0; i < n; ++i) weight[i] = frequencies[used[leaves[i]]];
    std::size_t next_leaf = 0, next_merged = n, made = n;
    auto take = [&]() {
        if (next_leaf < n && (next_merged == made || weight[next_leaf] <= weight[next_merged])) return next_leaf++;
        return next_merged++;
    };
    while (made < 2 * n - 1) {
        const std::size_t a = take(), b = take();
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
        ++made;
    }
    // Depths from the root (the last node) down; parents come after children.
    std::vector<int> depth(2 * n - 1, 0);
    for (std::size_t i = 2 * n - 1; i-- > 0;)
        if (i != 2 * n - 2) depth[i] = depth[parent[i]] + 1;
    std::vector<int> out(n);
    for (std::size_t i = 0; i < n; ++i) out[leaves[i]] = depth[i];
    return out;
}

}  // namespace

std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> frequencies, int max_length) {
    std::vector<std::uint8_t> lengths(frequencies.size(), 0);
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        if (frequencies[i] > 0) used.push_back(i);
    if (used.empty()) return lengths;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    std::vector<int> depth = huffman_lengths(frequencies, used);
    // Over the limit: clamp, then lengthen the longest codes still under it
    // (the cheapest to lengthen among rare symbols) until the code fits.
    const std::uint64_t full = std::uint64_t{1} << max_length;
    std::uint64_t kraft = 0;
    for (int& d : depth) {
        d = std::min(d, max_length);
        kraft += full >> d;
    }
    std::vector<std::size_t> order(used.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return frequencies[used[a]] < frequencies[used[b]];
    });
    while (kraft > full) {
        // Rarest symbol whose code can still grow, preferring the longest.
        std::size_t pick = order.size();
        for (std::size_t k : order) {
            if (depth[k] >= max_length) continue;
            if (pick == order.size() || depth[k] > depth[pick]) pick = k;
        }
        kraft -= full >> (depth[pick] + 1);
        ++depth[pick];
    }
    // Room left after lengthening: shorten the most frequent codes that fit.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        while (depth[*it] > 1 && kraft + (full >> depth[*it]) <= full) {
            kraft += full >> depth[*it];
            --depth[*it];
        }
    }
    for (std::size_t i = 0; i < used.size(); ++i) lengths[used[i]] = static_cast<std::uint8_t>(depth[i]);
    return lengths;
}

std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
    int longest = 0;
    for (std::uint8_t l : lengths) longest = std::max<int>(longest, l);
    std::vector<int> count(static_cast<std::size_t>(longest) + 1, 0);
    for (std::uint8_t l : lengths)
        if (l) ++count[l];
    std::vector<std::uint32_t> next(static_cast<std::size_t>(longest) + 2, 0);
    std::uint32_t code = 0;
    for (int bits = 1; bits <= longest; ++bits) {
        code = (code + static_cast<std::uint32_t>(count[static_cast<std::size_t>(bits) - 1])) << 1;
        next[static_cast<std::size_t>(bits)] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = static_cast<std::uint16_t>(next[lengths[s]]++);
    return codes;
}

}  // namespace zoror
