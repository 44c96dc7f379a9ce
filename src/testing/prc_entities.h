// Test-only encoders of PRC entities, the inverse of the entity context's
// readers: content bases with attributes and names, graphics records,
// transformations, references, representation items, and the markups,
// views, filters and scenes of product occurrences. Added fields: for every
// entity type in `Added`, the schema holds a program that reads one
// unsigned integer, and the encoders write that value after the entity's
// own fields.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "testing/prc.h"

namespace dovel_testing::prc::entities {

// The value each typed entity's schema program reads after the entity.
struct Added {
    // Keyed by entity type. With an empty map the encoders add nothing and the schema has no
    // entries.
    std::map<std::uint32_t, std::uint32_t> values;
    // Encoders call this after an entity's own fields and before any user data. A type without an
    // entry writes no bit, so a stream can be read only with the schema made from the same Added.
    void write(BitWriter& w, std::uint32_t type) const {
        if (auto it = values.find(type); it != values.end()) w.unsigned_integer(it->second);
    }
    // The schema entries: one program per type, reading one unsigned integer.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> schema() const {
        std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> out;
        for (const auto& [type, value] : values) out.push_back({type, {3}});
        return out;
    }
};

// The predefined flag picks the form, a number when set and the text otherwise. The field not
// picked is ignored.
struct Title {
    bool predefined = true;
    std::uint32_t number = 0;
    std::string text;
};

// The kind decides which value field goes out, and the others are ignored: with kind 2, setting
// integer changes nothing in the stream.
struct Pair {
    Title key;
    std::uint32_t kind = 0;  // 0 none, 1 and 3 an integer, 2 a double, 4 a string, 5 an integer and an unsigned
    std::int32_t integer = 0;
    double real = 0;
    std::string text;
    std::uint32_t unsigned_value = 0;
};

struct Attribute {
    Title title;
    std::vector<Pair> pairs;
};

// A name has an effect only with keep_name cleared. Then none is written as an absent string,
// which differs from an empty one.
struct Base {
    std::vector<Attribute> attributes;
    bool keep_name = true;
    std::optional<std::string> name;  // written when keep_name is false
};

struct RefBase {
    Base base;
    std::uint32_t cad_a = 0, cad_b = 0, unique_id = 0;
};

// With same set, only that flag follows the base, and layer, style, b1 and b2 are ignored.
struct GraphicsRecord {
    RefBase ref;
    bool same = false;
    std::uint32_t layer = 0, style = 0;
    std::uint8_t b1 = 1, b2 = 0;
};

