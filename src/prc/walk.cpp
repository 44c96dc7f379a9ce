/*
 * Turns the product trees of a PRC file into a flat list of placed representation items.
 * walk_within reads the tree and globals of the file structures, builds paint tables, then runs
 * one Walk over the listed roots. Walk::occurrence recurses through sons and external occurrences,
 * carrying matrix, graphics chain and overrides down, and hands a visible part's items to
 * Walk::place, which resolves matrix and colour. Part, son, style and coordinate system numbers
 * are local to a file structure, so they travel with its index, which also selects the paint
 * table.
 */
#include "prc/walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "prc/bits.h"
#include "prc/double_table.h"
#include "prc/entity.h"
#include "prc/schema.h"

namespace dovel_prc {

namespace tree::walk {

namespace {

PrcError malformed(std::string text) { return PrcError::malformed(std::move(text)); }

// Both macros return a failed step's error from the enclosing function. PRC_TRY is a single
// statement and may follow an unbraced if or for; PRC_GET expands to several and declares var and
// var_read, so it needs a braced block.
#define PRC_TRY(expr)                                                                                \
    do {                                                                                             \
        if (auto prc_step = (expr); !prc_step) return std::unexpected(std::move(prc_step.error())); \
    } while (false)
#define PRC_GET(var, expr)                                                  \
    auto var##_read = (expr);                                               \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    auto var = std::move(*var##_read)

template <class Read>
entity::Res<void> skip_n(std::uint64_t n, Read read) {
    for (std::uint64_t i = 0; i < n; ++i) PRC_TRY(read());
    return {};
}

// The tree section of one file structure (type 304).
entity::Res<Tree> read_tree(entity::Ctx& c) {
    // Fields follow one another in the bit stream, so those that are not kept must still be read
    // in order; dropping one read would shift what comes after it.
    BitReader& r = c.reader();
    Tree t;
    PRC_TRY(c.expect_type(304));
    PRC_TRY(c.content_prc_base());
    PRC_GET(parts, c.count(1, "part definitions"));
    // The reserve is capped because the count comes from the file; a longer list grows as its
    // entries are actually read.
    t.parts.reserve(std::min<std::uint64_t>(parts, 1024));
    for (std::uint64_t p = 0; p < parts; ++p) {
        PRC_TRY(c.expect_type(311));
        PRC_GET(g, c.base_with_graphics());
        PRC_TRY(skip_n(6, [&] { return r.double_(); }));
        PRC_GET(items, c.count(1, "representation items"));
        ItemScope scope;
        scope.graphics = scope.graphics.pushed(g.second);
        std::vector<Item> list;
        for (std::uint64_t i = 0; i < items; ++i) PRC_TRY(c.representation_item(scope, list, 0));
        PRC_TRY(c.added_fields(311));
        PRC_TRY(c.user_data());
        // A hidden part keeps its place as an empty list, so the indices of later parts stay
        // valid.
        if (g.first) list.clear();
        t.parts.push_back(std::move(list));
    }
    PRC_GET(products, c.count(1, "product occurrences"));
    t.products.reserve(std::min<std::uint64_t>(products, 1024));
    for (std::uint64_t p = 0; p < products; ++p) {
        Product o;
        PRC_TRY(c.expect_type(310));
        PRC_GET(g, c.base_with_graphics());
        o.hidden = g.first;
        o.graphics = g.second;
        o.name = c.current_name();
        PRC_GET(part, r.unsigned_integer());
        o.part = part;
        PRC_GET(prototype, r.unsigned_integer());
        o.prototype = prototype;
        // prototype and external are 1-based with 0 for none, and a file identifier follows just
        // when the number is nonzero. Prototype 3 means product 2.
        if (prototype != 0) {
            PRC_GET(file, c.file_identifier());
            o.prototype_file = file;
        }
        PRC_GET(external, r.unsigned_integer());
        o.external = external;
        if (external != 0) {
            PRC_GET(file, c.file_identifier());
            o.external_file = file;
        }
        PRC_GET(sons, c.uints("son occurrences"));
        o.sons = std::move(sons);
        PRC_GET(behaviour, r.byte());
        o.removed = (behaviour & 1) != 0;
        PRC_TRY(r.bit());
        PRC_TRY(r.double_());
        PRC_TRY(r.byte());
        PRC_TRY(r.integer());
        PRC_GET(located, r.bit());
        if (located) {
            PRC_GET(m, c.transformation());
            o.location = m;
        }
        PRC_GET(references, c.count(1, "entity references"));
        for (std::uint64_t i = 0; i < references; ++i) {
            PRC_GET(e, c.entity_reference());
            // Entries without a reference are dropped here, which lets occurrence and place
            // dereference it without a check.
            if (e.reference) o.references.push_back(std::move(e));
        }
        PRC_TRY(c.markup_data());
        PRC_TRY(c.views());
        PRC_GET(filtered, r.bit());
        if (filtered) PRC_TRY(c.filter());
        PRC_GET(filters, c.count(1, "display filters"));
        PRC_TRY(skip_n(filters, [&] { return c.filter(); }));
        PRC_GET(scenes, c.count(1, "scene display parameters"));
        PRC_TRY(skip_n(scenes, [&] { return c.scene_display_parameters(); }));
        PRC_TRY(c.added_fields(310));
        PRC_TRY(c.user_data());
        t.products.push_back(std::move(o));
    }
    PRC_TRY(c.expect_type(302));
    PRC_TRY(c.content_prc_base());
    PRC_TRY(skip_n(2, [&] { return r.unsigned_integer(); }));
    PRC_TRY(c.added_fields(302));
    PRC_TRY(c.added_fields(304));
    PRC_TRY(c.user_data());
    return t;
}

bool uses_coordinate_systems(const Tree& t) {
    for (const auto& part : t.parts)
        for (const auto& item : part)
            if (!item.coordinate_systems.empty()) return true;
    for (const auto& p : t.products)
        for (const auto& r : p.references)
            if (r.coordinate_system != 0) return true;
    return false;
}

// The colour of a 1-based colour index that names the first of three values.
std::optional<entity::Rgba> colour_at(const entity::Globals& g, std::uint32_t i) {
    // Indices step by three: 1 is colours[0] and 4 is colours[1], while 0, 2 and 3 give no colour.
    if (i == 0 || (i - 1) % 3 != 0 || (i - 1) / 3 >= g.colours.size()) return std::nullopt;
    return g.colours[(i - 1) / 3];
}

}  // namespace

}  // namespace tree::walk

namespace tree::style {

PaintTable paint_table(const entity::Globals& g) {
    // Slot 0 stays empty so that a 1-based style number can index the table directly. A style
    // skipped by a continue below leaves its slot empty too, which place treats as no colour.
    PaintTable out(g.styles.size() + 1);
    for (std::size_t s = 1; s <= g.styles.size(); ++s) {
        const entity::Style& st = g.styles[s - 1];
        std::optional<entity::Rgba> colour;
        double alpha = 1;
        bool replaced = false;
        if (!st.material) {
            colour = walk::colour_at(g, st.index);
            alpha = st.transparency ? *st.transparency / 255.0 : 1.0;
        } else {
            if (st.index < 1 || st.index > g.materials.size()) continue;
            const entity::Material* m = &g.materials[st.index - 1];
            // A kind 1 material points to another by 1-based index. The target must be of kind 0,
            // so one hop is enough and no cycle can arise.
            if (m->kind == 1) {
                if (m->index < 1 || m->index > g.materials.size() || g.materials[m->index - 1].kind != 0) continue;
                m = &g.materials[m->index - 1];
            }
            colour = walk::colour_at(g, m->index);
            // The style's own transparency wins over the material's alpha, on a scale where 255 is
            // opaque and 51 gives 0.2. A material alpha of exactly 0 becomes 1 and is flagged as
            // replaced.
            if (st.transparency) {
                alpha = *st.transparency / 255.0;
            } else if (m->alpha == 0) {
                alpha = 1;
                replaced = true;
            } else {
                alpha = m->alpha;
            }
        }
        if (!colour) continue;
        // std::clamp would let a NaN through because its comparisons are false, so NaN becomes
        // opaque first.
        if (std::isnan(alpha)) {
            alpha = 1;
            replaced = false;
        }
        alpha = std::clamp(alpha, 0.0, 1.0);
        out[s] = Paint{colour->red, colour->green, colour->blue, alpha, replaced};
    }
    return out;
}

}  // namespace tree::style

namespace tree::walk {

std::optional<std::uint64_t> Walk::find(const UniqueId& id) const {
    for (std::size_t i = 0; i < structures_.size(); ++i)
        if (structures_[i].id == id) return i;
    return std::nullopt;
}

// Multiplies the named systems onto the right of the matrix in list order: indices 2, 5 give
// matrix * systems[1] * systems[4]. An empty list returns the matrix unchanged, and an index of 0
// or past the end is an error.
std::expected<geometry::Matrix, PrcError> Walk::located(std::uint64_t fs, const geometry::Matrix& matrix,
                                                        const std::vector<std::uint32_t>& indices) const {
    if (fs >= structures_.size()) return std::unexpected(malformed("file structure out of range"));
    geometry::Matrix m = matrix;
    const auto& systems = structures_[fs].coordinate_systems;
    for (const std::uint32_t c : indices) {
        if (c == 0 || c > systems.size())
            return std::unexpected(malformed(fmt::format("coordinate system {} does not exist", c)));
        m = geometry::Matrix::multiply(m, systems[c - 1]);
    }
    return m;
}

// Resolves what one occurrence shows, places its part, then recurses. collected_ and path_ act as
// stacks that are back to their former size on a successful return; after an error they are left
// as they stand, and walk_within gives up the walk.
std::expected<void, PrcError> Walk::occurrence(std::uint64_t fs, std::uint64_t index, const geometry::Matrix& parent,
                                               const Chain<style::Graphics>& chain, WalkState state) {
    // Depth bounds the recursion and visits_ the total work, because shared sons multiply: thirty
    // levels that each list the same son twice already mean over a billion visits.
    visits_ = visits_ == UINT64_MAX ? visits_ : visits_ + 1;
    if (state.depth > kMaxDepth || visits_ > kMaxVisits)
        return std::unexpected(malformed("the occurrence tree is too deep or too large"));
    // path_ holds the ancestors of this visit, so an occurrence may appear in several branches but
    // not beneath itself.
    if (std::find(path_.begin(), path_.end(), std::pair{fs, index}) != path_.end())
        return std::unexpected(malformed(fmt::format("product occurrence {} contains itself", index)));
    if (fs >= structures_.size() || index >= structures_[fs].tree.products.size())
        return std::unexpected(malformed(fmt::format("product occurrence {} does not exist", index)));
    const Product& occ = structures_[fs].tree.products[index];
    const geometry::Matrix m = occ.location ? geometry::Matrix::multiply(parent, *occ.location) : parent;
    const Chain<style::Graphics> own = chain.pushed({fs, occ.graphics.style, occ.graphics.behaviour});

    // What occ leaves empty comes from the nearest prototype that has it, along with that
    // prototype's structure index. If occ has sons but no part, and its prototype in structure 2
    // has part 4, then part 4 is looked up in structure 2 and the sons in fs. Location, graphics
    // and visibility are taken from occ alone.
    std::uint32_t part = occ.part;
    std::uint64_t part_fs = fs;
    const std::vector<std::uint32_t>* sons = &occ.sons;
    std::uint64_t sons_fs = fs;
    const std::vector<overrides::Override>* refs = &occ.references;
    std::uint64_t refs_fs = fs;
    bool named = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> resolution{{fs, index}};
    const Product* cur = &occ;
    std::uint64_t cur_fs = fs;
    while (cur->prototype != 0 && (part == 0 || sons->empty() || !named || refs->empty())) {
        std::uint64_t pfs = cur_fs;
        // Without a file identifier the prototype lies in the structure of the product that names
        // it, which may no longer be fs after a few steps.
        if (cur->prototype_file) {
            const auto found = find(*cur->prototype_file);
            if (!found) return std::unexpected(malformed("reference to an unknown file structure"));
            pfs = *found;
        }
        const std::uint64_t pidx = cur->prototype - 1;
        if (std::find(resolution.begin(), resolution.end(), std::pair{pfs, pidx}) != resolution.end())
            return std::unexpected(malformed(fmt::format("product occurrence {} is its own prototype", pidx)));
        if (resolution.size() >= kMaxPrototypeChain) return std::unexpected(malformed("prototype chain too long"));
        if (pfs >= structures_.size() || pidx >= structures_[pfs].tree.products.size())
            return std::unexpected(malformed(fmt::format("product occurrence {} does not exist", pidx)));
        const Product& proto = structures_[pfs].tree.products[pidx];
        if (part == 0) part = proto.part, part_fs = pfs;
        if (sons->empty()) sons = &proto.sons, sons_fs = pfs;
        if (refs->empty()) refs = &proto.references, refs_fs = pfs;
        if (!named && proto.name) named = true;
        resolution.emplace_back(pfs, pidx);
        cur = &proto;
        cur_fs = pfs;
    }
    // Invisibility passes down to the sons, but they are still walked, so a cycle or a bad product
    // index below a hidden occurrence remains an error.
    const bool visible = state.visible && !occ.hidden && !occ.removed;
    const std::size_t collected_before = collected_.size();
    for (const auto& r : *refs) {
        std::uint64_t target = refs_fs;
        std::optional<UniqueId> id;
        if (const auto* p = std::get_if<overrides::PrcBaseReference>(&*r.reference)) id = p->file_structure;
        if (const auto* t = std::get_if<overrides::TopologyReference>(&*r.reference)) id = t->file_structure;
        // An override aimed at an unknown file structure is skipped, whereas an unknown prototype
        // or external structure fails the walk.
        if (id) {
            const auto found = find(*id);
            if (!found) continue;
            target = *found;
        }
        collected_.push_back({r, refs_fs, target});
    }
    if (part != 0 && visible) {
        const auto& parts = structures_[part_fs].tree.parts;
        if (part - 1 >= parts.size())
            return std::unexpected(malformed(fmt::format("part definition {} does not exist", part - 1)));
        for (const Item& item : parts[part - 1]) PRC_TRY(place(part_fs, item, m, own));
    }
    path_.emplace_back(fs, index);
    const WalkState child{state.depth + 1, visible};
    for (const std::uint32_t son : *sons) PRC_TRY(occurrence(sons_fs, son, m, own, child));
    if (occ.external != 0) {
        std::uint64_t efs = fs;
        if (occ.external_file) {
            const auto found = find(*occ.external_file);
            if (!found) return std::unexpected(malformed("reference to an unknown file structure"));
            efs = *found;
        }
        // The external occurrence is walked like one more son, with the same matrix, chain and
        // visibility. Its number is 1-based, while son numbers are 0-based.
        PRC_TRY(occurrence(efs, occ.external - 1, m, own, child));
    }
    path_.pop_back();
    // Overrides reach just the subtree of the occurrence that brought them, so they are dropped
    // before a sibling is visited.
    collected_.resize(collected_before);
    return {};
}

// Applies the collected overrides to one item and appends its placement unless it ends up hidden.
// fs is the structure holding the part, which differs from the occurrence's own when a prototype
// elsewhere supplied it.
std::expected<void, PrcError> Walk::place(std::uint64_t fs, const Item& item, const geometry::Matrix& m,
                                          const Chain<style::Graphics>& chain) {
    bool hidden = false;
    std::optional<ForcedStyle> forced;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> forced_system;
    std::map<std::uint32_t, ForcedStyle> faces;
    std::vector<std::uint32_t> identifiers;
    bool identifiers_read = false;
    // Runs from the innermost override to the outermost, so outer ones win by assigning last: with
    // style 5 from the root and 7 from a son, forced ends as 5. hidden is overwritten on each
    // match, so an outer override can show again what an inner one hid.
    for (auto it = collected_.rbegin(); it != collected_.rend(); ++it) {
        const overrides::Override& o = it->reference;
        if (const auto* p = std::get_if<overrides::PrcBaseReference>(&*o.reference)) {
            if (it->target != fs || p->entity_type < 232 || p->entity_type > 240) continue;
            if (!identifiers_read) identifiers = item.identifiers.items(), identifiers_read = true;
            if (std::find(identifiers.begin(), identifiers.end(), p->unique_id) == identifiers.end()) continue;
            hidden = o.hidden;
            if (o.graphics.style != 0) forced = ForcedStyle{it->home, o.graphics.style, o.graphics.behaviour};
            if (o.coordinate_system != 0) forced_system = std::pair{it->home, o.coordinate_system};
        } else if (const auto* t = std::get_if<overrides::TopologyReference>(&*o.reference)) {
            if (t->file_structure && it->target != fs) continue;
            if (t->entity_type != 149 || o.graphics.style == 0) continue;
            if (!item.brep || item.brep->first != t->brep_data || item.brep->second != t->body) continue;
            for (const std::uint32_t face : t->indices)
                faces[face] = ForcedStyle{it->home, o.graphics.style, o.graphics.behaviour};
        }
    }
    if (hidden) return {};
    if (placements_.size() > kMaxPlacements - 1)
        return std::unexpected(malformed(fmt::format("more than {} placements", kMaxPlacements)));
    // Face overrides are totalled over the whole walk, since one topology reference can repeat its
    // faces on many placements. The sum saturates so that it cannot wrap back under the limit.
    face_styles_ = face_styles_ > UINT64_MAX - faces.size() ? UINT64_MAX : face_styles_ + faces.size();
    if (face_styles_ > kMaxFaceStyles) return std::unexpected(malformed("too many face overrides"));
    Placement out;
    // A forced system replaces the item's own systems and is looked up in the structure its
    // override came from, because the index belongs there.
    if (forced_system) {
        PRC_GET(located_m, located(forced_system->first, m, {forced_system->second}));
        out.matrix = located_m;
    } else {
        PRC_GET(located_m, located(fs, m, item.coordinate_systems.items()));
        out.matrix = located_m;
    }
    Chain<style::Graphics> graphics = chain;
    // read_tree does not know the index of the structure it reads, so the paint table of the
    // item's graphics is filled in here.
    for (style::Graphics g : item.graphics.items()) {
        g.paint_table = fs;
        graphics = graphics.pushed(g);
    }
    // A forced style settles the matter. Otherwise a nonzero style replaces the one before it,
    // unless that one has kFatherColourInherited and the new one lacks kSonInheritsColour. Style 4
    // with the first flag followed by 7 without the second stays 4; with the second flag, 7 is
    // taken.
    std::optional<ForcedStyle> resolved = forced;
    if (!resolved) {
        bool keep = false;
        for (const style::Graphics& g : graphics.items()) {
            if (g.style == 0) continue;
            if (resolved && keep && (g.behaviour & style::Graphics::kSonInheritsColour) == 0) continue;
            resolved = ForcedStyle{g.paint_table, g.style, g.behaviour};
            keep = (g.behaviour & style::Graphics::kFatherColourInherited) != 0;
        }
    }
    // A style without a paint leaves the colour unset; it does not fail the placement.
    if (resolved && paints_ && resolved->paint_table < paints_->size()) {
        const auto& table = (*paints_)[resolved->paint_table];
        if (resolved->style < table.size() && table[resolved->style]) {
            const auto& p = *table[resolved->style];
            out.colour = std::array<double, 4>{p.red, p.green, p.blue, p.alpha};
        }
    }
    out.forced_style = forced;
    out.graphics = std::move(graphics);
    for (const auto& [face, style] : faces) out.face_styles.push_back({face, style});
    out.paint_tables = paints_;
    out.file_structure = fs;
    out.tessellation = item.tessellation - 1;
    placements_.push_back(std::move(out));
    return {};
}

}  // namespace tree::walk

// An empty or zero-filled model file section counts as no tree, and walk_within then returns an
// empty list, not an error.
bool PrcFile::stores_tree() const {
    return std::any_of(model_file.begin(), model_file.end(), [](std::uint8_t b) { return b != 0; });
}

std::expected<std::vector<tree::Placement>, PrcError> PrcFile::placements() const { return walk_within(); }

std::expected<std::vector<tree::Placement>, PrcError> PrcFile::placements_with(bool, bool) const {
    return walk_within();
}

// Structures are all read before the walk starts, because a prototype, override or external
// occurrence may refer to one that comes later in the list.
std::expected<std::vector<tree::Placement>, PrcError> PrcFile::walk_within(const double_table::Table* table) const {
    using namespace tree::walk;
    if (!stores_tree()) return std::vector<tree::Placement>{};
    std::vector<Walk::Structure> structures;
    auto paints = std::make_shared<tree::style::PaintTables>();
    for (const FileStructure& fs : file_structures) {
        // g stops after the schema, which the tree needs as well, and waits there until the tree
        // is read; gc then carries on from that point with the globals.
        BitReader g(fs.globals);
        if (table) g.use_double_table(*table);
        auto schema_read = Schema::read(g);
        if (!schema_read) return std::unexpected(schema_read.error());
        const auto schema = std::make_shared<const Schema>(std::move(*schema_read));
        BitReader t(fs.tree);
        if (table) t.use_double_table(*table);
        // The budgets go from g to the tree reader and back again before the globals, so both
        // sections draw on one allowance.
        t.take_budgets_of(g);
        entity::Ctx tc(t, schema, fs.authoring_version);
        auto tree = read_tree(tc);
        if (!tree) return std::unexpected(tree.error());
        g.take_budgets_of(tc.reader());
        entity::Ctx gc(g, schema, fs.authoring_version);
        auto globals = gc.globals();
        if (!globals) {
            // If the tree names no coordinate system, unreadable globals cost the colours but not
            // the positions, and the walk goes on with empty ones. If it does name one, the
            // matrices depend on the globals and the error is returned.
            if (uses_coordinate_systems(*tree)) return std::unexpected(globals.error());
            globals = entity::Globals{};
        }
        // paints and structures grow in step, so one index serves both. The paint table is built
        // before coordinate_systems is moved out of the globals.
        paints->push_back(tree::style::paint_table(*globals));
        structures.push_back({std::move(*tree), fs.id, std::move(globals->coordinate_systems)});
    }
    BitReader m(model_file);
    if (table) m.use_double_table(*table);
    auto schema_read = Schema::read(m);
    if (!schema_read) return std::unexpected(schema_read.error());
    entity::Ctx mc(m, std::make_shared<const Schema>(std::move(*schema_read)), authoring_version);
    if (auto e = mc.expect_type(301); !e) return std::unexpected(e.error());
    if (auto e = mc.content_prc_base(); !e) return std::unexpected(e.error());
    if (auto e = mc.reader().bit(); !e) return std::unexpected(e.error());
    if (auto e = mc.reader().double_(); !e) return std::unexpected(e.error());
    auto roots = mc.count(6, "root occurrences");
    if (!roots) return std::unexpected(roots.error());
    std::vector<std::pair<UniqueId, std::uint32_t>> listed;
    // A root is stored as the four numbers of a file structure id, a 1-based occurrence number
    // with 0 for none, and a bit that is read and dropped.
    for (std::uint64_t i = 0; i < *roots; ++i) {
        std::uint32_t parts[5];
        for (auto& p : parts) {
            auto v = mc.reader().unsigned_integer();
            if (!v) return std::unexpected(v.error());
            p = *v;
        }
        if (auto e = mc.reader().bit(); !e) return std::unexpected(e.error());
        listed.push_back({UniqueId{parts[0], parts[1], parts[2], parts[3]}, parts[4]});
    }
    // One Walk serves all the roots, so its limits on visits, placements and face overrides cover
    // the file as a whole.
    Walk walk(std::move(structures), std::shared_ptr<const tree::style::PaintTables>(std::move(paints)));
    for (const auto& [id, index] : listed) {
        const auto fs = walk.find(id);
        if (!fs) return std::unexpected(PrcError::malformed("a root names an unknown file structure"));
        if (index == 0) continue;
        if (auto e = walk.occurrence(*fs, index - 1, geometry::Matrix::identity(), {}, WalkState{}); !e)
            return std::unexpected(e.error());
    }
    return walk.take();
}

#undef PRC_GET
#undef PRC_TRY

}  // namespace dovel_prc
