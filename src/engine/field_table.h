// A table of text fields as one edit: the cells laid out and named by the
// forms library's table layout, checked against each other and against the
// document's fields, converted from the page view into PDF user space and
// added one text field per cell in a single undo step.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/edit.h"
#include "forms/field.h"
#include "forms/table.h"
#include "render/inspect/model.h"

namespace dovel_engine::field_table {

inline constexpr std::string_view kTableLabel = "Add text field table";

// The batch of one single-line text field per cell, in cell order, or the
// first table error; the document is not touched.
std::expected<edit::Edit, dovel_forms::table::TableError> edit(
    const dovel_forms::table::FieldTable& table, std::uint64_t page,
    const dovel_render::inspect::model::PageInfo& info,
    const std::vector<dovel_forms::Field>& fields);

}  // namespace dovel_engine::field_table