// A CartesianTransformation3d body.
struct Transform3d {
    // Says which parts follow: 0x01 translation, 0x02 two axes, 0x20 three axes, 0x10 three
    // scales, 0x08 one uniform scale, 0x40 four homogeneous values. Zero writes the byte alone, so
    // a part that is filled in but not flagged stays out of the stream.
    std::uint8_t behaviour = 0;
    std::array<double, 3> translation{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, scales{1, 1, 1};
    double uniform = 1;
    std::array<double, 4> homogeneous{0, 0, 0, 1};
};

// A transformation entity: 202 with a body, or 207 with sixteen values.
struct Transform {
    // A type other than these two writes just its number and its added value.
    std::uint32_t type = 202;
    Transform3d body;
    std::array<double, 16> general{};
};

inline void title(BitWriter& w, const Title& t) {
    w.bit(t.predefined);
    if (t.predefined)
        w.unsigned_integer(t.number);
    else
        w.string(t.text);
}

// The base has no added value of its own: the one written here belongs to each attribute (201),
// and the entity that owns the base writes its own at the end.
inline void base(BitWriter& w, const Base& b, const Added& added) {
    w.unsigned_integer(static_cast<std::uint32_t>(b.attributes.size()));
    for (const auto& a : b.attributes) {
        w.unsigned_integer(201);
        title(w, a.title);
        w.unsigned_integer(static_cast<std::uint32_t>(a.pairs.size()));
        for (const auto& p : a.pairs) {
            title(w, p.key);
            w.unsigned_integer(p.kind);
            switch (p.kind) {
                case 1:
                case 3: w.integer(p.integer); break;
                case 2: w.double_(p.real); break;
                case 4: w.string(p.text); break;
                case 5:
                    w.integer(p.integer);
                    w.unsigned_integer(p.unsigned_value);
                    break;
                default: break;
            }
        }
        added.write(w, 201);
    }
    w.bit(b.keep_name);
    if (!b.keep_name) w.string(b.name);
}

inline void ref_base(BitWriter& w, const RefBase& r, const Added& added) {
    base(w, r.base, added);
    w.unsigned_integer(r.cad_a);
    w.unsigned_integer(r.cad_b);
    w.unsigned_integer(r.unique_id);
}

// The added value for type 2 closes the graphics record itself, so an entity with graphics can
// carry two: this one here, and its own after its last field.
inline void graphics(BitWriter& w, const GraphicsRecord& g, const Added& added) {
    ref_base(w, g.ref, added);
    w.bit(g.same);
    if (!g.same) {
        w.unsigned_integer(g.layer);
        w.unsigned_integer(g.style);
        w.byte(g.b1);
        w.byte(g.b2);
    }
    added.write(w, 2);
}

// The result of double_ isn't looked at, so components must have a code: an infinity would write
// nothing, and the fields after it would shift.
inline void vector3(BitWriter& w, const std::array<double, 3>& v) {
    for (double d : v) w.double_(d);
}

// Parts go out in a fixed order, not in that of their bits: 0x18 gives the three scales before the
// uniform one. For 0x09 the byte is followed by four doubles, the translation and the uniform
// scale.
inline void transform3d(BitWriter& w, const Transform3d& t) {
    const std::uint8_t b = t.behaviour;
    w.byte(b);
    if (b & 0x01) vector3(w, t.translation);
    // Three axes win when 0x20 and 0x02 are both set, so x and y are never written twice.
    if (b & 0x20) {
        vector3(w, t.x);
        vector3(w, t.y);
        vector3(w, t.z);
    } else if (b & 0x02) {
        vector3(w, t.x);
        vector3(w, t.y);
    }
    if (b & 0x10) vector3(w, t.scales);
    if (b & 0x08) w.double_(t.uniform);
    if (b & 0x40)
        for (double d : t.homogeneous) w.double_(d);
}

inline void transform(BitWriter& w, const Transform& t, const Added& added) {
    w.unsigned_integer(t.type);
    if (t.type == 202)
        transform3d(w, t.body);
    else if (t.type == 207)
        for (double d : t.general) w.double_(d);
    added.write(w, t.type);
}

// The bit means that no id follows, the reverse of the presence bit before an optional reference
// or origin. A present id adds four unsigned integers.
inline void file_identifier(BitWriter& w, const std::optional<dovel_prc::UniqueId>& id) {
    w.bit(!id.has_value());
    if (id) {
        w.unsigned_integer(id->a);
        w.unsigned_integer(id->b);
        w.unsigned_integer(id->c);
        w.unsigned_integer(id->d);
    }
}

struct PrcBaseRef {
    std::uint32_t entity_type = 0;
    std::optional<dovel_prc::UniqueId> file;
    std::uint32_t unique_id = 0;
};
// With present false, only the entity type and that flag are written; file, brep, body and indices
// are ignored.
struct TopologyRef {
    std::uint32_t entity_type = 0;
    bool present = true;
    std::optional<dovel_prc::UniqueId> file;
    std::uint32_t brep = 0, body = 0;
    std::vector<std::uint32_t> indices;
};
using RefData = std::variant<PrcBaseRef, TopologyRef>;

inline void reference_data(BitWriter& w, const RefData& r, const Added& added) {
    // Writes the same fields as reference_on_prc_base, so a change to the layout of 205 has to be
    // made in both.
    if (const auto* p = std::get_if<PrcBaseRef>(&r)) {
        w.unsigned_integer(205);
        w.unsigned_integer(p->entity_type);
        file_identifier(w, p->file);
        w.unsigned_integer(p->unique_id);
        added.write(w, 205);
        return;
    }
    const auto& t = std::get<TopologyRef>(r);
    w.unsigned_integer(206);
    w.unsigned_integer(t.entity_type);
    w.bit(t.present);
    if (t.present) {
        file_identifier(w, t.file);
        w.unsigned_integer(t.brep);
        w.unsigned_integer(t.body);
        w.unsigned_integer(static_cast<std::uint32_t>(t.indices.size()));
        for (auto i : t.indices) w.unsigned_integer(i);
    }
    added.write(w, 206);
}

inline void reference_on_prc_base(BitWriter& w, const PrcBaseRef& r, const Added& added) {
    w.unsigned_integer(205);
    w.unsigned_integer(r.entity_type);
    file_identifier(w, r.file);
    w.unsigned_integer(r.unique_id);
    added.write(w, 205);
}

inline void references(BitWriter& w, const std::vector<PrcBaseRef>& list, const Added& added) {
    w.unsigned_integer(static_cast<std::uint32_t>(list.size()));
    for (const auto& r : list) reference_on_prc_base(w, r, added);
}

// The count is in bits, not bytes, and the pattern repeats 1, 0, 0: a count of 4 writes 1001. With
// 0 the count alone is written, a single 0 bit.
inline void user_data(BitWriter& w, std::uint32_t bits = 0) {
    w.unsigned_integer(bits);
    for (std::uint32_t i = 0; i < bits; ++i) w.bit(i % 3 == 0);
}

struct EntityRef {
    GraphicsRecord graphics;
    std::uint32_t coordinate_system = 0;
    std::optional<RefData> reference;
    std::uint32_t user_bits = 0;
};

// User data comes after the added value, outside what the schema program reads. The other entities
// here that have both keep the same order.
inline void entity_reference(BitWriter& w, const EntityRef& e, const Added& added) {
    w.unsigned_integer(203);
    graphics(w, e.graphics, added);
    w.unsigned_integer(e.coordinate_system);
    w.bit(e.reference.has_value());
    if (e.reference) reference_data(w, *e.reference, added);
    added.write(w, 203);
    user_data(w, e.user_bits);
}

// A representation item: a set (239) with members, or a leaf.
struct RepItem {
    // 238 has no fields beyond the common ones. The numbers beside the members below name the
    // types that write them, and filling one in for another type has no effect.
    std::uint32_t type = 238;
    GraphicsRecord graphics;
    std::uint32_t coordinate_system = 0;
    std::uint32_t tessellation = 1;
    std::vector<RepItem> members;                                       // 239
    std::optional<std::pair<std::uint32_t, std::uint32_t>> ids;         // 232, 233, 235
    bool flag = false;                                                  // 232 and 237: closed
    std::optional<std::array<double, 3>> origin;                        // 234
    std::array<double, 3> direction{0, 0, 1};                           // 234
    std::vector<std::array<double, 3>> points;                          // 236
    Transform transform;                                                // 240
    std::uint32_t user_bits = 0;
};

// Common fields first, then those of the type, then the added value and user data. A member of a
// set is a full item written by the same function, so the set's own added value comes after those
// of all its members.
inline void representation_item(BitWriter& w, const RepItem& it, const Added& added) {
    w.unsigned_integer(it.type);
    graphics(w, it.graphics, added);
    w.unsigned_integer(it.coordinate_system);
    w.unsigned_integer(it.tessellation);
    switch (it.type) {
        case 239:
            w.unsigned_integer(static_cast<std::uint32_t>(it.members.size()));
            for (const auto& m : it.members) representation_item(w, m, added);
            break;
        case 232:
            w.bit(it.ids.has_value());
            if (it.ids) {
                w.unsigned_integer(it.ids->first);
                w.unsigned_integer(it.ids->second);
            }
            w.bit(it.flag);
            break;
        case 233:
        case 235:
            w.bit(it.ids.has_value());
            if (it.ids) {
                w.unsigned_integer(it.ids->first);
                w.unsigned_integer(it.ids->second);
            }
            break;
        case 234:
            // The origin is optional but the direction is not: without an origin, the 0 bit is
            // followed directly by the direction's three doubles.
            w.bit(it.origin.has_value());
            if (it.origin) vector3(w, *it.origin);
            vector3(w, it.direction);
            break;
        case 236:
            w.unsigned_integer(static_cast<std::uint32_t>(it.points.size()));
            for (const auto& p : it.points) vector3(w, p);
            break;
        case 237: w.bit(it.flag); break;
        case 240: transform(w, it.transform, added); break;
        default: break;
    }
    added.write(w, it.type);
    user_data(w, it.user_bits);
}

// A plane surface (86).
struct Plane {
    // Without a base the identifier isn't written either, so it needs a base to show up in the
    // stream; the extension goes out in both cases.
    std::optional<Base> base;
    std::uint32_t identifier = 0, extension = 0;
    Transform3d transform;
};

inline void plane(BitWriter& w, const Plane& p, const Added& added) {
    w.unsigned_integer(86);
    w.bit(p.base.has_value());
    if (p.base) {
        base(w, *p.base, added);
        w.unsigned_integer(p.identifier);
    }
    w.unsigned_integer(p.extension);
    transform3d(w, p.transform);
    for (int i = 0; i < 8; ++i) w.double_(i * 0.5);
    added.write(w, 86);
}

inline void camera(BitWriter& w, const RefBase& r, const Added& added) {
    w.unsigned_integer(742);
    ref_base(w, r, added);
    w.bit(true);
    for (int i = 0; i < 15; ++i) w.double_(i);
    added.write(w, 742);
}

// The type alone decides what follows the light's three numbers in scene. The values are fixed
// there, so a caller chooses the kind of light but not its numbers.
struct Light {
    std::uint32_t type = 731;
    RefBase ref;
};

struct Scene {
    RefBase ref;
    std::vector<Light> lights;
    std::optional<RefBase> camera;
    bool centre = false;
    std::vector<Plane> planes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> default_styles;
};

// `version` decides the light intensity and the trailing bit.
inline void scene(BitWriter& w, const Scene& s, std::uint32_t version, const Added& added) {
    w.unsigned_integer(741);
    ref_base(w, s.ref, added);
    w.bit(true);
    w.unsigned_integer(static_cast<std::uint32_t>(s.lights.size()));
    for (const auto& l : s.lights) {
        w.unsigned_integer(l.type);
        ref_base(w, l.ref, added);
        // The numbers 1, 2, 3 are common to all lights. After them 731 has nothing, 732 six
        // doubles, 733 three or four by version, and 734 eleven (3 + 3 + 3 + 2).
        for (int i = 0; i < 3; ++i) w.unsigned_integer(i + 1);
        if (l.type == 732) {
            vector3(w, {1, 2, 3});
            for (int i = 0; i < 3; ++i) w.double_(0.25);
        } else if (l.type == 733) {
            vector3(w, {0, 0, -1});
            // Below version 8030 this double is left out, so version must match the one the reader
            // goes by, or the rest of the scene is read out of step.
            if (version >= 8030) w.double_(0.75);
        } else if (l.type == 734) {
            vector3(w, {1, 2, 3});
            for (int i = 0; i < 3; ++i) w.double_(0.25);
            vector3(w, {0, 0, -1});
            w.double_(0.5);
            w.double_(2);
        }
        added.write(w, l.type);
    }
    w.bit(s.camera.has_value());
    if (s.camera) camera(w, *s.camera, added);
    w.bit(s.centre);
    if (s.centre) vector3(w, {4, 5, 6});
    w.unsigned_integer(static_cast<std::uint32_t>(s.planes.size()));
    for (const auto& p : s.planes) plane(w, p, added);
    w.unsigned_integer(7);
    w.unsigned_integer(8);
    w.unsigned_integer(static_cast<std::uint32_t>(s.default_styles.size()));
    for (const auto& [a, b] : s.default_styles) {
        w.unsigned_integer(a);
        w.unsigned_integer(b);
    }
    // The same border as version >= 8137 in views, put the other way round.
    if (version > 8136) w.bit(true);
    added.write(w, 741);
}

struct Filter {
    RefBase ref;
    std::vector<std::uint32_t> layers;
    std::vector<EntityRef> entities;
};

inline void filter(BitWriter& w, const Filter& f, const Added& added) {
    w.unsigned_integer(320);
    ref_base(w, f.ref, added);
    w.bit(true);
    w.bit(false);
    w.unsigned_integer(static_cast<std::uint32_t>(f.layers.size()));
    for (auto l : f.layers) w.unsigned_integer(l);
    w.bit(true);
    w.unsigned_integer(static_cast<std::uint32_t>(f.entities.size()));
    for (const auto& e : f.entities) entity_reference(w, e, added);
    added.write(w, 320);
    user_data(w, 0);
}

struct View {
    GraphicsRecord graphics;
    std::vector<PrcBaseRef> annotations;
    Plane plane;
    std::optional<Scene> scene;
    std::vector<PrcBaseRef> linked;
    std::vector<Filter> filters;
};

inline void views(BitWriter& w, const std::vector<View>& list, std::uint32_t version, const Added& added) {
    w.unsigned_integer(static_cast<std::uint32_t>(list.size()));
    for (const auto& v : list) {
        w.unsigned_integer(501);
        graphics(w, v.graphics, added);
        w.unsigned_integer(static_cast<std::uint32_t>(v.annotations.size()));
        for (const auto& a : v.annotations) reference_on_prc_base(w, a, added);
        plane(w, v.plane, added);
        w.bit(v.scene.has_value());
        if (v.scene) scene(w, *v.scene, version, added);
        // From 8137 on, the flags 1, 0, 1 precede the linked references and the filters. For an
        // older version both lists of the view are left out, counts included.
        if (version >= 8137) {
            w.bit(true);
            w.bit(false);
            w.bit(true);
            references(w, v.linked, added);
            w.unsigned_integer(static_cast<std::uint32_t>(v.filters.size()));
            for (const auto& f : v.filters) filter(w, f, added);
        }
        added.write(w, 501);
        user_data(w, 0);
    }
}

// An annotation entity: 504 (a reference), 505 (a set) or 506 (references).
struct Annotation {
    // 504 writes reference, 505 members and 506 references; what the chosen type doesn't use is
    // ignored.
    std::uint32_t type = 504;
    GraphicsRecord graphics;
    PrcBaseRef reference;
    std::vector<Annotation> members;
    std::vector<PrcBaseRef> references;
};

// Recursive for sets: with two 504s in a set, the order is 505, its graphics, the count 2, both
// members complete with added value and user data, and only then the set's own.
inline void annotation(BitWriter& w, const Annotation& a, const Added& added) {
    w.unsigned_integer(a.type);
    graphics(w, a.graphics, added);
    if (a.type == 504)
        reference_on_prc_base(w, a.reference, added);
    else if (a.type == 505) {
        w.unsigned_integer(static_cast<std::uint32_t>(a.members.size()));
        for (const auto& m : a.members) annotation(w, m, added);
    } else if (a.type == 506)
        references(w, a.references, added);
    added.write(w, a.type);
    user_data(w, 0);
}

struct LinkedItem {
    GraphicsRecord graphics;
    // These may take either form, 205 or 206, whereas the two of a leader are 205 only.
    std::optional<RefData> first, second;
};
struct Leader {
    GraphicsRecord graphics;
    std::optional<PrcBaseRef> first, second;
};
struct Markup {
    GraphicsRecord graphics;
    std::vector<PrcBaseRef> linked, leaders;
};
// Each list has its own count, and an empty one still writes it, as a single 0 bit.
struct MarkupData {
    std::vector<LinkedItem> linked;
    std::vector<Leader> leaders;
    std::vector<Markup> markups;
    std::vector<Annotation> annotations;
};

// Nothing but the counts separates the four lists, so they must keep this order: linked items,
// leaders, markups, annotations.
inline void markup_data(BitWriter& w, const MarkupData& m, const Added& added) {
    w.unsigned_integer(static_cast<std::uint32_t>(m.linked.size()));
    for (const auto& l : m.linked) {
        w.unsigned_integer(204);
        graphics(w, l.graphics, added);
        w.unsigned_integer(3);
        for (const auto* r : {&l.first, &l.second}) {
            w.bit(r->has_value());
            if (*r) reference_data(w, **r, added);
        }
        for (int i = 0; i < 4; ++i) w.bit(i % 2 == 0);
        added.write(w, 204);
        user_data(w, 0);
    }
    w.unsigned_integer(static_cast<std::uint32_t>(m.leaders.size()));
    for (const auto& l : m.leaders) {
        w.unsigned_integer(503);
        graphics(w, l.graphics, added);
        for (const auto* r : {&l.first, &l.second}) {
            w.bit(r->has_value());
            if (*r) reference_on_prc_base(w, **r, added);
        }
        w.unsigned_integer(9);
        added.write(w, 503);
        user_data(w, 0);
    }
    w.unsigned_integer(static_cast<std::uint32_t>(m.markups.size()));
    for (const auto& k : m.markups) {
        w.unsigned_integer(502);
        graphics(w, k.graphics, added);
        w.unsigned_integer(1);
        w.unsigned_integer(2);
        references(w, k.linked, added);
        references(w, k.leaders, added);
        w.unsigned_integer(5);
        added.write(w, 502);
        user_data(w, 0);
    }
    w.unsigned_integer(static_cast<std::uint32_t>(m.annotations.size()));
    for (const auto& a : m.annotations) annotation(w, a, added);
}

// The globals entity (303) with what it steps over.
struct Colour {
    double red = 0, green = 0, blue = 0;
};
struct StyleRecord {
    RefBase ref;
    bool material = false;
    std::uint32_t index = 0;
    std::optional<std::uint8_t> transparency;
    std::array<std::optional<std::uint8_t>, 3> dropped{};
};
// Type 711 writes the four indices but not the values; a type other than 702 and 711 writes
// neither.
struct MaterialRecord {
    std::uint32_t type = 702;
    RefBase ref;
    std::array<std::uint32_t, 4> indices{1, 4, 7, 10};  // 702: ambient, diffuse, emissive, specular; 711: material, texture, next, coordinates
    std::array<double, 5> values{0.5, 1, 1, 1, 1};     // 702: shininess and four alphas
};
// Several fields bring more data with them in globals: mapping 3, function 3, a nonzero a or b,
// and flag 0x02. Intensities and components are written with separate counts, so they may differ
// in length.
struct TextureDefinition {
    RefBase ref;
    std::uint8_t dimension = 2;
    std::int32_t mapping = 0;
    std::optional<Transform> mapping_transform;  // mapping 3 only
    std::vector<double> intensities;
    std::vector<std::uint8_t> components;
    std::int32_t function = 0;
    std::int32_t a = 0, b = 0;
    std::uint8_t flags = 0;
    std::optional<std::uint8_t> transformation_flags;  // a texture transformation follows
};
struct CoordinateSystem {
    GraphicsRecord graphics;
    Transform transform;
};
// Fonts, pictures, line patterns and fill patterns are mere counts. For pictures and line patterns
// globals writes that many fixed records; a nonzero count of fonts or fill patterns ends the
// output at once.
struct GlobalsRecord {
    Base base;
    std::vector<dovel_prc::UniqueId> referenced;
    std::uint32_t fonts = 0;
    std::vector<Colour> colours;
    std::uint32_t pictures = 0;
    std::vector<TextureDefinition> textures;
    std::vector<MaterialRecord> materials;
    std::uint32_t line_patterns = 0;
    std::vector<StyleRecord> styles;
    std::uint32_t fill_patterns = 0;
    std::vector<CoordinateSystem> coordinate_systems;
};

inline void texture_transformation(BitWriter& w, std::uint8_t f, const Added& added) {
    w.unsigned_integer(713);
    w.bit(true);
    w.bit(false);
    w.bit(true);
    w.byte(f);
    const auto has = [&](int bit) { return (f >> bit & 1) != 0; };
    // Counts the doubles the flag byte calls for. Bit 4 overrides bit 3, and bit 5 overrides bit
    // 1: 0x18 gives 2 doubles, not 3, and 0x22 gives 4, not 6. With all bits set it is 2 + 2 + 4 +
    // 3 = 11.
    const int n = (has(0) ? 2 : 0) + (has(1) && !has(5) ? 2 : 0) + (has(3) && !has(4) ? 1 : 0) + (has(4) ? 2 : 0) +
                  (has(5) ? 4 : 0) + (has(6) ? 3 : 0);
    for (int i = 0; i < n; ++i) w.double_(i + 0.5);
    added.write(w, 713);
}

inline void globals(BitWriter& w, const GlobalsRecord& g, const Added& added) {
    w.unsigned_integer(303);
    base(w, g.base, added);
    w.unsigned_integer(static_cast<std::uint32_t>(g.referenced.size()));
    for (const auto& id : g.referenced) {
        w.unsigned_integer(id.a);
        w.unsigned_integer(id.b);
        w.unsigned_integer(id.c);
        w.unsigned_integer(id.d);
    }
    w.double_(0.001);
    w.double_(0.5);
    w.string("Helvetica");
    w.unsigned_integer(g.fonts);
    // With a font count above 0 the stream stops right after the count: no font records, no later
    // lists, and no added value or user data for 303.
    if (g.fonts != 0) return;
    w.unsigned_integer(static_cast<std::uint32_t>(g.colours.size()));
    for (const auto& c : g.colours) {
        w.double_(c.red);
        w.double_(c.green);
        w.double_(c.blue);
    }
    w.unsigned_integer(g.pictures);
    for (std::uint32_t i = 0; i < g.pictures; ++i) {
        w.unsigned_integer(703);
        base(w, Base{}, added);
        for (int k = 0; k < 4; ++k) w.unsigned_integer(k + 1);
        added.write(w, 703);
    }
    w.unsigned_integer(static_cast<std::uint32_t>(g.textures.size()));
    for (const auto& t : g.textures) {
        w.unsigned_integer(712);
        ref_base(w, t.ref, added);
        w.unsigned_integer(1);
        w.byte(t.dimension);
        w.integer(t.mapping);
        // Only mapping 3 has the extra integer, the presence bit and the optional transform;
        // mapping_transform is ignored for the others.
        if (t.mapping == 3) {
            w.integer(2);
            w.bit(t.mapping_transform.has_value());
            if (t.mapping_transform) transform(w, *t.mapping_transform, added);
        }
        w.unsigned_integer(6);
        w.unsigned_integer(static_cast<std::uint32_t>(t.intensities.size()));
        for (double d : t.intensities) w.double_(d);
        w.unsigned_integer(static_cast<std::uint32_t>(t.components.size()));
        for (auto c : t.components) w.byte(c);
        w.integer(t.function);
        if (t.function == 3)
            for (int i = 0; i < 4; ++i) w.double_(0.25 * i);
        w.integer(t.a);
        // Zero stands alone; a nonzero value is followed by one more integer, fixed at -4 here and
        // at 5 for b.
        if (t.a != 0) w.integer(-4);
        w.integer(t.b);
        if (t.b != 0) w.integer(5);
        w.byte(t.flags);
        // Flag 0x02 adds one integer and one double; the other bits are written but add nothing.
        if (t.flags & 0x02) {
            w.integer(7);
            w.double_(1.5);
        }
        // One integer per dimension, kept between 1 and 3: dimension 0 gives 1, 2 gives 2 and 5
        // gives 3. The int in min is spelled out because the byte and the literal differ in type.
        const int wraps = t.dimension == 0 ? 1 : std::min<int>(t.dimension, 3);
        for (int i = 0; i < wraps; ++i) w.integer(i);
        w.bit(t.transformation_flags.has_value());
        if (t.transformation_flags) texture_transformation(w, *t.transformation_flags, added);
        added.write(w, 712);
    }
    w.unsigned_integer(static_cast<std::uint32_t>(g.materials.size()));
    for (const auto& m : g.materials) {
        w.unsigned_integer(m.type);
        ref_base(w, m.ref, added);
        if (m.type == 702) {
            for (auto i : m.indices) w.unsigned_integer(i);
            for (double d : m.values) w.double_(d);
        } else if (m.type == 711) {
            for (auto i : m.indices) w.unsigned_integer(i);
        }
        added.write(w, m.type);
    }
    w.unsigned_integer(g.line_patterns);
    for (std::uint32_t i = 0; i < g.line_patterns; ++i) {
        w.unsigned_integer(721);
        ref_base(w, RefBase{}, added);
        w.unsigned_integer(2);
        w.double_(1);
        w.double_(2);
        w.double_(0.5);
        w.bit(true);
        added.write(w, 721);
    }
    w.unsigned_integer(static_cast<std::uint32_t>(g.styles.size()));
    for (const auto& s : g.styles) {
        w.unsigned_integer(701);
        ref_base(w, s.ref, added);
        w.double_(1);
        w.bit(false);
        w.unsigned_integer(0);
        w.bit(s.material);
        w.unsigned_integer(s.index);
        w.bit(s.transparency.has_value());
        if (s.transparency) w.byte(*s.transparency);
        // Three more optional bytes in the form of the transparency. An empty one still takes its
        // 0 bit, so a style with none of the four has 0000 here.
        for (const auto& d : s.dropped) {
            w.bit(d.has_value());
            if (d) w.byte(*d);
        }
        added.write(w, 701);
    }
    w.unsigned_integer(g.fill_patterns);
    // As with the fonts, a count above 0 ends the output here, without coordinate systems, added
    // value or user data.
    if (g.fill_patterns != 0) return;
    w.unsigned_integer(static_cast<std::uint32_t>(g.coordinate_systems.size()));
    for (const auto& c : g.coordinate_systems) {
        // The layout of a 240 in representation_item, with both numbers 0, so the two have to
        // change together.
        w.unsigned_integer(240);
        graphics(w, c.graphics, added);
        w.unsigned_integer(0);
        w.unsigned_integer(0);
        transform(w, c.transform, added);
        added.write(w, 240);
        // Three bits of user data, 1, 0, 0, which a reader has to step over by their count to
        // reach the next coordinate system.
        user_data(w, 3);
    }
    added.write(w, 303);
    user_data(w, 0);
}

}  // namespace dovel_testing::prc::entities
