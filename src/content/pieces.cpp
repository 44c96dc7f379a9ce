#include "content/pieces.h"

#include <algorithm>

namespace dovel_content {

namespace {

template <class Range>
Pieces join_all(std::span<const Range> pieces) {
    Pieces p;
    std::size_t total = pieces.size();
    for (const auto& piece : pieces) total += piece.size();
    p.bytes.reserve(total);
    p.ends.reserve(pieces.size());
    for (const auto& piece : pieces) {
        p.bytes.insert(p.bytes.end(), piece.begin(), piece.end());
        p.bytes.push_back(' ');
        p.ends.push_back(p.bytes.size());
    }
    return p;
}

}  // namespace

Pieces Pieces::join(std::span<const ByteView> pieces) { return join_all(pieces); }

Pieces Pieces::join(std::span<const std::vector<std::uint8_t>> pieces) { return join_all(pieces); }

Parsed Pieces::parse() const { return parse_pieces(bytes, ends); }

std::pair<std::size_t, std::size_t> Pieces::range(std::size_t i) const {
    if (i >= ends.size()) return {bytes.size(), bytes.size()};
    const std::size_t start = piece_start(i);
    return {start, std::max(ends[i] - 1, start)};
}

std::size_t Pieces::piece_of(std::size_t offset) const {
    if (ends.empty()) return 0;
    auto n = static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), offset) - ends.begin());
    return std::min(n, ends.size() - 1);
}

std::pair<std::size_t, std::size_t> Pieces::pieces_of(const Op& op) const {
    if (ends.empty()) return {0, 0};
    return {piece_of(op.start), piece_of(op.end == 0 ? 0 : op.end - 1)};
}

std::vector<Edge> Pieces::comment_edges(const Parsed& parsed) const {
    std::vector<Edge> edges = parsed.edges;
    if (edges.size() < ends.size()) edges.resize(ends.size(), Edge{false, false});
    return edges;
}

void Pieces::copy(std::size_t a, std::size_t b, std::vector<std::vector<std::uint8_t>>& out) const {
    if (a >= b || ends.empty()) return;
    for (std::size_t i = piece_of(a); i < ends.size(); ++i) {
        const std::size_t start = piece_start(i), end = ends[i] - 1;
        if (start >= b) break;
        const std::size_t from = std::max(a, start), to = std::min(end, b);
        if (from < to) out[i].insert(out[i].end(), bytes.begin() + from, bytes.begin() + to);
    }
}

std::vector<std::vector<std::uint8_t>> Pieces::splice(std::span<const Replacement> replacements) const {
    std::vector<std::vector<std::uint8_t>> out(ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i) out[i].reserve(ends[i] - 1 - piece_start(i));
    const std::size_t length = bytes.size();
    std::size_t pos = 0;
    for (const auto& r : replacements) {
        const std::size_t s = std::clamp(r.start, pos, length);
        copy(pos, s, out);
        if (!r.bytes.empty() && !ends.empty()) {
            auto& target = out[piece_of(s)];
            target.insert(target.end(), r.bytes.begin(), r.bytes.end());
        }
        pos = std::clamp(r.end, s, length);
    }
    copy(pos, length, out);
    return out;
}

}  // namespace dovel_content
