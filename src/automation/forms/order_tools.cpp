/*
 * Answers the tools that show or change a form's tab order, its calculation order and the
 * document's scripts. Each tool looks up the document, checks its arguments and applies at most
 * one edit through Automation::apply. The functions that build the answer then look the document
 * up again, so a reply describes the state after the edit. An argument that is refused comes back
 * as a ToolError before anything has changed. Nothing is kept here between calls.
 */
#include "automation/forms/order_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/args.h"
#include "automation/forms/js_tools.h"
#include "automation/forms/form_fields.h"
#include "automation/forms/form_fill.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "forms/calc_order.h"
#include "forms/scripts.h"
#include "forms/tab_order.h"

namespace dovel_automation::forms {

using Json = nlohmann::json;
namespace calc = dovel_forms::calc_order;

namespace {

// Null means a document without an editor. The callers treat that as nothing to list and answer
// with empty results, not with an error. The pointer leads into the document's editor and is good
// only as long as that is.
const dovel_cos::document::Document* cos_of(const dovel_engine::document::Document& doc) {
    return doc.editor ? &doc.editor->cos : nullptr;
}

// "move": absent or null is earlier; true for later.
std::expected<bool, ToolError> read_move(const Json& args) {
    auto it = args.find("move");
    // Nothing given means earlier, so a call with just `field` moves that field one place forward.
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_string()) return std::unexpected(bad("move must be a string"));
    const auto text = it->get<std::string>();
    if (text == "earlier") return false;
    if (text == "later") return true;
    return std::unexpected(bad(fmt::format("move must be earlier or later, not {}", dovel_forms::quote(text))));
}

// Takes singular and plural, in lower case only. The four names that page_tabs writes are all
// accepted, so a reported order can be passed back as it is.
std::optional<dovel_engine::edit::TabOrder> order_named(std::string_view text) {
    using dovel_engine::edit::TabOrder;
    if (text == "row" || text == "rows") return TabOrder::Row;
    if (text == "column" || text == "columns") return TabOrder::Column;
    if (text == "structure") return TabOrder::Structure;
    if (text == "annotations" || text == "unspecified") return TabOrder::Unspecified;
    return std::nullopt;
}

// A key set to null counts as missing. The tools below call args.at(key) only after this has said
// yes, as at() throws for a missing key.
bool present(const Json& args, std::string_view key) {
    auto it = args.find(std::string(key));
    return it != args.end() && !it->is_null();
}

// One overload for each kind of issue; std::visit doesn't compile when a kind has none, so a new
// kind must be added here. Note that a cycle lists its members under `fields`, while the
// single-field issues use `field`.
Json issue_json(const calc::CalculationIssue& issue) {
    struct Show {
        Json operator()(const calc::CalculationIssue::MissingField& i) const {
            return Json{{"issue", "missing_field"}, {"field", i.name}};
        }
        Json operator()(const calc::CalculationIssue::RunsTooEarly& i) const {
            return Json{{"issue", "runs_too_early"}, {"field", i.name}};
        }
        Json operator()(const calc::CalculationIssue::Cycle& i) const {
            return Json{{"issue", "cycle"}, {"fields", i.names}};
        }
        Json operator()(const calc::CalculationIssue::NotInOrder&) const { return Json{{"issue", "not_in_order"}}; }
        Json operator()(const calc::CalculationIssue::BuiltNames&) const { return Json{{"issue", "built_names"}}; }
    };
    return std::visit(Show{}, issue.v);
}

// An empty analysis stands for a document without an editor or without fields, so the report then
// has empty lists and is no failure.
calc::CalculationOrder analysis_of(const dovel_engine::document::Document& doc) {
    const auto* cos = cos_of(doc);
    if (!cos || !doc.fields) return {};
    return calc::calculation_order(*cos, *doc.fields);
}

// The four report keys added to `out`, from the analysis after any change.
std::expected<Json, ToolError> with_report(const Automation& a, const Json& args, Json out) {
    // Looked up again here, not handed in by the caller, because the caller may just have applied
    // an edit. `out` holds that edit's answer, and the report is added to it.
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto analysis = analysis_of(**doc);
    // Fields are matched by object reference, not by name. The pointers lead into the document's
    // field list, which stays unchanged while the report is built.
    std::unordered_map<dovel_cos::object::ObjRef, const dovel_forms::Field*> by_ref;
    if ((*doc)->fields) {
        for (const auto& f : *(*doc)->fields) by_ref.try_emplace(f.reference, &f);
    }
    Json order = Json::array(), fields = Json::array();
    for (const auto& f : analysis.fields) {
        order.push_back(f.name);
        Json issues = Json::array();
        for (const auto& i : f.issues) issues.push_back(issue_json(i));
        // Stays null when the field isn't found or calculate_json has nothing to show for its
        // actions.
        Json formula = nullptr;
        if (auto it = by_ref.find(f.reference); it != by_ref.end()) {
            if (auto shown = calculate_json(it->second->actions)) formula = std::move(*shown);
        }
        fields.push_back(Json{{"formula", std::move(formula)},
                              {"issues", std::move(issues)},
                              {"listed", f.listed},
                              {"name", f.name},
                              {"reads", f.reads}});
    }
    out["calculation_order"] = std::move(order);
    out["extra"] = analysis.extra;
    out["fields"] = std::move(fields);
    out["fixable"] = analysis.fixable();
    return out;
}

// Used by both script tools, so the list looks the same before and after a change. `scripts` is
// there even when it is empty.
Json scripts_json(const dovel_engine::document::Document& doc) {
    Json list = Json::array();
    if (const auto* cos = cos_of(doc)) {
        for (auto& [name, script] : dovel_forms::scripting::document_scripts_named(*cos)) {
            list.push_back(Json{{"name", std::move(name)}, {"script", std::move(script)}});
        }
    }
    return Json{{"scripts", std::move(list)}};
}

}  // namespace

