// The presence, access and choice list overrides scripts store in the form
// dictionary, their application to the template, and the services that tie
// SOM paths to template objects: embedded fields, reset defaults and growing
// fields.
#include <string_view>

#include "xfa/cos_dict.h"
#include "xfa/data/path.h"
#include "xfa/script.h"
#include "xfa/text.h"
#include "xfa/traverse.h"

namespace dovel_xfa::script {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

bool is_text(const model::Value& v) {
    return std::holds_alternative<model::Value::Text>(v.v) || std::holds_alternative<model::Value::Rich>(v.v);
}

void set_presence(model::Common& c, const std::string& som, const Overrides& o) {
    if (const auto it = o.presence.find(som); it != o.presence.end())
        c.presence = model::Presence::parse(std::string_view(text::trim(it->second)));
}

model::Access access_of(std::string_view word) {
    if (word == "nonInteractive") return model::Access::NonInteractive;
    if (word == "protected") return model::Access::Protected;
    if (word == "readOnly") return model::Access::ReadOnly;
    return model::Access::Open;
}

}  // namespace

std::shared_ptr<const model::Props> props_with_items(const model::Props& props, const ListItems& items) {
    auto list = [&](bool save) {
        model::Prop l;
        l.name = "items";
        if (save) l.attrs.emplace_back("save", "1");
        for (const auto& [saved, shown] : items) {
            model::Prop t;
            t.name = "text";
            t.text = std::make_shared<const std::string>(save ? saved : shown);
            l.children.push_back(std::move(t));
        }
        return l;
    };
    auto out = std::make_shared<model::Props>();
    out->attrs = props.attrs;
    bool placed = false;
    for (const model::Prop& c : props.children) {
        if (c.name != "items") {
            out->children.push_back(c);
        } else if (!placed) {
            // The shown texts, then the saved ones, where the first list stood.
            placed = true;
            out->children.push_back(list(false));
            out->children.push_back(list(true));
        }
    }
    if (!placed) {
        out->children.push_back(list(false));
        out->children.push_back(list(true));
    }
    return out;
}

void set_items(model::Field& f, const ListItems& items) {
    f.items.clear();
    f.save_items.clear();
    for (const auto& [saved, shown] : items) {
        f.items.push_back(shown);
        f.save_items.push_back(saved);
    }
    f.common.props = props_with_items(*f.common.props, items);
}

std::string value_text(const model::Value& v) {
    if (const auto* t = std::get_if<model::Value::Text>(&v.v)) return t->text;
    if (const auto* r = std::get_if<model::Value::Rich>(&v.v)) return r->rich.plain();
    return {};
}

Overrides overrides(const Document& doc) {
    const auto form = acroform(doc);
    if (!form) return {};
    return pdf::markers::overrides(doc, form->dict).value_or(Overrides{});
}

std::expected<void, CosError> set_overrides(Document& doc, const Overrides& o) {
    const Object* root = doc.trailer.get("Root");
    const auto root_ref = root ? root->as_ref() : std::nullopt;
    auto form = acroform(doc);
    if (!root_ref || !form) return {};
    pdf::markers::set_overrides(form->dict, o);
    if (form->reference) return doc.set_existing(form->reference->num, form->reference->generation,
                                                 Object(std::move(form->dict)));
    const auto catalog_object = doc.get(root_ref->num, root_ref->generation);
    const Dict* catalog = dict_of(catalog_object.get());
    if (!catalog) return std::unexpected(CosError::not_dictionary(*root_ref));
    Dict copy = *catalog;
    copy.set("AcroForm", Object(std::move(form->dict)));
    Object value = catalog_object->as_stream()
                       ? Object(dovel_cos::object::Stream{std::move(copy), catalog_object->as_stream()->data})
                       : Object(std::move(copy));
    return doc.set_existing(root_ref->num, root_ref->generation, std::move(value));
}

model::Template apply_overrides(const model::Template& form, const Overrides& o) {
    model::Template copy = form;
    if (o.empty()) return copy;
    std::vector<model::Node> top;
    top.emplace_back(std::move(copy.root));
    apply_overrides_to(top, "", o, 0);
    copy.root = std::move(*top.front().as<model::Subform>());
    return copy;
}

