/*
 * Checks the PRC tessellation reader by writing bit streams with the enc writers, reading them
 * back and comparing the result, or the full error message, with what was written. Small records
 * go through `over`, which hands a Ctx to one reader and then looks for a sentinel. Whole
 * tessellations go through `section`, which builds a FileStructure in memory, and `one_mesh`
 * narrows that to a single mesh. Most tests are tables of cases sharing one loop. The last one
 * generates random meshes and works out the expected triangles alongside the index stream, so the
 * order in which it pushes indices is the format under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "prc/bits.h"
#include "prc/entity.h"
#include "prc/schema.h"
#include "prc/tess.h"
#include "testing/prc.h"
#include "testing/prc_tess.h"

namespace tess_tests {

using dovel_prc::BitReader;
using dovel_prc::FileStructure;
using dovel_prc::Schema;
using dovel_prc::entity::Ctx;
using dovel_prc::tess::Tessellation;
using dovel_prc::tess::TriangleMesh;
using dovel_prc::tess::Triangle;
using dovel_prc::tess::triangulate::Face;
using dovel_prc::tess::triangulate::Kind;
using dovel_testing::prc::BitWriter;
namespace enc = dovel_testing::prc::tess;

// Written straight after each record. A reader that takes one bit too many or too few gets some
// other number here, so a wrong length shows even when the record's own values look right.
constexpr std::uint32_t kSentinel = 0x3C3C3;

// This and `truncated` rebuild the complete message, prefix included, so the tables compare whole
// strings and a change of wording in the reader fails here.
std::string malformed(const std::string& text) { return "malformed PRC: " + text; }
std::string truncated(const std::string& label) { return "PRC data truncated while reading " + label; }

// A context over what `write` writes then the sentinel; `read` runs, and the
// sentinel must come next. The outcome is "ok" or the error's message.
std::pair<std::string, bool> over(const std::function<void(BitWriter&)>& write,
                                  const std::function<dovel_prc::entity::Res<void>(Ctx&)>& read) {
    BitWriter w;
    write(w);
    w.unsigned_integer(kSentinel);
    // Zero bits after the sentinel let a reader that goes slightly too far fail on the sentinel
    // instead of on the end of the data. Cases about truncation therefore declare counts far
    // beyond these 64 bits, such as 1000 or 100000.
    for (int i = 0; i < 64; ++i) w.bit(false);
    BitReader r(w.data());
    r.use_double_table(dovel_testing::prc::complete_double_table());
    Ctx c(r, nullptr, 8137);
    auto done = read(c);
    // After an error the reader stands at no defined place, so the sentinel is not looked at and
    // the flag is simply false.
    if (!done) return {done.error().message(), false};
    auto s = c.reader().unsigned_integer();
    return {"ok", s && *s == kSentinel};
}

// A file structure whose tessellation section holds what `parts` write.
std::expected<std::vector<Tessellation>, dovel_prc::PrcError> section(
    const std::vector<std::function<void(BitWriter&)>>& parts, std::uint32_t version = 8137,
    const enc::Added& added = {}) {
    BitWriter g;
    // The schema goes into the globals and the tessellations into their own section; both are
    // written from the same `added`, so what the reader learns from the schema matches what the
    // writer put in.
    dovel_testing::prc::write_schema(g, added.schema());
    BitWriter t;
    enc::section(t, parts, added);
    FileStructure fs;
    fs.globals = g.data();
    fs.tessellation = t.data();
    fs.authoring_version = version;
    return fs.tessellations_within(&dovel_testing::prc::complete_double_table());
}

// Drops the tessellations and keeps the message, giving tables one string to compare for success
// and failure alike.
std::string outcome(const std::expected<std::vector<Tessellation>, dovel_prc::PrcError>& r) {
    return r ? "ok" : r.error().message();
}

TEST(PrcFaces, FacesAndVertexColours) {
    struct Case {
        const char* name;
        std::function<void(BitWriter&)> write;
        std::function<dovel_prc::entity::Res<void>(Ctx&)> read;
        std::string outcome;
    };
    // Captures the face by value because the returned lambda is stored in a Case and runs after
    // this call has ended.
    const auto face_of = [](enc::Face f) {
        return [f](BitWriter& w) { enc::face(w, f, {}); };
    };
    const auto read_face = [](std::uint16_t behaviour) {
        return [behaviour](Ctx& c) -> dovel_prc::entity::Res<void> {
            auto f = c.face();
            if (!f) return std::unexpected(f.error());
            // Reached only when the face was read. The case with behaviour 65536 fails before
            // this, so the 0 passed for it is not compared with anything.
            EXPECT_EQ(f->behaviour, behaviour);
            return {};
        };
    };
    enc::Face plain;
    // Bit 0x02 takes one size, a number of triangles: 2 triangles make 6 points, which is why the
    // coloured face below lists six colours.
    plain.used_entities = 0x02;
    plain.sizes = {2};
    enc::Face lined = plain;
    lined.line_attributes = {4};
    lined.behaviour = 65535;
    enc::Face too_wide = lined;
    too_wide.behaviour = 65536;
    enc::Face coloured = plain;
    // An absent entry stands for a repeat of the colour before it. The six entries are one colour
    // for the first triangle's three points and another for the second's.
    coloured.colours = enc::Colours{false, false, false, {std::array<std::uint8_t, 4>{1, 2, 3}, std::nullopt,
                                                         std::nullopt, std::array<std::uint8_t, 4>{4, 5, 6},
                                                         std::nullopt, std::nullopt}};
    const auto colours = [](enc::Colours c, bool asked) {
        return [c, asked](BitWriter& w) { enc::vertex_colors(w, c, asked); };
    };
    // `n` is the number of points the caller says there are, not the number of colours stored: in
    // the segments case 4 points go with 2 colours.
    const auto read_colours = [](std::uint64_t n, bool asked) {
        return [n, asked](Ctx& c) { return c.vertex_colors(n, asked); };
    };
    using RGBA = std::array<std::uint8_t, 4>;
    const std::vector<Case> cases = {
        {"a face without line attributes", face_of(plain), read_face(0), "ok"},
        {"a behaviour of 65,535", face_of(lined), read_face(65535), "ok"},
        {"a behaviour of 65,536", face_of(too_wide), read_face(0), malformed("face behaviour 65536 is wider than 16 bits")},
        {"vertex colours for the face's six points", face_of(coloured), read_face(0), "ok"},
        {"optimised colours, even none", colours({false, false, true, {}}, false), read_colours(0, false),
         "PRC optimised vertex colours is not supported"},
        {"segments halve the colours", colours({true, true, false, {RGBA{1, 2, 3, 4}, RGBA{5, 6, 7, 8}}}, true),
         read_colours(4, true), "ok"},
        {"a repeated colour is one bit", colours({false, false, false, {RGBA{1, 2, 3}, std::nullopt}}, false),
         read_colours(2, false), "ok"},
        {"colours past the end", [](BitWriter& w) { w.bit(true); w.bit(false); }, read_colours(100000, false),
         truncated("vertex colours")},
        {"16-bit normal angles", [](BitWriter& w) {
             // The first bit selects the layout: false here and in the 17-bit case, where angles
             // follow with their width in the next byte. 16 is the widest accepted, so the pair of
             // cases pins the limit from both sides.
             w.bit(false);
             w.byte(16);
             w.unsigned_integer(0);
             w.bit(false);
             w.unsigned_integer(0);
         }, [](Ctx& c) { return c.compressed_normals(0, 0); }, "ok"},
        {"17-bit normal angles", [](BitWriter& w) { w.bit(false); w.byte(17); },
         [](Ctx& c) { return c.compressed_normals(0, 0); }, malformed("17-bit normal angles")},
        {"recomputed normals", [](BitWriter& w) {
             // With the first bit true a different, fixed set of fields follows, and the counts 5
             // and 9 handed to the reader call for no angle data.
             w.bit(true);
             for (int i = 0; i < 5; ++i) w.bit(true);
             w.double_(0.5);
             w.byte(2);
         }, [](Ctx& c) { return c.compressed_normals(5, 9); }, "ok"},
        {"no texture data", [](BitWriter& w) {
             // The first number counts the texture data and the third counts the references. Here
             // there are no data and two references, the second of them zero bits wide and zero in
             // value, which still has to be read.
             w.unsigned_integer(0);
             w.unsigned_integer(9);
             w.unsigned_integer(2);
             w.nbits_then_unsigned(5, 3);
             w.nbits_then_unsigned(0, 0);
             w.double_(1);
             w.unsigned_integer(2);
             w.float_as_bytes(1.0f);
             w.float_as_bytes(2.0f);
         }, [](Ctx& c) { return c.compressed_texture_parameter(); }, "ok"},
        {"texture data past the end", [](BitWriter& w) { w.unsigned_integer(1000); },
         [](Ctx& c) { return c.compressed_texture_parameter(); }, truncated("texture data")},
        {"texture references past the end", [](BitWriter& w) {
             // No texture data, so the reader gets past the first array and the 1000 fails on the
             // references instead.
             w.unsigned_integer(0);
             w.unsigned_integer(0);
             w.unsigned_integer(1000);
         }, [](Ctx& c) { return c.compressed_texture_parameter(); }, truncated("texture references")},
    };
    for (const auto& c : cases) {
        const auto [got, sentinel] = over(c.write, c.read);
        EXPECT_EQ(got, c.outcome) << c.name;
        // A failed read leaves no sentinel to find, so it is checked for the successful cases
        // alone.
        if (c.outcome == "ok") EXPECT_TRUE(sentinel) << c.name;
    }
}

TEST(PrcTriangulation, AssembleAndEntities) {
    std::vector<Triangle> t;
    // Every triangle of a fan starts at its first vertex, so n vertices give n - 2 triangles, here
    // 3 from 5. `assemble` appends to its output, hence the clearing between checks.
    dovel_prc::tess::triangulate::assemble(Kind::Fans, std::vector<std::uint32_t>{0, 1, 2, 3, 4}, t);
    EXPECT_EQ(t, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
    t.clear();
    // Every second triangle of a strip swaps its first two corners, (2, 1, 3) and not (1, 2, 3).
    // Without the swap neighbouring triangles would face opposite ways.
    dovel_prc::tess::triangulate::assemble(Kind::Strips, std::vector<std::uint32_t>{0, 1, 2, 3, 4}, t);
    EXPECT_EQ(t, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}));
    t.clear();
    // Seven vertices make two whole triangles; the one left over is dropped without an error.
    dovel_prc::tess::triangulate::assemble(Kind::Triangles, std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}, t);
    EXPECT_EQ(t, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
    t.clear();
    // Fewer than three vertices give nothing, so n - 2 must not be allowed to wrap around for
    // short counts.
    dovel_prc::tess::triangulate::assemble(Kind::Strips, std::vector<std::uint32_t>{0, 1}, t);
    EXPECT_TRUE(t.empty());

    Face f;
    f.used_entities = 0x0002 | 0x0004 | 0x0001 | 0x8000;
    // Sizes are consumed row by row: 2 is the triangle count for 0x0002; 2, 5, 4 are two fans for
    // 0x0004; 1, 0x40000007 is one entity for 0x8000. Bit 0x0001 is set as well but takes no size
    // and yields no entry, which leaves three.
    f.sizes = {2, 2, 5, 4, 1, 0x40000007};
    auto e = f.entities();
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 3u);
    EXPECT_EQ((*e)[0].second, std::vector<std::uint32_t>{2});
    EXPECT_EQ((*e)[1].second, (std::vector<std::uint32_t>{5, 4}));
    // Bit 30 stays in the entity's count, since whoever reads the indices needs it. The counting
    // functions below mask it off and see 7 points.
    EXPECT_EQ((*e)[2].second, std::vector<std::uint32_t>{0x40000007});
    // Two triangles have 6 points, the fans 5 + 4 = 9, and the last entity 7. Their triangles are
    // 2, then 3 + 2, then 7 - 2 = 5.
    EXPECT_EQ(*f.point_count(), 6u + 9u + 7u);
    EXPECT_EQ(*f.triangle_count(), 2u + 3u + 2u + 5u);
    Face short_sizes = f;
    // The 2 serves the triangle row; the 7 then announces seven fans with no sizes behind it.
    short_sizes.sizes = {2, 7};
    EXPECT_EQ(short_sizes.entities().error().message(), malformed("triangulated data ends early"));
}

// A mesh section with one face over `indices`; the mesh read, or the error.
std::expected<TriangleMesh, std::string> one_mesh(enc::Mesh m, std::uint32_t version = 8137) {
    auto r = section({[&](BitWriter& w) { enc::mesh(w, m, version, {}); }}, version);
    if (!r) return std::unexpected(r.error().message());
    // Turns a wrong number or kind of tessellation into an error string, so a test prints it
    // instead of throwing from `std::get`.
    if (r->size() != 1 || !std::holds_alternative<TriangleMesh>((*r)[0])) return std::unexpected("not one mesh");
    return std::get<TriangleMesh>((*r)[0]);
}

// Point i is (i, 2i, 0), giving 3n coordinates. The points are distinct but lie on one line, so
// triangles built on them have no area; these tests compare indices, not shapes.
std::vector<double> grid_points(int n) {
    std::vector<double> c;
    for (int i = 0; i < n; ++i) {
        c.push_back(i);
        c.push_back(i * 2);
        c.push_back(0);
    }
    return c;
}

TEST(PrcTessellations, MeshesFromFaces) {
    // A fan of 5 points with one normal for the fan (bit 30), on a row with
    // one normal: one normal index, then five point indices.
    enc::Mesh fan;
    fan.coordinates = grid_points(5);
    fan.normals = {0, 0, 1, 0, 1, 0};
    enc::Face f;
    f.used_entities = 0x0040;
    f.sizes = {1, 0x40000005};
    fan.faces = {f};
    // Indices address coordinates, not points or normals, so they are divided by 3: the leading 3
    // is normal 1, and 0 to 12 are points 0 to 4. All three triangles then carry normal 1 at each
    // corner.
    fan.indices = {3, 0, 3, 6, 9, 12};
    auto m = one_mesh(fan);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
    EXPECT_EQ(m->normal_triangles, (std::vector<Triangle>{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}));
    EXPECT_EQ(m->face_ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}}));
    // The same count on a row without one normal reads a normal before
    // every vertex.
    enc::Mesh per_vertex = fan;
    per_vertex.faces[0].used_entities = 0x0004;
    // Pairs of normal and point. The normals 0, 3, 0, 3, 0 become 0, 1, 0, 1, 0 and are fanned
    // like the points, so triangle (0, 2, 3) gets normals (0, 0, 1). Bit 30 is still set in the
    // size but has no effect on this row.
    per_vertex.indices = {0, 0, 3, 3, 0, 6, 3, 9, 0, 12};
    m = one_mesh(per_vertex);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->normal_triangles, (std::vector<Triangle>{{0, 1, 0}, {0, 0, 1}, {0, 1, 0}}));
    // Polyface data only: an empty range.
    enc::Mesh poly = fan;
    // The face claims none of the indices left over from the fan, and unclaimed indices are not an
    // error. The face keeps its entry in the ranges, so ranges and faces stay in step.
    poly.faces[0].used_entities = 0x0001;
    poly.faces[0].sizes = {};
    m = one_mesh(poly);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->face_ranges, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
    EXPECT_TRUE(m->triangles.empty());
    // Normal coordinates of length 7: no normals, no error.
    enc::Mesh seven = fan;
    seven.normals = {0, 0, 1, 0, 1, 0, 5};
    m = one_mesh(seven);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->normals.empty() && m->normal_triangles.empty());
    EXPECT_EQ(m->triangles.size(), 3u);
    // Two triangles, textured with one set, styled per triangle.
    enc::Mesh textured;
    textured.coordinates = grid_points(6);
    textured.texture_coordinates = {0, 0, 1, 0, 1, 1};
    enc::Face tf;
    tf.used_entities = 0x0200;
    tf.sizes = {2};
    tf.texture_sets = 1;
    tf.line_attributes = {7, 8};
    tf.behaviour = 3;
    textured.faces = {tf};
    textured.recalculate = true;  // normals not present: no normal indices
    // Each vertex is a texture index followed by a point index. Texture indices step by 2 and
    // point indices by 3, so the pair 4, 6 means texture point 2 and point 2.
    textured.indices = {0, 0, 2, 3, 4, 6, 0, 9, 2, 12, 4, 15};
    m = one_mesh(textured);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->triangles, (std::vector<Triangle>{{0, 1, 2}, {3, 4, 5}}));
    ASSERT_EQ(m->uv_triangles.size(), 1u);
    EXPECT_EQ(m->uv_triangles[0], (std::vector<std::optional<Triangle>>{Triangle{0, 1, 2}, Triangle{0, 1, 2}}));
    // Two line attributes for two triangles give one style each, in order, both with the face's
    // behaviour.
    EXPECT_EQ(m->styles, (std::vector<TriangleMesh::Style>{{7, 3}, {8, 3}}));
    EXPECT_TRUE(m->recalculate_normals);
    EXPECT_TRUE(m->normals.empty());

    struct Case {
        const char* name;
        std::function<void(enc::Mesh&)> change;
        std::string outcome;
    };
    // Each case changes one thing in a copy of the fan. Index 0 of its stream is the normal, so
    // `indices[1]` is the first point index. The value 15 would be point 5, one past the last, 4.
    const std::vector<Case> cases = {
        {"a point index that is not a multiple of 3", [](enc::Mesh& x) { x.indices[1] = 4; },
         malformed("point index 4 is not a point")},
        {"a point index past the points", [](enc::Mesh& x) { x.indices[5] = 15; },
         malformed("point index 15 is not a point")},
        {"indices that end early", [](enc::Mesh& x) { x.indices.pop_back(); },
         malformed("face runs past the triangulated index array")},
        {"nine texture sets", [](enc::Mesh& x) { x.faces[0].texture_sets = 9; },
         malformed("9 texture-coordinate sets on a face")},
        {"coordinates that are not whole points", [](enc::Mesh& x) { x.coordinates.pop_back(); },
         malformed("14 coordinates are not whole points")},
        {"a fan of 2^30 - 1 points: its triangles are charged first", [](enc::Mesh& x) {
             // The size alone would call for over a billion triangles. The limit has to be applied
             // before the indices are looked at or memory is set aside, so the ceiling is reported
             // and not the short index array; the 1,000-point case below stays under it and gets
             // the other message.
             x.faces[0].sizes = {1, 0x3FFFFFFF};
         }, "PRC arrays decode past the 16777216-element ceiling"},
        {"a fan of 1,000 points over six indices", [](enc::Mesh& x) { x.faces[0].sizes = {1, 0x40000000 | 1000}; },
         malformed("face runs past the triangulated index array")},
    };
    for (const auto& c : cases) {
        enc::Mesh x = fan;
        c.change(x);
        const auto r = one_mesh(x);
        EXPECT_EQ(r ? std::string("ok") : r.error(), c.outcome) << c.name;
    }
}

TEST(PrcTessellations, SectionsWiresMarkupsAndCompressed) {
    // The section's own type, and a face where a tessellation belongs.
    {
        BitWriter t;
        t.unsigned_integer(304);
        FileStructure fs;
        BitWriter g;
        // The globals need a readable schema even when it adds nothing, so that the error comes
        // from the tessellation section.
        dovel_testing::prc::write_schema(g, {});
        fs.globals = g.data();
        fs.tessellation = t.data();
        EXPECT_EQ(fs.tessellations().error().message(), malformed("entity type 304 where 305 belongs"));
    }
    EXPECT_EQ(outcome(section({[](BitWriter& w) { w.unsigned_integer(174); }})),
              malformed("entity type 174 in the tessellation array"));
    // A version-7040 file reads the has-loops bit but no must-recalculate bit.
    enc::Mesh m;
    m.coordinates = grid_points(3);
    enc::Face f;
    f.used_entities = 0x0002;
    f.sizes = {1};
    m.faces = {f};
    m.indices = {0, 0, 0, 3, 0, 6};  // a normal index before each point index
    // The mesh layout depends on the version, so the same number goes to the writer and to the
    // file structure. One bit read under the wrong version would shift everything after it.
    for (const std::uint32_t version : {7030u, 7040u, 7047u, 8137u}) {
        const auto r = one_mesh(m, version);
        ASSERT_TRUE(r) << version << " " << r.error();
        EXPECT_EQ(r->triangles.size(), 1u) << version;
    }
    // Wires.
    const std::vector<double> square = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    struct WireCase {
        const char* name;
        enc::Wire wire;
        std::string outcome;
        std::vector<std::size_t> lengths;
    };
    // A wire is a run of headers, each followed by its point indices. The low bits hold the number
    // of indices, 0x10000000 repeats the first point at the end, and 0x20000000 joins the run to
    // the polyline before it: 2 points and 1 continuing give one polyline of 3. `square` has three
    // points, so index 9, point 3, is already past them.
    const std::vector<WireCase> wires = {
        {"no indices: one polyline", {square, {}}, "ok", {3}},
        {"closed", {square, {0x10000002, 0, 3}}, "ok", {3}},
        {"two, the second continuing", {square, {2, 0, 3, 0x20000001, 6}}, "ok", {3}},
        {"two apart", {square, {1, 0, 2, 3, 6}}, "ok", {1, 2}},
        {"with colours", {square, {}, enc::Colours{false, true, false, {std::array<std::uint8_t, 4>{1, 2, 3}}}}, "ok",
         {3}},
        {"an index not a multiple of 3", {square, {1, 4}}, malformed("point index 4 is not a multiple of 3"), {}},
        {"an index past the points", {square, {1, 9}}, malformed("point index 9 past the coordinates"), {}},
        {"a header past the indices", {square, {5, 0}}, malformed("wire runs past its indices"), {}},
    };
    for (const auto& c : wires) {
        const auto r = section({[&](BitWriter& w) { enc::wire(w, c.wire, {}); }});
        EXPECT_EQ(outcome(r), c.outcome) << c.name;
        if (!r) continue;
        const auto& w = std::get<dovel_prc::tess::Wire>((*r)[0]);
        std::vector<std::size_t> lengths;
        for (const auto& l : w.polylines) lengths.push_back(l.size());
        EXPECT_EQ(lengths, c.lengths) << c.name;
    }
    const auto closed = section({[&](BitWriter& w) { enc::wire(w, {square, {0x10000002, 0, 3}}, {}); }});
    ASSERT_TRUE(closed);
    // The length of 3 alone would not tell which point was added; this shows it is the first one
    // again.
    EXPECT_EQ(std::get<dovel_prc::tess::Wire>((*closed)[0]).polylines[0],
              (std::vector<dovel_prc::tess::Point>{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}));
    // Markups and compressed tessellations are read through.
    const auto through = section({[](BitWriter& w) { enc::markup(w, {}); },
                                  [](BitWriter& w) { enc::compressed(w, {{0, 1, 2}, 9, {true, false}, 1}, 8137, {}); },
                                  [&](BitWriter& w) { enc::mesh(w, m, 8137, {}); }});
    // The mesh comes last on purpose: it reads correctly only if the markup and the compressed
    // tessellation before it were consumed to their exact ends.
    ASSERT_TRUE(through) << through.error().message();
    ASSERT_EQ(through->size(), 3u);
    EXPECT_TRUE(std::holds_alternative<dovel_prc::tess::Markup>((*through)[0]));
    EXPECT_EQ(std::get<dovel_prc::tess::Compressed>((*through)[1]).triangles, 3u);
    EXPECT_TRUE(std::holds_alternative<TriangleMesh>((*through)[2]));
    EXPECT_EQ(outcome(section({[](BitWriter& w) { enc::compressed(w, {{0, 1}, 3, {}, 0}, 8137, {}); }})),
              malformed("3 edge statuses for 2 triangles"));
    // Each flag that is true needs a point reference. The accepted case above has one true flag
    // and one reference; here two flags share one.
    EXPECT_EQ(outcome(section({[](BitWriter& w) { enc::compressed(w, {{0}, 1, {true, true}, 1}, 8137, {}); }})),
              malformed("1 point references for 2 flagged points"));
    EXPECT_EQ(outcome(section({[](BitWriter& w) { enc::compressed(w, {{0}, 3, {}, 0, true}, 7030, {}); }}, 7030)),
              "ok");
}

TEST(PrcTessellations, PlacedMeshes) {
    TriangleMesh m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.triangles = {{0, 1, 2}};
    // Length 2 on purpose, so the results below also show that normals come out at unit length.
    m.normals = {{0, 0, 2}};
    m.normal_triangles = {{0, 0, 0}};
    m.uv_triangles = {{Triangle{0, 1, 2}}};
    dovel_prc::geometry::Matrix mirror;
    mirror.at(0, 0) = -1;
    const auto t = TriangleMesh::transformed(m, mirror);
    // A mirror reverses the winding, so the last two corners are swapped to keep each triangle
    // facing the same way. Texture triples must be swapped alike, or corners would take each
    // other's texture points.
    EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 2, 1}}));
    EXPECT_EQ((*t.uv_triangles[0][0]), (Triangle{0, 2, 1}));
    EXPECT_EQ(t.points[1], (dovel_prc::tess::Point{-1, 0, 0}));
    // The cofactor matrix is diag(1, -1, -1), which turns (0, 0, 2) into (0, 0, -2); the negative
    // determinant flips it back and scaling to unit length gives (0, 0, 1).
    EXPECT_EQ(t.normals[0], (dovel_prc::tess::Point{0, 0, 1}));  // the cofactor of the mirror, times its sign
    dovel_prc::geometry::Matrix scale_move;
    scale_move.at(0, 0) = 2, scale_move.at(1, 1) = 2, scale_move.at(2, 2) = 2, scale_move.at(0, 3) = 5;
    const auto s = TriangleMesh::transformed(m, scale_move);
    // x is 1 * 2 + 5 = 7. The determinant is positive, so the corners keep their order.
    EXPECT_EQ(s.points[1], (dovel_prc::tess::Point{7, 0, 0}));
    EXPECT_EQ(s.triangles, m.triangles);
    EXPECT_EQ(s.normals[0], (dovel_prc::tess::Point{0, 0, 1}));
    dovel_prc::geometry::Matrix projective;
    projective.at(3, 0) = 1;
    const auto p = TriangleMesh::transformed(m, projective);
    // A matrix with a projective row has no single linear map for normals, so both they and their
    // triples go, leaving no triple that points at nothing. Point (1, 0, 0) gets w = 2 and lands
    // at 0.5.
    EXPECT_TRUE(p.normals.empty() && p.normal_triangles.empty());
    EXPECT_EQ(p.points[1], (dovel_prc::tess::Point{0.5, 0, 0}));
}

// Random meshes: faces of random rows, counts, texture sets and line
// attributes, written with their index stream; the mesh read equals the
// triangles generated.
TEST(PrcTessellations, RandomMeshesReadBackAsGenerated) {
    // The seed is fixed and numbers come from a plain remainder, so every run and standard library
    // generates the same meshes, and the `n` printed on failure identifies one for good.
    std::mt19937_64 rng(314);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const auto rows = dovel_prc::tess::triangulate::blocks();
    int checked = 0;
    for (int n = 0; n < 1000; ++n) {
        enc::Mesh m;
        const std::uint32_t points = 3 + below(30);
        m.coordinates = grid_points(static_cast<int>(points));
        const bool normals_present = below(2) == 0;
        // Normals count as present exactly when they need not be recalculated; this decides
        // whether normal indices go into the stream at all.
        m.recalculate = !normals_present;
        const std::uint32_t normal_count = 1 + below(5);
        for (std::uint32_t i = 0; i < normal_count * 3; ++i) m.normals.push_back(i % 3 == 2 ? 1 : 0);
        const std::uint32_t uv_count = 1 + below(5);
        for (std::uint32_t i = 0; i < uv_count * 2; ++i) m.texture_coordinates.push_back(i * 0.25);
        TriangleMesh want;
        std::vector<std::vector<std::optional<Triangle>>> want_uv;
        std::vector<Triangle> want_normals;
        bool styled = false;
        const std::uint32_t faces = below(4);
        std::vector<enc::Face> fs;
        for (std::uint32_t k = 0; k < faces; ++k) {
            enc::Face f;
            // Faces share one index stream, and each records where its part begins.
            f.start = static_cast<std::uint32_t>(m.indices.size());
            f.texture_sets = below(3);
            for (std::uint32_t a = below(3); a > 0; --a) f.line_attributes.push_back(below(9));
            f.behaviour = below(65536);
            styled = styled || !f.line_attributes.empty();
            std::vector<std::uint64_t> style_counts;
            const std::size_t before = want.triangles.size();
            // Rows must be visited in the order `blocks()` lists them, because sizes and indices
            // carry no tag and the reader matches them to the flags by order alone.
            for (const auto& b : rows) {
                if (below(3) != 0) continue;
                f.used_entities |= b.flag;
                std::vector<std::uint32_t> counts;
                if (b.kind == Kind::Triangles) {
                    counts.push_back(below(4));
                    f.sizes.push_back(counts[0]);
                } else {
                    const std::uint32_t number = below(3);
                    f.sizes.push_back(number);
                    for (std::uint32_t i = 0; i < number; ++i) {
                        // Counts run from 0 to 6, so entities too short for a triangle occur: they
                        // still use up indices but add no triangles.
                        std::uint32_t c = below(7);
                        if (b.one_normal && below(2) == 0) c |= 0x40000000;
                        counts.push_back(c);
                        f.sizes.push_back(c);
                    }
                }
                const std::uint32_t sets = b.textured ? f.texture_sets : 0;
                for (const std::uint32_t raw : counts) {
                    const std::uint32_t c = raw & 0x3FFFFFFF;
                    const std::uint32_t verts = b.kind == Kind::Triangles ? 3 * c : c;
                    std::vector<std::uint32_t> pts, nrm;
                    std::vector<std::vector<std::uint32_t>> tex(sets);
                    // Where no normal is read the vertex takes the last one. In a one-normal
                    // triangle row a normal comes at v = 0, 3, 6 and so on; in an entity with bit
                    // 30 at v = 0; otherwise at every vertex.
                    std::uint32_t last_normal = 0;
                    for (std::uint32_t v = 0; v < verts; ++v) {
                        bool read = false;
                        if (normals_present) {
                            if (b.one_normal && b.kind == Kind::Triangles)
                                read = v % 3 == 0;
                            else if (b.one_normal && (raw & 0x40000000))
                                read = v == 0;
                            else
                                read = true;
                        }
                        // The order within a vertex is fixed: normal if one is due, then one index
                        // per texture set, then the point.
                        if (read) {
                            last_normal = 3 * below(normal_count);
                            m.indices.push_back(last_normal);
                        }
                        if (normals_present) nrm.push_back(last_normal / 3);
                        for (std::uint32_t s = 0; s < sets; ++s) {
                            const std::uint32_t u = 2 * below(uv_count);
                            m.indices.push_back(u);
                            tex[s].push_back(u / 2);
                        }
                        const std::uint32_t p = below(points);
                        m.indices.push_back(3 * p);
                        pts.push_back(p);
                    }
                    const std::size_t t0 = want.triangles.size();
                    dovel_prc::tess::triangulate::assemble(b.kind, pts, want.triangles);
                    const std::size_t made = want.triangles.size() - t0;
                    if (normals_present) dovel_prc::tess::triangulate::assemble(b.kind, nrm, want_normals);
                    // A set that first appears late gets an absent entry for each triangle already
                    // made, so entry i of every set belongs to triangle i. After 4 untextured
                    // triangles a new set starts with 4 absent entries. The set is created even if
                    // this entity makes no triangles.
                    if (want_uv.size() < sets) want_uv.resize(sets, std::vector<std::optional<Triangle>>(t0));
                    for (std::size_t s = 0; s < want_uv.size(); ++s) {
                        if (s < sets) {
                            std::vector<Triangle> tt;
                            dovel_prc::tess::triangulate::assemble(b.kind, tex[s], tt);
                            for (const auto& x : tt) want_uv[s].emplace_back(x);
                        }
                        // Pads the sets this entity does not use, keeping all of them as long as
                        // the triangle list.
                        want_uv[s].resize(want.triangles.size());
                    }
                    if (b.kind == Kind::Triangles)
                        style_counts.insert(style_counts.end(), made, 1);
                    else
                        style_counts.push_back(made);
                }
            }
            want.face_ranges.emplace_back(before, want.triangles.size());
            fs.push_back(f);
            // Styles are filled below, once it is known whether any face has them.
            (void)style_counts;
        }
        m.faces = fs;
        // Styles: the reader's rule, from the faces' own style entities.
        if (styled) {
            Face probe;
            for (std::size_t k = 0; k < fs.size(); ++k) {
                probe.line_attributes = fs[k].line_attributes;
                // A face without line attributes still contributes styles once any face has them,
                // with behaviour 0 in place of its own.
                probe.behaviour = fs[k].line_attributes.empty() ? 0 : static_cast<std::uint16_t>(fs[k].behaviour);
                const auto [a, b] = want.face_ranges[k];
                std::vector<std::uint64_t> counts;
                // One style per triangle when there is at most one attribute;
                // otherwise the per-entity split is checked by the table test.
                if (probe.line_attributes.size() <= 1) {
                    counts.push_back(b - a);
                    probe.styles_into(counts, want.styles);
                } else {
                    // With two or more attributes the split depends on the entities, which one
                    // count per face cannot express, so the whole mesh's style comparison is given
                    // up while its other checks still run.
                    want.styles.clear();
                    styled = false;
                    break;
                }
            }
        }
        const auto r = one_mesh(m);
        ASSERT_TRUE(r) << n << " " << r.error();
        ASSERT_EQ(r->triangles, want.triangles) << n;
        ASSERT_EQ(r->face_ranges, want.face_ranges) << n;
        // Meshes without triangles are left out of the normal comparison; when normals are to be
        // recalculated there must be no triples, whatever the normal coordinates say.
        if (normals_present && !want.triangles.empty()) {
            ASSERT_EQ(r->normal_triangles, want_normals) << n;
        } else if (!normals_present) {
            ASSERT_TRUE(r->normal_triangles.empty()) << n;
        }
        ASSERT_EQ(r->uv_triangles, want_uv) << n;
        if (styled) ASSERT_EQ(r->styles, want.styles) << n;
        ++checked;
    }
    EXPECT_EQ(checked, 1000);
}

}  // namespace tess_tests
