/*
 * Reads the form's CO array, works out the order in which calculated fields run, checks that order
 * against what each calculation reads, and writes a new one. `run_order` is the shared base:
 * `calculation_order` adds read names, issues and a proposed order, while `set_calculation_order`
 * uses the same sequence to turn names back into references. Positions are of two kinds: those in
 * `RunOrder::order` index the document's field list, and those in `proposed` index the calculated
 * fields in run order. The stored array is changed through `write_co` alone.
 */
#include "forms/calc_order.h"

#include "forms/author/tree.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "forms/af/calc.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/values/objects.h"

namespace dovel_forms::calc_order {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;

bool has_calculation(const Field& field) {
    return !field.actions.calculation.is_none() || field.actions.calculate_text.has_value();
}

// A missing form, a missing CO and a CO that is not an array all give an empty list. The result is
// a copy, so `keep_listed` can edit it before handing it to `write_co`.
std::vector<Object> co_entries(const Document& doc) {
    auto form = read::acroform(doc);
    if (!form) return {};
    auto co = read::resolved(doc, *form, "CO");
    const auto* a = co ? co->as_array() : nullptr;
    if (!a) return {};
    return *a;
}

// Listed fields come first in CO order, then calculated fields that CO omits, in field order. With
// calculated fields A, B, C and CO holding C, an unknown reference and C again, the order is C
// (listed), A, B (both unlisted), and `extra` holds the unknown reference and the second C.
RunOrder run_order(const Document& doc, const std::vector<Field>& fields) {
    std::unordered_map<ObjRef, std::size_t> by_ref;
    // `emplace` keeps the first field when two share a reference.
    for (std::size_t i = 0; i < fields.size(); ++i) by_ref.emplace(fields[i].reference, i);
    RunOrder out;
    std::vector<bool> placed(fields.size(), false);
    for (const Object& e : co_entries(doc)) {
        auto ref = e.as_ref();
        if (!ref) {
            out.extra.emplace_back("not a reference");
            continue;
        }
        auto it = by_ref.find(*ref);
        if (it == by_ref.end()) {
            out.extra.push_back(ref->display());
            continue;
        }
        const std::size_t p = it->second;
        if (!has_calculation(fields[p]) || placed[p]) {
            out.extra.push_back(fields[p].name);
            continue;
        }
        placed[p] = true;
        out.order.emplace_back(p, true);
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (has_calculation(fields[i]) && !placed[i]) out.order.emplace_back(i, false);
    return out;
}

namespace {

// Strongly connected components without recursion; one id per node.
std::vector<std::size_t> components(const std::vector<std::vector<std::size_t>>& edges) {
    const std::size_t n = edges.size();
    constexpr std::size_t kUnset = SIZE_MAX;
    std::vector<std::size_t> index(n, kUnset), low(n, 0), comp(n, kUnset);
    std::vector<bool> on_stack(n, false);
    std::vector<std::size_t> stack;
    std::vector<std::pair<std::size_t, std::size_t>> work;  // (node, next edge)
    std::size_t counter = 0, comps = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (index[s] != kUnset) continue;
        work.emplace_back(s, 0);
        while (!work.empty()) {
            // `v` and `e` refer into `work`, so they must not be used once `work` grows or
            // shrinks; hence the `continue` after a push and the copy of `v` before the pop.
            auto& [v, e] = work.back();
            if (e == 0 && index[v] == kUnset) {
                index[v] = low[v] = counter++;
                stack.push_back(v);
                on_stack[v] = true;
            }
            if (e < edges[v].size()) {
                // The edge counter advances before the descent, so the node resumes at its next
                // edge when the child is done.
                const std::size_t w = edges[v][e++];
                if (index[w] == kUnset) {
                    work.emplace_back(w, 0);
                } else if (on_stack[w]) {
                    // A node off the stack belongs to a finished component, and counting it here
                    // would merge two separate components.
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            // Nothing reachable from `v` leads to an earlier node on the stack, so everything
            // above `v` on it, and `v` itself, forms one component.
            if (low[v] == index[v]) {
                std::size_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = false;
                    comp[w] = comps;
                } while (w != v);
                ++comps;
            }
            const std::size_t done = v;
            work.pop_back();
            if (!work.empty()) low[work.back().first] = std::min(low[work.back().first], low[done]);
        }
    }
    return comp;
}

}  // namespace

CalculationOrder calculation_order(const Document& doc, const std::vector<Field>& fields) {
    CalculationOrder out;
    auto run = run_order(doc, fields);
    out.extra = std::move(run.extra);
    const std::size_t n = run.order.size();
    std::vector<const Field*> calc(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Field& f = fields[run.order[i].first];
        calc[i] = &f;
        CalculatedField c;
        c.name = f.name;
        c.reads = f.actions.calculation.reads();
        if (f.actions.calculate_text) {
            // A name found in the script is added only if the recognised calculation has not
            // already given it.
            std::unordered_set<std::string> seen(c.reads.begin(), c.reads.end());
            for (auto& r : af::calc::calculation_reads(*f.actions.calculate_text))
                if (seen.insert(r).second) c.reads.push_back(std::move(r));
        }
        c.reference = f.reference;
        c.listed = run.order[i].second;
        out.fields.push_back(std::move(c));
    }
    // The views point into the names held by `out.fields`, so the table is built only after that
    // vector has stopped growing.
    std::vector<std::pair<std::string_view, std::size_t>> table;
    table.reserve(n);
    for (std::size_t i = 0; i < n; ++i) table.emplace_back(out.fields[i].name, i);
    std::sort(table.begin(), table.end());
    std::vector<std::vector<std::size_t>> deps(n);
    // One budget is shared by all fields; once it is spent, further reads add no dependencies.
    std::size_t allowance = kMaxMatches;
    for (std::size_t i = 0; i < n && allowance > 0; ++i) {
        for (const auto& name : out.fields[i].reads) {
            for_matches(table, name, [&](std::size_t p) {
                if (allowance == 0) return false;
                --allowance;
                deps[i].push_back(p);
                return true;
            });
            if (allowance == 0) break;
        }
    }
    // One field can be reached through two names, as when both "a" and "a.b" are read; without
    // this step its issue would be reported twice.
    for (auto& d : deps) {
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
    }
    const auto comp = components(deps);
    // Missing names are looked up among all fields, since a calculation may read one that has no
    // calculation itself.
    std::vector<std::pair<std::string_view, std::size_t>> all;
    all.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) all.emplace_back(fields[i].name, i);
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < n; ++i) {
        auto& c = out.fields[i];
        for (const auto& name : c.reads) {
            bool any = false;
            for_matches(all, name, [&](std::size_t) {
                any = true;
                return false;
            });
            if (!any) c.issues.push_back({CalculationIssue::MissingField{name}});
        }
        CalculationIssue::Cycle cycle;
        // A field that reads itself shares its own component and so counts as a cycle. `names`
        // holds just the members this field reads directly. Outside a cycle, a read field at a
        // higher position runs too late for this one.
        for (auto d : deps[i]) {
            if (comp[d] == comp[i]) cycle.names.push_back(out.fields[d].name);
            else if (d > i) c.issues.push_back({CalculationIssue::RunsTooEarly{out.fields[d].name}});
        }
        if (!cycle.names.empty()) c.issues.push_back({std::move(cycle)});
        if (!c.listed) c.issues.push_back({CalculationIssue::NotInOrder{}});
        if (calc[i]->actions.calculate_text && af::calc::reads_built_names(*calc[i]->actions.calculate_text)) {
            c.issues.push_back({CalculationIssue::BuiltNames{}});
        }
    }
    // Reads within a component are not counted, so what remains has no loops and every field gets
    // placed.
    std::vector<std::size_t> waiting(n, 0);
    std::vector<std::vector<std::size_t>> dependents(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (auto d : deps[i]) {
            if (comp[d] == comp[i]) continue;
            ++waiting[i];
            dependents[d].push_back(i);
        }
    }
    // The lowest ready position goes first, so an order that already works comes out unchanged,
    // which `fixable` relies on. With three fields where 0 reads 2, position 0 waits, and the
    // result is 1, 2, 0.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < n; ++i)
        if (waiting[i] == 0) ready.push(i);
    while (!ready.empty()) {
        const std::size_t p = ready.top();
        ready.pop();
        out.proposed.push_back(p);
        for (auto d : dependents[p])
            if (--waiting[d] == 0) ready.push(d);
    }
    return out;
}