void apply_overrides_to(std::vector<model::Node>& list, const std::string& parent, const Overrides& o,
                        std::size_t depth) {
    if (depth > kMaxFieldDepth) return;
    const auto indices = model::SomIndices::of(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint64_t index = i < indices.indices.size() ? indices.indices[i] : 0;
        model::Node& node = list[i];
        if (auto* s = node.as<model::Subform>()) {
            const std::string som = traverse::with_som(parent, s->common.name, index);
            if (s->common.name) set_presence(s->common, som, o);
            apply_overrides_to(s->children, som, o, depth + 1);
        } else if (auto* a = node.as<model::Area>()) {
            const std::string som = traverse::with_som(parent, a->common.name, index);
            if (a->common.name) set_presence(a->common, som, o);
            apply_overrides_to(a->children, som, o, depth + 1);
        } else if (auto* d = node.as<model::Draw>()) {
            if (d->common.name) set_presence(d->common, traverse::with_som(parent, d->common.name, index), o);
        } else if (auto* f = node.as<model::Field>()) {
            const std::string som = traverse::with_som(parent, f->common.name.value_or("field"), index);
            set_presence(f->common, som, o);
            if (const auto it = o.access.find(som); it != o.access.end()) f->access = access_of(it->second);
            if (f->ui == model::UiKind::ChoiceList)
                if (const auto it = o.items.find(som); it != o.items.end()) set_items(*f, it->second);
        } else if (auto* g = node.as<model::ExclGroup>()) {
            const std::string som = traverse::with_som(parent, g->common.name.value_or("group"), index);
            set_presence(g->common, som, o);
            std::vector<model::Node> members;
            members.reserve(g->fields.size());
            for (const auto& m : g->fields) members.emplace_back(m);
            const auto member_indices = model::SomIndices::of(members);
            for (std::size_t k = 0; k < g->fields.size(); ++k) {
                auto& m = g->fields[k];
                set_presence(m.common,
                             traverse::with_som(som, m.common.name.value_or("field"),
                                                k < member_indices.indices.size() ? member_indices.indices[k] : 0),
                             o);
            }
        }
    }
}

namespace {

// The check of `overrides_change` over a list and below, mirroring
// `apply_overrides_to`: true at the first override that changes an object;
// the keys it met are counted in `met`.
struct ChangeCheck {
    const Overrides& o;
    std::size_t met = 0;

    bool presence(const model::Common& c, const std::string& som) {
        const auto it = o.presence.find(som);
        if (it == o.presence.end()) return false;
        ++met;
        return model::Presence::parse(std::string_view(text::trim(it->second))) != c.presence;
    }

    // Whether an override's path may name the object at `som` or one below
    // it (every path below starts with its parent's): a list no path
    // reaches meets no override and is not walked.
    bool reaches(const std::string& som) const {
        const auto in = [&](const auto& map) {
            const auto it = map.lower_bound(som);
            return it != map.end() && std::string_view(it->first).starts_with(som);
        };
        return in(o.presence) || in(o.access) || in(o.items);
    }

