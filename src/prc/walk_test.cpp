/*
 * Builds small PRC files from the test builders, walks them, and checks the placements that come
 * back or the text of the error. The fixed cases start from a few shared helpers that make a valid
 * item, graphics record, globals or occurrence, and then change the one field under test. The last
 * test makes random assemblies and walks each one twice, through the library and through a plain
 * recursive walker, and the two lists must agree element by element, order included. In the
 * builders sons are 0-based indices, while parts, prototypes, externals, styles and tessellations
 * count from 1, with 0 for none.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "prc/container.h"
#include "prc/entity.h"
#include "prc/tree.h"
#include "prc/walk.h"
#include "testing/prc.h"
#include "testing/prc_tree.h"

namespace walk_tests {

using dovel_prc::PrcFile;
using dovel_prc::UniqueId;
using dovel_prc::tree::Placement;
namespace t = dovel_testing::prc::tree;
namespace e = dovel_testing::prc::entities;

// The truncation errors expected below come without this prefix, so those cases spell out their
// whole message.
std::string malformed(const std::string& text) { return "malformed PRC: " + text; }

// The table goes in by address, so it must be an object that outlives the call, not a temporary.
std::expected<std::vector<Placement>, dovel_prc::PrcError> walk(const PrcFile& f) {
    return f.walk_within(&dovel_testing::prc::complete_double_table());
}

// A wire item (drawable, tessellation 1) with a unique id.
e::RepItem item(std::uint32_t id, std::uint32_t tessellation = 1) {
    e::RepItem it;
    it.type = 238;
    it.graphics.ref.unique_id = id;
    // Style 0 means no style, so an item left like this has a colour only if an outer occurrence
    // or an override supplies one.
    it.graphics.style = 0;
    // Stored 1-based: 1 comes back from the walk as tessellation 0, and an item with 0 here is not
    // placed at all.
    it.tessellation = tessellation;
    return it;
}

// Splits the behaviour bits into the two stored bytes, low byte first: 0x0011 gives b1 = 0x11 and
// b2 = 0. Bit 0 marks the entity as shown, so the default of 1 is a visible record. The record is
// built anew, so assigning it to an item also drops the item's unique id.
e::GraphicsRecord styled(std::uint32_t style, std::uint16_t behaviour = 1) {
    e::GraphicsRecord g;
    g.style = style;
    g.b1 = static_cast<std::uint8_t>(behaviour & 0xFF);
    g.b2 = static_cast<std::uint8_t>(behaviour >> 8);
    return g;
}

// Globals with two colours and styles: 1 red, 2 blue, 3 a material of
// blue with alpha 0 (read as 1), 4 a texture application of that material
// with transparency 51.
e::GlobalsRecord two_colours() {
    e::GlobalsRecord g;
    g.colours = {{1, 0, 0}, {0, 0, 1}};
    e::MaterialRecord plain;
    // The 4 in the second slot is what makes this material blue; it is the same index that the
    // plain blue style uses.
    plain.indices = {1, 4, 1, 1};
    plain.values = {1, 1, 0, 1, 1};
    e::MaterialRecord applied;
    applied.type = 711;
    // The first index names material 1, the plain one, from which the texture application takes
    // its colour.
    applied.indices = {1, 0, 0, 0};
    g.materials = {plain, applied};
    e::StyleRecord red, blue, material, textured;
    red.index = 1;
    // Colour indices count single components from 1, three to a colour, so the second colour
    // starts at 1 + 3 = 4.
    blue.index = 4;
    material.material = true;
    material.index = 1;
    textured.material = true;
    textured.index = 2;
    // 51 / 255 = 0.2, the alpha that the texture case expects.
    textured.transparency = 51;
    g.styles = {red, blue, material, textured};
    return g;
}

// One file structure: part 1 with the given items, and occurrences.
t::Structure one(std::vector<t::Occurrence> occurrences, std::vector<e::RepItem> items = {item(10)}) {
    // The id is left at the builder's default, which must equal the {1, 1, 1, 1} that the tests
    // use in their roots. A second structure in the same file needs an id of its own.
    t::Structure s;
    s.tree.parts = {{styled(0), std::move(items)}};
    s.tree.occurrences = std::move(occurrences);
    s.globals = two_colours();
    return s;
}

// Shown and without a style, so on its own it places every drawable item of its part. Part 0 makes
// a pure assembly node, which contributes only its sons.
t::Occurrence placing(std::vector<std::uint32_t> sons = {}, std::uint32_t part = 1) {
    t::Occurrence o;
    o.part = part;
    o.sons = std::move(sons);
    o.graphics = styled(0);
    return o;
}

TEST(PrcTreeWalk, WhatIsPlaced) {
    const UniqueId id{1, 1, 1, 1};
    struct Case {
        const char* name;
        PrcFile file;
        std::string outcome;
        std::size_t placements;
    };
    // Son 0 is the occurrence itself, the shortest possible cycle.
    t::Occurrence self = placing({0});
    // The same son listed twice is sharing, not a cycle. The parent has no part, so both
    // placements come from the son.
    t::Occurrence shared_parent = placing({1, 1}, 0);
    // Both this occurrence and its son have a part, so an outcome of 0 shows that neither was
    // placed.
    t::Occurrence removed = placing({1});
    removed.behaviour = 1;
    t::Occurrence hidden = placing({1});
    hidden.graphics = styled(0, 0);
    t::Structure hidden_part = one({placing()});
    hidden_part.tree.parts[0].graphics = styled(0, 0);
    t::Occurrence own_proto = placing();
    own_proto.prototype = 1;
    // Prototype 2 is the occurrence at index 1. This one has neither part nor sons, so it takes
    // both from there: one placement from the borrowed part and one from the borrowed son at index
    // 2.
    t::Occurrence borrowing = placing({}, 0);
    borrowing.prototype = 2;
    t::Occurrence proto = placing({2});
    std::vector<t::Occurrence> chain;
    for (std::uint32_t i = 0; i < 66; ++i) {
        t::Occurrence o = placing({}, 0);
        // Prototype numbers are 1-based, so i + 2 names the occurrence at index i + 1, the next
        // one in the chain.
        o.prototype = i + 2;
        chain.push_back(o);
    }
    chain.back().prototype = 0;
    chain.back().part = 1;
    // Cuts the chain to n links, which takes n + 1 occurrences, and gives the last one the only
    // part. The item is placed only if the walk follows every link. links(64) has 65 occurrences,
    // just kMaxPrototypeChain, and links(65) has one more.
    auto links = [&](std::size_t n) {
        std::vector<t::Occurrence> c(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(n + 1));
        c.back().prototype = 0;
        c.back().part = 1;
        return c;
    };
    PrcFile empty;
    PrcFile zeros;
    // With an all-zero model file the walk has to finish before it opens the file structure, whose
    // empty sections would otherwise give an error.
    zeros.model_file = {0, 0, 0};
    zeros.file_structures.resize(1);  // sections that would not read
    PrcFile no_tree = t::file({one({placing()})}, {{id, 1}});
    no_tree.file_structures[0].tree.clear();
    // Messages name occurrences and parts by 0-based index: part number 5 is reported as part
    // definition 4, and a root or prototype number of 1 as occurrence 0.
    const std::vector<Case> cases = {
        {"no model file", empty, "ok", 0},
        {"an all-zero model file reads nothing", zeros, "ok", 0},
        {"a model file with an empty tree section", no_tree, "PRC data truncated while reading a bit", 0},
        {"no roots", t::file({one({placing()})}, {}), "ok", 0},
        {"a root of index 0", t::file({one({placing()})}, {{id, 0}}), "ok", 0},
        {"a root in an unknown file structure", t::file({one({placing()})}, {{UniqueId{9, 9, 9, 9}, 1}}),
         malformed("a root names an unknown file structure"), 0},
        {"one placing occurrence", t::file({one({placing()})}, {{id, 1}}), "ok", 1},
        {"two items", t::file({one({placing()}, {item(10), item(11)})}, {{id, 1}}), "ok", 2},
        {"an item without a tessellation", t::file({one({placing()}, {item(10, 0)})}, {{id, 1}}), "ok", 0},
        {"a son that is the occurrence itself", t::file({one({self})}, {{id, 1}}),
         malformed("product occurrence 0 contains itself"), 0},
        {"a shared sub-assembly, placed twice", t::file({one({shared_parent, placing()})}, {{id, 1}}), "ok", 2},
        {"a son that does not exist", t::file({one({placing({7})})}, {{id, 1}}),
         malformed("product occurrence 7 does not exist"), 0},
        {"product behaviour bit 0 hides it and its sons", t::file({one({removed, placing()})}, {{id, 1}}), "ok", 0},
        {"a hidden occurrence hides its sons", t::file({one({hidden, placing()})}, {{id, 1}}), "ok", 0},
        {"a hidden part places nothing", t::file({hidden_part}, {{id, 1}}), "ok", 0},
        {"a prototype that is itself", t::file({one({own_proto})}, {{id, 1}}),
         malformed("product occurrence 0 is its own prototype"), 0},
        {"sons from the prototype", t::file({one({borrowing, proto, placing()})}, {{id, 1}}), "ok", 2},
        {"64 prototype links", t::file({one(links(64))}, {{id, 1}}), "ok", 1},
        {"65 prototype links", t::file({one(links(65))}, {{id, 1}}), malformed("prototype chain too long"), 0},
        {"a part that does not exist", t::file({one({placing({}, 5)})}, {{id, 1}}),
         malformed("part definition 4 does not exist"), 0},
    };
    for (const auto& c : cases) {
        const auto r = walk(c.file);
        // Success and failure are folded into one string, so a row that fails in the wrong way
        // shows the message it got. The placement count is compared only on success, and the 0 in
        // the failing rows is never looked at.
        EXPECT_EQ(r ? std::string("ok") : r.error().message(), c.outcome) << c.name;
        if (r) EXPECT_EQ(r->size(), c.placements) << c.name;
    }
}

TEST(PrcTreeWalk, ColoursStylesAndOverrides) {
    const UniqueId id{1, 1, 1, 1};
    // Turns each outcome into text: an error, a placement count other than one, a missing colour
    // or the four components. One string comparison then covers them all, and an unexpected count
    // cannot pass for a colour.
    const auto colour_of = [&](const PrcFile& f) -> std::string {
        const auto r = walk(f);
        if (!r) return r.error().message();
        if (r->size() != 1) return "placements: " + std::to_string(r->size());
        const auto& c = (*r)[0].colour;
        if (!c) return "none";
        return fmt::format("{} {} {} {}", (*c)[0], (*c)[1], (*c)[2], (*c)[3]);
    };
    // The item's own style.
    t::Structure plain = one({placing()}, {item(10)});
    plain.tree.parts[0].items[0].graphics = styled(2);
    // styled() has replaced the whole record, so the id is set again. Entity references find their
    // item by this id, and the override cases further down copy this structure.
    plain.tree.parts[0].items[0].graphics.ref.unique_id = 10;
    EXPECT_EQ(colour_of(t::file({plain}, {{id, 1}})), "0 0 1 1");
    // Style A on the root with 0x0010 and B on the item: A, unless the item has 0x0008.
    t::Structure inherit = plain;
    // 0x0011 is the visible bit plus 0x0010; without the visible bit the root would hide the item
    // instead of colouring it.
    inherit.tree.occurrences[0].graphics = styled(1, 0x0011);
    EXPECT_EQ(colour_of(t::file({inherit}, {{id, 1}})), "1 0 0 1");
    t::Structure own = inherit;
    // 0x0009 is the visible bit plus 0x0008, which lets the item keep its own blue under a root
    // that still has 0x0010.
    own.tree.parts[0].items[0].graphics = styled(2, 0x0009);
    EXPECT_EQ(colour_of(t::file({own}, {{id, 1}})), "0 0 1 1");
    // Materials: alpha 0 read as 1; a texture application through its material, with its transparency.
    t::Structure material = plain;
    material.tree.parts[0].items[0].graphics = styled(3);
    EXPECT_EQ(colour_of(t::file({material}, {{id, 1}})), "0 0 1 1");
    t::Structure textured = plain;
    textured.tree.parts[0].items[0].graphics = styled(4);
    EXPECT_EQ(colour_of(t::file({textured}, {{id, 1}})), "0 0 1 0.2");
    // No style: no colour; damaged globals without coordinate systems: no colour either.
    EXPECT_EQ(colour_of(t::file({one({placing()})}, {{id, 1}})), "none");
    t::Structure damaged = plain;
    // Unreadable globals only cost the item its colour here: it is still placed, since "none" is
    // returned only when there is exactly one placement.
    damaged.damaged_globals = true;
    EXPECT_EQ(colour_of(t::file({damaged}, {{id, 1}})), "none");
    t::Structure damaged_with_systems = damaged;
    // A coordinate system is stored in the globals and is needed for the matrix, so the same
    // damage now has to surface as an error.
    damaged_with_systems.tree.parts[0].items[0].coordinate_system = 1;
    EXPECT_EQ(colour_of(t::file({damaged_with_systems}, {{id, 1}})), "PRC data truncated while reading attributes");

    // Entity references on the root and on the placing occurrence both
    // override the item's style: the root's (outer) wins.
    auto override_with = [](std::uint32_t style, std::uint32_t target) {
        // The target is the unique id of an item, and 238 is the type that item() gives. An item
        // with another id is left alone.
        e::EntityRef r;
        r.graphics = styled(style);
        r.reference = e::PrcBaseRef{238, std::nullopt, target};
        return r;
    };
    t::Structure overridden = plain;
    // The root has no part of its own, so the single placement comes from the leaf, at a point
    // where the references of both are in force.
    t::Occurrence root = placing({1}, 0);
    root.references = {override_with(1, 10)};
    t::Occurrence leaf = placing();
    leaf.references = {override_with(2, 10)};
    overridden.tree.occurrences = {root, leaf};
    const auto r = walk(t::file({overridden}, {{id, 1}}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    // The style is 1, from the root's reference, and not the leaf's 2.
    EXPECT_EQ((*r)[0].forced_style, (dovel_prc::tree::ForcedStyle{0, 1, 1}));
    EXPECT_EQ((*r)[0].colour, (std::array<double, 4>{1, 0, 0, 1}));
    // A reference to another item changes nothing; a hiding reference hides.
    leaf.references = {override_with(2, 99)};
    overridden.tree.occurrences = {leaf};
    EXPECT_EQ(colour_of(t::file({overridden}, {{id, 1}})), "0 0 1 1");
    e::EntityRef hide = override_with(0, 10);
    // Style 0 with the visible bit cleared: the reference recolours nothing and only hides item
    // 10, leaving no placement.
    hide.graphics = styled(0, 0);
    leaf.references = {hide};
    overridden.tree.occurrences = {leaf};
    EXPECT_EQ(colour_of(t::file({overridden}, {{id, 1}})), "placements: 0");

    // Face styles from topology references, by face index.
    t::Structure faces = plain;
    faces.tree.parts[0].items[0].type = 232;
    // The pair matches the 3 and 4 in the topology reference below, which ties the reference to
    // this item.
    faces.tree.parts[0].items[0].ids = std::pair{3u, 4u};
    e::EntityRef topo;
    topo.graphics = styled(2);
    // Face 5 is listed twice and out of order. The result must hold two entries, 1 and then 5, so
    // the faces are expected sorted and without duplicates.
    topo.reference = e::TopologyRef{149, true, std::nullopt, 3, 4, {5, 1, 5}};
    t::Occurrence with_faces = placing();
    with_faces.references = {topo};
    faces.tree.occurrences = {with_faces};
    const auto fr = walk(t::file({faces}, {{id, 1}}));
    ASSERT_TRUE(fr) << fr.error().message();
    ASSERT_EQ(fr->size(), 1u);
    ASSERT_EQ((*fr)[0].face_styles.size(), 2u);
    EXPECT_EQ((*fr)[0].face_styles[0].face, 1u);
    EXPECT_EQ((*fr)[0].face_styles[1].face, 5u);
}

TEST(PrcTreeWalk, Matrices) {
    const UniqueId id{1, 1, 1, 1};
    // Each behaviour value goes with the field filled beside it: 0x01 with the translation, 0x08
    // with the uniform scale.
    e::Transform move;
    move.body.behaviour = 0x01;
    move.body.translation = {1, 2, 3};
    e::Transform scale;
    scale.body.behaviour = 0x08;
    scale.body.uniform = 2;
    t::Structure s = one({placing({1}, 0), placing()});
    s.tree.occurrences[0].location = move;
    s.tree.occurrences[1].location = scale;
    // Coordinate systems are numbered from 1, with 0 for none, so this names the only one in the
    // globals.
    s.tree.parts[0].items[0].coordinate_system = 1;
    e::CoordinateSystem cs;
    cs.transform.body.behaviour = 0x01;
    cs.transform.body.translation = {10, 0, 0};
    s.globals.coordinate_systems = {cs};
    const auto r = walk(t::file({s}, {{id, 1}}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    // move · scale · system: a point at the origin lands at (21, 2, 3).
    const auto& m = (*r)[0].matrix;
    // The system is applied first: the origin goes to (10, 0, 0), the scale makes it (20, 0, 0)
    // and the move (21, 2, 3). Multiplied the other way round it would land at (12, 4, 6), so the
    // numbers pin the order down.
    EXPECT_EQ(m.at(0, 3), 21);
    EXPECT_EQ(m.at(1, 3), 2);
    EXPECT_EQ(m.at(2, 3), 3);
    EXPECT_EQ(m.at(0, 0), 2);
    // There is only one system. Unlike the occurrence and part messages, this one gives the
    // 1-based number as stored.
    s.tree.parts[0].items[0].coordinate_system = 2;
    EXPECT_EQ(walk(t::file({s}, {{id, 1}})).error().message(), malformed("coordinate system 2 does not exist"));
    // The graphics chain holds the occurrences' entries, then the item's.
    s.tree.parts[0].items[0].coordinate_system = 0;
    const auto g = walk(t::file({s}, {{id, 1}}));
    ASSERT_TRUE(g);
    // All four entries have style 0, so this also shows that entries without a style are kept in
    // the chain.
    EXPECT_EQ((*g)[0].graphics.size(), 4u);  // two occurrences, the part, the item
    EXPECT_EQ((*g)[0].tessellation, 0u);
    EXPECT_EQ((*g)[0].file_structure, 0u);
}

TEST(PrcTreeWalk, AcrossFileStructures) {
    const UniqueId a{1, 1, 1, 1}, b{2, 2, 2, 2};
    // Structure a's root names an external occurrence in b, and a
    // prototype in b whose sons are looked up in b.
    t::Structure sa = one({placing({}, 0)});
    // External 1 is the occurrence at index 0 of structure b. The root has no part, so the one
    // placement can only come from b.
    sa.tree.occurrences[0].external = 1;
    sa.tree.occurrences[0].external_file = b;
    t::Structure sb = one({placing()});
    sb.id = b;
    EXPECT_EQ(walk(t::file({sa, sb}, {{a, 1}}))->size(), 1u);
    sa.tree.occurrences[0].external_file = UniqueId{7, 7, 7, 7};
    EXPECT_EQ(walk(t::file({sa, sb}, {{a, 1}})).error().message(),
              malformed("reference to an unknown file structure"));
    // This structure has a single occurrence, so son 1 of the prototype exists only in b. Looking
    // it up in the borrowing structure would fail.
    t::Structure pa = one({placing({}, 0)});
    pa.tree.occurrences[0].prototype = 1;
    pa.tree.occurrences[0].prototype_file = b;
    t::Structure pb = one({placing({1}, 0), placing()});
    pb.id = b;
    const auto r = walk(t::file({pa, pb}, {{a, 1}}));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    // The placement names the structure that holds the part, not the one that holds the root.
    EXPECT_EQ((*r)[0].file_structure, 1u);
    // An occurrence's own part prevails over its prototype's.
    t::Structure mine = one({placing({}, 1), placing({}, 2)}, {item(10)});
    // The prototype's part holds an item with tessellation 2, which would come back as 1. The 0
    // expected below therefore proves that part 1 was used.
    mine.tree.parts.push_back({styled(0), {item(20, 2)}});
    mine.tree.occurrences[0].prototype = 2;
    const auto m = walk(t::file({mine}, {{a, 1}}));
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ((*m)[0].tessellation, 0u);
}

TEST(PrcTreeWalk, TreeModelFileFlag) {
    PrcFile f;
    EXPECT_FALSE(f.stores_tree());
    f.model_file = {0, 0};
    // A model file that has bytes but only zeros counts the same as none; one nonzero byte is
    // enough to turn the answer.
    EXPECT_FALSE(f.stores_tree());
    f.model_file = {0, 1};
    EXPECT_TRUE(f.stores_tree());
    // Both ways of asking for placements must give the same error for this file, which has a model
    // file but no file structures.
    EXPECT_EQ(f.placements_with(false, false).error(), f.placements().error());
}

}  // namespace walk_tests

namespace walk_tests {

// A deliberately plain walker over the test's own structures, recursive and
// without budgets, following the placing rules: what each random assembly
// should give.
struct Expected {
    // Index of the structure that holds the part, which can differ from that of the occurrence
    // when the part comes from a prototype.
    std::uint64_t fs;
    std::uint32_t tessellation;
    std::array<double, 3> where;  // the image of the origin
    std::optional<std::array<double, 4>> colour;
    // Doubles are compared exactly. The translations are small whole numbers, whose sums are
    // exact, and an alpha has to equal transparency / 255.0 to the last bit.
    bool operator==(const Expected&) const = default;
};

struct Reference {
    const std::vector<t::Structure>& s;
    std::vector<Expected> out;
    struct Ref {
        e::EntityRef r;
        // The structure the reference was read from. It applies only to items of parts in that
        // same structure, since unique ids may repeat between structures.
        std::uint64_t home;
    };
    // Used as a stack, outermost occurrence first. Each call to occ adds its references and cuts
    // the list back before it returns.
    std::vector<Ref> refs;

    static std::optional<std::array<double, 4>> paint(const e::GlobalsRecord& g, std::uint32_t style) {
        if (style == 0 || style > g.styles.size()) return std::nullopt;
        const auto& st = g.styles[style - 1];
        if (st.material) return std::nullopt;  // the random globals hold colour styles only
        // Accepts only an index that starts a colour: 7 gives (7 - 1) / 3 = 2, the third colour,
        // while 5 would point into the middle of one.
        if (st.index == 0 || (st.index - 1) % 3 != 0 || (st.index - 1) / 3 >= g.colours.size()) return std::nullopt;
        const auto& c = g.colours[(st.index - 1) / 3];
        return std::array<double, 4>{c.red, c.green, c.blue, st.transparency ? *st.transparency / 255.0 : 1.0};
    }

    // Position and chain are taken by value, so what one son adds is not seen by its siblings.
    // Adding translations stands in for multiplying matrices, as the random locations do nothing
    // but translate.
    void occ(std::uint64_t fs, std::uint32_t index, std::array<double, 3> at,
             std::vector<std::tuple<std::uint64_t, std::uint32_t, std::uint16_t>> chain, bool visible) {
        const auto& o = s[fs].tree.occurrences[index];
        if (o.location) {
            const auto& tr = o.location->body.translation;
            for (int k = 0; k < 3; ++k) at[k] += tr[k];
        }
        chain.emplace_back(fs, o.graphics.style, static_cast<std::uint16_t>(o.graphics.b1 | o.graphics.b2 << 8));
        // Part, sons and references may each come from a different prototype, so each carries the
        // structure in which its numbers are to be read.
        std::uint32_t part = o.part;
        std::uint64_t part_fs = fs;
        const auto* sons = &o.sons;
        std::uint64_t sons_fs = fs;
        const auto* rs = &o.references;
        std::uint64_t refs_fs = fs;
        const t::Occurrence* cur = &o;
        std::uint64_t cur_fs = fs;
        while (cur->prototype != 0) {
            // The random structures have ids whose first word is index + 1, so subtracting 1 gives
            // the index. Without a file id the prototype is in the structure of the occurrence
            // that names it.
            const std::uint64_t pfs = cur->prototype_file ? (cur->prototype_file->a - 1) : cur_fs;
            const auto& p = s[pfs].tree.occurrences[cur->prototype - 1];
            // The first value found stays, so the occurrence itself prevails, then its nearest
            // prototype. Location, graphics and external are never taken from a prototype.
            if (part == 0) part = p.part, part_fs = pfs;
            if (sons->empty()) sons = &p.sons, sons_fs = pfs;
            if (rs->empty()) rs = &p.references, refs_fs = pfs;
            cur = &p;
            cur_fs = pfs;
        }
        const bool seen = visible && (o.graphics.b1 & 1) && !(o.graphics.b2 & 0x20) && !(o.behaviour & 1);
        const std::size_t before = refs.size();
        for (const auto& r : *rs) refs.push_back({r, refs_fs});
        if (part != 0 && seen) {
            for (const auto& it : s[part_fs].tree.parts[part - 1].items) {
                if (it.tessellation == 0) continue;
                std::optional<std::tuple<std::uint64_t, std::uint32_t>> forced;
                // Goes from the innermost reference to the outermost and lets later matches
                // overwrite, so the outermost wins. With style 1 on the root and 2 on the leaf, 2
                // is set first and then replaced by 1. A matching reference with style 0 leaves
                // the result as it is.
                for (auto r = refs.rbegin(); r != refs.rend(); ++r) {
                    const auto& p = std::get<e::PrcBaseRef>(*r->r.reference);
                    if (r->home != part_fs || p.unique_id != it.graphics.ref.unique_id) continue;
                    if (r->r.graphics.style != 0) forced = std::tuple{r->home, r->r.graphics.style};
                }
                auto full = chain;
                full.emplace_back(part_fs, 0, 1);  // the part's own graphics: no style, shown
                full.emplace_back(part_fs, it.graphics.style,
                                  static_cast<std::uint16_t>(it.graphics.b1 | it.graphics.b2 << 8));
                std::optional<std::tuple<std::uint64_t, std::uint32_t>> resolved = forced;
                if (!resolved) {
                    bool keep = false;
                    // Runs from outermost to innermost. An inner style replaces the one so far
                    // unless that one had 0x0010 and the inner lacks 0x0008. With style 1 at
                    // 0x0011 outside, an item of style 2 at 0x0001 is skipped, but at 0x0009 it
                    // wins. A skipped entry leaves keep unchanged, so the hold reaches further
                    // down.
                    for (const auto& [table, style, behaviour] : full) {
                        if (style == 0) continue;
                        if (resolved && keep && !(behaviour & 0x0008)) continue;
                        resolved = std::tuple{table, style};
                        keep = (behaviour & 0x0010) != 0;
                    }
                }
                std::optional<std::array<double, 4>> colour;
                // Style numbers are local to a structure, so the paint is looked up in the globals
                // of the one where the style was found, not that of the part.
                if (resolved) colour = paint(s[std::get<0>(*resolved)].globals, std::get<1>(*resolved));
                out.push_back({part_fs, it.tessellation - 1, at, colour});
            }
        }
        // Own items, then sons, then the external occurrence: the library's placements are
        // compared in this order. A hidden occurrence is still descended, but passes its hidden
        // state on, so nothing below it is placed.
        for (const auto son : *sons) occ(sons_fs, son, at, chain, seen);
        if (o.external != 0) occ(o.external_file ? o.external_file->a - 1 : fs, o.external - 1, at, chain, seen);
        // Drops this occurrence's references, which must not reach its siblings.
        refs.resize(before);
    }
};

TEST(PrcTreeWalk, RandomAssembliesAgreeWithAPlainWalker) {
    // The seed is fixed, so a failing assembly can be run again; its number n is printed with the
    // failure.
    std::mt19937_64 rng(77);
    auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    int agreed = 0;
    std::size_t placed = 0, coloured = 0;
    for (int n = 0; n < 1000; ++n) {
        const std::uint32_t structures = 1 + below(2);
        std::vector<t::Structure> s(structures);
        for (std::uint32_t f = 0; f < structures; ++f) {
            s[f].id = UniqueId{f + 1, 0, 0, 0};
            s[f].globals.colours = {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}};
            for (std::uint32_t k = 0; k < 4; ++k) {
                e::StyleRecord st;
                // Gives 1, 4 or 7, the first components of the three colours.
                st.index = 1 + 3 * below(3);
                if (below(3) == 0) st.transparency = static_cast<std::uint8_t>(below(256));
                s[f].globals.styles.push_back(st);
            }
            for (std::uint32_t p = 1 + below(2); p > 0; --p) {
                t::PartDefinition part;
                part.graphics = styled(0);
                for (std::uint32_t i = 1 + below(3); i > 0; --i) {
                    // Tessellation 0 turns up too, so some items must be skipped. Ids come from
                    // only five values, so that references often hit an item and two items may
                    // share an id.
                    e::RepItem it = item(100 + below(5), below(6));
                    it.graphics = styled(below(5), static_cast<std::uint16_t>(1 | (below(2) ? 0x0008 : 0) |
                                                                             (below(2) ? 0x0010 : 0)));
                    // Set after styled(), which has just cleared the id that item() gave.
                    it.graphics.ref.unique_id = 100 + below(5);
                    part.items.push_back(it);
                }
                s[f].tree.parts.push_back(part);
            }
        }
        // Occurrences refer only to later ones (sons, prototypes, externals):
        // the graph has no cycle, and the plain walker needs no path.
        for (std::uint32_t f = 0; f < structures; ++f) {
            const std::uint32_t count = 1 + below(6);
            for (std::uint32_t i = 0; i < count; ++i) {
                t::Occurrence o;
                std::uint16_t behaviour = 1 | (below(2) ? 0x0010 : 0) | (below(2) ? 0x0008 : 0);
                if (below(8) == 0) behaviour &= ~1;  // hidden
                o.graphics = styled(below(5), behaviour);
                o.part = below(4) ? 1 + below(static_cast<std::uint32_t>(s[f].tree.parts.size())) : 0;
                if (below(10) == 0) o.behaviour = 1;
                for (std::uint32_t k = i + 1; k < count; ++k)
                    if (below(2) == 0) o.sons.push_back(k);
                // The 1-based result lies between i + 2 and count, so it always names a later
                // occurrence. With count 4 and i 1 it is 3 or 4, the occurrences at index 2 or 3.
                // The guard also keeps below() from dividing by zero at the last occurrence.
                if (i + 1 < count && below(4) == 0) o.prototype = i + 2 + below(count - i - 1);
                if (f + 1 < structures && below(4) == 0) {
                    // The next structure has no occurrences yet, so the number may turn out too
                    // high; such externals are removed once all structures are filled.
                    o.external = 1 + below(static_cast<std::uint32_t>(4));
                    o.external_file = UniqueId{f + 2, 0, 0, 0};
                }
                if (below(2) == 0) {
                    e::Transform tr;
                    tr.body.behaviour = 0x01;
                    tr.body.translation = {double(below(4)), double(below(4)), double(below(4))};
                    o.location = tr;
                }
                for (std::uint32_t k = below(3); k > 0; --k) {
                    e::EntityRef r;
                    r.graphics = styled(below(5));
                    r.reference = e::PrcBaseRef{238, std::nullopt, 100 + below(5)};
                    o.references.push_back(r);
                }
                s[f].tree.occurrences.push_back(o);
            }
        }
        // Externals must name an occurrence that exists.
        for (std::uint32_t f = 0; f + 1 < structures; ++f)
            for (auto& o : s[f].tree.occurrences)
                if (o.external > s[f + 1].tree.occurrences.size()) o.external = 0, o.external_file.reset();
        // Root 1 is the occurrence at index 0, where the plain walker starts as well.
        const std::vector<t::Root> roots = {{UniqueId{1, 0, 0, 0}, 1}};
        const auto r = walk(t::file(s, roots));
        ASSERT_TRUE(r) << n << " " << r.error().message();
        // Holds s by reference, so the structures must stay in place until the comparison is done.
        Reference ref{s, {}, {}};
        ref.occ(0, 0, {0, 0, 0}, {}, true);
        std::vector<Expected> got;
        for (const auto& p : *r)
            got.push_back({p.file_structure, p.tessellation, {p.matrix.at(0, 3), p.matrix.at(1, 3), p.matrix.at(2, 3)},
                           p.colour});
        ASSERT_EQ(got, ref.out) << n;
        ++agreed;
        placed += got.size();
        for (const auto& g : got) coloured += g.colour.has_value();
    }
    EXPECT_EQ(agreed, 1000);
    // The assemblies place and colour a fair share of their items.
    EXPECT_GT(placed, 1000u);
    // Keeps the agreement above from being empty: two walkers that both return nothing would agree
    // as well.
    EXPECT_GT(coloured, 300u);
    std::printf("random assemblies: %zu placements, %zu coloured\n", placed, coloured);
}

}  // namespace walk_tests
