#include "edit/ungroup/checks.h"

#include <algorithm>
#include <cmath>

#include "cos/document/document.h"

namespace dovel_edit::ungroup {

namespace {

using dovel_cos::object::Stream;

bool any_of_names(std::string_view o, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), o) != set.end();
}

bool numeric(const Object& o) { return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real; }

std::shared_ptr<const Object> resolved(const Document& doc, const Object* o) {
    return o ? doc.resolve(*o) : nullptr;
}

bool resolves_to_name(const Document& doc, const Object* o, std::string_view name) {
    auto r = resolved(doc, o);
    return r && r->is_name(name);
}

bool shows_text(std::string_view o) { return any_of_names(o, {"Tj", "TJ", "'", "\""}); }

}  // namespace

std::optional<Dict> dict_at(const Document& doc, const Object* o) {
    auto r = resolved(doc, o);
    if (!r) return std::nullopt;
    if (const Dict* d = r->as_dict()) return *d;
    if (const Stream* s = r->as_stream()) return s->dict;
    return std::nullopt;
}

// ---- the resource-operand table ----

std::expected<std::optional<ResourceOperand>, Unreadable> resource_operand(const Op& op) {
    using R = std::optional<ResourceOperand>;
    const std::string_view o = op.operator_;
    const auto& ops = op.operands;
    auto last_name = [&](std::string_view category) -> std::expected<R, Unreadable> {
        if (ops.empty() || !ops.back().as_name()) return std::unexpected(Unreadable{});
        return R(ResourceOperand{category, ops.size() - 1});
    };
    if (o == "CS" || o == "cs") return last_name("ColorSpace");
    if (o == "Do") return last_name("XObject");
    if (o == "gs") return last_name("ExtGState");
    if (o == "sh") return last_name("Shading");
    if (o == "scn" || o == "SCN") {
        R out;
        for (std::size_t k = 0; k < ops.size(); ++k) {
            if (ops[k].as_name()) out = ResourceOperand{"Pattern", k};
            else if (!numeric(ops[k])) return std::unexpected(Unreadable{});
        }
        return out;
    }
    if (o == "Tf") {
        if (ops.size() < 2 || !numeric(ops.back()) || !ops[ops.size() - 2].as_name())
            return std::unexpected(Unreadable{});
        return R(ResourceOperand{"Font", ops.size() - 2});
    }
    if (o == "BDC" || o == "DP") {
        if (ops.size() < 2 || !ops[ops.size() - 2].as_name()) return std::unexpected(Unreadable{});
        if (ops.back().as_name()) return R(ResourceOperand{"Properties", ops.size() - 1});
        if (ops.back().as_dict()) return R();
        return std::unexpected(Unreadable{});
    }
    return R();
}

// ---- the state at the "Do" ----

DoState state_at(const Document& doc, const Dict& page_resources, std::span<const Op> ops, std::size_t index) {
    const Dict ext = dict_at(doc, page_resources.get("ExtGState")).value_or(Dict());
    DoState s;
    std::vector<std::array<bool, 4>> saved;
    for (std::size_t i = 0; i < index && i < ops.size(); ++i) {
        const Op& op = ops[i];
        const std::string_view o = op.operator_;
        if (any_of_names(o, {"m", "l", "c", "v", "y", "h", "re", "W", "W*"})) {
            s.path = true;
        } else if (any_of_names(o, {"B", "B*", "b", "b*", "f", "F", "f*", "S", "s", "n"})) {
            s.path = false;
        } else if (o == "BT") {
            s.text = true;
        } else if (o == "ET") {
            s.text = false;
        } else if (o == "q") {
            saved.push_back({s.fill_alpha, s.stroke_alpha, s.soft_mask, s.blending});
        } else if (o == "Q") {
            if (!saved.empty()) {
                const auto f = saved.back();
                saved.pop_back();
                s.fill_alpha = f[0], s.stroke_alpha = f[1], s.soft_mask = f[2], s.blending = f[3];
            }
        } else if (o == "gs") {
            auto ro = resource_operand(op);
            if (!ro || !*ro) continue;
            auto gs = dict_at(doc, ext.get(*op.operands[(*ro)->index].as_name()));
            if (!gs) continue;
            auto alpha = [&](std::string_view key, bool& flag) {
                auto v = resolved(doc, gs->get(key));
                if (v && numeric(*v)) flag = *v->as_f64() < 1.0;
            };
            alpha("ca", s.fill_alpha);
            alpha("CA", s.stroke_alpha);
            if (const Object* sm = gs->get("SMask")) s.soft_mask = !resolves_to_name(doc, sm, "None");
            if (gs->get("BM")) s.blending = blends(doc, *gs);
        }
    }
    return s;
}