std::expected<Json, ToolError> tab_sequence(const Automation& a, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // One entry for each widget that is on a page, not for each field: a field with three widgets
    // comes in three times.
    std::vector<std::pair<std::uint64_t, std::string>> pairs;
    if ((*doc)->fields) {
        for (const auto& f : *(*doc)->fields) {
            for (const auto& w : f.widgets)
                if (w.page) pairs.emplace_back(w.tab, f.name);
        }
    }
    // Pairs compare by tab position first and then by name, so widgets with equal positions come
    // out in name order.
    std::stable_sort(pairs.begin(), pairs.end());
    Json out = Json::array();
    const std::string* last = nullptr;
    for (const auto& [tab, name] : pairs) {
        // Only neighbours with the same name are merged. Widgets in the order a, b, b, a give a,
        // b, a: the field a is really visited twice. `last` points into `pairs`, which no longer
        // changes after the sort.
        if (last && *last == name) continue;
        out.push_back(name);
        last = &name;
    }
    return out;
}

std::expected<Json, ToolError> page_tabs(const Automation& a, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Indexed by the number of the enum value, so 0 reads "row". The names must stay in the order
    // of that enum.
    static constexpr std::string_view kNames[] = {"row", "column", "structure", "annotations"};
    Json out = Json::array();
    if (const auto* cos = cos_of(**doc)) {
        for (auto order : dovel_forms::tab_order::tab_orders(*cos)) out.push_back(kNames[static_cast<int>(order)]);
    }
    return out;
}

Output form_tab_order(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    std::vector<std::uint64_t> pages;
    // The pages are worked out and checked first, even for a call that then moves a single field
    // and doesn't use them. Without the argument all pages are meant; for three pages that is 0, 1
    // and 2.
    if (present(args, "pages")) {
        auto chosen = a.pages(args);
        if (!chosen) return std::unexpected(chosen.error());
        pages = std::move(*chosen);
    } else {
        const auto n = (*doc)->info().page_count();
        for (std::uint64_t i = 0; i < n; ++i) pages.push_back(i);
    }
    Json out = Json::object();
    // A given `field` takes precedence, and `order` is then not read. With neither of them the
    // tool changes nothing and only reports.
    if (present(args, "field")) {
        const Json& field = args.at("field");
        if (!field.is_string()) return std::unexpected(bad("field must be a string"));
        auto later = read_move(args);
        if (!later) return std::unexpected(later.error());
        auto applied = a.apply(args, dovel_engine::edit::MoveInTabOrder{field.get<std::string>(), *later});
        if (!applied) return std::unexpected(applied.error());
        out = std::move(*applied);
    } else {
        auto order = json::Args(args).opt_str("order");
        if (!order) return std::unexpected(order.error());
        // The result has two layers: the check above is for an argument of the wrong type, this
        // one for whether an order was given at all.
        if (*order) {
            auto named = order_named(**order);
            if (!named) {
                return std::unexpected(bad(fmt::format("unknown order {} (row, column, structure, annotations)",
                                                       dovel_forms::quote(**order))));
            }
            auto applied = a.apply(args, dovel_engine::edit::SetTabOrder{std::move(pages), *named});
            if (!applied) return std::unexpected(applied.error());
            out = std::move(*applied);
        }
    }
    // Must come after the edit, as both lists are read from the document as it is now.
    auto sequence = tab_sequence(a, args);
    if (!sequence) return std::unexpected(sequence.error());
    out["tab_order"] = std::move(*sequence);
    auto rules = page_tabs(a, args);
    if (!rules) return std::unexpected(rules.error());
    out["page_tabs"] = std::move(*rules);
    return one(std::move(out));
}

