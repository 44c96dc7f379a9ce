// Test-only encoders of PRC product trees: part definitions, product
// occurrences, the tree section, the model file's roots, and whole PrcFile
// values made of them (sections as the container would inflate them).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "prc/container.h"
#include "testing/prc.h"
#include "testing/prc_entities.h"

namespace dovel_testing::prc::tree {

using namespace entities;

struct PartDefinition {
    GraphicsRecord graphics;
    std::vector<RepItem> items;
};

// The indices and sons go out exactly as given, with no check against the tree, so a caller can
// also describe an occurrence that points at nothing.
struct Occurrence {
    GraphicsRecord graphics;
    std::uint32_t part = 0;
    std::uint32_t prototype = 0;
    // Written only when prototype is not 0; with prototype left at 0, a value set here is dropped.
    // external_file depends on external in the same way.
    std::optional<dovel_prc::UniqueId> prototype_file;
    std::uint32_t external = 0;
    std::optional<dovel_prc::UniqueId> external_file;
    std::vector<std::uint32_t> sons;
    std::uint8_t behaviour = 0;
    std::optional<Transform> location;
    std::vector<EntityRef> references;
};

struct TreeSection {
    std::vector<PartDefinition> parts;
    std::vector<Occurrence> occurrences;
};

// The type code comes first, and the added fields for 311 close the entity before its user data.
// The same added goes down to the graphics and each item, so nested entities carry their own added
// fields.
inline void part_definition(BitWriter& w, const PartDefinition& p, const Added& added) {
    w.unsigned_integer(311);
    graphics(w, p.graphics, added);
    // Six distinct values, 0 to 5 in order, so a reader that swaps or skips one gives a visibly
    // different result.
    for (int i = 0; i < 6; ++i) w.double_(i);
    w.unsigned_integer(static_cast<std::uint32_t>(p.items.size()));
    for (const auto& it : p.items) representation_item(w, it, added);
    added.write(w, 311);
    user_data(w, 2);
}

inline void occurrence(BitWriter& w, const Occurrence& o, const Added& added) {
    w.unsigned_integer(310);
    graphics(w, o.graphics, added);
    w.unsigned_integer(o.part);
    w.unsigned_integer(o.prototype);
    // The test is on the index, not on the optional: a non-zero prototype without a file still
    // calls file_identifier, with an empty optional.
    if (o.prototype != 0) file_identifier(w, o.prototype_file);
    w.unsigned_integer(o.external);
    if (o.external != 0) file_identifier(w, o.external_file);
    w.unsigned_integer(static_cast<std::uint32_t>(o.sons.size()));
    for (auto s : o.sons) w.unsigned_integer(s);
    w.byte(o.behaviour);
    w.bit(true);
    w.double_(1);
    w.byte(0);
    w.integer(0);
    w.bit(o.location.has_value());
    if (o.location) transform(w, *o.location, added);
    w.unsigned_integer(static_cast<std::uint32_t>(o.references.size()));
    for (const auto& r : o.references) entity_reference(w, r, added);
    markup_data(w, {}, added);
    // The version is fixed here and matches the 8137 that file() sets; change both together.
    views(w, {}, 8137, added);
    w.bit(false);
    w.unsigned_integer(0);
    w.unsigned_integer(0);
    added.write(w, 310);
    user_data(w, 0);
}

// Part definitions all precede the occurrences, each list led by its count. With two parts and one
// occurrence the order is 2, part, part, 1, occurrence.
inline void tree_section(BitWriter& w, const TreeSection& t, const Added& added) {
    w.unsigned_integer(304);
    base(w, {}, added);
    w.unsigned_integer(static_cast<std::uint32_t>(t.parts.size()));
    for (const auto& p : t.parts) part_definition(w, p, added);
    w.unsigned_integer(static_cast<std::uint32_t>(t.occurrences.size()));
    for (const auto& o : t.occurrences) occurrence(w, o, added);
    // A nested 302 entity with its own base and two zeros. Its added fields must be written before
    // those of the enclosing 304.
    w.unsigned_integer(302);
    base(w, {}, added);
    w.unsigned_integer(0);
    w.unsigned_integer(0);
    added.write(w, 302);
    added.write(w, 304);
    user_data(w, 0);
}

struct Root {
    dovel_prc::UniqueId id;
    std::uint32_t index = 1;
};

struct Structure {
    // Structures left at the default share this id, so give each its own when roots must tell
    // several apart.
    dovel_prc::UniqueId id{1, 1, 1, 1};
    TreeSection tree;
    GlobalsRecord globals;
    bool damaged_globals = false;  // the globals entity cut short
};

// A PrcFile of the structures and roots, all at version 8137.
inline dovel_prc::PrcFile file(const std::vector<Structure>& structures, const std::vector<Root>& roots,
                               const Added& added = {}) {
    dovel_prc::PrcFile f;
    f.authoring_version = 8137;
    for (const auto& s : structures) {
        dovel_prc::FileStructure fs;
        fs.id = s.id;
        fs.authoring_version = 8137;
        // Each section gets a fresh writer, so its bits start at offset zero. The schema leads the
        // globals and the model file, but not the tree.
        BitWriter g;
        write_schema(g, added.schema());
        // Only the globals are affected: the tree below is still written in full.
        if (s.damaged_globals) {
            g.unsigned_integer(303);
            g.unsigned_integer(0xFFFF);
        } else {
            globals(g, s.globals, added);
        }
        fs.globals = g.data();
        BitWriter t;
        tree_section(t, s.tree, added);
        fs.tree = t.data();
        f.file_structures.push_back(std::move(fs));
    }
    BitWriter m;
    write_schema(m, added.schema());
    m.unsigned_integer(301);
    base(m, {}, added);
    m.bit(true);
    m.double_(1);
    m.unsigned_integer(static_cast<std::uint32_t>(roots.size()));
    // Each root is its structure's id in four parts, then the index. Ids are not matched against
    // structures, so a root may name one that is absent.
    for (const auto& r : roots) {
        m.unsigned_integer(r.id.a);
        m.unsigned_integer(r.id.b);
        m.unsigned_integer(r.id.c);
        m.unsigned_integer(r.id.d);
        m.unsigned_integer(r.index);
        m.bit(false);
    }
    // A model file is never all zero bits once it names a root; pad so that
    // one without roots still holds a non-zero byte.
    m.byte(0xFF);
    f.model_file = m.data();
    return f;
}

}  // namespace dovel_testing::prc::tree