std::vector<std::string> CalculationOrder::fixed() const {
    std::vector<std::string> out;
    for (auto p : proposed)
        if (p < fields.size()) out.push_back(fields[p].name);
    return out;
}

// A cycle or a missing field alone does not count, because reordering cannot cure either.
bool CalculationOrder::fixable() const {
    if (!extra.empty()) return true;
    for (const auto& f : fields)
        if (!f.listed) return true;
    for (std::size_t i = 0; i < proposed.size(); ++i)
        if (proposed[i] != i) return true;
    return false;
}

// Calculated fields left out of `names` follow in their present run order, and CO entries that
// `run_order` skipped are dropped. Any bad name returns before `write_co`, leaving the document's
// order as it was.
std::expected<void, FormError> set_calculation_order(Document& doc, const std::vector<std::string>& names) {
    const auto fields = read::fields(doc);
    const auto run = run_order(doc, fields);
    std::unordered_map<std::string_view, std::deque<std::size_t>> queues;
    // Fields sharing a name queue up in run order, so each repeat of the name takes the next one;
    // an emptied queue means the name was given too often.
    for (std::size_t k = 0; k < run.order.size(); ++k) queues[fields[run.order[k].first].name].push_back(k);
    std::vector<bool> placed(run.order.size(), false);
    std::vector<Object> entries;
    for (const auto& name : names) {
        auto it = queues.find(name);
        if (it != queues.end()) {
            if (it->second.empty()) {
                return std::unexpected(FormError::invalid(fmt::format("{} is in the order twice", name)));
            }
            const std::size_t k = it->second.front();
            it->second.pop_front();
            placed[k] = true;
            entries.emplace_back(fields[run.order[k].first].reference);
            continue;
        }
        const bool named = std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
        if (named) return std::unexpected(FormError::invalid(fmt::format("{} has no calculation", name)));
        return std::unexpected(FormError::no_such_field(name));
    }
    for (std::size_t k = 0; k < run.order.size(); ++k)
        if (!placed[k]) entries.emplace_back(fields[run.order[k].first].reference);
    return write_co(doc, entries);
}

std::expected<void, FormError> write_co(Document& doc, const std::vector<Object>& entries) {
    // The form dictionary is made (or moved out of the catalog) first.
    auto ref = author::tree::ensure_form(doc);
    if (!ref) return std::unexpected(ref.error());
    // An empty list removes the key instead of storing an empty array.
    return values::objects::change(doc, *ref, [&](Dict& d) {
        if (entries.empty()) d.remove("CO");
        else d.set("CO", Object(Array(entries)));
    });
}

// Writes only when membership has to change. A new reference goes at the end, removal takes out
// every duplicate, and other entries stay, even those `run_order` would skip.
std::expected<void, FormError> keep_listed(Document& doc, ObjRef reference, bool calculated) {
    auto entries = co_entries(doc);
    auto same = [&](const Object& e) { return e.as_ref() == std::optional<ObjRef>(reference); };
    const bool listed = std::any_of(entries.begin(), entries.end(), same);
    if (calculated && !listed) {
        entries.emplace_back(reference);
        return write_co(doc, entries);
    }
    if (!calculated && listed) {
        std::erase_if(entries, same);
        return write_co(doc, entries);
    }
    return {};
}

}  // namespace dovel_forms::calc_order