// ---- transparency ----

std::optional<Object> page_blend_space(const Document& doc, const Dict& page) {
    auto group = dict_at(doc, page.get("Group"));
    if (!group || !resolves_to_name(doc, group->get("S"), "Transparency")) return std::nullopt;
    const Object* cs = group->get("CS");
    if (!cs) return std::nullopt;
    auto r = doc.resolve(*cs);
    if (!r) return std::nullopt;
    return *r;
}

bool same_blend_space(const Document& doc, const Object& group_cs, const std::optional<Object>& page_space) {
    auto r = doc.resolve(group_cs);
    if (!r) return false;
    if (page_space) return *r == *page_space;
    return r->is_name("DeviceRGB");
}

bool blends(const Document& doc, const Dict& gs) {
    const Object* bm = gs.get("BM");
    if (!bm) return false;
    auto r = doc.resolve(*bm);
    if (!r) return true;
    auto normal = [](const Object& o) { return o.is_name("Normal") || o.is_name("Compatible"); };
    if (r->as_name()) return !normal(*r);
    if (const auto* a = r->as_array()) {
        if (a->empty()) return true;
        auto first = doc.resolve(a->front());
        return !(first && normal(*first));
    }
    return true;
}

std::optional<std::int64_t> int_of(const Document& doc, const Dict& dict) {
    auto r = resolved(doc, dict.get("PatternType"));
    if (!r) return std::nullopt;
    if (r->kind() == Object::Kind::Integer) return r->as_int();
    if (r->kind() == Object::Kind::Real) {
        const double v = *r->as_f64();
        if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
        if (v >= 9.2233720368547758e18) return INT64_MAX;
        if (v <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

bool is_name(const Document& doc, const Dict& dict, std::string_view name) {
    return resolves_to_name(doc, dict.get("Subtype"), name);
}

std::optional<std::vector<Op>> read_content(const Document& doc, const Stream& stream, DecodeBudget& budget) {
    auto bytes = budget.decode_strict(doc, stream);
    if (!bytes) return std::nullopt;
    auto parsed = dovel_content::parse(*bytes);
    if (parsed.skipped > 0 || parsed.uncertain_images > 0) return std::nullopt;
    return std::move(parsed.ops);
}

namespace {

bool shading_pattern_blends(const Document& doc, const Dict& pattern, const BlendWalk& walk) {
    if (!walk.group) return false;
    auto gs = dict_at(doc, pattern.get("ExtGState"));
    return gs && blends(doc, *gs);
}

// Walks a nested Form or tiling pattern; true when it blends or can't be examined.
bool enter(const Document& doc, const Object& entry, const Stream& stream, bool form, const Dict& outer,
           std::size_t depth, BlendWalk& walk) {
    const auto ref = entry.as_ref();
    if (ref) {
        if (auto it = walk.results.find(*ref); it != walk.results.end()) {
            if (it->second.first) return true;
            if (form) walk.draws_text = walk.draws_text || it->second.second;
            return false;
        }
    }
    if (depth >= kMaxNestedDepth) return true;
    if (ref && std::find(walk.visiting.begin(), walk.visiting.end(), *ref) != walk.visiting.end()) return true;
    if (walk.decoded >= kMaxNestedStreams) return true;
    ++walk.decoded;
    auto bytes = walk.budget->decode_strict(doc, stream);
    if (!bytes) return true;
    auto own = dict_at(doc, stream.dict.get("Resources"));
    auto parsed = dovel_content::parse(*bytes);
    if (parsed.skipped > 0 || parsed.uncertain_images > 0) return true;
    if (ref) walk.visiting.push_back(*ref);
    const bool saved = walk.draws_text;
    walk.draws_text = false;
    const bool answer = blends_inside(doc, own ? *own : outer, parsed.ops, depth + 1, walk);
    const bool found = walk.draws_text;
    walk.draws_text = saved || (form && found);
    if (ref) walk.visiting.pop_back();
    if (own && ref) walk.results[*ref] = {answer, found};
    return answer;
}

}  // namespace

bool blends_inside(const Document& doc, const Dict& resources, std::span<const Op> ops, std::size_t depth,
                   BlendWalk& walk) {
    const Dict ext = dict_at(doc, resources.get("ExtGState")).value_or(Dict());
    const Dict xobjects = dict_at(doc, resources.get("XObject")).value_or(Dict());
    const Dict patterns = dict_at(doc, resources.get("Pattern")).value_or(Dict());
    if (std::any_of(ops.begin(), ops.end(), [](const Op& op) { return shows_text(op.operator_); }))
        walk.draws_text = true;
    for (const Op& op : ops) {
        auto ro = resource_operand(op);
        if (!ro || !*ro) continue;
        auto name = op.operands[(*ro)->index].as_name();
        if (!name) continue;
        const std::string_view category = (*ro)->category;
        if (category == "ExtGState") {
            if (!walk.group) continue;
            auto gs = dict_at(doc, ext.get(*name));
            if (gs && blends(doc, *gs)) return true;
        } else if (category == "XObject" || category == "Pattern") {
            const bool is_do = category == "XObject";
            const Object* entry = (is_do ? xobjects : patterns).get(*name);
            if (!entry) continue;
            auto target = doc.resolve(*entry);
            if (!target) continue;
            if (const Dict* d = target->as_dict()) {
                if (!is_do && shading_pattern_blends(doc, *d, walk)) return true;
            } else if (const Stream* s = target->as_stream()) {
                const bool form = is_do && is_name(doc, s->dict, "Form");
                const bool tiling = !is_do && int_of(doc, s->dict) == 1;
                if (form || tiling) {
                    if (enter(doc, *entry, *s, form, resources, depth, walk)) return true;
                } else if (!is_do && shading_pattern_blends(doc, s->dict, walk)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// ---- Default colour spaces ----

std::optional<UnsharedDefault> unshared_default_space(const Document& doc, const Dict& form_resources,
                                                      const Dict& page_resources) {
    const Dict form = dict_at(doc, form_resources.get("ColorSpace")).value_or(Dict());
    const Dict page = dict_at(doc, page_resources.get("ColorSpace")).value_or(Dict());
    auto differs = [&](std::string_view key) {
        const Object* a = form.get(key);
        const Object* b = page.get(key);
        if (!a && !b) return false;
        if (!a || !b) return true;
        auto ra = doc.resolve(*a), rb = doc.resolve(*b);
        if (!ra || !rb) return ra != rb;
        return !(*ra == *rb);
    };
    static constexpr std::string_view kKeys[] = {"DefaultGray", "DefaultRGB", "DefaultCMYK"};
    for (std::string_view k : kKeys)
        if (form.get(k) && differs(k)) return UnsharedDefault{std::string(k), true};
    for (std::string_view k : kKeys)
        if (differs(k)) return UnsharedDefault{std::string(k), false};
    return std::nullopt;
}

// ---- nested content relying on the Form's resources ----

bool names_resources(const Document& doc, const Stream& stream, DecodeBudget& budget) {
    auto ops = read_content(doc, stream, budget);
    if (!ops) return true;
    for (const Op& op : *ops) {
        if (op.image) return true;
        auto ro = resource_operand(op);
        if (!ro) return true;
        if (!*ro) continue;
        if (op.operator_ == "CS" || op.operator_ == "cs") {
            const Object& n = op.operands[(*ro)->index];
            if (n.is_name("DeviceRGB") || n.is_name("DeviceGray") || n.is_name("DeviceCMYK") || n.is_name("Pattern"))
                continue;
        }
        return true;
    }
    return false;
}

bool nested_uses_resources(const Document& doc, const Dict& form_resources, std::span<const Op> ops,
                           DecodeBudget& budget) {
    for (const Op& op : ops) {
        auto ro = resource_operand(op);
        if (!ro || !*ro) continue;
        const std::string_view category = (*ro)->category;
        if (category != "Font" && category != "XObject" && category != "Pattern") continue;
        auto name = op.operands[(*ro)->index].as_name();
        if (!name) continue;
        auto dict = dict_at(doc, form_resources.get(category));
        if (!dict) continue;
        const Object* entry = dict->get(*name);
        auto target = entry ? doc.resolve(*entry) : nullptr;
        if (!target) continue;
        const Stream* s = target->as_stream();
        const Dict* d = s ? &s->dict : target->as_dict();
        if (!d) continue;
        const bool type3 = category == "Font" && is_name(doc, *d, "Type3");
        const bool form = category == "XObject" && is_name(doc, *d, "Form");
        const bool tiling = category == "Pattern" && int_of(doc, *d) == 1;
        if (!type3 && !form && !tiling) continue;
        if (d->get("Resources")) continue;
        if (type3) return true;
        if (!s || names_resources(doc, *s, budget)) return true;
    }
    return false;
}

}  // namespace dovel_edit::ungroup
