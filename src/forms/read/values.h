// Stored field values, selected options and the fields that list widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"

namespace dovel_forms::read {

// A V or DV entry as a value list: an array's strings and names (nothing
// dropped); a single string or name (empty and "Off" give no value); a
// stream's decoded text under the budget.
std::vector<std::string> values_of(const dovel_cos::document::Document& doc, const dovel_cos::object::Object* value,
                                   dovel_cos::budget::DecodeBudget& budget);

// The dictionary's I entry: strictly increasing whole positions below
// `option_count`; none when absent or when any element breaks a rule.
std::optional<std::vector<std::uint64_t>> listed_indices(const dovel_cos::document::Document& doc,
                                                         const dovel_cos::object::Dict& dict,
                                                         std::size_t option_count);

// The selected option positions: the indices when they agree with the
// values, else the first option of each value's export value, ascending.
std::vector<std::uint64_t> selected_options(const std::vector<std::pair<std::string, std::string>>& options,
                                            const std::vector<std::string>& values,
                                            const std::optional<std::vector<std::uint64_t>>& indices);

// Field-tree nodes named `name` whose Kids hold one of `candidates`.
std::vector<dovel_cos::object::ObjRef> listing_fields_named(const dovel_cos::document::Document& doc,
                                                            std::string_view name,
                                                            const std::vector<dovel_cos::object::ObjRef>& candidates);

}  // namespace dovel_forms::read
