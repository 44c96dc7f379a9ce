/*
 * Turns attribute texts into the form model's small value types and answers a few questions about
 * a parsed tree. The parse functions are lenient: surrounding white space is trimmed, and a text
 * they do not know gives a default or no value rather than an error. The rest compares common
 * properties, flattens rich text, maps a choice list's shown texts to the texts it saves, and
 * numbers siblings of the same name. The one state kept between calls is the shared empty property
 * record.
 */
#include "xfa/model.h"

#include <unordered_map>
#include <unordered_set>

#include <algorithm>
#include <cmath>

#include "xfa/numbers.h"
#include "xfa/text.h"

namespace dovel_xfa::model {

Layout Layout::parse(std::optional<std::string_view> value) {
    if (!value) return Position;
    const std::string_view v = text::trim(*value);
    if (v == "tb") return Tb;
    if (v == "lr-tb") return LrTb;
    if (v == "rl-tb") return RlTb;
    if (v == "table") return Table;
    if (v == "row") return Row;
    return Position;
}

Presence Presence::parse(std::optional<std::string_view> value) {
    if (!value) return Visible;
    const std::string_view v = text::trim(*value);
    if (v == "invisible") return Invisible;
    if (v == "hidden") return Hidden;
    if (v == "inactive") return Inactive;
    return Visible;
}

std::optional<HAlign> HAlign::parse(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const std::string_view v = text::trim(*value);
    if (v == "left") return HAlign(Left);
    if (v == "center") return HAlign(Center);
    if (v == "right") return HAlign(Right);
    if (v == "justify" || v == "justifyAll") return HAlign(Justify);
    return std::nullopt;
}

// The vertical part is read from the start of the keyword and the horizontal part from its end,
// each falling back to 0 when not recognized. "middleRight" gives fy 0.5 and fx 1; "topLeft" gives
// 0 and 0.
Anchor Anchor::parse(std::optional<std::string_view> value) {
    Anchor a;
    if (!value) return a;
    const std::string_view v = text::trim(*value);
    if (v.size() >= 6) {
        a.fy = v.starts_with("middle") ? 0.5 : v.starts_with("bottom") ? 1 : 0;
        a.fx = v.ends_with("Center") ? 0.5 : v.ends_with("Right") ? 1 : 0;
    } else if (v.size() == 5) {
        a.fx = v == "Right" ? 1 : 0;
    }
    return a;
}

// Splits at the first commas and scales by 255, so "255, 51, 0" gives 1, 0.2, 0. Fewer than three
// pieces give none; text after a third comma is ignored.
std::optional<Color> Color::parse(std::string_view value) {
    std::string_view pieces[3];
    std::string_view rest = value;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            if (i < 2) return std::nullopt;
            pieces[i] = rest;
        } else {
            pieces[i] = rest.substr(0, comma);
            rest.remove_prefix(comma + 1);
        }
    }
    double c[3];
    for (int i = 0; i < 3; ++i) {
        const auto n = numbers::float_number(text::trim(pieces[i]));
        if (!n) return std::nullopt;
        // Infinite and NaN components become 0. The test comes before the clamp because std::clamp
        // would let a NaN through.
        c[i] = std::isfinite(*n) ? std::clamp(*n / 255, 0.0, 1.0) : 0;
    }
    return Color{c[0], c[1], c[2]};
}

std::shared_ptr<const Props> empty_props() {
    static const std::shared_ptr<const Props> empty = std::make_shared<const Props>();
    return empty;
}

// Members are listed by hand, so a new member of Common must be added here too. Comparing the
// props pointers first spares the deep comparison for copies that share a record; otherwise both
// are dereferenced, which relies on props never being null.
bool operator==(const Common& a, const Common& b) {
    return a.name == b.name && a.id == b.id && a.x == b.x && a.y == b.y && a.anchor == b.anchor &&
           a.rotate == b.rotate && a.w == b.w && a.h == b.h && a.min_w == b.min_w && a.max_w == b.max_w &&
           a.min_h == b.min_h && a.max_h == b.max_h && a.presence == b.presence && a.relevant == b.relevant &&
           a.relevant_other == b.relevant_other && a.margin == b.margin && a.border == b.border &&
           a.font == b.font && a.para == b.para && a.col_span == b.col_span &&
           a.traverse_first == b.traverse_first && a.traverse_next == b.traverse_next &&
           (a.props == b.props || *a.props == *b.props);
}

std::string RichText::plain() const {
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i) out += '\n';
        for (const Run& r : paragraphs[i].runs) out += r.text;
    }
    return out;
}

std::string Field::saved_value(std::string_view shown) const {
    if (ui != UiKind::ChoiceList) return std::string(shown);
    // Lookups by hash, since a multi-select text may hold many lines.
    std::unordered_set<std::string_view> saves(save_items.begin(), save_items.end());
    std::unordered_map<std::string_view, std::size_t> shown_at;
    // Walks backwards so that the first of several equal display texts wins: for items A, B, A the
    // text A ends at index 0.
    for (std::size_t i = items.size(); i-- > 0;) shown_at[items[i]] = i;
    auto map = [&](std::string_view choice) -> std::string {
        // A text that already is a save text is kept, and this test comes before the display
        // lookup, so mapping a saved value again leaves it unchanged.
        if (save_items.empty() || saves.contains(choice)) return std::string(choice);
        const auto it = shown_at.find(choice);
        if (it != shown_at.end() && it->second < save_items.size()) return save_items[it->second];
        return std::string(choice);
    };
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= shown.size();) {
        const std::size_t lf = shown.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? shown.size() : lf;
        const std::string_view line = text::trim(shown.substr(start, end - start));
        if (!line.empty()) {
            lines.push_back(line);
            // A single-select list takes the first line that is not blank and ignores the rest.
            if (!multi_select) break;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    if (!multi_select) return map(lines.empty() ? std::string_view() : lines.front());
    std::vector<std::string> result;
    std::unordered_set<std::string> in_result;
    // No more lines are kept than the list has items, but at least one, so a typed text survives
    // in a list without items.
    const std::size_t most = std::max<std::size_t>(items.size(), 1);
    for (std::string_view line : lines) {
        if (result.size() >= most) break;
        std::string m = map(line);
        // Duplicates are dropped after mapping, so two display texts with one save text give one
        // line.
        if (in_result.insert(m).second) result.push_back(std::move(m));
    }
    std::string out;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (i) out += '\n';
        out += result[i];
    }
    return out;
}

SomIndices SomIndices::of(const std::vector<Node>& nodes) {
    SomIndices out;
    out.indices.reserve(nodes.size());
    // Most objects hold a few children: their earlier siblings are counted
    // in place, a longer list through a map.
    constexpr std::size_t kFewChildren = 32;
    if (nodes.size() <= kFewChildren) {
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const auto& name = nodes[i].common().name;
            std::uint64_t index = 0;
            if (name)
                for (std::size_t j = 0; j < i; ++j)
                    if (const auto& other = nodes[j].common().name; other && *other == *name) ++index;
            out.indices.push_back(index);
        }
        return out;
    }
    // The keys view the names inside `nodes`, which stay in place for the whole loop. Names a, b,
    // a give 0, 0, 1, as in the short case above.
    std::unordered_map<std::string_view, std::uint64_t> counts;
    for (const Node& n : nodes) {
        const auto& name = n.common().name;
        out.indices.push_back(name ? counts[*name]++ : 0);
    }
    return out;
}

}  // namespace dovel_xfa::model