Output form_calculation_order(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Taken before any change: it supplies the current order for moving a field, and the repaired
    // order when `fix` is asked for.
    const auto analysis = analysis_of(**doc);
    bool fix = false;
    if (auto it = args.find("fix"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::unexpected(bad("fix must be true or false"));
        fix = it->get<bool>();
    }
    const bool field_given = present(args, "field");
    if (field_given && !args.at("field").is_string()) return std::unexpected(bad("field must be a string"));
    std::optional<std::vector<std::string>> order;
    if (present(args, "order")) {
        auto listed = json::Args(args).strs("order");
        if (!listed) return std::unexpected(listed.error());
        order.emplace(listed->begin(), listed->end());
    }
    // A `fix` of false counts as not given. For example, `order` with `field` adds up to 2 and is
    // refused, and so is `field` with a true `fix`.
    if (int(order.has_value()) + int(field_given) + int(fix) > 1) {
        return std::unexpected(bad("give one change at a time: order, field with move, or fix"));
    }
    std::optional<std::vector<std::string>> names = std::move(order);
    if (field_given) {
        auto later = read_move(args);
        if (!later) return std::unexpected(later.error());
        const auto field = args.at("field").get<std::string>();
        std::vector<std::string> current;
        for (const auto& f : analysis.fields) current.push_back(f.name);
        auto it = std::find(current.begin(), current.end(), field);
        if (it == current.end()) {
            return std::unexpected(bad(fmt::format("{} is not a calculated field", dovel_forms::quote(field))));
        }
        const auto at = static_cast<std::size_t>(it - current.begin());
        // Swaps the field with its neighbour. From a, b, c, moving b earlier gives b, a, c and
        // moving it later gives a, c, b. At either end there is no neighbour, so `names` stays
        // empty and no edit is applied.
        if (*later ? at + 1 < current.size() : at > 0) {
            std::swap(current[at], current[*later ? at + 1 : at - 1]);
            names = std::move(current);
        }
    } else if (fix && analysis.fixable()) {
        names = analysis.fixed();
    }
    Json out = Json::object();
    // Without names the call only reports, which includes a `fix` on an order that has nothing to
    // repair.
    if (names) {
        auto applied = a.apply(args, dovel_engine::edit::SetCalculationOrder{std::move(*names)});
        if (!applied) return std::unexpected(applied.error());
        out = std::move(*applied);
    }
    return one(with_report(a, args, std::move(out)));
}

Output js_document_scripts(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    Json out = scripts_json(**doc);
    // What the document's scripts said and no tool has reported yet (the
    // Open action's output among it), left in place.
    if (!(*doc)->js_output.empty()) out["output"] = js_output_json((*doc)->js_output);
    return one(std::move(out));
}

Output js_set_document_script(Automation& a, std::string_view, const Json& args) {
    auto name = json::Args(args).str("name");
    if (!name) return std::unexpected(name.error());
    // No value for a missing or null `script`; an empty text is still a script and is passed on as
    // one.
    std::optional<std::string> script;
    if (present(args, "script")) {
        if (!args.at("script").is_string()) return std::unexpected(bad("script must be a string"));
        script = args.at("script").get<std::string>();
    }
    auto applied = a.apply(args, dovel_engine::edit::SetDocumentScript{std::string(*name), std::move(script)});
    if (!applied) return std::unexpected(applied.error());
    // Fetched after the edit, so that the list shows the change just made.
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    Json out = scripts_json(**doc);
    // Of the edit's own answer only the warnings are passed on, unlike the order tools, which
    // build on the whole of it.
    if (auto w = applied->find("warnings"); w != applied->end()) out["warnings"] = *w;
    return one(std::move(out));
}

}  // namespace dovel_automation::forms
