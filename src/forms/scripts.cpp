#include "forms/scripts.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "forms/calc_order.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/values/objects.h"

namespace dovel_forms::scripting {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Name;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
namespace objects = values::objects;

// A new JavaScript action object holding the script.
ObjRef add_js_action(Document& doc, const std::string& script) {
    Dict action;
    action.set("S", Object::name("JavaScript"));
    action.set("JS", Object(PdfString::text(script)));
    const auto num = doc.add(Object(std::move(action)));
    return ObjRef{num, 0};
}

std::optional<std::string_view> aa_key(const std::string& event) {
    if (event == "keystroke") return "K";
    if (event == "format") return "F";
    if (event == "validate") return "V";
    if (event == "calculate") return "C";
    return std::nullopt;
}

// The catalog's reference and a copy of its dictionary (empty when it is
// neither a dictionary nor a stream); none without a Root reference.
std::optional<std::pair<ObjRef, Dict>> catalog(const Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return std::nullopt;
    return std::pair{*root, objects::dict_or_empty(doc, *root)};
}

// A resolved value's dictionary copied, or none.
std::optional<Dict> dict_value(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto o = doc.resolve(*value);
    if (const Dict* d = read::dict_of(o.get())) return *d;
    return std::nullopt;
}

}  // namespace

std::expected<void, FormError> set_script_of(Document& doc, const Field& field, const std::string& event,
                                             const std::optional<std::string>& script) {
    if (event == "mouse_up") {
        for (const Widget& w : field.widgets) {
            std::optional<ObjRef> action;
            if (script) action = add_js_action(doc, *script);
            auto r = objects::change(doc, w.reference, [&](Dict& d) {
                if (action) {
                    d.set("A", Object(*action));
                } else {
                    d.remove("A");
                }
            });
            if (!r) return r;
        }
        return {};
    }
    auto key = aa_key(event);
    if (!key) {
        return std::unexpected(FormError::invalid(fmt::format(
            "unknown field event {} (keystroke, format, validate, calculate, mouse_up)", quote(event))));
    }
    Dict aa;
    {
        auto o = doc.get(field.reference.num, field.reference.generation);
        const Dict* d = read::dict_of(o.get());
        if (auto found = d ? dict_value(doc, d->get("AA")) : std::nullopt) aa = std::move(*found);
    }
    if (script) {
        aa.set(*key, Object(add_js_action(doc, *script)));
    } else {
        aa.remove(*key);
    }
    auto r = objects::change(doc, field.reference, [&](Dict& d) {
        if (aa.empty()) {
            d.remove("AA");
        } else {
            d.set("AA", Object(aa));
        }
    });
    if (!r) return r;
    if (*key == "C") return calc_order::keep_listed(doc, field.reference, script.has_value());
    return {};
}

std::expected<void, FormError> set_field_script(Document& doc, const std::string& name, const std::string& event,
                                                const std::optional<std::string>& script) {
    const auto fields = read::enumerate(doc).fields;
    for (const Field& f : fields) {
        if (f.name == name) return set_script_of(doc, f, event, script);
    }
    return std::unexpected(FormError::no_such_field(name));
}

