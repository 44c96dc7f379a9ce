#include "edit/ungroup/ungroup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/utf8.h"

namespace dovel_edit::ungroup {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Stream;

std::unexpected<Refusal> refused(std::string_view reason, bool form = false, bool nested = false) {
    return std::unexpected(
        Refusal{EditError::message(fmt::format("this artwork can't be ungrouped: {}", reason)), form, nested});
}

constexpr const char* kTooMany = "too many resources";

// N resolved finite numbers in an array the value resolves to.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const Document& doc, const Object& value) {
    auto r = doc.resolve(value);
    const Array* a = r ? r->as_array() : nullptr;
    if (!a || a->size() != N) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        auto e = doc.resolve((*a)[k]);
        if (!e || (e->kind() != Object::Kind::Integer && e->kind() != Object::Kind::Real)) return std::nullopt;
        out[k] = *e->as_f64();
    }
    return out;
}

bool finite_all(std::span<const double> v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

bool is_identity(const Matrix& m) {
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.e == 0 && m.f == 0;
}

// The first "{prefix}{n}" above `counter` that `taken` refuses; false once
// the counter runs out.
template <class Taken>
bool fresh_name(std::uint32_t& counter, std::string_view prefix, const Taken& taken, std::string& out) {
    while (counter < std::numeric_limits<std::uint32_t>::max()) {
        ++counter;
        out = fmt::format("{}{}", prefix, counter);
        if (!taken(out)) return true;
    }
    return false;
}

using Renames = std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

std::optional<std::string_view> renamed(const Renames& renames, std::string_view category, std::string_view name) {
    auto c = renames.find(category);
    if (c == renames.end()) return std::nullopt;
    auto n = c->second.find(name);
    if (n == c->second.end()) return std::nullopt;
    return n->second;
}

}  // namespace

std::optional<Object> moved_pattern(const Document& doc, const Object& pattern, const Matrix& m,
                                    std::uint64_t max_bytes) {
    auto r = doc.resolve(pattern);
    if (!r) return std::nullopt;
    const Stream* s = r->as_stream();
    const Dict* d = s ? &s->dict : r->as_dict();
    if (!d) return std::nullopt;
    Matrix p;
    if (const Object* pm = d->get("Matrix")) {
        auto v = numbers<6>(doc, *pm);
        if (!v) return std::nullopt;
        p = {(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]};
    }
    const Matrix n = p.then(m);
    const double six[] = {n.a, n.b, n.c, n.d, n.e, n.f};
    if (!finite_all(six)) return std::nullopt;
    Dict copy = *d;
    copy.set("Matrix", Object(Array{Object::real(n.a), Object::real(n.b), Object::real(n.c), Object::real(n.d),
                                    Object::real(n.e), Object::real(n.f)}));
    if (!s) return Object(std::move(copy));
    if (s->data.view().size() > max_bytes) return std::nullopt;
    Stream out = *s;  // the data stays shared with the pattern it copies
    out.dict = std::move(copy);
    return Object(std::move(out));
}

