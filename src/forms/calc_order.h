// The order calculated fields are computed in: the AcroForm CO array read,
// turned into the order recalculation runs, analysed against what each
// calculation reads (issues and a repaired order), and stored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "forms/error.h"
#include "forms/field.h"

namespace dovel_forms::calc_order {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Name matches one analysis follows at most.
inline constexpr std::size_t kMaxMatches = 1'048'576;

// A table of (name, position) sorted by name bytes, then position.
using NameTable = std::vector<std::pair<std::string_view, std::size_t>>;

// Calls `visit` with the position of every entry named `n`, then of every
// entry below `n` (named "n." and more), found by binary search; stops when
// `visit` answers false.
template <class Visit>
void for_matches(const NameTable& table, std::string_view n, Visit&& visit) {
    auto lower = [&](std::string_view key) {
        return std::lower_bound(table.begin(), table.end(), key,
                                [](const auto& e, std::string_view k) { return e.first < k; });
    };
    for (auto it = lower(n); it != table.end() && it->first == n; ++it)
        if (!visit(it->second)) return;
    const std::string dot = std::string(n) + ".";
    const std::string past = std::string(n) + "/";
    for (auto it = lower(dot); it != table.end() && it->first < std::string_view(past); ++it)
        if (!visit(it->second)) return;
}

// Whether the field has a calculation: a recognised one or a kept script.
bool has_calculation(const Field& field);

struct CalculationIssue {
    struct MissingField {
        std::string name;
        bool operator==(const MissingField&) const = default;
    };
    struct RunsTooEarly {
        std::string name;
        bool operator==(const RunsTooEarly&) const = default;
    };
    struct Cycle {
        std::vector<std::string> names;
        bool operator==(const Cycle&) const = default;
    };
    struct NotInOrder {
        bool operator==(const NotInOrder&) const = default;
    };
    struct BuiltNames {
        bool operator==(const BuiltNames&) const = default;
    };
    using Variant = std::variant<MissingField, RunsTooEarly, Cycle, NotInOrder, BuiltNames>;
    Variant v;
    bool operator==(const CalculationIssue&) const = default;
};

struct CalculatedField {
    std::string name;
    std::vector<std::string> reads;
    std::vector<CalculationIssue> issues;
    ObjRef reference;
    bool listed = false;
    bool operator==(const CalculatedField&) const = default;
};

struct CalculationOrder {
    std::vector<CalculatedField> fields;  // in run order
    std::vector<std::string> extra;       // CO entries the run order skipped
    std::vector<std::size_t> proposed;    // positions into `fields`

    std::vector<std::string> fixed() const;
    bool fixable() const;
};

struct RunOrder {
    std::vector<std::pair<std::size_t, bool>> order;  // (position in fields, listed)
    std::vector<std::string> extra;
};

std::vector<Object> co_entries(const Document& doc);
RunOrder run_order(const Document& doc, const std::vector<Field>& fields);
CalculationOrder calculation_order(const Document& doc, const std::vector<Field>& fields);
std::expected<void, FormError> set_calculation_order(Document& doc, const std::vector<std::string>& names);
// Without an AcroForm dictionary one is created first.
std::expected<void, FormError> write_co(Document& doc, const std::vector<Object>& entries);
std::expected<void, FormError> keep_listed(Document& doc, ObjRef reference, bool calculated);

}  // namespace dovel_forms::calc_order
