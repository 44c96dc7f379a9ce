/*
 * Reads a document's outline into bookmark records and finds bookmarks by their path of 0-based
 * positions. list() drives a Visit through the tree in reading order and turns each item it keeps
 * into a record, using one Targets for the page numbers and named destinations of the whole
 * listing. Broken input does not raise errors: a damaged link ends its chain of siblings, and an
 * unusable entry leaves its field empty. Sets of references already met make cyclic outlines
 * finite. Dictionaries are used through plain pointers into loaded objects, so the shared pointer
 * they came from must stay alive beside them.
 */
#include "organize/outline.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "organize/pages.h"
#include "organize/text.h"

namespace dovel_organize::outline {

namespace {

// Path{0, 2} is written as "[0, 2]", with the positions as stored, counted from 0.
std::string path_text(const Path& p) { return fmt::format("[{}]", fmt::join(p, ", ")); }

}  // namespace

std::string OutlineError::message() const {
    // std::visit needs an overload for each alternative of the variant, so adding an error kind
    // without its text here does not compile.
    struct Visit {
        std::string operator()(const NoBookmark& e) const {
            return fmt::format("there is no bookmark at {}", path_text(e.path));
        }
        std::string operator()(const IntoItself&) const {
            return "a bookmark cannot be moved inside itself";
        }
        std::string operator()(const EmptyTitle&) const { return "the title must not be empty"; }
        std::string operator()(const BadPosition&) const {
            return "a bookmark's position must be a finite number";
        }
        std::string operator()(const BadColour&) const {
            return "a bookmark's colour must be three numbers from 0 to 1";
        }
        std::string operator()(const NoHeadings&) const {
            return "this document has no tagged headings to make bookmarks from";
        }
        std::string operator()(const NothingToAdd&) const { return "there are no bookmarks to add"; }
        std::string operator()(const BadView& e) const {
            return fmt::format(
                "the bookmark at {} has a view that is not a known destination type with its "
                "values",
                path_text(e.path));
        }
        std::string operator()(const TooDeep& e) const {
            return fmt::format("bookmarks may nest at most {} levels deep", e.limit);
        }
        std::string operator()(const TooMany& e) const {
            return fmt::format("at most {} bookmarks can be added at once", e.limit);
        }
        std::string operator()(const OrganizeError& e) const { return e.message(); }
        std::string operator()(const dovel_cos::CosError& e) const { return e.message(); }
    };
    return std::visit(Visit{}, v_);
}

// Errors that wrap another error are passed on with their type; the others survive only as text,
// so a caller can no longer tell them apart.
OrganizeError OutlineError::to_organize() const {
    if (auto* o = std::get_if<OrganizeError>(&v_)) return *o;
    if (auto* c = std::get_if<dovel_cos::CosError>(&v_)) return OrganizeError(*c);
    return OrganizeError::message(message());
}

namespace {

using dovel_cos::object::Dict;
using Shared = std::shared_ptr<const Object>;

// Accepts a stream too and uses its dictionary. The pointer returned points into the object passed
// in and is valid only as long as that object is.
const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (auto* d = o->as_dict()) return d;
    if (auto* s = o->as_stream()) return &s->dict;
    return nullptr;
}

Shared load(const Document& doc, ObjRef r) { return doc.get(r.num, r.generation); }

// A null object, one without a dictionary and a missing entry all give the same empty result.
std::optional<ObjRef> ref_entry(const Document& doc, ObjRef node, std::string_view key) {
    Shared o = load(doc, node);
    const Dict* d = dict_of(o.get());
    return d ? d->reference(key) : std::nullopt;
}

// The catalog as loaded, when /Root is a direct reference to a dictionary.
Shared catalog_of(const Document& doc) {
    // Returns the owning pointer, not the dictionary, so that the caller can keep the catalog
    // alive while reading from it.
    const Object* root = doc.trailer.get("Root");
    auto r = root ? root->as_ref() : std::nullopt;
    if (!r) return nullptr;
    Shared c = load(doc, *r);
    return dict_of(c.get()) ? c : nullptr;
}

// /Count as stored is a positive number.
bool positive_count(const Dict& d) {
    // The value is taken as it stands, without resolving, so a /Count given as a reference leaves
    // the bookmark closed.
    const Object* c = d.get("Count");
    if (!c) return false;
    if (c->kind() == Object::Kind::Integer) return *c->as_int() > 0;
    if (c->kind() == Object::Kind::Real) {
        // A real may have no integer value, so it is tested before use; for the integer kind above
        // the value is present.
        auto v = c->as_int();
        return v && *v > 0;
    }
    return false;
}

std::string title_of(const Document& doc, const Dict& d) {
    const Object* t = d.get("Title");
    if (!t) return {};
    Shared v = doc.resolve(*t);
    std::string s;
    if (const auto* str = v->as_string()) {
        s = str->to_text();
    } else if (auto n = v->as_name()) {
        // Names are accepted as titles besides strings; other kinds leave the title empty.
        s = text::lossy(*n);
    }
    return std::string(text::trim_nul_then_space(s));
}

// Gives a colour only for an array of exactly three numbers that is not black, so a black bookmark
// and one without a colour look the same to the caller.
std::optional<std::array<float, 3>> colour_of(const Document& doc, const Dict& d) {
    const Object* c = d.get("C");
    if (!c) return std::nullopt;
    Shared v = doc.resolve(*c);
    const auto* arr = v->as_array();
    if (!arr || arr->size() != 3) return std::nullopt;
    std::array<float, 3> out{};
    bool black = true;
    for (std::size_t i = 0; i < 3; ++i) {
        Shared e = doc.resolve((*arr)[i]);
        if (e->kind() != Object::Kind::Integer && e->kind() != Object::Kind::Real) return std::nullopt;
        double x = *e->as_f64();
        if (std::isnan(x)) return std::nullopt;
        // Numbers outside the range are pulled into it, so 1.5 and infinity both give 1. NaN has
        // to be turned away first, because clamp would let it through.
        x = std::clamp(x, 0.0, 1.0);
        out[i] = static_cast<float>(x);
        // Black is decided on the narrowed value: a component too small for a float has become 0
        // and counts as black.
        if (out[i] != 0.0f) black = false;
    }
    if (black) return std::nullopt;
    return out;
}

std::int64_t flags_of(const Document& doc, const Dict& d) {
    const Object* f = d.get("F");
    if (!f) return 0;
    Shared v = doc.resolve(*f);
    if (v->kind() != Object::Kind::Integer && v->kind() != Object::Kind::Real) return 0;
    return v->as_int().value_or(0);
}

// Expects the page at index 0, the view's name at 1 and its values from 2 on. A value that is not
// a finite number keeps its place as an empty entry, since positions carry the meaning: [page /XYZ
// null 700 0] gives "XYZ" with none, 700, 0.
std::optional<View> view_of(const Document& doc, const std::vector<Object>& dest) {
    if (dest.size() < 2) return std::nullopt;
    Shared kind = doc.resolve(dest[1]);
    auto name = kind->as_name();
    if (!name) return std::nullopt;
    View view{std::string(*name), {}};
    // At most four values are taken, from indices 2 to 5; further elements are ignored.
    for (std::size_t i = 2; i < dest.size() && i < 6; ++i) {
        Shared v = doc.resolve(dest[i]);
        std::optional<double> x;
        if (v->kind() == Object::Kind::Real) {
            double r = *v->as_f64();
            if (std::isfinite(r)) x = r;
        } else if (v->kind() == Object::Kind::Integer) {
            x = static_cast<double>(*v->as_int());
        }
        view.second.push_back(x);
    }
    return view;
}

std::optional<std::vector<Object>> action_dest(const Document& doc, Targets& targets,
                                               const Dict& item) {
    const Object* a = item.get("A");
    if (!a) return std::nullopt;
    Shared action = doc.resolve(*a);
    const Dict* ad = dict_of(action.get());
    if (!ad) return std::nullopt;
    // An action without /S is still tried, while one that names a kind other than GoTo gives no
    // destination.
    if (const Object* s = ad->get("S")) {
        Shared kind = doc.resolve(*s);
        if (!kind->is_name("GoTo")) return std::nullopt;
    }
    const Object* d = ad->get("D");
    if (!d) return std::nullopt;
    return explicit_dest(doc, targets, *d, 0);
}

Bookmark record_of(const Document& doc, Targets& targets, ObjRef ref, const Dict& d, Path path) {
    Bookmark b;
    b.path = std::move(path);
    b.object = ref;
    b.title = title_of(doc, d);
    b.open = positive_count(d);
    std::optional<std::vector<Object>> dest;
    if (const Object* dv = d.get("Dest")) {
        dest = explicit_dest(doc, targets, *dv, 0);
        // A /Dest that leads to no page of this document is dropped here, so that the item's
        // action gets its chance below.
        if (dest && !page_of_explicit(targets, *dest)) dest.reset();
    }
    if (!dest) dest = action_dest(doc, targets, d);
    if (dest) {
        b.page = page_of_explicit(targets, *dest);
        // The view is kept only together with a page, so a record never has a view without a place
        // it belongs to.
        if (b.page) b.view = view_of(doc, *dest);
    }
    b.colour = colour_of(doc, d);
    std::int64_t f = flags_of(doc, d);
    // Bit 1 means italic and bit 2 bold, so /F 3 gives both.
    b.italic = (f & 1) != 0;
    b.bold = (f & 2) != 0;
    return b;
}

// Maps page references to 0-based positions. If the pages cannot be walked the map is empty, and
// bookmarks are still listed, but without pages.
std::unordered_map<ObjRef, std::uint64_t> page_map(const Document& doc) {
    std::unordered_map<ObjRef, std::uint64_t> map;
    if (auto pages = walk(doc)) {
        map.reserve(pages->size());
        for (std::uint64_t i = 0; i < pages->size(); ++i) map[(*pages)[i].first] = i;
    }
    return map;
}

}  // namespace

