/*
 * Walks a bit stream of typed entities, keeping a few values and reading the rest only so that the
 * next field starts at the right bit. An entity typically runs type number, shared base, own
 * fields, added fields and user data. The current name, unique id and graphics live in Ctx and
 * carry over from one entity to the next, so even a dropped entity has to pass through the same
 * base readers, in stream order. List lengths are checked against the bits left before memory is
 * reserved for them. The first error ends the read and is handed up.
 */
#include "prc/entity.h"

#include <fmt/format.h>

#include <algorithm>

#include "prc/arrays.h"

namespace dovel_prc::entity {

// Each read returns its error at once; nothing after it is read.
#define PRC_TRY(expr)                                                               \
    do {                                                                            \
        if (auto prc_step = (expr); !prc_step) return std::unexpected(std::move(prc_step.error())); \
    } while (false)
// Expands to several statements and leaves both var##_read and var in the enclosing scope. It
// therefore needs a braced block when it is the body of an if or a loop, and a name that is new in
// that block. PRC_TRY is a single statement and can stand alone there.
#define PRC_GET(var, expr)                                                  \
    auto var##_read = (expr);                                               \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    auto var = std::move(*var##_read)

namespace {

PrcError malformed(std::string text) { return PrcError::malformed(std::move(text)); }

// `n` values read by `read` and dropped.
template <class Read>
Res<void> skip_n(std::uint64_t n, Read read) {
    // With n of 0 nothing is read. The value of a successful read is discarded, so readers of
    // different result types can all be passed in.
    for (std::uint64_t i = 0; i < n; ++i) PRC_TRY(read());
    return {};
}

}  // namespace

// Steps over the fields that a schema adds to entities of this type; without a schema it reads
// nothing and succeeds. The call has to stand exactly where the type's own fields end, ahead of
// the user data, or whatever follows is read from the wrong bit.
Res<void> Ctx::added_fields(std::uint32_t type) {
    if (!schema_) return {};
    return schema_->skip_added_fields(type, reader_);
}

// The type number is consumed even when it does not match, so this cannot probe for one of several
// types. Readers that accept more than one, such as material and transformation, read the number
// themselves.
Res<void> Ctx::expect_type(std::uint32_t type) {
    PRC_GET(found, reader_.unsigned_integer());
    if (found != type) return std::unexpected(malformed(fmt::format("entity type {} where {} belongs", found, type)));
    return {};
}

// Reads a list length and refuses one that the remaining bits cannot hold. min_bits is the least
// that one element can take and must not be 0, because it divides. Dividing avoids the overflow
// that n * min_bits could have: with 100 bits left and min_bits 6, a length of 16 passes and 17
// fails. The elements are charged to the reader before the caller reserves space for them.
Res<std::uint64_t> Ctx::count(std::uint64_t min_bits, const char* label) {
    PRC_GET(n, reader_.unsigned_integer());
    if (reader_.bits_left() / min_bits < n) return std::unexpected(PrcError::truncated(label));
    PRC_TRY(reader_.charge_elements(n));
    return n;
}

Res<std::vector<std::uint32_t>> Ctx::uints(const char* label) {
    PRC_GET(n, count(1, label));
    std::vector<std::uint32_t> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        PRC_GET(v, reader_.unsigned_integer());
        out.push_back(v);
    }
    return out;
}

Res<std::vector<double>> Ctx::doubles(const char* label) {
    // The shortest code of a double has 2 bits, the one for 0.0. The same figure gives the 6 bits
    // for a colour or a point, which are three doubles each.
    PRC_GET(n, count(2, label));
    std::vector<double> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        PRC_GET(v, reader_.double_());
        out.push_back(v);
    }
    return out;
}

// The length is counted in bits, and the block is passed over without being looked at.
Res<void> Ctx::user_data() {
    PRC_GET(n, reader_.unsigned_integer());
    return reader_.skip(n, "user data");
}

// A title or key: a predefined one (an unsigned integer) or a string.
Res<void> Ctx::dropped_title() {
    PRC_GET(predefined, reader_.bit());
    // skip_n with a count of 1 turns a read that yields a value into a Res<void>, so that both
    // branches return the same type.
    if (predefined) return skip_n(1, [&] { return reader_.unsigned_integer(); });
    return skip_n(1, [&] { return reader_.string(); });
}

