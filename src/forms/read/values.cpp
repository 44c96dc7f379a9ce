/*
 * Reads a field's stored values, its selected option positions and the tree nodes that list given
 * candidates. selected_options takes lists of the kind values_of and listed_indices return, and
 * keeps the indices only when they name the same values. listing_fields_named works apart from
 * these, walking the field tree down from the form's Fields.
 */
#include "forms/read/values.h"

#include <algorithm>
#include <unordered_set>

#include "forms/field.h"
#include "forms/read/lookups.h"

namespace dovel_forms::read {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

std::vector<std::string> values_of(const Document& doc, const Object* value, DecodeBudget& budget) {
    if (!value) return {};
    auto object = doc.resolve(*value);
    if (!object) return {};
    if (const auto* array = object->as_array()) {
        std::vector<std::string> out;
        // Here Off and empty strings stay, unlike for a single value below: [/Off () (y)] gives
        // three values. Elements without text are skipped.
        for (const auto& element : *array) {
            if (auto text = text_of(doc, &element)) out.push_back(std::move(*text));
        }
        return out;
    }
    if (object->as_string() || object->as_name()) {
        auto text = text_of(doc, object.get());
        if (!text || text->empty() || *text == "Off") return {};
        return {std::move(*text)};
    }
    if (const auto* stream = object->as_stream()) {
        auto bytes = decoded(*stream, budget);
        if (!bytes) return {};
        return {dovel_cos::object::PdfString(std::move(*bytes)).to_text()};
    }
    return {};
}

std::optional<std::vector<std::uint64_t>> listed_indices(const Document& doc, const Dict& dict,
                                                         std::size_t option_count) {
    // An absent entry gives none, but an empty array gives an empty list, which callers can tell
    // apart.
    if (!dict.contains("I")) return std::nullopt;
    auto object = resolved(doc, dict, "I");
    const auto* array = object ? object->as_array() : nullptr;
    // Strictly increasing positions below option_count can't outnumber it, so a longer array is
    // refused before any element is resolved.
    if (!array || array->size() > option_count) return std::nullopt;
    std::vector<std::uint64_t> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        auto v = doc.resolve(element);
        auto n = v ? v->as_int() : std::nullopt;
        if (!n || *n < 0 || static_cast<std::uint64_t>(*n) >= option_count) return std::nullopt;
        if (!out.empty() && static_cast<std::uint64_t>(*n) <= out.back()) return std::nullopt;
        out.push_back(static_cast<std::uint64_t>(*n));
    }
    return out;
}

std::vector<std::uint64_t> selected_options(const std::vector<std::pair<std::string, std::string>>& options,
                                            const std::vector<std::string>& values,
                                            const std::optional<std::vector<std::uint64_t>>& indices) {
    if (indices) {
        const bool in_range =
            std::all_of(indices->begin(), indices->end(), [&](std::uint64_t i) { return i < options.size(); });
        if (in_range) {
            std::vector<std::string> named;
            named.reserve(indices->size());
            for (auto i : *indices) named.push_back(options[i].first);
            std::vector<std::string> sorted_values = values;
            // Both sides are sorted copies, so order doesn't matter but repeats do: indices 0 and
            // 1 of options a and b agree with values b, a. The indices are returned as given.
            std::sort(named.begin(), named.end());
            std::sort(sorted_values.begin(), sorted_values.end());
            if (named == sorted_values) return *indices;
        }
    }
    if (values.empty() || options.empty()) return {};
    std::vector<std::uint64_t> out;
    for (const auto& v : values) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (options[i].first == v) {
                out.push_back(i);
                break;
            }
        }
    }
    // Values a, a find the same option twice; the position is kept once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<ObjRef> listing_fields_named(const Document& doc, std::string_view name,
                                         const std::vector<ObjRef>& candidates) {
    std::vector<ObjRef> out;
    auto form = acroform(doc);
    if (!form) return out;
    auto fields = resolved(doc, *form, "Fields");
    const auto* roots = fields ? fields->as_array() : nullptr;
    if (!roots) return out;
    const std::unordered_set<ObjRef> wanted(candidates.begin(), candidates.end());
    std::vector<std::pair<ObjRef, int>> stack;
    for (const auto& root : *roots)
        if (auto ref = root.as_ref()) stack.emplace_back(*ref, 0);
    std::unordered_set<ObjRef> visited;
    while (!stack.empty()) {
        auto [ref, depth] = stack.back();
        stack.pop_back();
        // Tested before the node is marked visited, so one first met too deep can still be taken
        // by a shorter path.
        if (depth > 64) continue;
        // Keeps a node reached through several parents, or through its own descendants, from being
        // walked again.
        if (!visited.insert(ref).second) continue;
        auto object = doc.get(ref.num, ref.generation);
        const Dict* d = dict_of(object.get());
        if (!d) continue;
        auto kids_object = resolved(doc, *d, "Kids");
        const auto* kids = kids_object ? kids_object->as_array() : nullptr;
        if (!kids) continue;
        if (!wanted.empty()) {
            for (const auto& kid : *kids) {
                auto kid_ref = kid.as_ref();
                if (kid_ref && wanted.contains(*kid_ref)) {
                    if (qualified_name(doc, ref) == name) out.push_back(ref);
                    // One wanted kid is enough: the node is listed at most once, and its name
                    // wouldn't differ for another kid.
                    break;
                }
            }
        }
        for (const auto& kid : *kids) {
            auto kid_ref = kid.as_ref();
            if (!kid_ref) continue;
            auto kid_object = doc.get(kid_ref->num, kid_ref->generation);
            const Dict* kd = dict_of(kid_object.get());
            // Only kids with their own T are walked on; the roots are taken without this test.
            if (kd && kd->contains("T")) stack.emplace_back(*kid_ref, depth + 1);
        }
    }
    return out;
}

}  // namespace dovel_forms::read
