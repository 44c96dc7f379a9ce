/*
 * Decodes the tessellation section of a file structure into meshes, wires, markups and compressed
 * tessellations, and transforms finished meshes. tessellations_within reads the schema from the
 * globals, then walks the tessellation array and picks a reader such as mesh_3d or wire by entity
 * type number. These readers share one context and one bit position, so fields must be consumed in
 * order even when their values are dropped, and added_fields must come after an entity's own
 * fields. Malformed data or a spent budget ends the whole read with an error, while unusable
 * normals or texture coordinates are merely left out of the mesh.
 */
#include "prc/tess.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "prc/arrays.h"
#include "prc/bits.h"
#include "prc/double_table.h"
#include "prc/entity.h"
#include "prc/schema.h"

namespace dovel_prc {

namespace tess {

namespace {

// Returns the error from the enclosing function and drops any value. The do/while makes it one
// statement, so it can stand under an unbraced if, as the version checks below need.
#define PRC_TRY(expr)                                                                                \
    do {                                                                                             \
        if (auto prc_step = (expr); !prc_step) return std::unexpected(std::move(prc_step.error())); \
    } while (false)
// Declares var in the caller's scope, so unlike PRC_TRY it cannot be wrapped in a block and must
// not be the body of an unbraced if. It also leaves a second name, var_read, in that scope.
#define PRC_GET(var, expr)                                                  \
    auto var##_read = (expr);                                               \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    auto var = std::move(*var##_read)

using entity::Ctx;
using entity::Res;
namespace tri = triangulate;

// Caps only the memory reserved ahead on the word of a count in the data; the vector still grows
// past it as faces are really read.
constexpr std::size_t kReserveAtMost = 1024;

// These two clamp to UINT64_MAX so that a huge cost stays huge when it is charged. Plain
// arithmetic would wrap: 2^63 * 4 would come out as 0 and cost nothing.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Reads all fields first and builds triangles afterwards, because the faces refer to the shared
// index array and the cost per triangle depends on all faces together.
Res<TriangleMesh> mesh_3d(Ctx& c) {
    BitReader& r = c.reader();
    TriangleMesh mesh;
    PRC_TRY(r.bit());  // is calculated
    PRC_GET(coordinates, c.doubles("tessellation coordinates"));
    PRC_TRY(r.bit());  // has faces
    // This bit and the recalculation flag below exist only from the given versions on; reading
    // them from older data would shift every later field.
    if (c.version() >= 7039) PRC_TRY(r.bit());  // has loops
    bool recalculate = false;
    if (c.version() >= 7047) {
        PRC_GET(flag, r.bit());
        recalculate = flag;
        if (recalculate) {
            PRC_TRY(r.byte());
            PRC_TRY(r.double_());
        }
    }
    PRC_GET(normal_coordinates, c.doubles("normal coordinates"));
    // Read only to move past it; the triangles use the next array.
    PRC_TRY(c.uints("wire indices"));
    PRC_GET(indices, c.uints("triangulated indices"));
    PRC_GET(face_count, c.count(1, "faces"));
    std::vector<tri::Face> faces;
    faces.reserve(std::min<std::uint64_t>(face_count, kReserveAtMost));
    for (std::uint64_t i = 0; i < face_count; ++i) {
        PRC_TRY(c.expect_type(174));
        PRC_GET(f, c.face());
        faces.push_back(std::move(f));
    }
    PRC_GET(texture_coordinates, c.doubles("texture coordinates"));
    PRC_TRY(c.added_fields(172));
    PRC_GET(pts, points(coordinates));
    mesh.points = std::move(pts);
    // With recalculation asked for, the faces are triangulated as having no stored normals, and
    // normals cost nothing below.
    const bool normals_present = !recalculate;
    bool styles_wanted = false;
    std::uint64_t largest_sets = 0;
    for (const auto& f : faces) {
        // One face with line attributes is enough to make styles wanted for the whole mesh, so
        // that every face then adds its styles.
        styles_wanted = styles_wanted || !f.line_attributes.empty();
        largest_sets = std::max<std::uint64_t>(largest_sets, f.texture_sets);
    }
    // Elements charged per triangle: 2 as a base, 2 for normals, 2 for each texture set and 1 for
    // styles. With normals, one texture set and no styles that is 6, so a face of 10 triangles is
    // charged 60. The largest set count applies to all faces, also those with fewer sets.
    const std::uint64_t cost =
        sat_add(sat_add(sat_add(2, normals_present ? 2 : 0), sat_mul(2, largest_sets)), styles_wanted ? 1 : 0);
    tri::Corners corners;
    for (const auto& f : faces) {
        PRC_GET(triangles, f.triangle_count());
        // Charged before the face is triangulated, so an oversized face is refused before its
        // output is built.
        PRC_TRY(r.charge_elements(sat_mul(triangles, cost)));
        const std::size_t before = mesh.triangles.size();
        PRC_GET(counts, f.triangulate(indices, normals_present, mesh.points.size(), mesh, corners));
        // A half-open range: the face owns the triangles from before up to, but not including, the
        // new size.
        mesh.face_ranges.emplace_back(before, mesh.triangles.size());
        if (styles_wanted) f.styles_into(counts, mesh.styles);
    }
    // Runs after the last face, since it compares the number of normal corners with the final
    // number of triangles.
    stored_normals(normal_coordinates, std::move(corners.normals), mesh.triangles.size(), mesh);
    stored_uvs(texture_coordinates, std::move(corners.textures), mesh);
    mesh.recalculate_normals = recalculate;
    return mesh;
}

// Without indices all points form one polyline. Otherwise the array is a series of runs, each a
// header followed by its point indices.
Res<Wire> wire(Ctx& c) {
    BitReader& r = c.reader();
    PRC_TRY(r.bit());
    PRC_GET(coordinates, c.doubles("tessellation coordinates"));
    PRC_GET(pts, points(coordinates));
    PRC_GET(indices, c.uints("wire indices"));
    Wire w;
    if (indices.empty()) {
        if (!pts.empty()) w.polylines.push_back(pts);
    } else {
        std::size_t i = 0;
        while (i < indices.size()) {
            const std::uint32_t header = indices[i++];
            // The low 28 bits are the run's length, bit 28 closes the run and bit 29 continues the
            // previous polyline. For example, 0x10000003 followed by 0, 3, 6 gives points 0, 1, 2
            // and then 0 again.
            const std::uint32_t n = header & 0x0FFFFFFF;
            const bool close = (header & 0x10000000) != 0, more = (header & 0x20000000) != 0;
            // Since i never exceeds the size, the subtraction cannot wrap.
            if (n > indices.size() - i) return std::unexpected(PrcError::malformed("wire runs past its indices"));
            // A continuing run with no polyline before it starts one, so back() below always has
            // an element.
            if (!more || w.polylines.empty()) w.polylines.emplace_back();
            auto& line = w.polylines.back();
            std::optional<Point> first;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t p = indices[i++];
                // Indices count single coordinates, so point 2 is stored as 6; anything that is
                // not a multiple of 3 would point into the middle of a point.
                if (p % 3 != 0)
                    return std::unexpected(PrcError::malformed(fmt::format("point index {} is not a multiple of 3", p)));
                if (p / 3 >= pts.size())
                    return std::unexpected(PrcError::malformed(fmt::format("point index {} past the coordinates", p)));
                line.push_back(pts[p / 3]);
                if (!first) first = pts[p / 3];
            }
            // Returns to the first point of this run, which for a continuing run is not the first
            // point of the polyline. An empty run has no first point and adds nothing.
            if (close && first) line.push_back(*first);
        }
    }
    PRC_GET(coloured, r.bit());
    if (coloured) PRC_TRY(c.vertex_colors(pts.size(), true));
    PRC_TRY(c.added_fields(175));
    return w;
}

// Steps over the entity's fields and returns an empty Markup; the reads matter only for the
// position they leave behind.
Res<Markup> markup(Ctx& c) {
    BitReader& r = c.reader();
    PRC_TRY(r.bit());
    PRC_TRY(c.doubles("tessellation coordinates"));
    PRC_TRY(c.uints("markup codes"));
    PRC_GET(n, r.unsigned_integer());
    // A string takes at least one bit, so a count above the bits left is refused before the loop
    // starts.
    if (r.bits_left() < n) return std::unexpected(PrcError::truncated("markup strings"));
    PRC_TRY(r.charge_elements(n));
    for (std::uint32_t i = 0; i < n; ++i) PRC_TRY(r.string());
    PRC_TRY(r.string());  // label
    PRC_TRY(r.byte());    // behaviour
    PRC_TRY(c.added_fields(176));
    return Markup{};
}

// Keeps only the number of triangles. The other arrays are still decoded, because several lengths
// and modes depend on earlier ones and the next entity starts where this one ends.
Res<Compressed> compressed(Ctx& c) {
    BitReader& r = c.reader();
    PRC_TRY(r.bit());
    PRC_TRY(r.bit());
    PRC_TRY(r.double_());
    if (c.version() > 7030)
        for (int i = 0; i < 3; ++i) PRC_TRY(r.float_as_bytes());
    PRC_TRY(arrays::compressed_integer_array(r));
    PRC_GET(statuses, arrays::character_array(r, 2, arrays::Mode::Selected, false));
    PRC_GET(triangle_points, arrays::compressed_indice_array(r, arrays::Mode::Selected));
    const std::uint64_t triangles = triangle_points.size();
    // Statuses come either one per triangle or one per corner: 4 triangles allow 4 or 12.
    if (statuses.size() != triangles && statuses.size() != 3 * triangles)
        return std::unexpected(
            PrcError::malformed(fmt::format("{} edge statuses for {} triangles", statuses.size(), triangles)));
    std::uint64_t point_count = 0;
    // The highest index used plus one, or 0 without triangles. Widening to 64 bits before adding
    // keeps the largest 32-bit index from wrapping to 0.
    for (const auto v : triangle_points) point_count = std::max<std::uint64_t>(point_count, std::uint64_t{v} + 1);
    PRC_GET(n, r.unsigned_integer());
    PRC_GET(flags, arrays::bool_array(r, n));
    const std::uint64_t flagged = static_cast<std::uint64_t>(std::count(flags.begin(), flags.end(), true));
    // The encoding of this array is not stored with it but follows from the number of set flags: 3
    // still means Plain, 4 means Huffman. A wrong count would misread everything after it.
    PRC_GET(references,
            arrays::compressed_indice_array(r, flagged > 3 ? arrays::Mode::Huffman : arrays::Mode::Plain));
    if (references.size() != flagged)
        return std::unexpected(PrcError::malformed(
            fmt::format("{} point references for {} flagged points", references.size(), flagged)));
    PRC_TRY(c.compressed_normals(triangles, point_count));
    PRC_GET(colour_bit, r.bit());
    if (colour_bit) {
        PRC_TRY(arrays::bool_array(r, point_count));
        PRC_TRY(arrays::character_array(r, 8, arrays::Mode::Selected, false));
    }
    PRC_GET(second_bit, r.bit());
    if (second_bit) PRC_TRY(arrays::bool_array(r, point_count));
    PRC_TRY(arrays::short_array(r, 16));
    PRC_GET(no_texture, r.bit());
    // The bit is inverted: texture data follows when it is clear. The same holds for the bit after
    // the texture parameters.
    if (!no_texture) {
        PRC_TRY(c.compressed_texture_parameter());
        PRC_GET(bit, r.bit());
        if (!bit) PRC_TRY(arrays::bool_array(r, point_count));
    }
    PRC_GET(last, r.bit());
    if (last) PRC_TRY(arrays::character_array(r, 8, arrays::Mode::Selected, false));
    PRC_TRY(c.added_fields(173));
    return Compressed{triangles};
}

// The 3 × 3 determinant of rows a, b, c.
double det3(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// The sign of the 4 × 4 determinant (of the upper-left 3 × 3 when that is
// exactly zero), the first three rows scaled by their largest entry.
int orientation(const geometry::Matrix& m) {
    // Dividing a row by a positive number keeps the determinant's sign and holds the products in
    // range for very large or small entries. A row of zeros is left as it is, to avoid dividing by
    // 0.
    double rows[4][4];
    for (int r = 0; r < 4; ++r) {
        double largest = 0;
        for (int c = 0; c < 4; ++c) largest = std::max(largest, std::fabs(m.at(r, c)));
        for (int c = 0; c < 4; ++c) rows[r][c] = r < 3 && largest > 0 ? m.at(r, c) / largest : m.at(r, c);
    }
    double d4 = 0;
    for (int c = 0; c < 4; ++c) {
        // Expands along the first row: for each column c, the minor is rows 1 to 3 without that
        // column, and the signs alternate.
        std::array<std::array<double, 3>, 3> minor{};
        for (int r = 1; r < 4; ++r) {
            int k = 0;
            for (int j = 0; j < 4; ++j)
                if (j != c) minor[r - 1][k++] = rows[r][j];
        }
        const double cof = det3(minor[0], minor[1], minor[2]);
        d4 += (c % 2 == 0 ? 1 : -1) * rows[0][c] * cof;
    }
    double d = d4;
    // A last row of zeros lands here. transformed then takes w as 1, so the upper-left part alone
    // decides the orientation.
    if (d4 == 0)
        d = det3({rows[0][0], rows[0][1], rows[0][2]}, {rows[1][0], rows[1][1], rows[1][2]},
                 {rows[2][0], rows[2][1], rows[2][2]});
    // A determinant of zero counts as keeping the orientation, so a flattening matrix does not
    // swap corners.
    return d < 0 ? -1 : 1;
}

#undef PRC_GET
#undef PRC_TRY

}  // namespace

// Fails unless the count is a multiple of 3; an empty span gives an empty list.
std::expected<std::vector<Point>, PrcError> points(std::span<const double> coordinates) {
    if (coordinates.size() % 3 != 0)
        return std::unexpected(
            PrcError::malformed(fmt::format("{} coordinates are not whole points", coordinates.size())));
    std::vector<Point> out;
    out.reserve(coordinates.size() / 3);
    for (std::size_t i = 0; i < coordinates.size(); i += 3)
        out.push_back({coordinates[i], coordinates[i + 1], coordinates[i + 2]});
    return out;
}

// Normals are kept completely or not at all: a bad coordinate count, a corner list that does not
// match the triangles, or one bad index leaves the mesh without them, and no error is raised.
void stored_normals(std::span<const double> coordinates, std::vector<Triangle> corners, std::size_t triangles,
                    TriangleMesh& mesh) {
    mesh.normals.clear();
    mesh.normal_triangles.clear();
    if (coordinates.size() % 3 != 0 || coordinates.size() < 3) return;
    // Can be dereferenced unchecked, because the line above has ruled out the only size that
    // points refuses.
    std::vector<Point> normals = *points(coordinates);
    if (corners.size() != triangles) return;
    for (Triangle& t : corners)
        for (std::uint32_t& i : t) {
            // Some indices of corners may already be divided at this point, but that list is this
            // function's own and the mesh has not been touched since it was cleared.
            if (i % 3 != 0 || i / 3 >= normals.size()) return;
            i /= 3;
        }
    mesh.normals = std::move(normals);
    mesh.normal_triangles = std::move(corners);
}

// Milder than stored_normals: a bad index costs only its own triangle in that set, which becomes
// empty and keeps its place, so later triangles do not move.
void stored_uvs(std::span<const double> coordinates, std::vector<std::vector<std::optional<Triangle>>> corners,
                TriangleMesh& mesh) {
    mesh.uvs.clear();
    mesh.uv_triangles.clear();
    if (coordinates.size() < 2) return;
    mesh.uvs.reserve(coordinates.size() / 2);
    // An odd last coordinate has no partner and is dropped.
    for (std::size_t i = 0; i + 1 < coordinates.size(); i += 2) mesh.uvs.push_back({coordinates[i], coordinates[i + 1]});
    for (auto& set : corners)
        for (auto& t : set) {
            if (!t) continue;
            for (std::uint32_t& i : *t) {
                // Indices count single coordinates in pairs, so 6 becomes texture position 3 and 7
                // is refused.
                if (i % 2 != 0 || i / 2 >= mesh.uvs.size()) {
                    // Clears the whole triangle, including corners already divided; the break is
                    // needed because i refers into the value just destroyed.
                    t.reset();
                    break;
                }
                i /= 2;
            }
        }
    mesh.uv_triangles = std::move(corners);
}

// Works on a copy and leaves the given mesh unchanged. Points, normals and corner order have to
// change together, or the normals would no longer agree with the winding.
TriangleMesh TriangleMesh::transformed(const TriangleMesh& mesh, const geometry::Matrix& m) {
    TriangleMesh out = mesh;
    for (Point& p : out.points) {
        // The old point is kept because p is overwritten one coordinate at a time while all three
        // are still needed.
        const Point q = p;
        double w = m.at(3, 0) * q[0] + m.at(3, 1) * q[1] + m.at(3, 2) * q[2] + m.at(3, 3);
        if (w == 0) w = 1;
        for (int r = 0; r < 3; ++r) p[r] = (m.at(r, 0) * q[0] + m.at(r, 1) * q[1] + m.at(r, 2) * q[2] + m.at(r, 3)) / w;
    }
    const int sign = orientation(m);
    // With such a last row w differs from point to point, so no single matrix would be right for
    // all normals, and they are dropped.
    if (m.at(3, 0) != 0 || m.at(3, 1) != 0 || m.at(3, 2) != 0) {
        out.normals.clear();
        out.normal_triangles.clear();
    } else {
        // The cofactor matrix of the upper-left 3 × 3.
        double cof[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Cyclic indices build the alternating signs of the cofactors in, so no separate
                // factor is needed.
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                cof[i][j] = m.at(i1, j1) * m.at(i2, j2) - m.at(i1, j2) * m.at(i2, j1);
            }
        for (Point& n : out.normals) {
            const Point v = n;
            // The cofactor matrix is the inverse transpose times the determinant, so normals stay
            // perpendicular under uneven scaling and no inverse is needed. sign undoes a negative
            // determinant: mirroring x gives cofactors 1, -1, -1 on the diagonal, and times -1 the
            // normal (1, 0, 0) becomes (-1, 0, 0).
            for (int r = 0; r < 3; ++r) n[r] = sign * (cof[r][0] * v[0] + cof[r][1] * v[1] + cof[r][2] * v[2]);
            const double len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            const double len = std::sqrt(len2);
            // A zero or overflowing length would turn the normal into NaN or zeros, so such a
            // normal stays unscaled.
            if (len2 > 0 && std::isfinite(len))
                for (double& x : n) x /= len;
        }
    }
    // Mirroring reverses the winding. Corners 1 and 2 are swapped in all three lists alike, so
    // each corner keeps its own point, normal and texture position.
    if (sign < 0) {
        for (Triangle& t : out.triangles) std::swap(t[1], t[2]);
        for (Triangle& t : out.normal_triangles) std::swap(t[1], t[2]);
        for (auto& set : out.uv_triangles)
            for (auto& t : set)
                if (t) std::swap((*t)[1], (*t)[2]);
    }
    return out;
}

}  // namespace tess

std::expected<std::vector<tess::Tessellation>, PrcError> FileStructure::tessellations() const {
    return tessellations_within();
}

std::expected<std::vector<tess::Tessellation>, PrcError> FileStructure::tessellations_within(
    const double_table::Table* table) const {
    BitReader g(globals);
    if (table) g.use_double_table(*table);
    auto schema = Schema::read(g);
    if (!schema) return std::unexpected(schema.error());
    BitReader t(tessellation);
    if (table) t.use_double_table(*table);
    // Done after the schema is read, so that what g has spent there counts against t as well.
    t.take_budgets_of(g);
    entity::Ctx c(t, std::make_shared<const Schema>(std::move(*schema)), authoring_version);
    if (auto e = c.expect_type(305); !e) return std::unexpected(e.error());
    if (auto e = c.content_prc_base(); !e) return std::unexpected(e.error());
    auto n = c.reader().unsigned_integer();
    if (!n) return std::unexpected(n.error());
    // An entity needs at least one bit for its type, so a larger count cannot be met.
    if (c.reader().bits_left() < *n) return std::unexpected(PrcError::truncated("tessellations"));
    if (auto e = c.reader().charge_elements(*n); !e) return std::unexpected(e.error());
    std::vector<tess::Tessellation> out;
    out.reserve(std::min<std::uint32_t>(*n, 1024));
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto type = c.reader().unsigned_integer();
        if (!type) return std::unexpected(type.error());
        switch (*type) {
            case 172: {
                auto m = tess::mesh_3d(c);
                if (!m) return std::unexpected(m.error());
                out.emplace_back(std::move(*m));
                break;
            }
            case 173: {
                auto m = tess::compressed(c);
                if (!m) return std::unexpected(m.error());
                out.emplace_back(*m);
                break;
            }
            case 175: {
                auto m = tess::wire(c);
                if (!m) return std::unexpected(m.error());
                out.emplace_back(std::move(*m));
                break;
            }
            case 176: {
                auto m = tess::markup(c);
                if (!m) return std::unexpected(m.error());
                out.emplace_back(*m);
                break;
            }
            default:
                // Nothing here tells where an entity of another type ends, so the rest of the
                // array could not be found.
                return std::unexpected(
                    PrcError::malformed(fmt::format("entity type {} in the tessellation array", *type)));
        }
    }
    // The fields added to the array's own type 305 follow its last element, so they are skipped
    // only after the loop.
    if (auto e = c.added_fields(305); !e) return std::unexpected(e.error());
    if (auto e = c.user_data(); !e) return std::unexpected(e.error());
    return out;
}

}  // namespace dovel_prc
