/*
 * Removes the entries of XObject dictionaries that no content draws. The pages are scanned first:
 * names drawn by Do are noted under the dictionary they are looked up in, and drawn forms are
 * followed with the resources that apply to them. Resources of appearances, patterns, soft masks
 * and Type 3 glyphs are not matched against content; the dictionaries they reach are protected
 * whole. One Pruner holds this state for the whole document, and removal starts only after the
 * last page, since a later page can protect or use a dictionary noted earlier. Exceeding a limit
 * during the scan means nothing is removed.
 */
#include "organize/prune.h"

#include <algorithm>

#include <optional>

#include "content/ops.h"
#include "cos/budget.h"
#include "organize/pages.h"

namespace dovel_organize::prune {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;

const Dict* dict_of(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const Stream* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// The counterpart for changing an object in place: filter_at applies it to its own copy and then
// writes that copy back.
Dict* dict_of(Object& o) {
    if (Dict* d = o.as_dict_mut()) return d;
    if (Stream* s = o.as_stream_mut()) return &s->dict;
    return nullptr;
}

// The result depends on the order of the arguments, so kind 1 with number 2 and kind 2 with number
// 1 are mixed differently.
std::size_t mix(std::size_t seed, std::size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

std::size_t hash_ref(std::uint32_t kind, ObjRef r) {
    return mix(mix(std::hash<std::uint32_t>{}(kind), std::hash<std::uint32_t>{}(r.num)), r.generation);
}

std::unexpected<OrganizeError> not_dictionary(ObjRef r) {
    return std::unexpected(OrganizeError(dovel_cos::CosError::not_dictionary(r)));
}

}  // namespace

std::size_t KeyHash::operator()(const Owner& o) const noexcept { return hash_ref(o.kind, o.object); }
// The added 16 only shifts the hash away from that of an Owner with the same numbers; the key
// itself keeps its kind.
std::size_t KeyHash::operator()(const XKey& k) const noexcept { return hash_ref(k.kind + 16, k.object); }
std::size_t KeyHash::operator()(const std::pair<ObjRef, Owner>& p) const noexcept {
    return mix(hash_ref(0, p.first), (*this)(p.second));
}

namespace {

// ---- the names that well-formed content draws ----

// Containers deeper than this, or more objects than this in one operand,
// leave the content to the tokenizer.
constexpr std::size_t kQuickDepth = 64;
constexpr std::size_t kQuickObjects = std::size_t{1} << 20;

bool white(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool delimiter(std::uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
bool regular(std::uint8_t c) { return !white(c) && !delimiter(c); }
bool hex_digit(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool number_start(std::uint8_t c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }
// Signed digits with at most one decimal point.
bool plain_number(std::string_view t) {
    // At least one digit is required, before or after the point: -.5 and 7. pass, while a lone
    // sign, a lone point, 1.2.3 and --1 do not.
    std::size_t i = t.starts_with('+') || t.starts_with('-') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9') {
            digits = true;
        } else if (t[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

// The names that the "Do" operations of the content draw (the first operand
// of each, when it is a name), in order, read without building operands.
// None when the content holds anything this reading does not follow exactly
// as the tokenizer does (inline images, references, escapes in names,
// unbalanced or damaged syntax, keys that are not names): the tokenizer then
// reads it.
std::optional<std::vector<std::string>> drawn_names(std::span<const std::uint8_t> b) {
    // In a dictionary, items counts keys and values together, so an even count means that a key or
    // the closer comes next.
    struct Open {
        bool dict;
        std::size_t items;
    };
    std::vector<std::string> out;
    std::vector<Open> open;
    const std::size_t n = b.size();
    std::size_t p = 0, operands = 0, objects = 0;
    std::optional<std::string_view> first_name;
    // One object read: an operand at the top, an item of its container below.
    auto took = [&](std::optional<std::string_view> name) -> bool {
        if (open.empty()) {
            // Only the first operand can name the XObject. If it is not a name, first_name stays
            // empty and a following Do is passed over, as the tokenizer path below does.
            if (operands++ == 0) first_name = name;
            return true;
        }
        Open& o = open.back();
        // At an even count a key is due, and only a name can be one.
        if (o.dict && o.items % 2 == 0 && !name) return false;
        ++o.items;
        return ++objects <= kQuickObjects;
    };
    while (p < n) {
        const std::uint8_t c = b[p];
        if (white(c)) {
            ++p;
        } else if (c == '%') {
            // A comment between operators is skipped to the end of its line; inside a container
            // the content goes to the tokenizer.
            if (!open.empty()) return std::nullopt;
            while (p < n && b[p] != '\n' && b[p] != '\r') ++p;
        } else if (c == '(') {
            std::size_t level = 1;
            for (++p; p < n && level > 0; ++p) {
                // A backslash takes the next byte with it, so an escaped parenthesis does not
                // change the level. If it is the last byte, the loop ends with the string still
                // open and the reading is given up.
                if (b[p] == '\\') ++p;
                else if (b[p] == '(') ++level;
                else if (b[p] == ')') --level;
            }
            if (level > 0 || p > n || !took(std::nullopt)) return std::nullopt;
        } else if (c == '<' && p + 1 < n && b[p + 1] == '<') {
            // A container cannot stand where a key is due.
            if (!open.empty() && open.back().dict && open.back().items % 2 == 0) return std::nullopt;
            if (open.size() >= kQuickDepth) return std::nullopt;
            open.push_back({true, 0});
            p += 2;
        } else if (c == '<') {
            for (++p; p < n && b[p] != '>'; ++p) {
                if (!hex_digit(b[p]) && !white(b[p])) return std::nullopt;
            }
            if (p >= n) return std::nullopt;
            ++p;
            if (!took(std::nullopt)) return std::nullopt;
        } else if (c == '>') {
            // The pairs must be complete: after /A 1 the count is 2 and the dictionary may close,
            // after /A alone it is 1 and the reading is given up.
            if (p + 1 >= n || b[p + 1] != '>' || open.empty() || !open.back().dict || open.back().items % 2 != 0)
                return std::nullopt;
            open.pop_back();
            p += 2;
            // Called after the pop, so the finished dictionary counts as one object of the level
            // around it, or as one operand at the top.
            if (!took(std::nullopt)) return std::nullopt;
        } else if (c == '[') {
            if (!open.empty() && open.back().dict && open.back().items % 2 == 0) return std::nullopt;
            if (open.size() >= kQuickDepth) return std::nullopt;
            open.push_back({false, 0});
            ++p;
        } else if (c == ']') {
            if (open.empty() || open.back().dict) return std::nullopt;
            open.pop_back();
            ++p;
            if (!took(std::nullopt)) return std::nullopt;
        } else if (c == '/') {
            const std::size_t s = ++p;
            while (p < n && regular(b[p])) {
                // An escaped name would have to be decoded before it could match a dictionary key.
                if (b[p] == '#') return std::nullopt;
                ++p;
            }
            // The view points into the content bytes; it is copied into a string only when a Do
            // uses it. An empty name is left to the tokenizer.
            if (p == s || !took(std::string_view(reinterpret_cast<const char*>(b.data()) + s, p - s)))
                return std::nullopt;
        } else if (!regular(c)) {
            return std::nullopt;  // a stray closer
        } else {
            const std::size_t s = p;
            while (p < n && regular(b[p])) ++p;
            const std::string_view t(reinterpret_cast<const char*>(b.data()) + s, p - s);
            if (number_start(c)) {
                if (!plain_number(t) || !took(std::nullopt)) return std::nullopt;
            } else if (t == "true" || t == "false" || t == "null") {
                if (!took(std::nullopt)) return std::nullopt;
            } else if (!open.empty() || t == "BI" || t == "R") {
                // An operator inside an open container is damage, BI starts image data that must
                // not be read as syntax, and R would turn the numbers before it into a reference.
                return std::nullopt;
            } else {
                // Operands end with their operator, so a name does not reach a later Do: /A gs /B
                // Do gives B alone.
                if (t == "Do" && operands > 0 && first_name) out.emplace_back(*first_name);
                operands = 0;
                first_name.reset();
                objects = 0;
            }
        }
    }
    // A container left open voids the names found so far, while operands with no operator after
    // them are simply ignored.
    if (!open.empty()) return std::nullopt;
    return out;
}

}  // namespace

Pruner::Pruner(const Document& doc) : document(doc) {}

// Finds the XObject dictionary of the resources and the key its uses are noted under. The key
// names the object that must be rewritten to change the dictionary, so two pages sharing that
// object also share one set of used names.
std::optional<std::pair<Dict, XKey>> Pruner::xobjects(const Dict& resources, const Owner& owner) const {
    const Object* x = resources.get("XObject");
    if (!x) return std::nullopt;
    if (auto r = x->as_ref()) {
        auto loaded = document.get(r->num, r->generation);
        const Dict* d = dict_of(loaded.get());
        if (!d) return std::nullopt;
        // Kind 0: the dictionary is an object of its own, whoever refers to it.
        return std::pair{*d, XKey{0, *r}};
    }
    const Dict* d = dict_of(x);
    if (!d) return std::nullopt;
    // A direct dictionary is keyed by its owner, one kind higher: 1 inside a Resources object, 2
    // inside a page's direct Resources, 4 inside a form's direct Resources.
    return std::pair{*d, XKey{owner.kind + 1, owner.object}};
}

void Pruner::content(std::span<const std::uint8_t> bytes, const Dict& resources, const Owner& owner,
                     std::uint8_t depth) {
    // Protection depends on the resources, not on the bytes, so it comes before the early returns.
    // Callers rely on this when they pass empty bytes just to have these two steps done.
    protect_type3_resources(resources, owner);
    protect_painted_by(resources);
    auto x = xobjects(resources, owner);
    if (!x) return;
    // Reached only when there is an XObject dictionary; content without one can draw no form and
    // may sit at any depth.
    if (depth >= kMaxDepth) {
        too_deep = true;
        return;
    }
    // Content without the bytes "Do" draws no XObject: tokenizing it would
    // find no operation to note.
    static constexpr std::string_view kDo = "Do";
    if (std::search(bytes.begin(), bytes.end(), kDo.begin(), kDo.end()) == bytes.end()) return;
    auto note = [&](std::string n) {
        // Noted before the entry is looked at, so images and names missing from the dictionary are
        // recorded as well. The first name also creates the record that makes the dictionary a
        // candidate for filtering.
        used[x->second].insert(n);
        form(x->first, n, resources, owner, depth);
        return !too_deep && !aborted;
    };
    // An empty list is an answer too: the content was followed to its end and draws nothing. Only
    // nullopt sends it to the tokenizer.
    if (auto names = drawn_names(bytes)) {
        for (auto& n : *names) {
            if (!note(std::move(n))) return;
        }
        return;
    }
    auto ops = dovel_content::ops(bytes);
    while (auto op = ops.next()) {
        if (op->operator_ != "Do" || op->operands.empty()) continue;
        auto name = op->operands.front().as_name();
        if (!name) continue;
        if (!note(std::string(*name))) return;
    }
}

// Stands in for content that cannot be read completely. What it draws is unknown, so the
// dictionary is protected whole and the forms in it are followed as if each were drawn.
void Pruner::unread(const Dict& resources, const Owner& owner, std::uint8_t depth) {
    protect_type3_resources(resources, owner);
    protect_painted_by(resources);
    auto x = xobjects(resources, owner);
    if (!x) return;
    protected_.insert(x->second);
    if (depth >= kMaxDepth) {
        too_deep = true;
        return;
    }
    // One pass per owner is enough, since it already takes in the whole dictionary; this also ends
    // the recursion when unreadable forms refer to one another.
    if (!owners_seen.insert(owner).second) return;
    for (const auto& [name, value] : x->first) {
        form(x->first, name, resources, owner, depth);
        if (too_deep || aborted) return;
    }
}

// Follows a drawn name into a form and scans the form's content with the resources that apply to
// it. Images, direct entries and names that lead nowhere end here, having nothing further to draw
// with.
void Pruner::form(const Dict& xobject_dictionary, const std::string& name, const Dict& resources,
                  const Owner& owner, std::uint8_t depth) {
    const Object* entry = xobject_dictionary.get(name);
    auto ref = entry ? entry->as_ref() : std::nullopt;
    if (!ref) return;
    auto loaded = document.get(ref->num, ref->generation);
    const Stream* s = loaded ? loaded->as_stream() : nullptr;
    if (!s) return;
    const Object* subtype = s->dict.get("Subtype");
    if (!subtype || !subtype->is_name("Form")) return;

    Dict form_resources;
    Owner form_owner;
    const Object* r = s->dict.get("Resources");
    // A form without Resources draws from those of its caller, so its names are noted under the
    // caller's owner.
    if (!r) {
        form_resources = resources;
        form_owner = owner;
    } else if (auto rr = r->as_ref()) {
        auto res = document.get(rr->num, rr->generation);
        const Dict* d = dict_of(res.get());
        if (!d) return;
        form_resources = *d;
        form_owner = Owner{0, *rr};
    } else if (const Dict* d = dict_of(r)) {
        form_resources = *d;
        // Resources written directly in the form belong to the form's own object, under kind 3.
        form_owner = Owner{3, *ref};
    } else {
        return;
    }
    // The owner is part of the key because a form without Resources can be drawn from two pages,
    // and its names then count for two dictionaries. The check also ends the recursion of a form
    // that draws itself.
    if (!forms_seen.insert({*ref, form_owner}).second) return;

    dovel_cos::budget::DecodeBudget budget(dovel_cos::budget::kUnbounded, dovel_cos::budget::kUnbounded);
    auto decoded = budget.decode_with_damage(document, *s, dovel_cos::budget::kUnbounded);
    // Damaged data may have lost a Do, so partly decoded bytes are not used to decide what is
    // unused.
    if (!decoded || decoded->second) {
        unread(form_resources, form_owner, static_cast<std::uint8_t>(depth + 1));
    } else {
        content(decoded->first, form_resources, form_owner, static_cast<std::uint8_t>(depth + 1));
    }
}

void Pruner::protect_type3_resources(const Dict& resources, const Owner& owner) {
    if (aborted) return;
    const Object* f = resources.get("Font");
    if (!f) return;
    auto fonts_obj = document.resolve(*f);
    const Dict* fonts = dict_of(fonts_obj.get());
    if (!fonts) return;
    // Past the limit the whole scan is given up instead of skipping fonts, because a skipped Type
    // 3 font could draw something that would then be removed.
    if (fonts->size() > kMaxFontEntries) {
        aborted = true;
        return;
    }
    for (const auto& [key, value] : *fonts) {
        if (aborted) return;
        auto font_obj = document.resolve(value);
        const Dict* font = dict_of(font_obj.get());
        if (!font) continue;
        const Object* subtype = font->get("Subtype");
        if (!subtype || !subtype->is_name("Type3")) continue;
        if (const Object* fr = font->get("Resources")) {
            auto ref = value.as_ref();
            // A font held by reference is walked once for the document; a direct one has no
            // identity to remember and is walked at each visit.
            if (!ref || type3_seen.insert(*ref).second) protect_glyph_object(*fr);
        } else {
            // Without Resources of its own, the font's glyphs draw from the surrounding ones.
            // These differ between callers, so this branch does not consult type3_seen, and it
            // protects the direct dictionary along with what the other entries reach.
            if (auto x = xobjects(resources, owner)) protected_.insert(x->second);
            for (const auto& [k, v] : resources) {
                if (aborted) return;
                protect_glyph_object(v);
            }
        }
    }
}

// Walks the graph below the value with a list instead of recursion, so long chains of references
// do not use up the call stack. An object that cannot be loaded is treated as an empty one.
void Pruner::protect_glyph_object(const Object& value) {
    std::vector<ObjRef> next;
    protect_glyph_tree(value, next);
    while (!aborted && !next.empty()) {
        const ObjRef r = next.back();
        next.pop_back();
        auto loaded = document.try_get_reference(r.num, r.generation);
        const std::shared_ptr<const Object> object =
            loaded && *loaded ? *loaded : std::make_shared<const Object>();
        protect_glyph_tree(*object, next);
    }
}

void Pruner::protect_glyph_tree(const Object& value, std::vector<ObjRef>& next) {
    if (aborted) return;
    if (budget == 0) {
        aborted = true;
        return;
    }
    // One unit for the value itself, then one for each child. Children are charged before they are
    // pushed, so the stack cannot grow past the budget.
    --budget;
    std::vector<const Object*> stack{&value};
    while (!stack.empty()) {
        const Object* o = stack.back();
        stack.pop_back();
        if (const Array* a = o->as_array()) {
            if (budget < a->size()) {
                aborted = true;
                return;
            }
            budget -= a->size();
            for (const Object& e : *a) stack.push_back(&e);
        } else if (const Dict* d = dict_of(o)) {
            if (budget < d->size()) {
                aborted = true;
                return;
            }
            budget -= d->size();
            for (const auto& [k, v] : *d) stack.push_back(&v);
        } else if (auto r = o->as_ref()) {
            // The walk does not know what role the object plays: it may be an XObject dictionary
            // (0), a Resources object (1) or a page (2), so the keys for the three are protected.
            protected_.insert(XKey{0, *r});
            protected_.insert(XKey{1, *r});
            protected_.insert(XKey{2, *r});
            // Queued on first sight only, which ends cycles and keeps shared objects from being
            // charged again.
            if (glyph_seen.insert(*r).second) next.push_back(*r);
        }
    }
}

// Charges n units, or gives up the whole scan when they are not there. With 10 left, a charge of
// 11 leaves 0 and sets aborted, so later calls fail as well.
bool Pruner::spend_painted(std::uint64_t n) {
    if (aborted) return false;
    if (painted_budget < n) {
        painted_budget = 0;
        aborted = true;
        return false;
    }
    painted_budget -= n;
    return true;
}

// Protects what patterns and soft-mask groups among these resources draw with. Their content is
// not scanned, so whatever their Resources name is taken as used.
void Pruner::protect_painted_by(const Dict& resources) {
    if (aborted) return;
    // Patterns draw with their own resources.
    if (const Object* p = resources.get("Pattern")) {
        auto patterns_obj = document.resolve(*p);
        if (const Dict* patterns = dict_of(patterns_obj.get())) {
            // The extra unit makes an empty dictionary cost something too, so repeated visits
            // still use up the allowance.
            if (!spend_painted(patterns->size() + 1)) return;
            for (const auto& [k, v] : *patterns) {
                // The set is shared by the whole scan, so a pattern used on many pages is followed
                // once; a direct one is followed each time.
                if (auto r = v.as_ref(); r && !painted_seen.insert(*r).second) continue;
                auto pattern_obj = document.resolve(v);
                const Dict* pattern = dict_of(pattern_obj.get());
                if (const Object* pr = pattern ? pattern->get("Resources") : nullptr) protect_painted(*pr);
                if (aborted) return;
            }
        }
    }
    // Soft masks draw their transparency groups.
    if (const Object* g = resources.get("ExtGState")) {
        auto states_obj = document.resolve(*g);
        if (const Dict* states = dict_of(states_obj.get())) {
            if (!spend_painted(states->size() + 1)) return;
            for (const auto& [k, v] : *states) {
                auto state_obj = document.resolve(v);
                const Dict* state = dict_of(state_obj.get());
                const Object* mask_value = state ? state->get("SMask") : nullptr;
                if (!mask_value) continue;
                auto mask_obj = document.resolve(*mask_value);
                const Dict* mask = dict_of(mask_obj.get());
                const Object* group_value = mask ? mask->get("G") : nullptr;
                if (!group_value) continue;
                // The group is what gets remembered, not the graphics state, so several states
                // with one mask group lead to a single walk.
                if (auto r = group_value->as_ref(); r && !painted_seen.insert(*r).second) continue;
                auto group_obj = document.resolve(*group_value);
                const Dict* group = dict_of(group_obj.get());
                if (const Object* gr = group ? group->get("Resources") : nullptr) protect_painted(*gr);
                if (aborted) return;
            }
        }
    }
}

void Pruner::protect_painted(const Object& value) {
    // Resources values still to walk; each referenced object once.
    std::vector<Object> work{value};
    while (!work.empty() && !aborted) {
        Object current = std::move(work.back());
        work.pop_back();
        const std::optional<ObjRef> at = current.as_ref();
        if (at && !painted_seen.insert(*at).second) continue;
        auto resolved = document.resolve(current);
        const Dict* resources = dict_of(resolved.get());
        // When the charge fails, aborted is set, and the loop condition then ends the walk.
        if (!resources || !spend_painted(resources->size() + 1)) continue;
        // Covers an XObject dictionary written directly in this Resources object; one held by
        // reference is protected under kind 0 below.
        if (at) protected_.insert(XKey{1, *at});
        const auto push_resources = [&](const Object& owner_value) {
            auto owner_obj = document.resolve(owner_value);
            const Dict* owner = dict_of(owner_obj.get());
            const Object* r = owner ? owner->get("Resources") : nullptr;
            if (!r) return;
            // Only looks, without inserting: the reference is recorded when it is taken off the
            // list, and recording it here would make the loop skip it as already done.
            if (auto rr = r->as_ref(); rr && painted_seen.contains(*rr)) return;
            work.push_back(*r);
        };
        const auto each = [&](std::string_view key, const auto& visit) {
            const Object* v = resources->get(key);
            if (!v) return;
            if (auto r = v->as_ref()) {
                // Comes before the check for seen objects, since the reference may have been met
                // in another role, and the dictionary has to be protected all the same.
                if (key == "XObject") protected_.insert(XKey{0, *r});
                if (!painted_seen.insert(*r).second) return;
            }
            auto obj = document.resolve(*v);
            const Dict* d = dict_of(obj.get());
            if (!d || !spend_painted(d->size() + 1)) return;
            for (const auto& [k, entry] : *d) {
                // Entries are remembered by reference, so a form that names itself in its own
                // Resources is visited once.
                if (auto r = entry.as_ref(); r && !painted_seen.insert(*r).second) continue;
                visit(entry);
                if (aborted) return;
            }
        };
        // Forms draw with their resources; so do patterns, soft-mask groups
        // and Type 3 glyphs.
        each("XObject", [&](const Object& e) { push_resources(e); });
        each("Pattern", [&](const Object& e) { push_resources(e); });
        each("Font", [&](const Object& e) { push_resources(e); });
        // A graphics state has no Resources to follow; the way leads through its soft mask to the
        // group, which has.
        each("ExtGState", [&](const Object& e) {
            auto state_obj = document.resolve(e);
            const Dict* state = dict_of(state_obj.get());
            const Object* mask_value = state ? state->get("SMask") : nullptr;
            if (!mask_value) return;
            auto mask_obj = document.resolve(*mask_value);
            const Dict* mask = dict_of(mask_obj.get());
            if (const Object* group = mask ? mask->get("G") : nullptr) push_resources(*group);
        });
    }
}

// Protects what the annotations of a page draw with. Each of the normal, rollover and down
// appearances can be a single stream or a dictionary of states, and the Resources of these streams
// are taken as used without scanning them.
void Pruner::protect_appearances(const Dict& page) {
    const Object* annots_value = page.get("Annots");
    if (!annots_value || aborted) return;
    auto annots_obj = document.resolve(*annots_value);
    const Array* annots = annots_obj ? annots_obj->as_array() : nullptr;
    if (!annots || !spend_painted(annots->size() + 1)) return;
    for (const Object& a : *annots) {
        auto annot_obj = document.resolve(a);
        const Dict* annot = dict_of(annot_obj.get());
        const Object* ap_value = annot ? annot->get("AP") : nullptr;
        if (!ap_value) continue;
        auto ap_obj = document.resolve(*ap_value);
        const Dict* ap = dict_of(ap_obj.get());
        if (!ap) continue;
        for (const char* kind : {"N", "R", "D"}) {
            const Object* v = ap->get(kind);
            if (!v) continue;
            auto appearance_obj = document.resolve(*v);
            // This object must outlive the pointers collected below, which point to it or into it.
            if (!appearance_obj) continue;
            // One appearance stream, or a dictionary of states.
            std::vector<const Object*> streams;
            if (appearance_obj->as_stream()) {
                streams.push_back(appearance_obj.get());
            } else if (const Dict* states = appearance_obj->as_dict()) {
                if (!spend_painted(states->size() + 1)) return;
                for (const auto& [state, sv] : *states) streams.push_back(&sv);
            }
            for (const Object* s : streams) {
                // An appearance shared by many annotations, such as one check mark, is followed
                // once.
                if (auto r = s->as_ref(); r && !painted_seen.insert(*r).second) continue;
                auto stream_obj = document.resolve(*s);
                const Stream* stream = stream_obj ? stream_obj->as_stream() : nullptr;
                if (const Object* res = stream ? stream->dict.get("Resources") : nullptr) protect_painted(*res);
                if (aborted) return;
            }
        }
    }
}

// Removes the keys not in keep and returns how many went. With A, B and C and a keep set of B and
// X, B stays and the result is 2; X has no effect. At 0 the dictionary is not reassigned.
std::uint64_t drop_unused(Dict& dictionary, const Names& keep) {
    std::uint64_t removed = 0;
    Dict kept;
    kept.reserve(dictionary.size());
    for (const auto& [key, value] : dictionary) {
        if (keep.contains(key)) {
            kept.set(key, value);
        } else {
            ++removed;
        }
    }
    if (removed) dictionary = std::move(kept);
    return removed;
}

namespace {

// The direct /XObject dictionary of `resources` without the names nothing
// draws; none when there is no such dictionary or nothing was dropped.
struct FilteredXObjects {
    Dict xobjects;
    std::uint64_t dropped = 0;
};

std::optional<FilteredXObjects> filtered_xobjects(const Dict* resources, const Names& names) {
    const Object* x = resources ? resources->get("XObject") : nullptr;
    // A referenced dictionary is noted under kind 0 and filtered there, so it is not also
    // rewritten through its Resources.
    if (!x || x->as_ref()) return std::nullopt;
    const Dict* xd = dict_of(x);
    if (!xd) return std::nullopt;
    FilteredXObjects out{*xd};
    out.dropped = drop_unused(out.xobjects, names);
    if (out.dropped == 0) return std::nullopt;
    return out;
}

}  // namespace

// Removes the undrawn names from the dictionary that the key leads to and returns their number.
// The kind tells how far in the dictionary lies; an object is written back only if something was
// dropped from it.
std::expected<std::uint64_t, OrganizeError> filter_at(Document& document, const XKey& key, const Names& names) {
    const ObjRef r = key.object;
    auto loaded = document.get(r.num, r.generation);
    if (key.kind == 0) {
        Object o = loaded ? *loaded : Object();
        Dict* d = dict_of(o);
        if (!d) return not_dictionary(r);
        const std::uint64_t n = drop_unused(*d, names);
        if (n == 0) return 0;
        if (auto s = document.set_existing(r.num, r.generation, std::move(o)); !s) {
            return std::unexpected(OrganizeError(s.error()));
        }
        return n;
    }
    if (key.kind == 1) {
        auto filtered = filtered_xobjects(dict_of(loaded.get()), names);
        if (!filtered) return 0;
        auto again = document.get(r.num, r.generation);
        Object o = again ? *again : Object();
        Dict* d = dict_of(o);
        if (!d) return not_dictionary(r);
        // Replaces the one entry in a fresh copy of the Resources object, leaving its fonts and
        // other resources as they were.
        d->set("XObject", Object(std::move(filtered->xobjects)));
        if (auto s = document.set_existing(r.num, r.generation, std::move(o)); !s) {
            return std::unexpected(OrganizeError(s.error()));
        }
        return filtered->dropped;
    }
    if (key.kind == 2) {
        const Dict* page = dict_of(loaded.get());
        const Object* res_value = page ? page->get("Resources") : nullptr;
        // Resources held by reference, or not present in the page object itself, are not rewritten
        // through the page, and the count is 0.
        if (!res_value || res_value->as_ref()) return 0;
        const Dict* res = dict_of(res_value);
        auto filtered = filtered_xobjects(res, names);
        if (!filtered) return 0;
        const std::uint64_t n = filtered->dropped;
        // Copied first because res points into the loaded page, which is shared and read-only
        // here.
        Dict new_resources = *res;
        new_resources.set("XObject", Object(std::move(filtered->xobjects)));
        if (auto s = document.update_dict(r, [&](Dict& d) { d.set("Resources", Object(std::move(new_resources))); });
            !s) {
            return std::unexpected(OrganizeError(s.error()));
        }
        return n;
    }
    // Kind 4, a dictionary inside a form's direct Resources, ends here: its names are noted, but
    // nothing is removed from it.
    return 0;
}

// Returns the number of entries removed. Giving up on a limit is not an error but a result of 0,
// with the document unchanged, because the scan only reads.
std::expected<std::uint64_t, OrganizeError> prune_unused_xobjects(Document& document) {
    auto pages = walk(document);
    if (!pages) return std::unexpected(pages.error());
    Pruner pruner(document);
    // Content streams already scanned with an owner, and how they read: a
    // page drawing the same stream with the same resources (copies of one
    // page) adds nothing but what the scan's first steps do.
    enum class Read { Whole, Partly, Empty };
    std::unordered_map<std::pair<ObjRef, Owner>, Read, KeyHash> scanned;
    for (const auto& [page_ref, attributes] : *pages) {
        auto page_obj = document.get(page_ref.num, page_ref.generation);
        const Dict* page = dict_of(page_obj.get());
        // Appearances draw whatever resources they name, whether or not the
        // page's own content is scanned.
        if (page) pruner.protect_appearances(*page);
        if (pruner.aborted) return 0;
        const Object* rv = attributes.get("Resources");
        if (!rv) continue;
        Dict resources;
        Owner owner;
        if (auto rr = rv->as_ref()) {
            auto loaded = document.get(rr->num, rr->generation);
            const Dict* d = dict_of(loaded.get());
            if (!d) continue;
            resources = *d;
            owner = Owner{0, *rr};
        } else if (const Dict* d = dict_of(rv)) {
            resources = *d;
            owner = Owner{1, page_ref};
        } else {
            continue;
        }
        if (!page) continue;
        if (const Object* contents = page->get("Contents")) {
            const auto r = contents->as_ref();
            // Only Contents held by a single reference can be recognized again; an array written
            // in the page is read for each page.
            auto seen = r ? scanned.find({*r, owner}) : scanned.end();
            if (!pruner.xobjects(resources, owner)) {
                // Without an XObject dictionary the scan reads no operator:
                // only its first steps are taken, undecoded.
                pruner.content({}, resources, owner, 0);
            } else if (seen != scanned.end()) {
                if (seen->second == Read::Partly) pruner.unread(resources, owner, 0);
                // The names were noted on the first visit, so empty bytes are enough: the
                // protection steps run, and no Do is found.
                if (seen->second == Read::Whole) pruner.content({}, resources, owner, 0);
            } else {
                auto bytes = content_bytes(document, *contents);
                Read read = Read::Empty;
                // An error and reported damage are treated alike: a missing Do could make a drawn
                // entry look unused.
                if (!bytes || bytes->second) {
                    read = Read::Partly;
                    pruner.unread(resources, owner, 0);
                } else if (!bytes->first.empty()) {
                    // A space follows each decoded part, so the result is empty only when there
                    // was no part at all.
                    read = Read::Whole;
                    pruner.content(bytes->first, resources, owner, 0);
                }
                if (r) scanned.emplace(std::pair{*r, owner}, read);
            }
        }
        if (pruner.aborted || pruner.too_deep) return 0;
    }
    if (pruner.aborted || pruner.too_deep) return 0;
    std::uint64_t total = 0;
    // A dictionary enters this map with its first drawn name, so one from which nothing was drawn
    // is left as it is.
    for (const auto& [key, names] : pruner.used) {
        if (pruner.protected_.contains(key)) continue;
        auto n = filter_at(document, key, names);
        // Dictionaries filtered before the error stay filtered, and the count so far is not
        // returned.
        if (!n) return std::unexpected(n.error());
        total += *n;
    }
    return total;
}

// Joins the decoded streams of a page into one run of content. The first part that fails makes the
// whole result an error; damage in one part marks the whole as damaged, which the caller takes as
// content it cannot rely on.
std::expected<std::pair<std::vector<std::uint8_t>, bool>, dovel_cos::CosError> content_bytes(
    const Document& document, const Object& contents) {
    auto budget = dovel_cos::budget::DecodeBudget::page();
    auto parts = budget.decode_contents_with_damage(document, contents);
    std::vector<std::uint8_t> out;
    bool damaged = false;
    for (auto& part : parts) {
        if (!part) return std::unexpected(std::move(part.error()));
        out.insert(out.end(), part->first.begin(), part->first.end());
        // Keeps tokens apart where two streams meet: one ending in Q and the next starting with q
        // would otherwise read as the single operator Qq.
        out.push_back(' ');
        damaged = damaged || part->second;
    }
    return std::pair{std::move(out), damaged};
}

}  // namespace dovel_organize::prune
