/*
 * Runs the scripts of one event or focus change through a Runner, and answers questions about
 * nodes, fields and widgets named by SOM path. The two entry points share one order: gather the
 * events, run them, run the calculations under a fresh time budget, then finish the runner, which
 * writes what is left and gives the changes. The lookups go from a field's or widget's dictionary
 * to the SOM path marked in it, and from a path to a node of the live form. Failed lookups answer
 * with null, nullopt or false, so callers can't tell a missing object from an unmarked one.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/xfa/runner.h"
#include "forms/af/actions.h"
#include "forms/field.h"
#include "forms/value.h"
#include "js/xfa/model.h"
#include "xfa/cos_dict.h"
#include "xfa/data/path.h"
#include "xfa/pdf/markers.h"
#include "xfa/picture.h"

namespace dovel_engine::xfa {

namespace {

using dovel_xfa::script::FormNode;
using dovel_xfa::script::LiveForm;
using dovel_xfa::script::NodeKind;

// The dictionary of the object (a stream's own dictionary counts).
std::optional<dovel_cos::object::Dict> dict_at(const dovel_cos::document::Document& doc,
                                               ObjRef ref) {
    const auto object = doc.get(ref.num, ref.generation);
    const auto* d = dovel_xfa::dict_of(object.get());
    if (!d) return std::nullopt;
    return *d;
}

// Depth first, children in order, levels 1 to 64 below the root.
template <class Node, class Match>
Node* search(Node& root, const Match& match) {
    // An explicit stack, so that deep trees don't use up the call stack. Children are pushed last
    // to first so that the first one is popped first: a root with A, holding A1, and B is searched
    // as A, A1, B. The root itself is not matched, so callers test it themselves.
    std::vector<std::pair<Node*, std::size_t>> stack;
    for (auto it = root.children.rbegin(); it != root.children.rend(); ++it)
        stack.emplace_back(&*it, 1);
    while (!stack.empty()) {
        auto [n, level] = stack.back();
        stack.pop_back();
        if (match(*n)) return n;
        if (level >= kMaxSearchLevel) continue;
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.emplace_back(&*it, level + 1);
    }
    return nullptr;
}

}  // namespace

// ---- running a node's event and focus scripts ----

std::expected<void, std::string> on_event(dovel_cos::document::Document& doc,
                                          std::shared_ptr<const dovel_xfa::model::Template> form,
                                          std::string_view som, std::string_view activity,
                                          RunContext& ctx, Changes* changes) {
    Runner runner(doc, std::move(form), ctx, kEventMillis);
    const auto events = runner.events_of(som, activity);
    // An event without scripts is an error here, whereas on_focus answers it with empty changes.
    if (events.empty()) return std::unexpected(fmt::format(fmt::runtime(kNoScript), som, activity));
    for (const auto& e : events) {
        auto ran = runner.run(e, {});
        if (!ran) return std::unexpected(std::move(ran.error()));
    }
    // The calculations get a budget and a start time of their own, so a slow event script doesn't
    // leave them without time.
    runner.restart_budget(kCalculateMillis);
    if (auto c = runner.calculates(); !c) return c;
    auto done = std::move(runner).finish();
    if (!done) return std::unexpected(std::move(done.error()));
    // Written only on success; after an error the caller's value is as it was.
    if (changes) *changes = *done;
    return {};
}

// Each script of the event gets the same value, read before the first one runs, even if an earlier
// script changes the field. Calculations run only if the scripts changed something, so merely
// moving through fields doesn't recalculate the form.
std::expected<Changes, std::string> on_focus(dovel_cos::document::Document& doc,
                                             std::shared_ptr<const dovel_xfa::model::Template> form,
                                             std::string_view som, std::string_view activity,
                                             RunContext& ctx) {
    Runner runner(doc, std::move(form), ctx, kEventMillis);
    const auto events = runner.events_of(som, activity);
    if (events.empty()) return Changes{};
    // The field's current value: its AcroForm field's values, one a line.
    std::string value;
    const auto& names = runner.by_som();
    if (auto name = names.find(std::string(som)); name != names.end()) {
        const auto& infos = runner.fields();
        if (auto info = infos.find(name->second); info != infos.end()) {
            for (std::size_t i = 0; i < info->second.values.size(); ++i) {
                if (i) value += '\n';
                value += info->second.values[i];
            }
        }
    }
    for (const auto& e : events) {
        auto ran = runner.run(e, value);
        if (!ran) return std::unexpected(std::move(ran.error()));
    }
    if (runner.changes.any()) {
        runner.restart_budget(kCalculateMillis);
        if (auto c = runner.calculates(); !c) return std::unexpected(std::move(c.error()));
    }
    return std::move(runner).finish();
}

// ---- lookups ----

std::shared_ptr<const dovel_xfa::model::Template> template_with_scripts(
    const dovel_cos::document::Document& doc) {
    auto form = dovel_xfa::script::template_of(doc);
    if (!form) return nullptr;
    return template_with_scripts(std::move(*form));
}

// Null means that there is nothing to run. The template is moved from only when a script was
// found, so after a null answer the caller's template is still whole. The root's own events are
// looked at apart from has_scripts, and a source of white space alone does not count for them.
std::shared_ptr<const dovel_xfa::model::Template> template_with_scripts(dovel_xfa::model::Template&& form) {
    const auto& root = form.root;
    bool scripts = false;
    for (const auto& s : root.events) {
        if (!dovel_js::xfa::model::trim_space(s.source).empty()) scripts = true;
    }
    if (!scripts && !dovel_xfa::script::has_scripts(root)) return nullptr;
    return std::make_shared<const dovel_xfa::model::Template>(std::move(form));
}

std::optional<std::string> widget_som(const dovel_cos::document::Document& doc, ObjRef ref) {
    auto d = dict_at(doc, ref);
    if (!d) return std::nullopt;
    return dovel_xfa::pdf::markers::som(doc, *d);
}

// Looks for the event in the form as it stands now, built from the stored data, overrides and page
// area uses, so the widget's path is compared with the paths of existing instances, indices
// included.
std::optional<std::string> scripted_som(const dovel_cos::document::Document& doc,
                                        const dovel_xfa::model::Template& form, ObjRef field,
                                        std::string_view activity) {
    auto som = widget_som(doc, field);
    if (!som) return std::nullopt;
    const auto data = dovel_xfa::script::data_of(doc);
    const auto uses = dovel_xfa::script::page_area_uses(doc, form.root);
    const auto live = dovel_xfa::script::form_tree_paged(form.root, data ? &*data : nullptr,
                                                         dovel_xfa::script::overrides(doc), uses);
    for (const auto& e : live.events) {
        if (e.som == *som && e.activity == activity) return som;
    }
    return std::nullopt;
}

// Drops each index with its brackets: "a[0].b[12]" becomes "a.b". A stray "]" is dropped too, and
// a "[" that is never closed drops the rest of the text.
std::string plain_som(std::string_view som) {
    std::string out;
    out.reserve(som.size());
    bool inside = false;
    for (char c : som) {
        if (inside) {
            if (c == ']') inside = false;
        } else if (c == '[') {
            inside = true;
        } else if (c != ']') {
            out.push_back(c);
        }
    }
    return out;
}

// True if some run of consecutive steps of the path, without indices, is one of the names. With
// "page.name" as the one name and max_steps 2, "form.page[0].name[2]" is tried as "form",
// "form.page", "page" and then "page.name", which matches. A container's name thus matches the
// fields below it as well.
bool ResetTargets::matches(std::string_view som) const {
    if (max_steps == 0 || names.empty()) return false;
    // The steps are views into this string, so it has to outlive them.
    const std::string plain = plain_som(som);
    std::vector<std::string_view> steps;
    std::string_view rest = plain;
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view step = rest.substr(0, dot);
        if (!step.empty()) steps.push_back(step);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::string joined;
        // No name has more than max_steps steps, so longer runs can't match and are not built.
        for (std::size_t j = i; j < steps.size() && j - i < max_steps; ++j) {
            if (j > i) joined.push_back('.');
            joined.append(steps[j]);
            if (names.contains(joined)) return true;
        }
    }
    return false;
}

// level is the level of node itself, so a caller that starts inside a tree keeps the same depth
// limit; nodes beyond it are left out with all that is below them.
void field_soms(const FormNode& node, std::set<std::string>& out, std::size_t level) {
    std::vector<std::pair<const FormNode*, std::size_t>> stack{{&node, level}};
    while (!stack.empty()) {
        auto [n, l] = stack.back();
        stack.pop_back();
        if (l > kMaxSearchLevel) continue;
        if (n->kind == NodeKind::Field) out.insert(n->som);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.emplace_back(&*it, l + 1);
    }
}

bool has_node(const LiveForm& form, std::string_view som) {
    if (form.root.som == som) return true;
    return search(form.root, [&](const FormNode& n) { return n.som == som; }) != nullptr;
}

// nullopt means that no node has the path; a node without a value gives whatever its value member
// holds.
std::optional<std::string> node_value(const LiveForm& form, std::string_view som) {
    if (form.root.som == som) return form.root.value;
    const FormNode* node = search(form.root, [&](const FormNode& n) { return n.som == som; });
    if (!node) return std::nullopt;
    return node->value;
}

FormNode* find_container(FormNode& root, std::string_view som) {
    // A field with the same path is passed over, here and in the search below, so the result can
    // be used as a parent of instances.
    if (root.som == som && root.kind != NodeKind::Field) return &root;
    return search(root,
                  [&](const FormNode& n) { return n.som == som && n.kind != NodeKind::Field; });
}

const FormNode* find_container(const LiveForm& form, std::string_view som) {
    // The cast only lets both overloads share one search: the search writes nothing, and the
    // result goes back as const.
    return find_container(const_cast<FormNode&>(form.root), som);
}

// Splits an instance's path into its parent and its own step. The data path gives name, index and
// container; the container's SOM path is the text before the last dot, so "form.table.row[2]"
// gives "form.table". Without a dot, or with one only in front, container_som stays empty, which
// apply_effects takes as the root of the live form.
std::optional<InstanceSplit> split_instance(const dovel_xfa::model::Template& form,
                                            std::string_view som) {
    auto path = dovel_xfa::data::path::data_path(form.root, som);
    if (path.empty()) return std::nullopt;
    InstanceSplit out;
    out.name = path.back().name;
    out.index = path.back().index;
    path.pop_back();
    out.container = std::move(path);
    const std::size_t dot = som.rfind('.');
    if (dot != std::string_view::npos && dot != 0)
        out.container_som = std::string(som.substr(0, dot));
    return out;
}

namespace {

bool click_marked(const dovel_cos::document::Document& doc, const dovel_forms::Field& f) {
    // A button that already has an action keeps it. This also makes a second marking pass
    // harmless, since the first one sets button.
    if (f.kind != dovel_forms::FieldKind::PushButton || f.button) return false;
    auto marked = [&](ObjRef ref) {
        auto d = dict_at(doc, ref);
        return d && dovel_xfa::pdf::markers::is_click(*d);
    };
    // The mark may be on the field's own dictionary or on that of one of its widgets, and one
    // marked widget is enough.
    if (marked(f.reference)) return true;
    for (const auto& w : f.widgets) {
        if (marked(w.reference)) return true;
    }
    return false;
}

}  // namespace

void mark_script_buttons(const dovel_cos::document::Document& doc,
                         std::vector<dovel_forms::Field>& fields) {
    for (auto& f : fields) {
        if (click_marked(doc, f))
            f.button = dovel_forms::af::ButtonAction{dovel_forms::af::ButtonAction::JavaScript{""}};
    }
}

// The vector is shared and const, so a marked version is a new vector put in place of the pointer;
// other holders keep the old one. The scan comes first so that nothing is copied, and the pointer
// stays the same, when no button is marked.
void mark_script_buttons(const dovel_cos::document::Document& doc,
                         std::shared_ptr<const std::vector<dovel_forms::Field>>& fields) {
    if (!fields) return;
    const bool any = std::any_of(fields->begin(), fields->end(),
                                 [&](const auto& f) { return click_marked(doc, f); });
    if (!any) return;
    auto copy = *fields;
    mark_script_buttons(doc, copy);
    fields = std::make_shared<const std::vector<dovel_forms::Field>>(std::move(copy));
}

// nullopt means that the value is to be used as typed: it is not text, the field has no SOM path,
// the template can't be read, or the picture code converts nothing.
std::optional<dovel_forms::FieldValue> typed_date(const dovel_cos::document::Document& doc,
                                                  const dovel_xfa::model::Template* form,
                                                  std::string_view field,
                                                  const dovel_forms::FieldValue& value) {
    const auto* text = std::get_if<dovel_forms::FieldValue::Text>(&value.v);
    if (!text) return std::nullopt;
    std::optional<std::string> som;
    // The map is keyed by SOM path, so finding a name takes a walk through it; if several paths
    // share the name, the first one is used.
    for (const auto& [s, name] : dovel_xfa::script::fields_by_som(doc)) {
        if (name == field) {
            som = s;
            break;
        }
    }
    if (!som) return std::nullopt;
    // Declared outside the branch because form points into it until the conversion is done.
    std::optional<dovel_xfa::model::Template> parsed;
    if (!form) {
        auto read = dovel_xfa::script::template_of(doc);
        if (!read) return std::nullopt;
        parsed = std::move(*read);
        form = &*parsed;
    }
    auto converted = dovel_xfa::picture::typed_date(*form, *som, text->text);
    if (!converted) return std::nullopt;
    return dovel_forms::FieldValue{dovel_forms::FieldValue::Text{std::move(*converted)}};
}

// Compares the values held in field with the V entry now in the document and gives the widget's
// SOM path if they differ. Text fields compare their first value only, other kinds the whole list.
// nullopt means equal values, no dictionary or no mark.
std::optional<std::string> relayout_changed_text(const dovel_cos::document::Document& doc,
                                                 const dovel_forms::Field& field) {
    auto d = dict_at(doc, field.reference);
    if (!d) return std::nullopt;
    const bool text = field.kind == dovel_forms::FieldKind::Text;
    const std::string first = field.values.empty() ? std::string() : field.values.front();
    auto only = [&](std::string_view v) {
        return field.values.size() == 1 && field.values.front() == v;
    };
    const auto* held = d->get("V");
    const auto v = held ? doc.resolve(*held) : nullptr;
    // This start value also stands for a V of a type not handled below and for the name Off, so an
    // unchecked box equals an empty list of values.
    bool equal = text ? first.empty() : field.values.empty();  // no V
    if (v) {
        if (const auto* str = v->as_string()) {
            const std::string t = str->to_text();
            equal = text ? t == first : only(t);
        } else if (auto name = v->as_name(); name && *name != "Off") {
            equal = text ? *name == first : only(*name);
        } else if (const auto* array = v->as_array()) {
            if (text) {
                // The first string in the array decides and other entries are passed over; an
                // array without strings counts as empty text.
                equal = first.empty();
                for (const auto& e : *array) {
                    if (const auto* s = e.as_string()) {
                        equal = s->to_text() == first;
                        break;
                    }
                }
            } else {
                // Strings are matched in order. V of "a", "b" against the one value "a" fails at
                // the second string, as used is then 1; V of "a" against "a", "b" passes the loop
                // but fails the length test after it.
                std::size_t used = 0;
                equal = true;
                for (const auto& e : *array) {
                    const auto* s = e.as_string();
                    if (!s) continue;
                    if (used >= field.values.size() || s->to_text() != field.values[used]) {
                        equal = false;
                        break;
                    }
                    ++used;
                }
                equal = equal && used == field.values.size();
            }
        }
    }
    if (equal) return std::nullopt;
    return dovel_xfa::pdf::markers::som(doc, *d);
}

}  // namespace dovel_engine::xfa
