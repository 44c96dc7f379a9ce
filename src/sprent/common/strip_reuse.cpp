#include "sprent/common/strip_reuse.h"

#include <bit>
#include <cmath>

namespace sprent_common::strip_reuse {
namespace {

// Below this (and above +0) a y is not kept: the difference of two kept y in
// double is then exact (both multiples of 2^-33, below 2^18).
constexpr float kSmallestY = 1.0f / 1024.0f;

bool usable_y(float y, float limit) {
    return std::bit_cast<std::uint32_t>(y) == 0 || (y >= kSmallestY && y <= limit);
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    return (h ^ v) * 0x9E3779B97F4A7C15ull + (h >> 29);
}

std::uint64_t x_bits(const flatten::Line& l) {
    return std::uint64_t(std::bit_cast<std::uint32_t>(l.p0.x)) << 32 |
           std::bit_cast<std::uint32_t>(l.p1.x);
}

}  // namespace

std::size_t StripReuse::Entry::held() const {
    return lines.capacity() * sizeof(flatten::Line) + strips.capacity() * sizeof(strip::Strip) +
           alphas.capacity();
}

Probe StripReuse::probe(std::span<const flatten::Line> lines, strip::FillRule rule,
                        std::optional<std::uint8_t> threshold, std::uint32_t tile_rows) const {
    if (lines.empty() || lines.size() > kMaxLines) return {};
    std::uint64_t h =
        mix(lines.size(), std::uint64_t(rule) << 16 | (threshold ? 256u + *threshold : 0u));
    h = mix(h, x_bits(lines[0]));
    h = mix(h, x_bits(lines[lines.size() / 2]));
    h = mix(h, x_bits(lines.back()));
    // The first y's place within its tile row: the same for a move by whole
    // tile rows, which is exact.
    const float y = lines[0].p0.y;
    h = mix(h, std::bit_cast<std::uint32_t>(y - 4 * std::floor(y / 4)));
    // Every bit of the key reaches the low ones, which pick the places.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return {true, h, float(4 * tile_rows)};
}

bool StripReuse::append_moved(const Probe& p, std::span<const flatten::Line> lines,
                              strip::FillRule rule, std::optional<std::uint8_t> threshold,
                              std::vector<strip::Strip>& strips,
                              std::vector<std::uint8_t>& alphas) const {
    if (!p.eligible || slots_.empty()) return false;
    const std::size_t set = p.key % (kSlots / 2) * 2;
    const std::size_t way = slots_[set].valid && slots_[set].key == p.key ? set : set + 1;
    const Entry& e = slots_[way];
    if (!e.valid || e.key != p.key || e.rule != rule || e.threshold != threshold ||
        e.lines.size() != lines.size())
        return false;
    const double dy = double(lines[0].p0.y) - double(e.lines[0].p0.y);
    if (dy != 4 * std::floor(dy / 4)) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const flatten::Line &a = lines[i], &b = e.lines[i];
        if (x_bits(a) != x_bits(b) || !usable_y(a.p0.y, p.y_limit) || !usable_y(a.p1.y, p.y_limit))
            return false;
        if (double(a.p0.y) - double(b.p0.y) != dy || double(a.p1.y) - double(b.p1.y) != dy)
            return false;
    }
    last_used_[set / 2] = std::uint8_t(way - set);
    const int move = int(dy);
    for (const strip::Strip& s : e.strips)
        if (int(s.y) + move < 0 || int(s.y) + move > 65535) return false;
    const std::size_t base = alphas.size();
    for (const strip::Strip& s : e.strips)
        strips.push_back(strip::Strip::make(s.x, std::uint16_t(int(s.y) + move),
                                            base + s.alpha_idx(), s.fill_gap()));
    strip::make_room(alphas, e.alphas.size());
    alphas.insert(alphas.end(), e.alphas.begin(), e.alphas.end());
    return true;
}

void StripReuse::keep(const Probe& p, std::span<const flatten::Line> lines, strip::FillRule rule,
                      std::optional<std::uint8_t> threshold, std::span<const strip::Strip> strips,
                      std::span<const std::uint8_t> alphas, std::uint32_t alpha_base) {
    if (!p.eligible || strips.empty() || strips.size() > kMaxStrips || alphas.size() > kMaxAlphas)
        return;
    // A path is kept the second time its key is made: most paths never
    // repeat, and copying each one would cost more than the repeats save.
    if (seen_.empty()) seen_.assign(kSeenKeys, 0);
    std::uint64_t& seen = seen_[(p.key >> 32) % kSeenKeys];
    if (seen != p.key) {
        seen = p.key;
        return;
    }
    for (const flatten::Line& l : lines)
        if (!usable_y(l.p0.y, p.y_limit) || !usable_y(l.p1.y, p.y_limit)) return;
    if (slots_.empty()) {
        slots_.resize(kSlots);
        last_used_.assign(kSlots / 2, 0);
    }
    // The key's place if it has one, else an empty one, else the one of its
    // two not used last.
    const std::size_t set = p.key % (kSlots / 2) * 2;
    std::size_t way = set + (last_used_[set / 2] ^ 1u);
    for (std::size_t w = set; w < set + 2; ++w)
        if (slots_[w].valid && slots_[w].key == p.key) way = w;
    if (slots_[way].key != p.key || !slots_[way].valid)
        for (std::size_t w = set + 2; w-- > set;)
            if (!slots_[w].valid) way = w;
    last_used_[set / 2] = std::uint8_t(way - set);
    Entry& e = slots_[way];
    held_ -= e.held();
    e.valid = true;
    e.key = p.key;
    e.rule = rule;
    e.threshold = threshold;
    e.lines.assign(lines.begin(), lines.end());
    e.strips.clear();
    for (const strip::Strip& s : strips)
        e.strips.push_back(
            {s.x, s.y, (s.alpha_idx() - alpha_base) | (s.packed_alpha_idx_fill_gap & 0x80000000u)});
    e.alphas.assign(alphas.begin(), alphas.end());
    held_ += e.held();
    if (held_ > kMaxHeldBytes) {
        held_ -= e.held();
        e = Entry{};
    }
}

void StripReuse::clear() {
    for (Entry& e : slots_) e.valid = false;
}

}  // namespace sprent_common::strip_reuse
