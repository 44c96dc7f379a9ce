/*
 * Decodes a face's triangulated index data into triangles with matching normal and texture
 * corners. entities() pairs the flagged blocks with their counts from sizes, and the two totals
 * and triangulate all start from it, so they agree on which count belongs where. triangulate reads
 * the indices with one cursor, block after block, and sends points, normals and texture indices
 * through assemble so that their corners line up. The counts it returns are the ones styles_into
 * expects.
 */
#include "prc/triangulate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace dovel_prc::tess::triangulate {

namespace {

// The low 30 bits of a raw count hold the number, and bit 30 marks a fan or strip that stores a
// single normal: 0x40000005 is five points sharing one normal.
constexpr std::uint32_t kCountMask = 0x3FFFFFFF;
constexpr std::uint32_t kOneNormalBit = 0x40000000;

// Row order is read order: sizes and indices are consumed in this sequence, so moving a row would
// hand counts to the wrong block.
constexpr std::array<Block, 12> kBlocks = {{
    {0x0002, Kind::Triangles, false, false},
    {0x0004, Kind::Fans, false, false},
    {0x0008, Kind::Strips, false, false},
    {0x0020, Kind::Triangles, true, false},
    {0x0040, Kind::Fans, true, false},
    {0x0080, Kind::Strips, true, false},
    {0x0200, Kind::Triangles, false, true},
    {0x0400, Kind::Fans, false, true},
    {0x0800, Kind::Strips, false, true},
    {0x2000, Kind::Triangles, true, true},
    {0x4000, Kind::Fans, true, true},
    {0x8000, Kind::Strips, true, true},
}};

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

PrcError runs_past() { return PrcError::malformed("face runs past the triangulated index array"); }

enum class NormalMode { None, PerVertex, PerTriangle, Once };

}  // namespace

std::span<const Block> blocks() { return kBlocks; }

std::expected<std::vector<std::pair<Block, std::vector<std::uint32_t>>>, PrcError> Face::entities() const {
    std::vector<std::pair<Block, std::vector<std::uint32_t>>> out;
    std::size_t at = 0;
    const auto next = [&]() -> std::expected<std::uint32_t, PrcError> {
        if (at >= sizes.size()) return std::unexpected(PrcError::malformed("triangulated data ends early"));
        return sizes[at++];
    };
    for (const Block& b : kBlocks) {
        if ((used_entities & b.flag) == 0) continue;
        std::vector<std::uint32_t> counts;
        // A triangles row has one number, its triangle count; fans and strips first give how many
        // there are, then a point count for each. With flags 0x0002 and 0x0004, sizes 4, 2, 5, 6
        // mean four triangles, then fans of 5 and 6 points.
        if (b.kind == Kind::Triangles) {
            auto c = next();
            if (!c) return std::unexpected(c.error());
            counts.push_back(*c);
        } else {
            auto number = next();
            if (!number) return std::unexpected(number.error());
            // Tested before the reserve because the number comes from the data and could ask for a
            // huge allocation; sizes must hold that many counts anyway.
            if (*number > sizes.size()) return std::unexpected(PrcError::malformed("triangulated data ends early"));
            counts.reserve(*number);
            for (std::uint32_t i = 0; i < *number; ++i) {
                auto c = next();
                if (!c) return std::unexpected(c.error());
                counts.push_back(*c);
            }
        }
        out.emplace_back(b, std::move(counts));
    }
    return out;
}

std::expected<std::uint64_t, PrcError> Face::point_count() const {
    auto ents = entities();
    if (!ents) return std::unexpected(ents.error());
    std::uint64_t total = 0;
    for (const auto& [b, counts] : *ents)
        for (const std::uint32_t raw : counts) {
            const std::uint64_t c = raw & kCountMask;
            total = sat_add(total, b.kind == Kind::Triangles ? 3 * c : c);
        }
    return total;
}

std::expected<std::uint64_t, PrcError> Face::triangle_count() const {
    auto ents = entities();
    if (!ents) return std::unexpected(ents.error());
    std::uint64_t total = 0;
    for (const auto& [b, counts] : *ents)
        for (const std::uint32_t raw : counts) {
            const std::uint64_t c = raw & kCountMask;
            // A fan or strip of c points makes c - 2 triangles; the guard keeps 0 or 1 points from
            // wrapping the unsigned subtraction.
            total = sat_add(total, b.kind == Kind::Triangles ? c : (c > 2 ? c - 2 : 0));
        }
    return total;
}

void assemble(Kind kind, std::span<const std::uint32_t> s, std::vector<Triangle>& out) {
    const std::size_t n = s.size();
    if (n < 3) return;
    switch (kind) {
        case Kind::Triangles:
            for (std::size_t i = 0; i + 2 < n; i += 3) out.push_back({s[i], s[i + 1], s[i + 2]});
            break;
        case Kind::Fans:
            for (std::size_t i = 2; i < n; ++i) out.push_back({s[0], s[i - 1], s[i]});
            break;
        case Kind::Strips:
            // Odd steps swap their first two values to keep the winding the same: 0, 1, 2, 3 gives
            // (0,1,2) and (2,1,3).
            for (std::size_t i = 0; i + 2 < n; ++i)
                out.push_back(i % 2 == 0 ? Triangle{s[i], s[i + 1], s[i + 2]} : Triangle{s[i + 1], s[i], s[i + 2]});
            break;
    }
}