// Reads the attributes and the name that open an entity's base. The attributes are walked field by
// field and dropped; only the name is kept, in name_, and a copy of it is returned.
Res<std::optional<std::string>> Ctx::content_prc_base() {
    PRC_GET(attributes, reader_.unsigned_integer());
    if (reader_.bits_left() < attributes) return std::unexpected(PrcError::truncated("attributes"));
    PRC_TRY(reader_.charge_elements(attributes));
    for (std::uint32_t a = 0; a < attributes; ++a) {
        PRC_TRY(expect_type(201));
        PRC_TRY(dropped_title());
        PRC_GET(pairs, reader_.unsigned_integer());
        if (reader_.bits_left() / 2 < pairs) return std::unexpected(PrcError::truncated("attribute pairs"));
        PRC_TRY(reader_.charge_elements(pairs));
        for (std::uint32_t p = 0; p < pairs; ++p) {
            PRC_TRY(dropped_title());
            PRC_GET(kind, reader_.unsigned_integer());
            // The kind fixes which fields follow. An unknown kind has to be an error, because the
            // pair carries no length by which to step over its value.
            switch (kind) {
                case 0:
                    break;
                case 1:
                case 3:
                    PRC_TRY(reader_.integer());
                    break;
                case 2:
                    PRC_TRY(reader_.double_());
                    break;
                case 4:
                    PRC_TRY(reader_.string());
                    break;
                case 5:
                    PRC_TRY(reader_.integer());
                    PRC_TRY(reader_.unsigned_integer());
                    break;
                default:
                    return std::unexpected(malformed(fmt::format("attribute value kind {}", kind)));
            }
        }
        PRC_TRY(added_fields(201));
    }
    // A set bit means that the name read last still holds: after an entity named A, two that set
    // the bit are named A as well. Leaving out one entity's base would give a wrong name to later
    // entities that rely on it.
    PRC_GET(keep_name, reader_.bit());
    if (!keep_name) {
        PRC_GET(name, reader_.string());
        name_ = std::move(name);
    }
    return name_;
}

// Reads the global lists in the one order in which they are stored. Colours, materials, styles and
// coordinate systems are returned, while pictures, texture definitions and line patterns are read
// through and dropped.
Res<Globals> Ctx::globals() {
    Globals out;
    PRC_TRY(expect_type(303));
    PRC_TRY(content_prc_base());
    PRC_GET(referenced, reader_.unsigned_integer());
    if (reader_.bits_left() / 4 < referenced) return std::unexpected(PrcError::truncated("referenced file structures"));
    PRC_TRY(reader_.charge_elements(referenced));
    // An entry is four unsigned integers of at least one bit each, hence the division by 4 above.
    // The count is widened to 64 bits before it is multiplied, so the product cannot wrap.
    PRC_TRY(skip_n(std::uint64_t{referenced} * 4, [&] { return reader_.unsigned_integer(); }));
    PRC_TRY(skip_n(2, [&] { return reader_.double_(); }));
    PRC_TRY(reader_.string());
    PRC_GET(fonts, reader_.unsigned_integer());
    // The font entries are not read here, so a count other than 0 ends the read instead of letting
    // their bits pass for the colour count. The fill patterns below are treated alike.
    if (fonts != 0) return std::unexpected(PrcError::unsupported("global fonts"));

    PRC_GET(colours, count(6, "colours"));
    out.colours.reserve(colours);
    // Elements are appended in stream order, so a position in the stored list is the same position
    // in the vector. The lists below keep to this too.
    for (std::uint64_t i = 0; i < colours; ++i) {
        Rgba c;
        PRC_GET(red, reader_.double_());
        PRC_GET(green, reader_.double_());
        PRC_GET(blue, reader_.double_());
        c.red = red, c.green = green, c.blue = blue;
        out.colours.push_back(c);
    }
    PRC_GET(pictures, count(1, "pictures"));
    PRC_TRY(skip_n(pictures, [&] { return picture(); }));
    PRC_GET(textures, count(1, "texture definitions"));
    PRC_TRY(skip_n(textures, [&] { return texture_definition(); }));
    PRC_GET(materials, count(1, "materials"));
    out.materials.reserve(materials);
    for (std::uint64_t i = 0; i < materials; ++i) {
        PRC_GET(m, material());
        out.materials.push_back(m);
    }
    PRC_GET(patterns, count(1, "line patterns"));
    PRC_TRY(skip_n(patterns, [&] { return line_pattern(); }));
    PRC_GET(styles, count(1, "styles"));
    out.styles.reserve(styles);
    for (std::uint64_t i = 0; i < styles; ++i) {
        PRC_GET(s, style());
        out.styles.push_back(s);
    }
    PRC_GET(fills, reader_.unsigned_integer());
    if (fills != 0) return std::unexpected(PrcError::unsupported("fill patterns"));
    PRC_GET(systems, count(1, "reference coordinate systems"));
    out.coordinate_systems.reserve(systems);
    for (std::uint64_t i = 0; i < systems; ++i) {
        // This is the layout that representation_item and leaf_item_fields read for type 240:
        // base, two unsigned integers, transformation, added fields, user data. Here the matrix is
        // kept and there it is dropped, so a change to the layout belongs in both places.
        PRC_TRY(expect_type(240));
        PRC_TRY(base_with_graphics());
        PRC_TRY(skip_n(2, [&] { return reader_.unsigned_integer(); }));
        PRC_GET(m, transformation());
        out.coordinate_systems.push_back(m);
        PRC_TRY(added_fields(240));
        PRC_TRY(user_data());
    }
    PRC_TRY(added_fields(303));
    PRC_TRY(user_data());
    return out;
}