std::optional<ObjRef> outline_root(const Document& doc) {
    Shared cat = catalog_of(doc);
    if (!cat) return std::nullopt;
    auto root = dict_of(cat.get())->reference("Outlines");
    // A reference to a freed object (null) or to anything but a dictionary
    // names no outline: adding the first bookmark makes a new root.
    if (!root || !dict_of(load(doc, *root).get())) return std::nullopt;
    return root;
}

// Follows /First and then /Next, ending the chain at a reference met before or at anything but a
// dictionary; items found until then are kept. For A, B and back to A the result is A, B. The set
// is the caller's and grows with each call, so passing the same one on guards several levels
// together.
std::vector<ObjRef> children_of(const Document& doc, ObjRef parent, RefSet& visited) {
    std::vector<ObjRef> out;
    auto next = ref_entry(doc, parent, "First");
    while (next) {
        if (!visited.insert(*next).second) break;
        Shared o = load(doc, *next);
        const Dict* d = dict_of(o.get());
        if (!d) break;
        out.push_back(*next);
        next = d->reference("Next");
    }
    return out;
}

std::vector<ObjRef> children(const Document& doc, ObjRef parent) {
    // The parent counts as met, so a chain leading back to it ends there.
    RefSet visited{parent};
    return children_of(doc, parent, visited);
}

