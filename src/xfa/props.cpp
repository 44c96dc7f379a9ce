// The property record scripts read: an object's attributes and its property
// elements, recorded within a budget per object (elements, bytes of names,
// values and texts, attributes per element, nesting), with one warning per
// parse when something had to be left out.
#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "xfa/parse.h"
#include "xfa/text.h"

namespace dovel_xfa::parse {

namespace {

// Whether a name is the given one: its length, then its bytes, each
// compared with a size known when this is compiled.
template <std::size_t N>
bool is(std::string_view s, const char (&name)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), name, N - 1) == 0;
}

// The property elements recorded before desc and extras.
bool in_first_pass(std::string_view n) {
    switch (n.size()) {
        case 2:
            return is(n, "ui");
        case 4:
            return is(n, "font") || is(n, "para") || is(n, "bind") || is(n, "keep");
        case 5:
            return is(n, "occur") || is(n, "break") || is(n, "value") || is(n, "items");
        case 6:
            return is(n, "border") || is(n, "margin") || is(n, "assist") || is(n, "format");
        case 7:
            return is(n, "caption");
        case 8:
            return is(n, "validate");
        case 9:
            return is(n, "calculate");
        case 10:
            return is(n, "breakAfter");
        case 11:
            return is(n, "breakBefore");
        default:
            return false;
    }
}

// Whether a child is in its parent's namespace: at once when it has the
// parent's prefix and declares no namespace itself.
bool same_namespace(xml::Node child, xml::Node parent) {
    if (child.prefix() == parent.prefix() && !child.declares_namespaces()) return true;
    return child.namespace_uri() == parent.namespace_uri();
}

// The text of the element's direct text children, joined.
std::size_t direct_text_size(xml::Node e) {
    std::size_t n = 0;
    for (xml::Node c = e.first_child(); c; c = c.next_sibling())
        if (c.is_text()) n += c.text().size();
    return n;
}

std::string direct_text(xml::Node e) {
    std::string out;
    for (xml::Node c = e.first_child(); c; c = c.next_sibling())
        if (c.is_text()) out += c.text();
    return out;
}

std::shared_ptr<const std::string> shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

}  // namespace

model::Attrs PropBudget::attrs(xml::Node element) {
    model::Attrs out;
    if (!element || !element.is_element()) return out;
    // The attributes kept are named in one reading, then copied into a
    // list of their own size.
    struct Kept {
        const char* name;
        std::size_t name_size;
        const char* value;
        std::size_t value_size;
    };
    Kept kept[kPropAttrs];  // the first `n` set
    std::size_t n = 0;
    element.has_attribute_where([&](std::string_view local, std::string_view value) {
        if (n >= kPropAttrs || local.size() > bytes) {
            truncated = true;
            return true;
        }
        bytes -= local.size();
        if (value.size() > bytes) {
            truncated = true;
            return true;
        }
        bytes -= value.size();
        kept[n++] = {local.data(), local.size(), value.data(), value.size()};
        return false;
    });
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(std::piecewise_construct, std::forward_as_tuple(kept[i].name, kept[i].name_size),
                         std::forward_as_tuple(kept[i].value, kept[i].value_size));
    return out;
}

std::optional<std::string> PropBudget::text(std::string_view t) {
    if (bytes < t.size()) {
        truncated = true;
        return std::nullopt;
    }
    bytes -= t.size();
    return std::string(t);
}

std::vector<model::Prop> items_prop(xml::Node items, std::size_t count) {
    std::vector<model::Prop> out;
    std::size_t n = 0;
    for (xml::Node c = items.first_element(); c && n < count; c = c.next_element()) ++n;
    out.reserve(n);
    for (xml::Node c = items.first_element(); c && out.size() < count; c = c.next_element()) {
        model::Prop p;
        p.name = std::string(c.local_name());
        p.text = shared(text_of(c));
        out.push_back(std::move(p));
    }
    return out;
}