Res<Style> Ctx::style() {
    Style out;
    PRC_TRY(expect_type(701));
    PRC_TRY(content_prc_ref_base());
    PRC_TRY(reader_.double_());          // line width
    PRC_TRY(reader_.bit());              // picture flag
    PRC_TRY(reader_.unsigned_integer()); // line pattern
    PRC_GET(material_flag, reader_.bit());
    PRC_GET(index, reader_.unsigned_integer());
    out.material = material_flag;
    out.index = index;
    PRC_GET(transparent, reader_.bit());
    // The byte is there only when the bit is set; otherwise out.transparency keeps its initial
    // value.
    if (transparent) {
        PRC_GET(t, reader_.byte());
        out.transparency = t;
    }
    // Three optional bytes, each behind its own bit, take from 3 bits when none is present to 27
    // when all are.
    for (int i = 0; i < 3; ++i) {
        PRC_GET(present, reader_.bit());
        if (present) PRC_TRY(reader_.byte());
    }
    PRC_TRY(added_fields(701));
    return out;
}

// Accepts two entity types, which kind tells apart: 0 for 702 and 1 for 711. The index is the
// second of the four indices of a 702, but the first integer of a 711. alpha is set for 702 only.
// Any other type fails, since its fields could not be stepped over.
Res<Material> Ctx::material() {
    Material out;
    PRC_GET(type, reader_.unsigned_integer());
    PRC_TRY(content_prc_ref_base());
    if (type == 702) {
        std::uint32_t indices[4];
        for (auto& v : indices) {
            PRC_GET(x, reader_.unsigned_integer());
            v = x;
        }
        double values[5];
        for (auto& v : values) {
            PRC_GET(x, reader_.double_());
            v = x;
        }
        out.kind = 0;
        out.index = indices[1];
        out.alpha = values[2];
        PRC_TRY(added_fields(702));
        return out;
    }
    if (type == 711) {
        PRC_GET(applied_to, reader_.unsigned_integer());
        PRC_TRY(skip_n(3, [&] { return reader_.unsigned_integer(); }));
        out.kind = 1;
        out.index = applied_to;
        PRC_TRY(added_fields(711));
        return out;
    }
    return std::unexpected(malformed(fmt::format("entity type {} as a material", type)));
}

// Uses the plain base, so it leaves unique_id_ as it was. The longer base of the other list
// entries would take three integers too many here.
Res<void> Ctx::picture() {
    PRC_TRY(expect_type(703));
    PRC_TRY(content_prc_base());
    PRC_TRY(skip_n(4, [&] { return reader_.unsigned_integer(); }));
    return added_fields(703);
}

Res<void> Ctx::line_pattern() {
    PRC_TRY(expect_type(721));
    PRC_TRY(content_prc_ref_base());
    PRC_TRY(doubles("line pattern lengths"));
    PRC_TRY(reader_.double_());
    PRC_TRY(reader_.bit());
    return added_fields(721);
}

Res<void> Ctx::texture_definition() {
    PRC_TRY(expect_type(712));
    PRC_TRY(content_prc_ref_base());
    PRC_TRY(reader_.unsigned_integer());  // picture
    PRC_GET(dimension, reader_.byte());
    PRC_GET(mapping, reader_.integer());
    // Only mapping 3 carries these fields, and the transformation among them depends on a further
    // bit.
    if (mapping == 3) {
        PRC_TRY(reader_.integer());
        PRC_GET(transformed, reader_.bit());
        if (transformed) PRC_TRY(transformation());
    }
    PRC_TRY(reader_.unsigned_integer());  // mapping attributes
    PRC_TRY(doubles("texture intensities"));
    PRC_GET(components, count(8, "texture components"));
    PRC_TRY(skip_n(components, [&] { return reader_.byte(); }));
    PRC_GET(function, reader_.integer());
    if (function == 3) PRC_TRY(skip_n(4, [&] { return reader_.double_(); }));
    // Each of the two integers is followed by another only when it is not 0, so the loop reads two
    // to four integers.
    for (int i = 0; i < 2; ++i) {
        PRC_GET(a, reader_.integer());
        if (a != 0) PRC_TRY(reader_.integer());
    }
    PRC_GET(flags, reader_.byte());
    if (flags & 0x02) {
        PRC_TRY(reader_.integer());
        PRC_TRY(reader_.double_());
    }
    // One integer per dimension, with 0 treated as 1 and larger values cut to 3: a dimension of 0
    // reads one, 2 reads two and 7 reads three.
    PRC_TRY(skip_n(dimension == 0 ? 1 : std::min<unsigned>(dimension, 3), [&] { return reader_.integer(); }));
    PRC_GET(transformed, reader_.bit());
    if (transformed) PRC_TRY(texture_transformation());
    return added_fields(712);
}

Res<void> Ctx::texture_transformation() {
    PRC_TRY(expect_type(713));
    PRC_TRY(skip_n(3, [&] { return reader_.bit(); }));
    PRC_GET(f, reader_.byte());
    const auto has = [&](int bit) { return (f >> bit & 1) != 0; };
    // The flag byte fixes how many doubles follow. Bit 5 takes the place of bit 1, and bit 4 that
    // of bit 3. With 0x23 (bits 0, 1 and 5) the sum is 2 + 0 + 4 = 6, and with 0x0B (bits 0, 1 and
    // 3) it is 2 + 2 + 1 = 5. A wrong sum would shift every later read.
    const int n = (has(0) ? 2 : 0) + (has(1) && !has(5) ? 2 : 0) + (has(3) && !has(4) ? 1 : 0) + (has(4) ? 2 : 0) +
                  (has(5) ? 4 : 0) + (has(6) ? 3 : 0);
    PRC_TRY(skip_n(n, [&] { return reader_.double_(); }));
    return added_fields(713);
}