// Returns the bookmark's reference and its parent's, which is the outline root for a top-level
// bookmark. Path {1, 0} picks the second top-level item and then its first child.
std::expected<std::pair<ObjRef, ObjRef>, OutlineError> resolve_path(const Document& doc,
                                                                    const Path& path) {
    auto root = outline_root(doc);
    if (!root || path.empty()) return std::unexpected(OutlineError(OutlineError::NoBookmark{path}));
    // One set serves all levels, so a child chain that links back to an item higher up on the way
    // ends there.
    RefSet visited{*root};
    ObjRef parent = *root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto kids = children_of(doc, parent, visited);
        if (path[i] >= kids.size()) {
            return std::unexpected(OutlineError(OutlineError::NoBookmark{path}));
        }
        if (i + 1 == path.size()) return std::pair{kids[path[i]], parent};
        parent = kids[path[i]];
    }
    // Not reached, because the path is not empty and its last index returns inside the loop.
    return std::unexpected(OutlineError(OutlineError::NoBookmark{path}));
}

// The root counts as met from the start, so an outline pointing back to it does not start over.
// Without a first item there are no levels, and step() ends at once.
Visit::Visit(const Document& doc, ObjRef root, std::optional<ObjRef> first,
             std::uint64_t depth_limit)
    : doc_(doc), met_{root}, depth_limit_(depth_limit) {
    if (first) levels_.push_back({first, 0});
}

