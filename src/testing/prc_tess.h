// Test-only encoders of PRC tessellations: faces with their vertex colours,
// 3D tessellations, wires, markups and highly compressed tessellations,
// and the tessellation section around them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "testing/prc.h"
#include "testing/prc_entities.h"

namespace dovel_testing::prc::tess {

using entities::Added;

struct Colours {
    bool rgba = false;
    bool segments = false;  // written when the reader asks for the flag
    bool optimised = false;
    // One entry per colour; none repeats the previous colour.
    std::vector<std::optional<std::array<std::uint8_t, 4>>> colours;
};

inline void vertex_colors(BitWriter& w, const Colours& c, bool segment_flag_asked) {
    w.bit(c.rgba);
    if (segment_flag_asked) w.bit(c.segments);
    w.bit(c.optimised);
    if (c.optimised) return;
    for (std::size_t i = 0; i < c.colours.size(); ++i) {
        if (i > 0) w.bit(!c.colours[i].has_value());
        if (!c.colours[i]) continue;
        for (int k = 0; k < (c.rgba ? 4 : 3); ++k) w.byte((*c.colours[i])[k]);
    }
}

inline void uints(BitWriter& w, const std::vector<std::uint32_t>& v) {
    w.unsigned_integer(static_cast<std::uint32_t>(v.size()));
    for (auto x : v) w.unsigned_integer(x);
}

inline void doubles(BitWriter& w, const std::vector<double>& v) {
    w.unsigned_integer(static_cast<std::uint32_t>(v.size()));
    for (double d : v) w.double_(d);
}

struct Face {
    std::vector<std::uint32_t> line_attributes;
    std::vector<std::uint32_t> wire_sizes;
    std::uint32_t used_entities = 0;
    std::uint32_t start = 0;
    std::vector<std::uint32_t> sizes;
    std::uint32_t texture_sets = 0;
    std::optional<Colours> colours;
    std::uint32_t behaviour = 0;  // written when there are line attributes
};

// The face's body (its type code 174 is the caller's).
inline void face(BitWriter& w, const Face& f, const Added& added) {
    uints(w, f.line_attributes);
    w.unsigned_integer(0);
    uints(w, f.wire_sizes);
    w.unsigned_integer(f.used_entities);
    w.unsigned_integer(f.start);
    uints(w, f.sizes);
    w.unsigned_integer(f.texture_sets);
    w.bit(f.colours.has_value());
    if (f.colours) vertex_colors(w, *f.colours, false);
    if (!f.line_attributes.empty()) w.unsigned_integer(f.behaviour);
    added.write(w, 174);
}

struct Mesh {
    std::vector<double> coordinates, normals, texture_coordinates;
    std::vector<std::uint32_t> wire_indices, indices;
    std::vector<Face> faces;
    bool recalculate = false;  // written from version 7047
};

inline void mesh(BitWriter& w, const Mesh& m, std::uint32_t version, const Added& added) {
    w.unsigned_integer(172);
    w.bit(true);
    doubles(w, m.coordinates);
    w.bit(true);
    if (version >= 7039) w.bit(false);
    if (version >= 7047) {
        w.bit(m.recalculate);
        if (m.recalculate) {
            w.byte(3);
            w.double_(0.5);
        }
    }
    doubles(w, m.normals);
    uints(w, m.wire_indices);
    uints(w, m.indices);
    w.unsigned_integer(static_cast<std::uint32_t>(m.faces.size()));
    for (const auto& f : m.faces) {
        w.unsigned_integer(174);
        face(w, f, added);
    }
    doubles(w, m.texture_coordinates);
    added.write(w, 172);
}

struct Wire {
    std::vector<double> coordinates;
    std::vector<std::uint32_t> indices;
    std::optional<Colours> colours;
};

inline void wire(BitWriter& w, const Wire& x, const Added& added) {
    w.unsigned_integer(175);
    w.bit(false);
    doubles(w, x.coordinates);
    uints(w, x.indices);
    w.bit(x.colours.has_value());
    if (x.colours) vertex_colors(w, *x.colours, true);
    added.write(w, 175);
}

inline void markup(BitWriter& w, const Added& added) {
    w.unsigned_integer(176);
    w.bit(true);
    doubles(w, {1, 2, 3});
    uints(w, {4, 5});
    w.unsigned_integer(2);
    w.string("first");
    w.string("second");
    w.string("label");
    w.byte(7);
    added.write(w, 176);
}

// Plain forms of the compressed arrays.
inline void plain_selected(BitWriter& w, const std::vector<std::int32_t>& values) {
    w.bit(false);
    write_plain_characters(w, values);
}
// An index array in plain form: widths of 8 bits, then the steps.
inline void index_array(BitWriter& w, const std::vector<std::uint32_t>& values, bool selected) {
    std::vector<std::int32_t> deltas(values.size(), 0);
    if (!deltas.empty()) deltas[0] = 12;
    if (selected) w.bit(false);
    write_plain_characters(w, deltas);
    std::int64_t at = 0;
    for (auto v : values) {
        w.integer_vbn(static_cast<std::int64_t>(v) - at, 12);
        at = v;
    }
}

// A highly compressed tessellation of `triangles` (one point index each)
// with `statuses` edge statuses and the given flagged points.
struct Compressed {
    std::vector<std::uint32_t> triangle_points;
    std::size_t statuses = 0;
    std::vector<bool> flags;
    std::size_t references = 0;  // instead of the flagged count
    bool texture = false;
};

inline void compressed(BitWriter& w, const Compressed& c, std::uint32_t version, const Added& added) {
    w.unsigned_integer(173);
    w.bit(false);
    w.bit(true);
    w.double_(0.001);
    if (version > 7030)
        for (int i = 0; i < 3; ++i) w.float_as_bytes(1.5f);
    w.bit(false);
    write_plain_characters(w, std::vector<std::int32_t>{});  // integer array
    plain_selected(w, std::vector<std::int32_t>(c.statuses, 1));
    index_array(w, c.triangle_points, true);
    w.unsigned_integer(static_cast<std::uint32_t>(c.flags.size()));
    for (bool b : c.flags) w.bit(b);
    std::vector<std::uint32_t> refs(c.references);
    for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = static_cast<std::uint32_t>(i);
    std::size_t flagged = 0;
    for (bool b : c.flags) flagged += b;
    if (flagged > 3) {
        w.unsigned_integer(0);  // an empty Huffman payload
    } else {
        index_array(w, refs, false);
    }
    // Normals: recomputed, over the triangles.
    w.bit(true);
    for (std::size_t i = 0; i < c.triangle_points.size(); ++i) w.bit(false);
    w.double_(0.5);
    w.byte(1);
    w.bit(false);  // no colours
    w.bit(false);
    w.bit(false);  // a short array: plain, none
    w.unsigned_integer(0);
    w.bit(!c.texture);
    if (c.texture) {
        w.unsigned_integer(0);
        w.unsigned_integer(0);
        w.unsigned_integer(0);
        w.double_(1);
        w.unsigned_integer(1);
        w.float_as_bytes(2.0f);
        w.bit(true);
    }
    w.bit(false);
    added.write(w, 173);
}

// The section: 305, a content base, the tessellations written by `parts`,
// the section's added fields and user data.
inline void section(BitWriter& w, const std::vector<std::function<void(BitWriter&)>>& parts, const Added& added) {
    w.unsigned_integer(305);
    entities::base(w, {}, added);
    w.unsigned_integer(static_cast<std::uint32_t>(parts.size()));
    for (const auto& p : parts) p(w);
    added.write(w, 305);
    entities::user_data(w, 0);
}

}  // namespace dovel_testing::prc::tess