std::expected<Ungrouped, Refusal> ungroup_ops(const Document& doc, const Dict& page_resources,
                                              std::span<const Op> page_ops, std::size_t index,
                                              const std::optional<Object>& blend_space, const Matrix& m,
                                              DecodeBudget& budget, std::uint64_t pattern_bytes) {
    // Locating the Form.
    if (index >= page_ops.size() || page_ops[index].operator_ != "Do") return refused("it is missing");
    const Op& call = page_ops[index];
    if (call.operands.size() != 1) return refused("it is drawn with an operand too many");
    auto name = call.operands.front().as_name();
    if (!name) return refused("it is missing");
    const DoState at = state_at(doc, page_resources, page_ops, index);
    if (at.path || at.text) return refused("it is drawn inside an unfinished path or text object");
    auto xobjects = dict_at(doc, page_resources.get("XObject"));
    const Object* entry = xobjects ? xobjects->get(*name) : nullptr;
    if (!entry) return refused("it is missing");
    auto target = doc.resolve(*entry);
    const Stream* form = target ? target->as_stream() : nullptr;
    if (!form || !is_name(doc, form->dict, "Form")) return refused("it is not a Form XObject");
    const Dict& fd = form->dict;
    auto box = fd.get("BBox") ? numbers<4>(doc, *fd.get("BBox")) : std::nullopt;
    if (!box || !finite_all(*box)) return refused("its bounding box is missing or unreadable", true);
    std::optional<std::array<double, 6>> matrix;
    if (const Object* mo = fd.get("Matrix")) {
        matrix = numbers<6>(doc, *mo);
        if (!matrix || !finite_all(*matrix)) return refused("its matrix is unreadable", true);
    }
    const bool own = fd.get("Resources") != nullptr;
    Dict form_resources = page_resources;
    if (own) {
        auto r = dict_at(doc, fd.get("Resources"));
        if (!r) return refused("its resources can't be read", true);
        form_resources = std::move(*r);
    }
    if (fd.get("StructParent") || fd.get("StructParents"))
        return refused("it is tagged content (Tags panel); edit its text in a copy without tags", true);
    bool group = false;
    std::optional<Dict> group_dict;
    if (const Object* g = fd.get("Group")) {
        group_dict = dict_at(doc, g);
        if (!group_dict) return refused("its group dictionary can't be read", true);
        auto s = group_dict->get("S") ? doc.resolve(*group_dict->get("S")) : nullptr;
        group = s && s->is_name("Transparency");
    }

    // Transparency, decoding and nesting.
    if (group) {
        auto k = group_dict->get("K") ? doc.resolve(*group_dict->get("K")) : nullptr;
        if (k && k->as_bool() == true) return refused("it is a knockout transparency group", true);
        if (at.translucent()) return refused("it is a transparency group drawn translucent, blended or under a soft mask");
        if (const Object* cs = group_dict->get("CS"); cs && !same_blend_space(doc, *cs, blend_space))
            return refused("it is a transparency group that blends in a colour space of its own", true);
    }
    auto bytes = budget.decode_strict(doc, *form);
    if (!bytes) return refused(fmt::format("its content can't be read ({})", bytes.error().message()));
    auto parsed = dovel_content::parse(*bytes);
    if (parsed.skipped > 0 || parsed.uncertain_images > 0) return refused("its content has parts that can't be read", true);
    std::vector<Op> body = std::move(parsed.ops);

    Ungrouped out;
    BlendWalk walk;
    walk.budget = &budget;
    walk.group = group;
    if (auto ref = entry->as_ref()) walk.visiting.push_back(*ref);
    if (blends_inside(doc, form_resources, body, 0, walk)) {
        if (group)
            return refused("it is a transparency group with blend modes inside, or content inside that can't be checked");
        out.draws_text = DrawsText::Undetermined;
    } else {
        out.draws_text = walk.draws_text ? DrawsText::Yes : DrawsText::No;
    }
    if (own) {
        if (auto d = unshared_default_space(doc, form_resources, page_resources)) {
            const std::string key = dovel_cos::utf8::lossy(d->key);
            if (d->by_form) return refused(fmt::format("it remaps its device colours with a /{} the page doesn't share", key));
            return refused(fmt::format("the page's /{} would remap its device colours, which it draws as they are", key));
        }
    }

    // Merging resources.
    Dict merged = page_resources;
    Renames renames;
    if (own) {
        bool any = false;
        for (std::string_view category : kCategories) {
            auto theirs = dict_at(doc, form_resources.get(category));
            if (!theirs) continue;
            if (theirs->len() > kMaxCategoryEntries) return refused(kTooMany, true);
            Dict ours = dict_at(doc, merged.get(category)).value_or(Dict());
            if (ours.len() > kMaxCategoryEntries) return refused(kTooMany);
            std::uint32_t counter = 0;
            for (const auto& [key, value] : *theirs) {
                if (const Object* mine = ours.get(key); mine && *mine == value) continue;
                if (category == "ColorSpace" && (key == "DefaultGray" || key == "DefaultRGB" || key == "DefaultCMYK"))
                    continue;
                std::string fresh;
                auto taken = [&](const std::string& n) { return ours.contains(n) || theirs->contains(n); };
                if (!fresh_name(counter, "DVUg", taken, fresh)) return refused(kTooMany);
                ours.set(fresh, value);
                renames[std::string(category)][key] = fresh;
                any = true;
                if (ours.len() > kMaxCategoryEntries) return refused(kTooMany);
            }
            merged.set(category, Object(std::move(ours)));
        }
        if (any && nested_uses_resources(doc, form_resources, body, budget))
            return refused("it draws a nested form, Type 3 font or pattern that uses its resources", false, true);
    }

    // Structure and renaming.
    std::size_t depth = 0, marked = 0;
    bool in_text = false;
    for (Op& op : body) {
        const std::string_view o = op.operator_;
        if (o == "q") {
            if (depth >= kMaxFormStates) return refused("its graphics states are nested too deeply", true);
            ++depth;
        } else if (o == "Q") {
            if (depth == 0) return refused("its content restores more graphics states than it saves", true);
            --depth;
        } else if (o == "BT") {
            if (in_text) return refused("its content begins a text object inside another", true);
            in_text = true;
        } else if (o == "ET") {
            if (!in_text) return refused("its content ends a text object it didn't begin", true);
            in_text = false;
        } else if (o == "BMC" || o == "BDC") {
            if (marked < std::numeric_limits<std::size_t>::max()) ++marked;
        } else if (o == "EMC") {
            if (marked == 0) return refused("its content ends marked content it didn't begin", true);
            --marked;
        }
        auto ro = resource_operand(op);
        if (!ro) return refused("its content selects a resource with operands that can't be read", true);
        if (*ro) {
            Object& operand = op.operands[(*ro)->index];
            if (auto n = operand.as_name())
                if (auto to = renamed(renames, (*ro)->category, *n)) operand = Object::name(*to);
        }
        if (op.image) {
            for (std::string_view key : {"CS", "ColorSpace"}) {
                Object* v = op.image->dict.get_mut(key);
                auto n = v ? v->as_name() : std::nullopt;
                if (!n) continue;
                if (auto to = renamed(renames, "ColorSpace", *n)) *v = Object::name(*to);
            }
        }
    }
    if (marked != 0 || in_text) return refused("its content leaves marked content or a text object open", true);

    // Moving patterns into page space.
    if (!is_identity(m)) {
        Dict working = dict_at(doc, merged.get("Pattern")).value_or(Dict());
        std::uint64_t allowance = pattern_bytes;
        std::uint32_t counter = 0;
        std::map<std::string, std::string, std::less<>> moved;
        for (Op& op : body) {
            auto ro = resource_operand(op);
            if (!ro || !*ro || (*ro)->category != "Pattern") continue;
            Object& operand = op.operands[(*ro)->index];
            auto n = operand.as_name();
            if (!n) continue;
            const Object* pattern = working.get(*n);
            if (!pattern) continue;
            if (auto it = moved.find(*n); it != moved.end()) {
                operand = Object::name(it->second);
                continue;
            }
            if (moved.size() >= kMaxPatternCopies) return refused("it paints with too many patterns");
            auto copy = moved_pattern(doc, *pattern, m, pattern_bytes);
            if (!copy) return refused("it paints with a pattern whose position can't be kept");
            const std::uint64_t size = copy->as_stream() ? copy->as_stream()->data.view().size() : 0;
            if (size > allowance) return refused("its pattern copies would be too large");
            allowance -= size;
            std::string fresh;
            if (!fresh_name(counter, "DVUgPat", [&](const std::string& k) { return working.contains(k); }, fresh))
                return refused(kTooMany);
            working.set(fresh, Object::null());
            out.new_patterns.emplace_back(fresh, std::move(*copy));
            moved.emplace(std::string(*n), fresh);
            operand = Object::name(fresh);
        }
        if (!moved.empty()) merged.set("Pattern", Object(std::move(working)));
    }

    // Optional content.
    std::optional<std::string> property;
    if (const Object* oc = fd.get("OC")) {
        Dict props = dict_at(doc, merged.get("Properties")).value_or(Dict());
        for (const auto& [key, value] : props)
            if (value == *oc) {
                property = key;
                break;
            }
        if (!property) {
            std::uint32_t counter = 0;
            std::string fresh;
            if (!fresh_name(counter, "DVUgOC", [&](const std::string& k) { return props.contains(k); }, fresh))
                return refused(kTooMany);
            props.set(fresh, *oc);
            merged.set("Properties", Object(std::move(props)));
            property = fresh;
        }
    }

    // The replacement.
    auto& ops = out.ops;
    if (property) ops.push_back(Op("BDC", {Object::name("OC"), Object::name(*property)}));
    ops.push_back(Op("q", {}));
    if (matrix) {
        std::vector<Object> six;
        for (double v : *matrix) six.push_back(Object::real(v));
        ops.push_back(Op("cm", std::move(six)));
    }
    const auto [x0, y0, x1, y1] = *box;
    ops.push_back(Op("re", {Object::real(std::min(x0, x1)), Object::real(std::min(y0, y1)),
                            Object::real(std::max(x0, x1) - std::min(x0, x1)),
                            Object::real(std::max(y0, y1) - std::min(y0, y1))}));
    ops.push_back(Op("W", {}));
    ops.push_back(Op("n", {}));
    for (Op& op : body) ops.push_back(std::move(op));
    ops.push_back(Op("n", {}));
    for (std::size_t k = 0; k < depth; ++k) ops.push_back(Op("Q", {}));
    ops.push_back(Op("Q", {}));
    if (property) ops.push_back(Op("EMC", {}));
    out.resources = std::move(merged);
    return out;
}

}  // namespace dovel_edit::ungroup