std::expected<std::vector<std::uint64_t>, PrcError> Face::triangulate(std::span<const std::uint32_t> indices,
                                                                     bool normals_present, std::uint64_t points,
                                                                     TriangleMesh& mesh, Corners& corners) const {
    if (texture_sets > kMaxTextureSets)
        return std::unexpected(PrcError::malformed(fmt::format("{} texture-coordinate sets on a face", texture_sets)));
    const std::span<const std::uint32_t> slice = start < indices.size() ? indices.subspan(start) : indices.subspan(0, 0);
    std::size_t pos = 0;
    auto ents = entities();
    if (!ents) return std::unexpected(ents.error());
    std::vector<std::uint64_t> style_counts;
    for (const auto& [block, counts] : *ents) {
        const std::uint32_t sets = block.textured ? texture_sets : 0;
        for (const std::uint32_t raw : counts) {
            const std::uint64_t c = raw & kCountMask;
            const std::uint64_t n = block.kind == Kind::Triangles ? 3 * c : c;
            NormalMode mode = NormalMode::None;
            // In a one-normal row, triangles store a normal before their first corner. A fan or
            // strip there stores a single normal if its raw count has bit 30, and otherwise one
            // per vertex.
            if (normals_present) {
                mode = NormalMode::PerVertex;
                if (block.one_normal && block.kind == Kind::Triangles) mode = NormalMode::PerTriangle;
                if (block.one_normal && block.kind != Kind::Triangles && (raw & kOneNormalBit)) mode = NormalMode::Once;
            }
            // A vertex takes at least a point index and one index per texture set, so a larger
            // demand cannot be met. Testing this before the reserves keeps a corrupt count from
            // driving the allocation.
            if (n * (std::uint64_t{sets} + 1) > indices.size()) return std::unexpected(runs_past());
            Slots s;
            s.points.reserve(n);
            if (mode != NormalMode::None) s.normals.reserve(n);
            s.textures.resize(sets);
            std::uint32_t normal = 0;
            // Indices are interleaved by vertex: the normal if one is due, then one index per
            // texture set, then the point.
            for (std::uint64_t v = 0; v < n; ++v) {
                const bool read_normal = mode == NormalMode::PerVertex || (mode == NormalMode::PerTriangle && v % 3 == 0) ||
                                         (mode == NormalMode::Once && v == 0);
                if (read_normal) {
                    if (pos >= slice.size()) return std::unexpected(runs_past());
                    normal = slice[pos++];
                }
                // The last normal read is repeated, so normals is as long as points and assemble
                // forms the same triangles from both.
                if (mode != NormalMode::None) s.normals.push_back(normal);
                for (std::uint32_t t = 0; t < sets; ++t) {
                    if (pos >= slice.size()) return std::unexpected(runs_past());
                    s.textures[t].push_back(slice[pos++]);
                }
                if (pos >= slice.size()) return std::unexpected(runs_past());
                const std::uint32_t p = slice[pos++];
                // Stored point indices step by three: 6 is point 2, and 7 is rejected.
                if (p % 3 != 0 || p / 3 >= points)
                    return std::unexpected(PrcError::malformed(fmt::format("point index {} is not a point", p)));
                s.points.push_back(p / 3);
            }
            const std::size_t before = mesh.triangles.size();
            assemble(block.kind, s.points, mesh.triangles);
            const std::size_t made = mesh.triangles.size() - before;
            if (mode != NormalMode::None) assemble(block.kind, s.normals, corners.normals);
            // Every texture set's list keeps one entry per triangle.
            if (corners.textures.size() < sets) corners.textures.resize(sets, std::vector<std::optional<Triangle>>(before));
            // A set first seen here starts with empty entries for the triangles already in the
            // mesh, and a set this block lacks is padded by the resize below. With 10 triangles
            // before and 2 made, both end at 12 entries.
            for (std::size_t t = 0; t < corners.textures.size(); ++t) {
                auto& list = corners.textures[t];
                if (t < sets) {
                    std::vector<Triangle> triples;
                    assemble(block.kind, s.textures[t], triples);
                    for (const Triangle& x : triples) list.emplace_back(x);
                }
                list.resize(mesh.triangles.size());
            }
            // A loose triangle is a style entity of its own, while a whole fan or strip is one:
            // three triangles return 1, 1, 1 and a five-point fan returns 3.
            if (block.kind == Kind::Triangles)
                style_counts.insert(style_counts.end(), made, 1);
            else
                style_counts.push_back(made);
        }
    }
    return style_counts;
}

void Face::styles_into(std::span<const std::uint64_t> counts, std::vector<TriangleMesh::Style>& styles) const {
    if (line_attributes.size() <= 1) {
        const std::uint32_t attribute = line_attributes.empty() ? 0 : line_attributes[0];
        std::uint64_t total = 0;
        for (const auto c : counts) total += c;
        styles.insert(styles.end(), total, TriangleMesh::Style{attribute, behaviour});
        return;
    }
    for (std::size_t k = 0; k < counts.size(); ++k) {
        // Entities beyond the end of the attribute list get attribute 0.
        const std::uint32_t attribute = k < line_attributes.size() ? line_attributes[k] : 0;
        styles.insert(styles.end(), counts[k], TriangleMesh::Style{attribute, behaviour});
    }
}

}  // namespace dovel_prc::tess::triangulate
