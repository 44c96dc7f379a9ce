/*
 * Measures, cuts and shifts finished page items, and turns template names and data values into PDF
 * field names and shown text. divide asks extent first, so an item with a fixed span goes whole to
 * one side, and just fills, boxes and lines are cut; a Relevant wrapper is unwrapped, handled by
 * its inner item and wrapped again. collect_names and collect_subform_names call each other with
 * one shared depth count and gather what clean_name returns. EmbedSource::shown and
 * formatted_value both write dates through iso_to_pattern. No function here keeps state between
 * calls.
 */
#include "xfa/layout/common.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "xfa/data/dates.h"
#include "xfa/layout.h"
#include "xfa/text.h"

namespace dovel_xfa::layout::common {

using items::Item;

std::optional<std::pair<double, double>> extent(const Item& item) {
    switch (item.kind()) {
        case Item::Kind::Text: {
            const auto& s = *item.span();
            // The span reaches 0.8 of the size above s.y and 0.2 below it: size 10 at y = 100
            // gives 92 to 102.
            return std::pair{s.y - 0.8 * s.size, s.y + 0.2 * s.size};
        }
        case Item::Kind::Image: {
            const auto& r = std::get<items::Image>(item.v).rect;
            return std::pair{r.y, r.y + r.h};
        }
        case Item::Kind::Widget: {
            const auto& r = item.widget()->rect;
            return std::pair{r.y, r.y + r.h};
        }
        // A turned group carries its span along, because the items inside still hold their
        // unturned coordinates and would give the wrong one.
        case Item::Kind::Turned:
            return std::pair{item.turned()->top, item.turned()->bottom};
        case Item::Kind::Relevant:
            return extent(*item.relevant()->item);
        default:
            return std::nullopt;
    }
}

std::int64_t total_order_key(double v) {
    const auto bits = std::bit_cast<std::int64_t>(v);
    // Negative doubles grow in magnitude as their bit pattern grows, so flipping all bits but the
    // sign reverses their order: -2.0 then sorts before -1.0. The key of -0 becomes -1, just
    // before the 0 of +0.
    return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

namespace {

using Parts = std::pair<std::optional<Item>, std::optional<Item>>;

// A box that ends within kEps of the cut stays whole above, and one that starts within kEps of it
// stays whole below, so no sliver is split off. A box from y = 10 to 40 cut at 25 becomes 10 to 25
// and 25 to 40.
Parts divide_box(const items::BorderBox& b, double cut) {
    const Rect& r = b.rect;
    if (cut + kEps >= r.y + r.h) return {Item(b), std::nullopt};
    if (r.y >= cut - kEps) return {std::nullopt, Item(b)};
    items::BorderBox upper = b, lower = b;
    upper.rect.h = std::max(cut - r.y, 0.0);
    // The new height must be set first, since it caps the two upper radii. The corners at the cut
    // become square, and open_bottom and open_top record which side of each part is the cut.
    upper.radii = {std::min(b.radii[0], upper.rect.h), std::min(b.radii[1], upper.rect.h), 0, 0};
    upper.open_bottom = true;
    lower.rect.y = cut;
    lower.rect.h = std::max(r.y + r.h - cut, 0.0);
    lower.radii = {0, 0, std::min(b.radii[2], lower.rect.h), std::min(b.radii[3], lower.rect.h)};
    lower.open_top = true;
    return {Item(upper), Item(lower)};
}

// Orders the ends by y first, so both parts of a cut line run from top to bottom whichever way the
// original ran. A line that is not cut is returned unchanged.
Parts divide_line(const items::Line& l, double cut) {
    const bool first_up = l.y1 <= l.y2;
    const double xu = first_up ? l.x1 : l.x2, yu = first_up ? l.y1 : l.y2;
    const double xl = first_up ? l.x2 : l.x1, yl = first_up ? l.y2 : l.y1;
    // These two tests also catch each horizontal line, so the division by yl - yu below is never
    // by zero. A horizontal line exactly on the cut goes above.
    if (cut >= yl) return {Item(l), std::nullopt};
    if (cut <= yu) return {std::nullopt, Item(l)};
    // Linear interpolation along the line: from (0, 0) to (10, 20), a cut at y = 5 meets it at x =
    // 2.5.
    const double x = xu + (xl - xu) * (cut - yu) / (yl - yu);
    items::Line upper = l, lower = l;
    upper.x1 = xu, upper.y1 = yu, upper.x2 = x, upper.y2 = cut;
    lower.x1 = x, lower.y1 = cut, lower.x2 = xl, lower.y2 = yl;
    return {Item(upper), Item(lower)};
}

}  // namespace

Parts divide(const Item& item, double cut) {
    // A Relevant is kept out of this test so that its inner item decides in the recursive call
    // below.
    if (item.kind() != Item::Kind::Relevant)
        if (const auto e = extent(item)) {
            // The top alone decides: with a cut at 100, an image from 90 to 130 goes above
            // although it reaches past the cut, and one starting at 100 goes below.
            if (cut - kEps > e->first) return {item, std::nullopt};
            return {std::nullopt, item};
        }
    switch (item.kind()) {
        case Item::Kind::Fill: {
            const items::Fill& f = *item.fill();
            const Rect& r = f.rect;
            if (cut + kEps >= r.y + r.h) return {item, std::nullopt};
            if (r.y >= cut - kEps) return {std::nullopt, item};
            return {
                Item(items::Fill{Rect{r.x, r.y, r.w, std::max(cut - r.y, 0.0)}, f.color}),
                Item(items::Fill{Rect{r.x, cut, r.w, std::max(r.y + r.h - cut, 0.0)}, f.color})};
        }
        case Item::Kind::Border:
            return divide_box(*item.border(), cut);
        case Item::Kind::Line:
            return divide_line(*item.line(), cut);
        case Item::Kind::Relevant: {
            const items::Relevant& rel = *item.relevant();
            auto [up, down] = divide(*rel.item, cut);
            // Each part that exists gets its own wrapper with the same screen and print settings;
            // a missing part stays missing.
            const auto wrap = [&](std::optional<Item> part) -> std::optional<Item> {
                if (!part) return std::nullopt;
                return Item(
                    items::Relevant{model::Boxed<Item>(std::move(*part)), rel.screen, rel.print});
            };
            return {wrap(std::move(up)), wrap(std::move(down))};
        }
        default:
            return {item, std::nullopt};
    }
}

// Works on its own copy and returns it, so a caller that still needs the item at its old place can
// keep it.
Item moved(Item item, double dx, double dy) {
    switch (item.kind()) {
        case Item::Kind::Fill: {
            auto& r = std::get<items::Fill>(item.v).rect;
            r.x += dx, r.y += dy;
            break;
        }
        case Item::Kind::Line: {
            auto& l = std::get<items::Line>(item.v);
            l.x1 += dx, l.x2 += dx, l.y1 += dy, l.y2 += dy;
            break;
        }
        case Item::Kind::Border: {
            auto& r = std::get<model::Boxed<items::BorderBox>>(item.v)->rect;
            r.x += dx, r.y += dy;
            break;
        }
        case Item::Kind::Text: {
            auto& s = std::get<text::Span>(item.v);
            s.x += dx, s.y += dy;
            break;
        }
        case Item::Kind::Image: {
            auto& r = std::get<items::Image>(item.v).rect;
            r.x += dx, r.y += dy;
            break;
        }
        case Item::Kind::Widget: {
            auto& r = item.widget()->rect;
            r.x += dx, r.y += dy;
            break;
        }
        case Item::Kind::Relevant: {
            auto& rel = std::get<items::Relevant>(item.v);
            *rel.item = moved(std::move(*rel.item), dx, dy);
            break;
        }
        case Item::Kind::Turned: {
            auto& t = *item.turned();
            // The turning point, the stored span and the inner items must shift together, or
            // extent would report the old place and the group would turn about the wrong point.
            t.x += dx, t.y += dy, t.top += dy, t.bottom += dy;
            for (Item& i : t.items) i = moved(std::move(i), dx, dy);
            break;
        }
    }
    return item;
}

}  // namespace dovel_xfa::layout::common

namespace dovel_xfa::layout::common {

std::string EmbedSource::shown(const std::optional<std::string>& value) const {
    if (!value) return text;
    if (!display_letters) return *value;
    std::string iso = *value;
    // Without data letters the value is taken to be ISO already. A value that does not parse by
    // its data letters is passed on as it is.
    if (data_letters)
        if (auto parsed = data::dates::pattern_to_iso(*value, *data_letters)) iso = *parsed;
    return data::dates::iso_to_pattern(iso, *display_letters);
}

std::string clean_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x20) {
            ++i;
            continue;
        }
        // In UTF-8 the byte C2 leads U+0080 to U+00BF, so just the lower half of that range is
        // dropped, both bytes together. Other characters led by C2 are copied.
        if (b == 0xC2 && i + 1 < name.size()) {
            const auto c = static_cast<unsigned char>(name[i + 1]);
            if (c >= 0x80 && c <= 0x9F) {  // U+0080 to U+009F
                i += 2;
                continue;
            }
        }
        if (b == 0x7F) {
            ++i;
            continue;
        }
        // A period separates the levels of a full PDF field name, so it may not stand inside one
        // level.
        out += b == '.' ? '_' : static_cast<char>(b);
        ++i;
    }
    // Trimming comes after the controls are gone, since dropping them can bare a space at either
    // end.
    std::string trimmed(text::trim(out));
    return trimmed.empty() ? std::string("field") : trimmed;
}