std::vector<std::string> chained_scripts(const Document& doc, const std::optional<Object>& first) {
    std::vector<std::string> out;
    std::unordered_set<std::uint32_t> seen;
    auto budget = read::form_budget();
    std::vector<Object> stack;
    if (first) stack.push_back(*first);
    std::size_t taken = 0;
    while (!stack.empty() && taken < kMaxChainValues) {
        Object value = std::move(stack.back());
        stack.pop_back();
        ++taken;
        if (auto ref = value.as_ref()) {
            if (!seen.insert(ref->num).second) continue;
        }
        auto resolved = doc.resolve(value);
        if (!resolved) continue;
        if (const Array* a = resolved->as_array()) {
            const std::size_t n = std::min(a->size(), kMaxChainArray);
            for (std::size_t i = n; i-- > 0;) stack.push_back((*a)[i]);
            continue;
        }
        const Dict* d = read::dict_of(resolved.get());
        if (!d) continue;
        if (const Object* s = d->get("S"); s && s->is_name("JavaScript")) {
            if (auto text = read::script(doc, *resolved, budget)) out.push_back(std::move(*text));
        }
        if (const Object* next = d->get("Next")) stack.push_back(*next);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> document_scripts_named(const Document& doc) {
    std::vector<std::pair<std::string, std::string>> out;
    auto cat = catalog(doc);
    if (!cat) return out;
    auto names = dict_value(doc, cat->second.get("Names"));
    const Object* tree = names ? names->get("JavaScript") : nullptr;
    if (!tree) return out;
    std::unordered_set<std::uint32_t> seen;
    std::unordered_set<std::uint32_t> names_read;
    auto budget = read::form_budget();
    std::vector<Object> stack{*tree};
    if (auto ref = tree->as_ref()) seen.insert(ref->num);
    std::size_t nodes = 0;
    std::size_t kids_left = kMaxNameTreeKids;
    while (!stack.empty() && nodes < kMaxNameTreeNodes) {
        Object value = std::move(stack.back());
        stack.pop_back();
        ++nodes;
        auto node = doc.resolve(value);
        const Dict* d = read::dict_of(node.get());
        if (!d) continue;
        if (const Object* kids = d->get("Kids")) {
            auto k = doc.resolve(*kids);
            if (const Array* a = k ? k->as_array() : nullptr) {
                std::vector<Object> collected;
                for (std::size_t i = 0; i < a->size() && kids_left > 0; ++i) {
                    --kids_left;
                    auto ref = (*a)[i].as_ref();
                    if (ref && seen.insert(ref->num).second) collected.push_back((*a)[i]);
                }
                for (auto it = collected.rbegin(); it != collected.rend(); ++it) stack.push_back(std::move(*it));
            }
        }
        if (const Object* pairs = d->get("Names")) {
            if (auto ref = pairs->as_ref(); ref && !names_read.insert(ref->num).second) continue;
            auto p = doc.resolve(*pairs);
            const Array* a = p ? p->as_array() : nullptr;
            if (!a) continue;
            for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
                auto key = doc.resolve((*a)[i]);
                const PdfString* s = key ? key->as_string() : nullptr;
                if (!s) continue;
                if (auto text = read::script(doc, (*a)[i + 1], budget)) out.emplace_back(s->to_text(), std::move(*text));
            }
        }
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> document_scripts(const Document& doc) {
    std::vector<std::string> out;
    for (auto& [name, script] : document_scripts_named(doc)) out.push_back(std::move(script));
    return out;
}

std::expected<void, FormError> set_document_script(Document& doc, const std::string& name,
                                                   const std::optional<std::string>& script) {
    auto cat = catalog(doc);
    if (!cat) return std::unexpected(FormError::no_fields());
    Dict names = dict_value(doc, cat->second.get("Names")).value_or(Dict{});
    auto root = dict_value(doc, names.get("JavaScript"));
    if (root && root->contains("Kids")) {
        return std::unexpected(
            FormError::invalid("the document's JavaScript name tree has kids; edit it with a full editor"));
    }
    std::vector<std::pair<Object, Object>> pairs;
    if (const Object* entry = root ? root->get("Names") : nullptr) {
        auto p = doc.resolve(*entry);
        if (const Array* a = p ? p->as_array() : nullptr) {
            for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
                auto key = doc.resolve((*a)[i]);
                const PdfString* s = key ? key->as_string() : nullptr;
                if (s && s->to_text() == name) continue;
                pairs.emplace_back((*a)[i], (*a)[i + 1]);
            }
        }
    }
    if (script) pairs.emplace_back(Object(PdfString::text(name)), Object(add_js_action(doc, *script)));
    auto key_text = [](const Object& k) {
        const PdfString* s = k.as_string();
        return s ? s->to_text() : std::string();
    };
    std::vector<std::pair<std::string, std::size_t>> order;
    for (std::size_t i = 0; i < pairs.size(); ++i) order.emplace_back(key_text(pairs[i].first), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Array flat;
    flat.reserve(pairs.size() * 2);
    for (const auto& [text, i] : order) {
        flat.push_back(pairs[i].first);
        flat.push_back(pairs[i].second);
    }
    Dict tree;
    tree.set("Names", Object(std::move(flat)));
    names.set("JavaScript", Object(std::move(tree)));
    return objects::change(doc, cat->first, [&](Dict& d) { d.set("Names", Object(std::move(names))); });
}

std::vector<std::string> document_action_scripts(const Document& doc, std::uint8_t event) {
    auto cat = catalog(doc);
    if (!cat) return {};
    std::optional<Object> value;
    if (event == 0) {
        if (const Object* open = cat->second.get("OpenAction")) value = *open;
    } else if (auto aa = dict_value(doc, cat->second.get("AA"))) {
        if (const Object* v = aa->get(event == 1 ? "WS" : "WP")) value = *v;
    }
    return chained_scripts(doc, value);
}

}  // namespace dovel_forms::scripting