namespace parse_props {

namespace {

// `prop` made in place: false (with `p` left as it was made) where `prop`
// gives none.
bool prop_into(model::Prop& p, xml::Node e, std::size_t depth, bool leaf, PropBudget& budget) {
    if (depth > kPropDepth || budget.elements == 0) {
        budget.truncated = true;
        return false;
    }
    --budget.elements;
    const std::string_view name = e.local_name();
    if (budget.bytes < name.size()) {
        budget.truncated = true;
        return false;
    }
    budget.bytes -= name.size();
    p.name.append(name);  // into the empty name the element was made with
    p.attrs = budget.attrs(e);
    if (leaf) return true;
    if (is(name, "exData")) {
        std::string whole;
        if (const std::string_view trimmed = text::trim(text_in(e, whole)); !trimmed.empty())
            if (auto kept = budget.text(trimmed)) p.text = shared(std::move(*kept));
        return true;
    }
    if (is(name, "script")) {
        // A single text is measured before it is copied.
        if (const auto single = single_text(e)) {
            const std::string_view t = text::trim(*single);
            if (t.size() > kPropScript)
                budget.truncated = true;
            else if (!t.empty())
                p.text = shared(std::string(t));
            return true;
        }
        std::string t = text::trimmed_copy(text_of(e));
        if (t.size() > kPropScript)
            budget.truncated = true;
        else if (!t.empty())
            p.text = shared(std::move(t));
        return true;
    }
    const bool scripted = is(name, "calculate") || is(name, "validate");
    const bool extras = is(name, "extras");
    const bool leaf_children = is(name, "value") && depth == 1;
    bool any_candidate = false, script_taken = false;
    std::size_t elements = 0;
    for (xml::Node c = e.first_element(); c && elements < budget.elements; c = c.next_element()) ++elements;
    p.children.reserve(elements);
    for (xml::Node c = e.first_element(); c; c = c.next_element()) {
        if (!same_namespace(c, e)) continue;
        const std::string_view cn = c.local_name();
        if (is(cn, "script")) {
            if (!scripted || script_taken) continue;
            script_taken = true;
        } else if (is(cn, "extras") && !extras) {
            continue;
        }
        any_candidate = true;
        if (!prop_into(p.children.emplace_back(), c, depth + 1, leaf_children, budget)) {
            p.children.pop_back();
            break;
        }
    }
    if (any_candidate) return true;
    if (direct_text_size(e) > budget.bytes) {
        budget.truncated = true;
        return true;
    }
    const std::string t = direct_text(e);
    if (const std::string_view trimmed = text::trim(t); !trimmed.empty()) {
        budget.bytes -= trimmed.size();
        p.text = shared(std::string(trimmed));
    }
    return true;
}

}  // namespace

std::optional<model::Prop> prop(xml::Node e, std::size_t depth, bool leaf, PropBudget& budget) {
    model::Prop p;
    if (!prop_into(p, e, depth, leaf, budget)) return std::nullopt;
    return p;
}

namespace {
thread_local std::uint64_t records = 0;
}  // namespace

std::uint64_t records_made() { return records; }

std::shared_ptr<const model::Props> record(xml::Node object, Warnings& warnings) {
    if (BindingsOnly::active()) return model::empty_props();
    ++records;
    PropBudget budget;
    model::Props props;
    props.attrs = budget.attrs(object);
    std::size_t special_items = 0;
    bool stopped = false;
    auto take = [&](xml::Node c) {
        if (is(c.local_name(), "items") && special_items < kPropSpecialItems) {
            ++special_items;
            if (budget.elements == 0 || budget.bytes < 5) {
                budget.truncated = true;
                return false;
            }
            --budget.elements;
            budget.bytes -= 5;
            model::Prop p;
            p.name = "items";
            p.attrs = budget.attrs(c);
            p.children = items_prop(c, kMaxItems);
            props.children.push_back(std::move(p));
            return true;
        }
        if (!prop_into(props.children.emplace_back(), c, 1, false, budget)) {
            props.children.pop_back();
            return false;
        }
        return true;
    };
    // The children are named once: the property elements in order, each
    // marked with the pass that takes it.
    // An object has a few of them: they are held in place, and only a list
    // past that goes to the heap.
    constexpr std::size_t kHeld = 32;
    std::array<std::pair<xml::Node, bool>, kHeld> held;
    std::vector<std::pair<xml::Node, bool>> more;
    std::size_t candidates = 0;
    for (xml::Node c = object.first_element(); c; c = c.next_element()) {
        const std::string_view n = c.local_name();
        bool first;
        if (in_first_pass(n))
            first = true;
        else if (is(n, "desc") || is(n, "extras"))
            first = false;
        else
            continue;
        if (candidates < kHeld)
            held[candidates] = {c, first};
        else
            more.emplace_back(c, first);
        ++candidates;
    }
    props.children.reserve(std::min(candidates, kPropElements));
    for (int pass = 0; pass < 2 && !stopped; ++pass) {
        for (std::size_t i = 0; i < candidates; ++i) {
            const auto& [c, first] = i < kHeld ? held[i] : more[i - kHeld];
            if (first != (pass == 0) || !same_namespace(c, object)) continue;
            if (!take(c)) {
                stopped = true;
                break;
            }
        }
    }
    if (budget.truncated) warnings.add_once(std::string(kPropWarning));
    if (props.attrs.empty() && props.children.empty()) return model::empty_props();
    return std::make_shared<const model::Props>(std::move(props));
}

}  // namespace parse_props

namespace {
thread_local int bindings_only_scopes = 0;
}  // namespace

BindingsOnly::BindingsOnly() { ++bindings_only_scopes; }
BindingsOnly::~BindingsOnly() { --bindings_only_scopes; }
bool BindingsOnly::active() { return bindings_only_scopes > 0; }

}  // namespace dovel_xfa::parse
