/*
 * Reads a JPEG 2000 header from either of its two forms and then judges it. read_header tells a
 * bare codestream by its first marker and otherwise walks the JP2 boxes; both routes fill the same
 * Header, and problems works from that alone. The outer and inner box walks draw on one shared box
 * budget.
 */
#include "preflight/jpx.h"

#include <algorithm>

namespace dovel_preflight::jpx {

namespace {

using View = std::span<const std::uint8_t>;

std::uint32_t be32(View b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t be16(View b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

// The array type admits only literals of four characters plus the terminator, so one of another
// length doesn't compile.
constexpr std::uint32_t box(const char (&t)[5]) {
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint8_t(t[3]);
}

// Calls f(type, contents) for each box of `data`; false when a box runs
// past the end (the boxes before it were handed on).
template <class F>
bool each_box(View data, std::size_t& budget, F&& f) {
    std::size_t at = 0;
    while (at < data.size()) {
        // A box needs at least 8 bytes, for length and type. The budget is passed by reference, so
        // boxes in a nested walk count too.
        if (budget == 0 || data.size() - at < 8) return false;
        --budget;
        std::uint64_t length = be32(data, at);
        const std::uint32_t type = be32(data, at + 4);
        std::size_t head = 8;
        // A length of 1 means that the real one follows as 64 bits, making the head 16 bytes; 0
        // means that the box runs to the end of the data.
        if (length == 1) {
            if (data.size() - at < 16) return false;
            length = std::uint64_t(be32(data, at + 8)) << 32 | be32(data, at + 12);
            head = 16;
        } else if (length == 0) {
            length = data.size() - at;
        }
        // A length below the head would wrap the subtraction in the next line, and a zero one
        // would stall the loop.
        if (length < head || length > data.size() - at) return false;
        f(type, data.subspan(at + head, static_cast<std::size_t>(length) - head));
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::optional<Header> codestream(View data) {
    // SOC, then SIZ: Lsiz, Rsiz, eight 32-bit sizes, Csiz, three bytes a component.
    if (data.size() < 42 || be16(data, 0) != 0xFF4F || be16(data, 2) != 0xFF51) return std::nullopt;
    Header h;
    // Csiz sits at 2 + 2 + 2 + 2 + 8 × 4 = 40.
    const std::uint16_t c = be16(data, 40);
    h.channels = c;
    // The low seven bits hold the depth less one and the top bit marks signed samples: 0x87 means
    // 8 bits. Data that ends early gives fewer depths than channels.
    for (std::size_t i = 0; i < c && 42 + 3 * i < data.size(); ++i)
        h.depths.push_back(static_cast<std::uint8_t>((data[42 + 3 * i] & 0x7F) + 1));
    return h;
}

void image_header(View b, Header& h, std::optional<std::uint8_t>& bpc) {
    if (b.size() < 14) return;
    h.channels = be16(b, 8);
    bpc = b[10];
}

}  // namespace

std::optional<Header> read_header(View data) {
    if (data.size() >= 4 && be16(data, 0) == 0xFF4F) return codestream(data);
    if (data.size() < 12 || be32(data, 4) != box("jP  ")) return std::nullopt;
    Header h;
    std::optional<std::uint8_t> bpc;
    std::vector<std::uint8_t> bpcc;
    std::size_t budget = kMaxJpxBoxes;
    bool header_found = false;
    // The result is ignored on purpose: fields read before a box that runs past the end still
    // count.
    each_box(data, budget, [&](std::uint32_t type, View contents) {
        if (type != box("jp2h")) return;
        header_found = true;
        each_box(contents, budget, [&](std::uint32_t inner, View b) {
            if (inner == box("ihdr")) {
                image_header(b, h, bpc);
            } else if (inner == box("bpcc")) {
                bpcc.assign(b.begin(), b.end());
            } else if (inner == box("colr") && b.size() >= 3) {
                Header::Colour c{b[0], b[2], std::nullopt};
                // The enumerated number exists only for method 1, in bytes 3 to 6.
                if (c.method == 1 && b.size() >= 7) c.enumerated = be32(b, 3);
                h.colours.push_back(c);
            }
        });
    });
    if (!header_found || !h.channels) return std::nullopt;
    // 0xFF says that depths vary and are listed in bpcc. Any other value holds for every channel:
    // 7 with three channels gives 8, 8, 8.
    if (bpc && *bpc != 0xFF) {
        h.depths.assign(std::min<std::uint32_t>(*h.channels, 16384), static_cast<std::uint8_t>((*bpc & 0x7F) + 1));
    } else {
        for (const auto d : bpcc) h.depths.push_back(static_cast<std::uint8_t>((d & 0x7F) + 1));
    }
    return h;
}

Problems problems(const Header& h) {
    Problems p;
    if (h.channels && *h.channels != 1 && *h.channels != 3 && *h.channels != 4) p.channels = h.channels;
    if (h.colours.size() > 1) {
        // Checked only with several specifications; a lone one may have any APPROX value.
        const auto approx1 = std::count_if(h.colours.begin(), h.colours.end(), [](const auto& c) { return c.approx == 1; });
        p.approx = approx1 != 1;
    }
    for (const auto& c : h.colours) {
        if (!p.method && (c.method < 1 || c.method > 3)) p.method = c.method;
        if (c.enumerated == 19u) p.cie_jab = true;
    }
    // Comparing with the first depth is enough to notice a mix such as 8, 8, 16; an empty list
    // raises nothing.
    for (const auto d : h.depths)
        if (d < 1 || d > 38 || d != h.depths.front()) p.depth = true;
    return p;
}

}  // namespace dovel_preflight::jpx