// Moves to the next bookmark, parents before their children, and returns its reference, or nothing
// when the walk is over. levels_ holds one entry for each open level with the sibling to visit
// next, so deep outlines need no recursion.
std::optional<ObjRef> Visit::step() {
    // The children found in the last step are entered only now. Until then levels_ ends at the
    // item just returned, which is what path() needs to describe it.
    if (pending_) {
        levels_.push_back({pending_, 0});
        pending_.reset();
    }
    for (;;) {
        if (levels_.empty()) return std::nullopt;
        Level& top = levels_.back();
        auto next = top.next;
        // Cleared before the item is examined: if it turns out to be repeated or no dictionary,
        // the next round finds nothing here and leaves the level.
        top.next.reset();
        if (!next) {
            levels_.pop_back();
            continue;
        }
        if (!met_.insert(*next).second) continue;
        Shared o = load(doc_, *next);
        const Dict* d = dict_of(o.get());
        if (!d) continue;
        top.next = d->reference("Next");
        if (top.count != std::numeric_limits<std::uint64_t>::max()) ++top.count;
        // The number of levels less one is the item's depth, 0 at the top. A limit of 0 therefore
        // never descends, and a limit of 1 also gives the children of top-level items.
        if (levels_.size() - 1 < depth_limit_) pending_ = d->reference("First");
        // Keeps the object alive for the caller, who reads its dictionary through item() after
        // this returns.
        item_ = std::move(o);
        return next;
    }
}

Path Visit::path() const {
    Path p;
    p.reserve(levels_.size());
    // The count already includes the current item, so the position is one less: counts 3 and 1
    // give [2, 0], the first child of the third item.
    for (const auto& l : levels_) p.push_back(l.count == 0 ? 0 : l.count - 1);
    return p;
}

// Returns up to `limit` records after skipping `skip` items, and before them the skip value for
// the next call, which is empty when nothing follows.
std::pair<std::optional<std::uint64_t>, std::vector<Bookmark>> list(const Document& doc,
                                                                     std::uint64_t depth_limit,
                                                                     std::uint64_t skip,
                                                                     std::uint64_t limit) {
    std::pair<std::optional<std::uint64_t>, std::vector<Bookmark>> out;
    auto root = outline_root(doc);
    if (!root) return out;
    Visit visit(doc, *root, ref_entry(doc, *root, "First"), depth_limit);
    // Skipped items are still walked, because positions are known only by counting from the start,
    // but no records are made for them.
    for (std::uint64_t i = 0; i < skip; ++i) {
        if (!visit.step()) return out;
    }
    // Made after the skipping, so a skip past the end does not pay for walking the pages.
    Targets targets(page_map(doc));
    while (out.second.size() < limit) {
        auto ref = visit.step();
        if (!ref) return out;
        out.second.push_back(record_of(doc, targets, *ref, *dict_of(visit.item().get()), visit.path()));
    }
    // One more step shows whether anything follows. With 31 bookmarks, skip 20 and limit 10, it
    // finds the last one and the result says 30.
    if (visit.step()) {
        // The sum is held at the largest value instead of wrapping around to a small one, which
        // would send the caller back to the start.
        out.first = skip > std::numeric_limits<std::uint64_t>::max() - limit
                        ? std::numeric_limits<std::uint64_t>::max()
                        : skip + limit;
    }
    return out;
}

std::pair<std::optional<std::uint64_t>, std::vector<Bookmark>> bookmark_page(const Document& doc,
                                                                             std::uint64_t skip,
                                                                             std::uint64_t limit) {
    return list(doc, kListingDepth, skip, limit);
}

std::vector<Bookmark> top_level_bookmarks(const Document& doc) {
    return list(doc, 0, 0, std::numeric_limits<std::uint64_t>::max()).second;
}

// Follows names, strings and dictionaries with /D until an array is reached, and returns a copy of
// it. Each hop adds one to `depth`, so names that lead to each other end at kMaxDestDepth with no
// destination.
std::optional<std::vector<Object>> explicit_dest(const Document& doc, Targets& targets,
                                                 const Object& value, std::uint8_t depth) {
    if (depth > kMaxDestDepth) return std::nullopt;
    Shared v = doc.resolve(value);
    if (const auto* arr = v->as_array()) return *arr;
    if (const auto* d = v->as_dict()) {
        const Object* inner = d->get("D");
        if (!inner) return std::nullopt;
        return explicit_dest(doc, targets, *inner, static_cast<std::uint8_t>(depth + 1));
    }
    std::optional<Object> named;
    if (const auto* s = v->as_string()) {
        // The raw bytes are looked up, not decoded text, because named() stores its keys as raw
        // bytes too.
        named = targets.named(doc, std::string_view(reinterpret_cast<const char*>(s->bytes.data()),
                                                    s->bytes.size()));
    } else if (auto n = v->as_name()) {
        named = targets.named(doc, *n);
    } else {
        return std::nullopt;
    }
    if (!named) return std::nullopt;
    return explicit_dest(doc, targets, *named, static_cast<std::uint8_t>(depth + 1));
}

