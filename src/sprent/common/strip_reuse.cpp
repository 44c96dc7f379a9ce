#include "sprent/common/strip_reuse.h"

#include <bit>
#include <cmath>

namespace sprent_common::strip_reuse {
namespace {

// Below this (and above +0) a y is not kept: the difference of two kept y in
// double is then exact (both multiples of 2^-33, below 2^18).
constexpr float kSmallestY = 1.0f / 1024.0f;
// An x move needs every x at least here (a tile column from the canvas's
// left edge, so no column is clamped to it).
constexpr double kSmallestMovedX = 4.0;
// The margin an x keeps from its binade's ends: the error of a line's start
// plus its rise times its slope is below 2^-21 of the line's x extent; this
// is far more, and a fixed part covers the smallest extents.
constexpr double kBinadeMarginPerExtent = 1.0 / 65536.0;
constexpr double kBinadeMargin = 1.0 / 1024.0;

bool usable_y(float y, float limit) {
    return std::bit_cast<std::uint32_t>(y) == 0 || (y >= kSmallestY && y <= limit);
}

using detail::bits;

std::uint64_t x_bits(const flatten::Line& l) { return bits(l.p0.x) << 32 | bits(l.p1.x); }
std::uint64_t y_bits(const flatten::Line& l) { return bits(l.p0.y) << 32 | bits(l.p1.y); }

// The binade k with every x of the path, from `xmin` to `xmax`, in
// [2^k + margin, 2^(k+1) - margin] and below `x_limit`, or -1.
int x_binade(double xmin, double xmax, double x_limit) {
    if (!(xmin >= kSmallestMovedX) || !(xmax < x_limit)) return -1;
    const int k = std::ilogb(xmin);
    const double margin = (xmax - xmin) * kBinadeMarginPerExtent + kBinadeMargin;
    if (xmin - margin < std::ldexp(1.0, k) || xmax + margin > std::ldexp(1.0, k + 1)) return -1;
    return k;
}

// Whether `d` is a whole number of tiles (false for a value that is not a
// number).
bool whole_tiles(double d) { return d == 4 * std::floor(d / 4); }

}  // namespace

std::size_t StripReuse::Entry::held() const {
    return lines.capacity() * sizeof(flatten::Line) + strips.capacity() * sizeof(strip::Strip) +
           alphas.capacity();
}

std::optional<StripReuse::Extent> StripReuse::scan(const Probe& p,
                                                   std::span<const flatten::Line> lines) {
    Extent x{lines[0].p0.x, lines[0].p0.x, lines[0].p0.y, lines[0].p0.y};
    bool x_numbers = true;
    for (const flatten::Line& l : lines) {
        if (!usable_y(l.p0.y, p.y_limit) || !usable_y(l.p1.y, p.y_limit)) return std::nullopt;
        x_numbers = x_numbers && !std::isnan(l.p0.x) && !std::isnan(l.p1.x);
        x.xmin = std::min({x.xmin, l.p0.x, l.p1.x});
        x.xmax = std::max({x.xmax, l.p0.x, l.p1.x});
        x.ymin = std::min({x.ymin, l.p0.y, l.p1.y});
        x.ymax = std::max({x.ymax, l.p0.y, l.p1.y});
    }
    x.x_binade = x_numbers ? x_binade(x.xmin, x.xmax, p.x_limit) : -1;
    return x;
}

bool StripReuse::matches(const Entry& e, const Probe& p, std::span<const flatten::Line> lines,
                         strip::FillRule rule, std::optional<std::uint8_t> threshold, double& dx,
                         double& dy) {
    if (e.rule != rule || e.threshold != threshold || e.lines.size() != lines.size()) return false;
    dx = double(lines[0].p0.x) - double(e.lines[0].p0.x);
    dy = double(lines[0].p0.y) - double(e.lines[0].p0.y);
    if (!whole_tiles(dx) || !whole_tiles(dy)) return false;
    // Every line is checked to be the kept one's moved by (dx, dy), with the
    // same bits where a move is 0, so the path's extent is the kept one's
    // moved: its y stay usable (a y of +0 only in place) and, moved
    // sideways, its x stay in the kept path's binade by the margin.
    const Extent& k = e.extent;
    if (dy != 0 && (!(double(k.ymin) + dy >= kSmallestY) || !(double(k.ymax) + dy <= p.y_limit)))
        return false;
    const bool sideways = dx != 0;
    if (sideways && (k.x_binade < 0 ||
                     x_binade(double(k.xmin) + dx, double(k.xmax) + dx, p.x_limit) != k.x_binade))
        return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const flatten::Line &a = lines[i], &b = e.lines[i];
        if (sideways ? double(a.p0.x) - double(b.p0.x) != dx || double(a.p1.x) - double(b.p1.x) != dx
                     : x_bits(a) != x_bits(b))
            return false;
        if (dy == 0 ? y_bits(a) != y_bits(b)
                    : double(a.p0.y) - double(b.p0.y) != dy || double(a.p1.y) - double(b.p1.y) != dy)
            return false;
    }
    return true;
}

bool StripReuse::append_moved(const Probe& p, std::span<const flatten::Line> lines,
                              strip::FillRule rule, std::optional<std::uint8_t> threshold,
                              std::vector<strip::Strip>& strips,
                              std::vector<std::uint8_t>& alphas) const {
    if (!p.eligible || slots_.empty()) return false;
    const std::size_t set = p.key % (kSlots / kWays) * kWays;
    for (std::size_t w = set; w < set + kWays; ++w) {
        const Entry& e = slots_[w];
        if (!e.valid || e.key != p.key) continue;
        double dx = 0, dy = 0;
        if (!matches(e, p, lines, rule, threshold, dx, dy)) continue;
        const int move_x = int(dx), move_y = int(dy);
        bool fits = true;
        for (const strip::Strip& s : e.strips)
            if (int(s.y) + move_y < 0 || int(s.y) + move_y > 65535 ||
                (!s.is_end() && (int(s.x) + move_x < 0 || int(s.x) + move_x >= strip::kEndStripX)))
                fits = false;
        if (!fits) continue;
        used_[w] = ++tick_;
        const std::size_t base = alphas.size(), first = strips.size();
        strips.resize(first + e.strips.size());
        for (std::size_t i = 0; i < e.strips.size(); ++i) {
            const strip::Strip& s = e.strips[i];
            strips[first + i] = strip::Strip::make(s.is_end() ? s.x : std::uint16_t(int(s.x) + move_x),
                                                   std::uint16_t(int(s.y) + move_y),
                                                   base + s.alpha_idx(), s.fill_gap());
        }
        strip::make_room(alphas, e.alphas.size());
        alphas.insert(alphas.end(), e.alphas.begin(), e.alphas.end());
        return true;
    }
    return false;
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
    const std::optional<Extent> extent = scan(p, lines);
    if (!extent) return;
    if (slots_.empty()) {
        slots_.resize(kSlots);
        used_.assign(kSlots, 0);
    }
    // An empty place of the key's set, else the one used longest ago: a
    // set holds paths of one key at several places, each a candidate.
    const std::size_t set = p.key % (kSlots / kWays) * kWays;
    std::size_t way = set;
    for (std::size_t w = set; w < set + kWays; ++w) {
        if (!slots_[w].valid) {
            way = w;
            break;
        }
        if (used_[w] < used_[way]) way = w;
    }
    used_[way] = ++tick_;
    Entry& e = slots_[way];
    held_ -= e.held();
    e.valid = true;
    e.key = p.key;
    e.rule = rule;
    e.threshold = threshold;
    e.extent = *extent;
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