// Builds a matrix from a flag byte and the parts that it announces. Absent parts keep their
// identity values, so a byte of 0 gives the identity. The parts are stored as translation, axes,
// scales, common factor and bottom row, which is not the numeric order of their bits. No type
// number is read, so plane can call this directly; transformation deals with the number and the
// added fields.
Res<Matrix> Ctx::transformation_3d() {
    PRC_GET(b, reader_.byte());
    const auto three = [&]() -> Res<std::array<double, 3>> { return vector3(); };
    std::array<double, 3> t{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, s{1, 1, 1};
    std::array<double, 4> h{0, 0, 0, 1};
    if (b & 0x01) {
        PRC_GET(v, three());
        t = v;
    }
    // Bit 0x20 wins over 0x02 and supplies all three axes. With 0x02 alone z is the cross product
    // of x and y, so (1,0,0) and (0,1,0) give (0,0,1), and 0x04 reverses it to (0,0,-1) for a
    // mirrored frame. 0x04 has no effect outside the two-axis form.
    if (b & 0x20) {
        PRC_GET(vx, three());
        PRC_GET(vy, three());
        PRC_GET(vz, three());
        x = vx, y = vy, z = vz;
    } else if (b & 0x02) {
        PRC_GET(vx, three());
        PRC_GET(vy, three());
        x = vx, y = vy;
        z = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
        if (b & 0x04) z = {-z[0], -z[1], -z[2]};
    }
    if (b & 0x10) {
        PRC_GET(v, three());
        s = v;
    }
    // The factor is multiplied into the scales read above, so both may be present: scales 1, 2, 3
    // with a factor of 2 become 2, 4, 6.
    if (b & 0x08) {
        PRC_GET(u, reader_.double_());
        for (double& f : s) f *= u;
    }
    if (b & 0x40) {
        for (double& v : h) {
            PRC_GET(d, reader_.double_());
            v = d;
        }
    }
    Matrix m;
    // Axes and translation become columns, and a scale applies to its whole column. For column
    // vectors this means that a point is scaled first, then turned, then moved.
    for (int r = 0; r < 3; ++r) {
        m.at(r, 0) = x[r] * s[0];
        m.at(r, 1) = y[r] * s[1];
        m.at(r, 2) = z[r] * s[2];
        m.at(r, 3) = t[r];
    }
    for (int c = 0; c < 4; ++c) m.at(3, c) = h[c];
    return m;
}

Res<Matrix> Ctx::transformation() {
    PRC_GET(type, reader_.unsigned_integer());
    if (type == 202) {
        PRC_GET(m, transformation_3d());
        PRC_TRY(added_fields(202));
        return m;
    }
    if (type == 207) {
        Matrix m;
        // The sixteen doubles are stored column by column. The 13th lands in row 0, column 3,
        // which is where transformation_3d puts the first translation value.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                PRC_GET(d, reader_.double_());
                m.at(r, c) = d;
            }
        PRC_TRY(added_fields(207));
        return m;
    }
    return std::unexpected(malformed(fmt::format("entity type {} as a transformation", type)));
}

Res<std::array<double, 3>> Ctx::vector3() {
    std::array<double, 3> v{};
    for (double& c : v) {
        PRC_GET(d, reader_.double_());
        c = d;
    }
    return v;
}

// An empty optional is a success: the bit says that the same file structure is meant, and no
// integers follow. A failed read is reported by the outer Res, so callers must keep the two apart.
Res<std::optional<UniqueId>> Ctx::file_identifier() {
    PRC_GET(same, reader_.bit());
    if (same) return std::optional<UniqueId>{};
    std::uint32_t parts[4];
    for (auto& p : parts) {
        PRC_GET(v, reader_.unsigned_integer());
        p = v;
    }
    return std::optional<UniqueId>{UniqueId{parts[0], parts[1], parts[2], parts[3]}};
}

// Leaves the entity's id in unique_id_, where the next base of this kind overwrites it. A caller
// that needs the id has to take it before it reads a nested entity.
Res<void> Ctx::content_prc_ref_base() {
    PRC_TRY(content_prc_base());
    PRC_TRY(skip_n(2, [&] { return reader_.unsigned_integer(); }));
    PRC_GET(id, reader_.unsigned_integer());
    unique_id_ = id;
    return {};
}

// Returns whether the entity is hidden, together with its graphics. A set bit means that the
// graphics read last, held in graphics_, apply again and nothing more is stored for them.
Res<std::pair<bool, Graphics>> Ctx::base_with_graphics() {
    PRC_TRY(content_prc_ref_base());
    PRC_GET(same, reader_.bit());
    bool hidden = false;
    if (!same) {
        PRC_TRY(reader_.unsigned_integer());  // layer
        PRC_GET(style_index, reader_.unsigned_integer());
        PRC_GET(b1, reader_.byte());
        PRC_GET(b2, reader_.byte());
        // The first byte is the low one, so 0x01 and 0x20 make 0x2001. An entity that stores its
        // own graphics is shown only with 0x0001 set and 0x2000 clear: bytes 0x01, 0x00 show it,
        // while 0x01, 0x20 and 0x00, 0x00 both hide it.
        graphics_ = Graphics{0, style_index, static_cast<std::uint16_t>(b1 | b2 << 8)};
        hidden = (b1 & 0x01) != 0 ? (b2 & 0x20) != 0 : true;
    }
    PRC_TRY(added_fields(2));
    return std::pair{hidden, graphics_};
}