std::optional<std::uint64_t> page_of_explicit(const Targets& targets,
                                              const std::vector<Object>& dest) {
    if (dest.empty()) return std::nullopt;
    const Object& first = dest.front();
    // A number is taken as a 0-based page position: with ten pages, 9 is the last one and 10 or -1
    // gives nothing.
    if (first.kind() == Object::Kind::Integer) {
        std::int64_t n = *first.as_int();
        if (n >= 0 && static_cast<std::uint64_t>(n) < targets.pages().size()) {
            return static_cast<std::uint64_t>(n);
        }
        return std::nullopt;
    }
    if (auto r = first.as_ref()) {
        auto it = targets.pages().find(*r);
        if (it != targets.pages().end()) return it->second;
    }
    return std::nullopt;
}

// The first call reads the whole name tree into named_, and later calls only look up. Changes made
// to the document afterwards are not seen, so a Targets should not outlive an edit.
std::optional<Object> Targets::named(const Document& doc, std::string_view name) {
    if (!named_) {
        // Set even before a tree is found, so a document without one is not searched again for
        // each name.
        named_.emplace();
        Shared cat = catalog_of(doc);
        const Dict* cd = dict_of(cat.get());
        const Object* names = cd ? cd->get("Names") : nullptr;
        Shared names_v = names ? doc.resolve(*names) : nullptr;
        const Dict* nd = dict_of(names_v.get());
        const Object* dests = nd ? nd->get("Dests") : nullptr;
        if (dests) {
            struct Node {
                Object value;
                std::uint64_t depth;
            };
            std::vector<Node> stack{{*dests, 0}};
            RefSet met;
            while (!stack.empty()) {
                Node node = std::move(stack.back());
                stack.pop_back();
                if (node.depth > kMaxNameTreeDepth) continue;
                // Only nodes given by reference can be recognised as met; for those written
                // directly in their parent the depth limit is what bounds the walk.
                if (auto r = node.value.as_ref(); r && !met.insert(*r).second) continue;
                Shared v = doc.resolve(node.value);
                const Dict* d = dict_of(v.get());
                if (!d) continue;
                if (const Object* pairs = d->get("Names")) {
                    Shared pv = doc.resolve(*pairs);
                    if (const auto* arr = pv->as_array()) {
                        // The bound leaves out a last key without a value, so an array of five
                        // elements gives two pairs.
                        for (std::size_t i = 0; i + 1 < arr->size(); i += 2) {
                            Shared key = doc.resolve((*arr)[i]);
                            std::string bytes;
                            if (const auto* s = key->as_string()) {
                                bytes.assign(s->bytes.begin(), s->bytes.end());
                            } else if (auto n = key->as_name()) {
                                bytes = std::string(*n);
                            } else {
                                continue;
                            }
                            // An existing key is not replaced, so the first entry in tree order
                            // wins. The value is stored unresolved, and explicit_dest resolves it.
                            named_->try_emplace(std::move(bytes), (*arr)[i + 1]);
                        }
                    }
                }
                if (const Object* kids = d->get("Kids")) {
                    Shared kv = doc.resolve(*kids);
                    if (const auto* arr = kv->as_array()) {
                        // Kids are pushed last to first, because the stack hands them out in
                        // reverse; this keeps the tree's order, on which the choice between equal
                        // names depends.
                        for (auto it = arr->rbegin(); it != arr->rend(); ++it) {
                            stack.push_back({*it, node.depth + 1});
                        }
                    }
                }
            }
        }
    }
    // The name tree is asked first; the catalog's own /Dests dictionary is used only for names it
    // does not have.
    if (auto it = named_->find(std::string(name)); it != named_->end()) return it->second;
    Shared cat = catalog_of(doc);
    const Dict* cd = dict_of(cat.get());
    const Object* legacy = cd ? cd->get("Dests") : nullptr;
    if (!legacy) return std::nullopt;
    Shared lv = doc.resolve(*legacy);
    const Dict* ld = dict_of(lv.get());
    if (!ld) return std::nullopt;
    if (const Object* v = ld->get(name)) return *v;
    return std::nullopt;
}

}  // namespace dovel_organize::outline
