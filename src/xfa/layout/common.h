// Item geometry the block placing needs: an item's vertical extent, cutting
// an item in two at a horizontal line, and moving an item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xfa/data.h"

#include "xfa/layout/items.h"

namespace dovel_xfa::layout::common {

// The vertical span (top, bottom) of an item that is never cut: texts,
// images, widgets and turned groups (and those inside a `Relevant`); none
// for fills, lines and borders.
std::optional<std::pair<double, double>> extent(const items::Item& item);

// The parts of the item above and below the line y = `cut`.
std::pair<std::optional<items::Item>, std::optional<items::Item>> divide(const items::Item& item,
                                                                         double cut);

// A key that sorts doubles in the IEEE 754 total order (-0 before +0, NaNs
// outside the infinities by their sign).
std::int64_t total_order_key(double v);

// The item translated by (dx, dy).
items::Item moved(items::Item item, double dx, double dy);

// What a field that rich text embeds shows: its template value, the date
// letters it is shown with and those its data is stored with; the layout
// keeps its data path and the text it shows there beside them.
struct EmbedSource {
    std::string text;
    std::optional<std::string> display_letters;
    std::optional<std::string> data_letters;
    data::DataPath path;
    std::string stored;

    // The text shown for a data value (none: the template value).
    std::string shown(const std::optional<std::string>& value) const;
};

// A PDF field name from a template name: controls dropped, "." as "_",
// trimmed; "field" when nothing is left.
std::string clean_name(std::string_view name);

// The clean names of the named fields and exclusion groups below the nodes
// (page areas of subforms included), at most 64 levels deep.
void collect_names(const std::vector<model::Node>& nodes, std::set<std::string>& names,
                   std::size_t depth);

void collect_subform_names(const model::Subform& subform, std::set<std::string>& names,
                           std::size_t depth);

// An ISO date value written by a date picture's first alternative; none
// when the picture is no plain date picture or nothing changes.
std::optional<std::string> formatted_value(std::string_view picture, std::string_view value);

// The trimmed, non-empty value at the data path; none without data.
std::optional<std::string> data_value(const data::DataNode* root, const data::DataPath& path);

}  // namespace dovel_xfa::layout::common