// Adds nothing for the subform's own name; just what lies below it counts. Children and page areas
// are both one level deeper.
void collect_subform_names(const model::Subform& s, std::set<std::string>& names, std::size_t depth) {
    if (depth > kMaxDepth) return;
    collect_names(s.children, names, depth + 1);
    if (s.page_set)
        for (const model::PageArea& a : s.page_set->areas) collect_names(a.children, names, depth + 1);
}

void collect_names(const std::vector<model::Node>& nodes, std::set<std::string>& names,
                   std::size_t depth) {
    if (depth > kMaxDepth) return;
    for (const model::Node& n : nodes) {
        if (const auto* s = n.as<model::Subform>()) {
            // The depth is passed on unchanged because collect_subform_names adds the level
            // itself; adding one here too would count each subform twice.
            collect_subform_names(*s, names, depth);
        } else if (const auto* a = n.as<model::Area>()) {
            collect_names(a->children, names, depth + 1);
        } else if (const auto* f = n.as<model::Field>()) {
            if (f->common.name) names.insert(clean_name(*f->common.name));
        } else if (const auto* g = n.as<model::ExclGroup>()) {
            if (g->common.name) names.insert(clean_name(*g->common.name));
            for (const model::Field& k : g->fields)
                if (k.common.name) names.insert(clean_name(*k.common.name));
        }
    }
}

