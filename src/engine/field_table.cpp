/*
 * Builds the whole edit in two passes over the cells the table lays out. The first pass checks
 * names against each other and against the document's fields; the second converts each rectangle
 * to user space, checks its size and moves the name into an AddField. The first failure returns at
 * once, so a partial batch never reaches the caller.
 */
#include "engine/field_table.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

namespace dovel_engine::field_table {

using dovel_forms::table::TableError;

namespace {

// Every full field name and each dotted prefix of one (a.b.c gives a.b.c,
// a and a.b).
std::unordered_set<std::string> taken_table_names(const std::vector<dovel_forms::Field>& fields) {
    std::unordered_set<std::string> taken;
    taken.reserve(fields.size() * 2);
    for (const auto& f : fields) {
        const std::string_view name = f.name;
        for (std::size_t dot = name.find('.'); dot != std::string_view::npos;
             dot = name.find('.', dot + 1))
            taken.emplace(name.substr(0, dot));
        taken.emplace(name);
    }
    return taken;
}

}  // namespace

std::expected<edit::Edit, TableError> edit(const dovel_forms::table::FieldTable& table,
                                           std::uint64_t page,
                                           const dovel_render::inspect::model::PageInfo& info,
                                           const std::vector<dovel_forms::Field>& fields) {
    using K = TableError::Kind;
    auto cells = table.cells();
    if (!cells) return std::unexpected(cells.error());

    const auto taken = taken_table_names(fields);
    // Holds views into the cells' names, so it must not be searched once the second loop starts
    // moving those strings out.
    std::unordered_set<std::string_view> named;
    named.reserve(cells->size());
    for (const auto& cell : *cells) {
        if (cell.name.find('.') != std::string::npos)
            return std::unexpected(TableError(K::NameHasPeriod, cell.name));
        if (!named.insert(cell.name).second)
            return std::unexpected(TableError(K::DuplicateName, cell.name));
        // A new name has no period by now, so it can clash only by equalling a full name or a
        // prefix: with a1.b present, a1 is refused and b is free.
        if (taken.contains(cell.name)) return std::unexpected(TableError(K::NameTaken, cell.name));
    }

    const bool turned = info.rotation == 90 || info.rotation == 270;
    std::vector<edit::Edit> adds;
    adds.reserve(cells->size());
    for (auto& cell : *cells) {
        const auto a =
            info.view_to_user(static_cast<float>(cell.rect[0]), static_cast<float>(cell.rect[1]));
        const auto b =
            info.view_to_user(static_cast<float>(cell.rect[2]), static_cast<float>(cell.rect[3]));
        // Checked before any comparison: NaN compares false with the minimum and would pass both
        // size tests below.
        for (float v : {a[0], a[1], b[0], b[1]})
            if (!std::isfinite(v)) return std::unexpected(TableError(K::NotNumbers));
        // The view's top edge can become the larger user y, so the corners are sorted again.
        const edit::Rect user{std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]),
                              std::max(a[1], b[1])};
        const double width = user[2] - user[0], height = user[3] - user[1];
        // On a quarter turn the view's height runs along user x, so a row's height is the
        // rectangle's width.
        const double along_row = turned ? width : height;
        const double along_column = turned ? height : width;
        if (along_row < dovel_forms::table::kMinCellExtent)
            return std::unexpected(TableError(K::RowsTooShort));
        if (along_column < dovel_forms::table::kMinCellExtent)
            return std::unexpected(TableError(K::ColumnTooNarrow));
        edit::AddField add;
        add.name = std::move(cell.name);
        add.field = dovel_forms::author::NewField::Text{false};
        add.page = page;
        add.rect = user;
        adds.emplace_back(std::move(add));
    }
    return edit::Edit(edit::Batch{std::string(kTableLabel), std::move(adds)});
}

}  // namespace dovel_engine::field_table