Res<std::optional<ReferenceData>> Ctx::reference_data() {
    PRC_GET(type, reader_.unsigned_integer());
    std::optional<ReferenceData> out;
    if (type == 205) {
        tree::overrides::PrcBaseReference r;
        PRC_GET(entity_type, reader_.unsigned_integer());
        PRC_GET(file, file_identifier());
        PRC_GET(id, reader_.unsigned_integer());
        r.entity_type = entity_type, r.file_structure = file, r.unique_id = id;
        out = r;
    } else if (type == 206) {
        PRC_GET(entity_type, reader_.unsigned_integer());
        PRC_GET(present, reader_.bit());
        // Without this bit the result stays empty, which is not an error. The added fields still
        // follow and are read below.
        if (present) {
            tree::overrides::TopologyReference r;
            PRC_GET(file, file_identifier());
            PRC_GET(brep, reader_.unsigned_integer());
            PRC_GET(body, reader_.unsigned_integer());
            PRC_GET(indices, uints("topology reference indices"));
            r.entity_type = entity_type, r.file_structure = file, r.brep_data = brep, r.body = body;
            r.indices = std::move(indices);
            out = std::move(r);
        }
    } else {
        return std::unexpected(malformed(fmt::format("entity type {} as reference data", type)));
    }
    PRC_TRY(added_fields(type));
    return out;
}

// Steps over the record that reference_data keeps for type 205, in places where no other type may
// stand. The two have to read the same fields.
Res<void> Ctx::reference_on_prc_base() {
    PRC_TRY(expect_type(205));
    PRC_TRY(reader_.unsigned_integer());
    PRC_TRY(file_identifier());
    PRC_TRY(reader_.unsigned_integer());
    return added_fields(205);
}

Res<void> Ctx::references(const char* label) {
    PRC_GET(n, count(1, label));
    return skip_n(n, [&] { return reference_on_prc_base(); });
}

Res<Override> Ctx::entity_reference() {
    Override out;
    PRC_TRY(expect_type(203));
    PRC_GET(graphics, base_with_graphics());
    out.hidden = graphics.first;
    out.graphics = graphics.second;
    PRC_GET(system, reader_.unsigned_integer());
    out.coordinate_system = system;
    PRC_GET(referenced, reader_.bit());
    // out.reference can end up empty in two ways: this bit is clear, or the reference data is a
    // 206 that holds no reference.
    if (referenced) {
        PRC_GET(data, reference_data());
        out.reference = std::move(data);
    }
    PRC_TRY(added_fields(203));
    PRC_TRY(user_data());
    return out;
}

// Reads one item and appends the drawable leaves at or below it to out. What an item adds to the
// scope goes into a new ItemScope handed down to its members, so siblings start from the same
// parent scope. After an error out may still hold leaves that were appended before it.
Res<void> Ctx::representation_item(const ItemScope& scope, std::vector<Item>& out, unsigned depth) {
    // The nesting is dictated by the stream, so this bounds the recursion. An item at depth
    // kMaxDepth is still read, and one level deeper is refused.
    if (depth > kMaxDepth) return std::unexpected(malformed("representation sets nest too deep"));
    PRC_GET(type, reader_.unsigned_integer());
    PRC_GET(graphics, base_with_graphics());
    const bool hidden = graphics.first;
    // unique_id_ is taken here because the bases of the members, read further down, overwrite it.
    ItemScope inner{scope.coordinate_systems, scope.graphics.pushed(graphics.second),
                    scope.identifiers.pushed(unique_id_)};
    PRC_GET(system, reader_.unsigned_integer());
    // 0 stands for no coordinate system of its own, so the item then keeps just those of its
    // parents.
    if (system != 0) inner.coordinate_systems = inner.coordinate_systems.pushed(system);
    PRC_GET(tessellation, reader_.unsigned_integer());
    bool drawable = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> brep;
    if (type == 239) {
        // The members go straight into `out`; a hidden set takes them back.
        PRC_GET(members, count(1, "representation set"));
        // An index stays valid when the vector reallocates, as an iterator would not. If out holds
        // 5 items and a hidden set adds 3, those three are erased and the 5 remain. The members
        // must be read even so, because nothing gives their total length and their bases change
        // the carried name and graphics.
        const std::size_t mark = out.size();
        for (std::uint64_t i = 0; i < members; ++i) PRC_TRY(representation_item(inner, out, depth + 1));
        if (hidden) out.erase(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end());
    } else {
        PRC_GET(fields, leaf_item_fields(type));
        drawable = fields.first;
        brep = fields.second;
    }
    PRC_TRY(added_fields(type));
    PRC_TRY(user_data());
    // A set does not become an item, even when it names a tessellation; its leaves were appended
    // above. The test stands after the trailing fields, so a leaf that is left out has still been
    // read to its end.
    if (type != 239 && tessellation != 0 && drawable && !hidden)
        out.push_back(Item{std::move(inner.coordinate_systems), std::move(inner.graphics),
                           std::move(inner.identifiers), brep, tessellation});
    return {};
}