std::optional<std::string> formatted_value(std::string_view picture, std::string_view value) {
    std::string_view first = picture.substr(0, picture.find('|'));
    first = text::trim(first);
    if (!first.starts_with("date") || first.size() < 5 || (first[4] != '(' && first[4] != '{'))
        return std::nullopt;
    // A picture without readable date letters falls back to the ISO pattern.
    const std::string letters = data::dates::date_letters(first).value_or("yyyy-mm-dd");
    for (const std::string& t : data::dates::date_tokens(letters)) {
        const bool letters_only = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        // Tokens with other letters, such as a month name written "mmm", make the whole picture
        // unsuitable. Separators are not pure letters and pass.
        if (letters_only && t != "d" && t != "m" && t != "yy" && t != "mm" && t != "dd" &&
            t != "yyyy")
            return std::nullopt;
    }
    const auto digit = [&](std::size_t i) { return value[i] >= '0' && value[i] <= '9'; };
    // The length must be checked before digit is called, since digit indexes the value without a
    // bound check. With letters "dd.mm.yyyy", 2024-03-05 becomes 05.03.2024.
    if (value.size() != 10 || value[4] != '-' || value[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!digit(i)) return std::nullopt;
    std::string out = data::dates::iso_to_pattern(value, letters);
    if (out == value) return std::nullopt;
    return out;
}

std::optional<std::string> data_value(const data::DataNode* root, const data::DataPath& path) {
    if (!root) return std::nullopt;
    auto v = root->value_at(path);
    if (!v) return std::nullopt;
    std::string t(text::trim(*v));
    // Blank data counts as no data, so EmbedSource::shown then falls back to the template text.
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace dovel_xfa::layout::common