    bool list(const std::vector<model::Node>& nodes, const std::string& parent, std::size_t depth) {
        if (depth > kMaxFieldDepth || !reaches(parent)) return false;
        const auto indices = model::SomIndices::of(nodes);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::uint64_t index = i < indices.indices.size() ? indices.indices[i] : 0;
            const model::Node& node = nodes[i];
            if (const auto* s = node.as<model::Subform>()) {
                const std::string som = traverse::with_som(parent, s->common.name, index);
                if (s->common.name && presence(s->common, som)) return true;
                if (list(s->children, som, depth + 1)) return true;
            } else if (const auto* a = node.as<model::Area>()) {
                const std::string som = traverse::with_som(parent, a->common.name, index);
                if (a->common.name && presence(a->common, som)) return true;
                if (list(a->children, som, depth + 1)) return true;
            } else if (const auto* d = node.as<model::Draw>()) {
                if (d->common.name && presence(d->common, traverse::with_som(parent, d->common.name, index)))
                    return true;
            } else if (const auto* f = node.as<model::Field>()) {
                const std::string som = traverse::with_som(parent, f->common.name.value_or("field"), index);
                if (presence(f->common, som)) return true;
                if (const auto it = o.access.find(som); it != o.access.end()) {
                    ++met;
                    if (access_of(it->second) != f->access) return true;
                }
                // A list override is taken as a change.
                if (f->ui == model::UiKind::ChoiceList && o.items.contains(som)) return true;
            } else if (const auto* g = node.as<model::ExclGroup>()) {
                const std::string som = traverse::with_som(parent, g->common.name.value_or("group"), index);
                if (presence(g->common, som)) return true;
                std::vector<model::Node> members;
                members.reserve(g->fields.size());
                for (const auto& m : g->fields) members.emplace_back(m);
                const auto member_indices = model::SomIndices::of(members);
                for (std::size_t k = 0; k < g->fields.size(); ++k) {
                    const auto& m = g->fields[k];
                    if (presence(m.common,
                                 traverse::with_som(som, m.common.name.value_or("field"),
                                                    k < member_indices.indices.size() ? member_indices.indices[k] : 0)))
                        return true;
                }
            }
        }
        return false;
    }
};

}  // namespace

bool overrides_change(const model::Template& form, const Overrides& o) {
    if (o.empty()) return false;
    // Page areas' content takes overrides under the area's own path.
    if (form.root.page_set)
        for (const model::PageArea& a : form.root.page_set->areas) {
            if (!a.name) continue;
            const std::string prefix = *a.name + "[";
            for (const auto* map : {&o.presence, &o.access}) {
                const auto it = map->lower_bound(prefix);
                if (it != map->end() && it->first.starts_with(prefix)) return true;
            }
        }
    // The root subform as the one node of its list (its index 0).
    ChangeCheck check{o};
    const model::Subform& root = form.root;
    const std::string som = traverse::with_som("", root.common.name, 0);
    if (root.common.name && check.presence(root.common, som)) return true;
    if (check.list(root.children, som, 1)) return true;
    // An override no object took may be meant for one the layout makes.
    return check.met != o.presence.size() + o.access.size() || !o.items.empty();
}

std::vector<EmbeddedField> embedded_fields(const model::Template& form) {
    std::vector<EmbeddedField> out;
    if (form.embedded.empty()) return out;
    for (const auto& f : data::path::fields_with_ids(form.root))
        if (form.embedded.contains(f.id)) out.push_back({f.som, value_text(f.field->value)});
    return out;
}

bool path_is_embedded(const model::Template& form, const data::DataPath& path) {
    if (form.embedded_paths.empty()) return false;
    std::vector<std::string> names;
    names.reserve(path.size());
    for (const auto& step : path) names.push_back(step.name);
    return form.embedded_paths.contains(names);
}

bool field_is_embedded(const model::Template& form, std::string_view som) {
    if (form.embedded_paths.empty()) return false;
    return path_is_embedded(form, data::path::data_path(form.root, som));
}

std::optional<std::string> reset_default(const model::Subform& root, std::string_view som) {
    const model::Node* n = data::path::template_object(root, som);
    if (!n) return std::nullopt;
    if (const auto* f = n->as<model::Field>()) {
        if (f->ui == model::UiKind::Button || f->ui == model::UiKind::Signature || f->ui == model::UiKind::ImageEdit)
            return std::nullopt;
        return f->saved_value(text::trim(value_text(f->value)));
    }
    if (const auto* g = n->as<model::ExclGroup>()) {
        for (const auto& m : g->fields) {
            const std::string_view on = m.items.empty() ? std::string_view() : text::trim(m.items.front());
            if (on.empty() || !is_text(m.value)) continue;
            if (text::trim(value_text(m.value)) == on) return std::string(on);
        }
        return std::string();
    }
    return std::nullopt;
}

bool field_grows_with_text(const model::Subform& root, std::string_view som) {
    const model::Node* n = data::path::template_object(root, som);
    const auto* f = n ? n->as<model::Field>() : nullptr;
    return f && f->ui == model::UiKind::TextEdit && f->multi_line && !f->common.h;
}

}  // namespace dovel_xfa::script