// Reads the fields peculiar to one leaf type. The returned flag says whether the type can become
// an item, which 234 and 240 cannot. The pair of ids is passed on for 232 only; 233 and 235 may
// carry two integers as well, which are read and dropped.
Res<std::pair<bool, std::optional<std::pair<std::uint32_t, std::uint32_t>>>> Ctx::leaf_item_fields(
    std::uint32_t type) {
    using Brep = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const auto two = [&]() -> Res<std::pair<std::uint32_t, std::uint32_t>> {
        PRC_GET(a, reader_.unsigned_integer());
        PRC_GET(b, reader_.unsigned_integer());
        return std::pair{a, b};
    };
    switch (type) {
        case 232: {
            Brep brep;
            PRC_GET(has, reader_.bit());
            if (has) {
                PRC_GET(ids, two());
                brep = ids;
            }
            PRC_TRY(reader_.bit());  // closed
            return std::pair{true, brep};
        }
        case 233:
        case 235: {
            PRC_GET(has, reader_.bit());
            if (has) PRC_TRY(two());
            return std::pair{true, Brep{}};
        }
        case 234: {
            PRC_GET(has_origin, reader_.bit());
            if (has_origin) PRC_TRY(vector3());
            PRC_TRY(vector3());
            return std::pair{false, Brep{}};
        }
        case 236: {
            PRC_GET(n, reader_.unsigned_integer());
            // A point is three doubles of at least 2 bits, so 6 bits. The division also keeps a
            // huge count from starting a long loop that is bound to fail.
            if (reader_.bits_left() / 6 < n) return std::unexpected(PrcError::truncated("point set"));
            PRC_TRY(reader_.charge_elements(n));
            PRC_TRY(skip_n(std::uint64_t{n} * 3, [&] { return reader_.double_(); }));
            return std::pair{true, Brep{}};
        }
        case 237:
            PRC_TRY(reader_.bit());
            return std::pair{true, Brep{}};
        case 238:
            return std::pair{true, Brep{}};
        case 240:
            PRC_TRY(transformation());
            return std::pair{false, Brep{}};
        default:
            return std::unexpected(malformed(fmt::format("entity type {} as a representation item", type)));
    }
}

// Steps over four lists: linked items, leaders, markups and annotation entities. Nothing is
// returned, but the base of each entry updates the carried name, id and graphics, so the lists
// cannot be left out when more is read with the same Ctx.
Res<void> Ctx::markup_data() {
    PRC_GET(linked, count(1, "markup linked items"));
    for (std::uint64_t i = 0; i < linked; ++i) {
        PRC_TRY(expect_type(204));
        PRC_TRY(base_with_graphics());
        PRC_TRY(reader_.unsigned_integer());
        // Either type known to reference_data may stand here, while the leaders below admit 205
        // alone.
        for (int k = 0; k < 2; ++k) {
            PRC_GET(present, reader_.bit());
            if (present) PRC_TRY(reference_data());
        }
        PRC_TRY(skip_n(4, [&] { return reader_.bit(); }));
        PRC_TRY(added_fields(204));
        PRC_TRY(user_data());
    }
    PRC_GET(leaders, count(1, "leaders"));
    for (std::uint64_t i = 0; i < leaders; ++i) {
        PRC_TRY(expect_type(503));
        PRC_TRY(base_with_graphics());
        for (int k = 0; k < 2; ++k) {
            PRC_GET(present, reader_.bit());
            if (present) PRC_TRY(reference_on_prc_base());
        }
        PRC_TRY(reader_.unsigned_integer());
        PRC_TRY(added_fields(503));
        PRC_TRY(user_data());
    }
    PRC_GET(markups, count(1, "markups"));
    for (std::uint64_t i = 0; i < markups; ++i) {
        PRC_TRY(expect_type(502));
        PRC_TRY(base_with_graphics());
        PRC_TRY(skip_n(2, [&] { return reader_.unsigned_integer(); }));
        PRC_TRY(references("markup linked items"));
        PRC_TRY(references("markup leaders"));
        PRC_TRY(reader_.unsigned_integer());
        PRC_TRY(added_fields(502));
        PRC_TRY(user_data());
    }
    PRC_GET(annotations, count(1, "annotation entities"));
    return skip_n(annotations, [&] { return annotation_entity(0); });
}

// depth is 0 for the entries of the outer list and grows by one with each 505 set, so endless
// nesting ends in an error and not in an exhausted stack.
Res<void> Ctx::annotation_entity(unsigned depth) {
    if (depth > kMaxDepth) return std::unexpected(malformed("annotation sets nest too deep"));
    PRC_GET(type, reader_.unsigned_integer());
    // Since other types are turned away here, the last branch below can only mean 506.
    if (type != 504 && type != 505 && type != 506)
        return std::unexpected(malformed(fmt::format("entity type {} as an annotation", type)));
    PRC_TRY(base_with_graphics());
    if (type == 504) {
        PRC_TRY(reference_on_prc_base());
    } else if (type == 505) {
        PRC_GET(members, count(1, "annotation set"));
        PRC_TRY(skip_n(members, [&] { return annotation_entity(depth + 1); }));
    } else {
        PRC_TRY(references("annotation reference"));
    }
    PRC_TRY(added_fields(type));
    return user_data();
}

Res<void> Ctx::views() {
    PRC_GET(n, count(1, "views"));
    for (std::uint64_t i = 0; i < n; ++i) {
        PRC_TRY(expect_type(501));
        PRC_TRY(base_with_graphics());
        PRC_GET(annotations, count(1, "view annotations"));
        PRC_TRY(skip_n(annotations, [&] { return reference_on_prc_base(); }));
        PRC_TRY(plane());
        PRC_GET(scene, reader_.bit());
        if (scene) PRC_TRY(scene_display_parameters());
        // These fields exist from version 8137 on. Read from an older stream, they would use up
        // the bits of the added fields and user data.
        if (version_ >= 8137) {
            PRC_TRY(skip_n(3, [&] { return reader_.bit(); }));
            PRC_TRY(references("view linked items"));
            PRC_GET(filters, count(1, "view filters"));
            PRC_TRY(skip_n(filters, [&] { return filter(); }));
        }
        PRC_TRY(added_fields(501));
        PRC_TRY(user_data());
    }
    return {};
}

Res<void> Ctx::filter() {
    PRC_TRY(expect_type(320));
    PRC_TRY(content_prc_ref_base());
    PRC_TRY(skip_n(2, [&] { return reader_.bit(); }));
    PRC_TRY(uints("filter layers"));
    PRC_TRY(reader_.bit());
    PRC_GET(entities, count(1, "filter entities"));
    // The overrides are built and then dropped; the call serves to step over the entities and keep
    // the carried state current.
    PRC_TRY(skip_n(entities, [&] { return entity_reference(); }));
    PRC_TRY(added_fields(320));
    return user_data();
}

Res<void> Ctx::scene_display_parameters() {
    PRC_TRY(expect_type(741));
    PRC_TRY(content_prc_ref_base());
    PRC_TRY(reader_.bit());  // active
    PRC_GET(lights, count(1, "scene lights"));
    for (std::uint64_t i = 0; i < lights; ++i) {
        PRC_GET(type, reader_.unsigned_integer());
        if (type < 731 || type > 734) return std::unexpected(malformed(fmt::format("entity type {} as a light", type)));
        PRC_TRY(content_prc_ref_base());
        PRC_TRY(skip_n(3, [&] { return reader_.unsigned_integer(); }));
        const auto doubles_n = [&](int n) { return skip_n(n, [&] { return reader_.double_(); }); };
        // Type 731 has nothing beyond the common fields and so no branch. The others add 6 doubles
        // for 732, 3 for 733 (4 from version 8030 on) and 11 for 734.
        if (type == 732) {
            PRC_TRY(vector3());
            PRC_TRY(doubles_n(3));
        } else if (type == 733) {
            PRC_TRY(vector3());
            if (version_ >= 8030) PRC_TRY(doubles_n(1));
        } else if (type == 734) {
            PRC_TRY(vector3());
            PRC_TRY(doubles_n(3));
            PRC_TRY(vector3());
            PRC_TRY(doubles_n(2));
        }
        PRC_TRY(added_fields(type));
    }
    PRC_GET(has_camera, reader_.bit());
    if (has_camera) PRC_TRY(camera());
    PRC_GET(has_centre, reader_.bit());
    if (has_centre) PRC_TRY(vector3());
    PRC_GET(planes, count(1, "scene clipping planes"));
    PRC_TRY(skip_n(planes, [&] { return plane(); }));
    PRC_TRY(skip_n(2, [&] { return reader_.unsigned_integer(); }));
    PRC_GET(defaults, count(2, "scene default styles"));
    // count has held defaults to half of the bits left, so doubling it cannot wrap.
    PRC_TRY(skip_n(defaults * 2, [&] { return reader_.unsigned_integer(); }));
    // For whole version numbers this is the same threshold as the >= 8137 in views.
    if (version_ > 8136) PRC_TRY(reader_.bit());
    return added_fields(741);
}

Res<void> Ctx::camera() {
    PRC_TRY(expect_type(742));
    PRC_TRY(content_prc_ref_base());
    PRC_TRY(reader_.bit());  // orthographic
    PRC_TRY(skip_n(15, [&] { return reader_.double_(); }));
    return added_fields(742);
}

// The base is optional and is the plain one, so a plane may change the carried name but leaves
// unique_id_ and graphics_ alone. The transformation inside it has no type number of its own.
Res<void> Ctx::plane() {
    PRC_TRY(expect_type(86));
    PRC_GET(based, reader_.bit());
    if (based) {
        PRC_TRY(content_prc_base());
        PRC_TRY(reader_.unsigned_integer());
    }
    PRC_TRY(reader_.unsigned_integer());  // extension information
    PRC_TRY(transformation_3d());
    PRC_TRY(skip_n(8, [&] { return reader_.double_(); }));
    return added_fields(86);
}

Res<tess::triangulate::Face> Ctx::face() {
    tess::triangulate::Face f;
    PRC_GET(lines, uints("face line attributes"));
    f.line_attributes = std::move(lines);
    PRC_TRY(reader_.unsigned_integer());  // start of the wire data
    PRC_TRY(uints("face wire sizes"));
    PRC_GET(used, reader_.unsigned_integer());
    PRC_GET(start, reader_.unsigned_integer());
    PRC_GET(sizes, uints("triangulated data"));
    PRC_GET(sets, reader_.unsigned_integer());
    // The fields are stored before the colours are read because the stream gives no colour count.
    // It comes from f.point_count(), which has only the face itself to work from.
    f.used_entities = used;
    f.start = start;
    f.sizes = std::move(sizes);
    f.texture_sets = sets;
    PRC_GET(coloured, reader_.bit());
    if (coloured) {
        PRC_GET(n, f.point_count());
        PRC_TRY(vertex_colors(n, false));
    }
    // The behaviour is stored only for a face that has line attributes; for others f.behaviour
    // keeps its initial value.
    if (!f.line_attributes.empty()) {
        PRC_GET(behaviour, reader_.unsigned_integer());
        // A wider value is refused because the cast below would cut it silently, turning 0x10001
        // into 1.
        if (behaviour > 0xFFFF)
            return std::unexpected(malformed(fmt::format("face behaviour {} is wider than 16 bits", behaviour)));
        f.behaviour = static_cast<std::uint16_t>(behaviour);
    }
    PRC_TRY(added_fields(174));
    return f;
}

// Steps over a run of colours and keeps none. segment_flag tells whether the stream holds the
// extra bit that can halve the number of colours; face passes false, so there the count is used as
// given.
Res<void> Ctx::vertex_colors(std::uint64_t colours, bool segment_flag) {
    PRC_GET(rgba, reader_.bit());
    const std::uint64_t components = rgba ? 4 : 3;
    bool segments = false;
    if (segment_flag) {
        PRC_GET(flag, reader_.bit());
        segments = flag;
    }
    PRC_GET(optimised, reader_.bit());
    if (optimised) return std::unexpected(PrcError::unsupported("optimised vertex colours"));
    const std::uint64_t n = segments ? colours >> 1 : colours;
    if (n == 0) return {};
    // The first colour is stored whole and each later one costs at least its repeat bit, so ten
    // colours of three components need 24 + 9 = 33 bits or more. n is at least 1 here; for 0 the
    // sum would demand bits that no colour uses.
    if (reader_.bits_left() < 8 * components + n - 1) return std::unexpected(PrcError::truncated("vertex colours"));
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i > 0) {
            // A set bit repeats the colour before it and no bytes follow. The first colour has
            // none to repeat and so carries no bit.
            PRC_GET(repeat, reader_.bit());
            if (repeat) continue;
        }
        PRC_TRY(skip_n(components, [&] { return reader_.byte(); }));
    }
    return {};
}

// Steps over normals stored in one of two forms. first sizes the flag array of the recomputed form
// and second the last flag array of the other, so a single call uses just one of them.
Res<void> Ctx::compressed_normals(std::uint64_t first, std::uint64_t second) {
    PRC_GET(recompute, reader_.bit());
    if (recompute) {
        PRC_TRY(arrays::bool_array(reader_, first));
        PRC_TRY(reader_.double_());
        return skip_n(1, [&] { return reader_.byte(); });
    }
    PRC_GET(width, reader_.byte());
    if (width > 16) return std::unexpected(malformed(fmt::format("{}-bit normal angles", width)));
    PRC_GET(k, reader_.unsigned_integer());
    PRC_TRY(arrays::bool_array(reader_, k));
    PRC_TRY(arrays::short_array(reader_, width));
    PRC_TRY(arrays::bool_array(reader_, second));
    return {};
}

// Steps over three counted blocks. Each count is checked against the least size of an element
// before anything is read: 32 bits for texture data, 5 for a reference and 32 for a parameter.
Res<void> Ctx::compressed_texture_parameter() {
    PRC_GET(k, reader_.unsigned_integer());
    if (reader_.bits_left() / 32 < k) return std::unexpected(PrcError::truncated("texture data"));
    PRC_TRY(reader_.charge_elements(k));
    // The block is passed over in one step. The count is widened first, so that the product in
    // bits cannot wrap at 32 bits.
    PRC_TRY(reader_.skip(std::uint64_t{k} * 32, "texture data"));
    PRC_TRY(reader_.unsigned_integer());
    PRC_GET(r, reader_.unsigned_integer());
    if (reader_.bits_left() / 5 < r) return std::unexpected(PrcError::truncated("texture references"));
    PRC_TRY(reader_.charge_elements(r));
    PRC_TRY(skip_n(r, [&] { return reader_.nbits_then_unsigned(); }));
    PRC_TRY(reader_.double_());
    PRC_GET(parameters, count(32, "texture parameters"));
    return skip_n(parameters, [&] { return reader_.float_as_bytes(); });
}

#undef PRC_GET
#undef PRC_TRY

}  // namespace dovel_prc::entity
