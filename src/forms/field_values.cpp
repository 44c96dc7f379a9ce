// The value semantics of a field already read: on-states, export values
// and which widget is on.
#include <charconv>
#include <cmath>
#include <map>
#include <deque>

#include "forms/field.h"
#include "forms/af/chars.h"

namespace dovel_forms {

namespace {

// A decimal floating-point number: optional sign, digits with an optional
// fraction, optional exponent; the whole text must be used.
std::optional<double> decimal(std::string_view s) {
    // The grammar is checked by hand first because std::from_chars would also take "inf" and "nan"
    // and would stop quietly at trailing text.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // At least one digit must stand on either side of the point: "5." and ".5" pass, "." and "-"
    // do not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp_digits;
        // "1e" and "1e+" are refused whole rather than read as 1.
        if (exp_digits == 0) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;
    std::string_view body = s;
    // std::from_chars takes a leading minus but not a leading plus, so the plus is dropped here.
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives an infinity, underflow zero, as a decimal reader does.
        const bool negative = s[0] == '-';
        const auto e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
        v = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return v;
}

bool check_or_radio(FieldKind kind) { return kind == FieldKind::CheckBox || kind == FieldKind::Radio; }

}  // namespace

// A true result means options and widgets have equal length, so the methods below index options
// with a widget position without a range check. The emptiness test keeps a field with no options
// and no widgets from counting as such a match.
bool Field::per_widget_exports() const {
    return check_or_radio(kind) && !options.empty() && options.size() == widgets.size();
}

std::vector<std::string> Field::export_values() const {
    if (!check_or_radio(kind)) return values;
    std::vector<std::string> out;
    out.reserve(values.size());
    const bool per_widget = per_widget_exports();
    for (const auto& v : values) {
        // A value that no widget has as its on-state passes through unchanged, "Off" for instance,
        // so the result is as long as values and in the same order.
        std::string mapped = v;
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            if (widgets[i].on_state == v) {
                if (per_widget) mapped = options[i].first;
                // The first widget with this on-state decides, even when later ones share it and
                // have other export values.
                break;
            }
        }
        out.push_back(std::move(mapped));
    }
    return out;
}

FieldValue Field::check_box_value(std::optional<std::string_view> stored) const {
    // A missing or empty value counts as unchecked, like "Off".
    if (!stored || stored->empty() || *stored == "Off") return FieldValue::Check{false};
    // A value known as an on-state or export value is written as that on-state; anything else that
    // is stored still means checked, without naming a state.
    if (auto state = state_for(*stored)) return FieldValue::Text{std::move(*state)};
    return FieldValue::Check{true};
}

std::string Field::export_for_state(std::string_view state) const {
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].on_state == state) return per_widget_exports() ? options[i].first : std::string(state);
    }
    return std::string(state);
}

// Export values are tried before on-state names, the reverse of state_for. With on-states "0" and
// "1" and export values "1" and "0", the text "1" gives "0" here but "1" from state_for.
std::optional<std::string> Field::state_for_export(std::string_view export_value) const {
    if (per_widget_exports()) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (options[i].first == export_value) {
                if (widgets[i].on_state) return widgets[i].on_state;
                // The first option with this export value has a widget without an on-state, so the
                // search is left to state_for.
                break;
            }
        }
    }
    return state_for(export_value);
}

std::optional<std::string> Field::state_for_number(double x) const {
    // The bound is 2 to the power 53; from there on a double can no longer tell each whole number
    // from its neighbours.
    if (!std::isfinite(x) || std::fabs(x) >= 9007199254740992.0) return std::nullopt;
    if (!per_widget_exports()) return std::nullopt;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // Comparing as numbers lets 1 match an export value of "1.0" or " 1 "; export values that
        // are not decimal numbers are passed over.
        auto v = decimal(af::format::chars::trim(options[i].first));
        if (v && *v == x) return widgets[i].on_state;
    }
    return std::nullopt;
}

std::optional<std::string> Field::export_of(std::size_t widget) const {
    if (widget >= widgets.size() || !widgets[widget].on_state) return std::nullopt;
    if (per_widget_exports()) return options[widget].first;
    return widgets[widget].on_state;
}

std::optional<std::string> Field::state_for(std::string_view value) const {
    if (widgets.empty()) return std::nullopt;
    // On-state names win over export values, so a text that is both resolves to the widget
    // carrying that name.
    for (const auto& w : widgets)
        if (w.on_state == value) return w.on_state;
    if (per_widget_exports()) {
        for (std::size_t i = 0; i < widgets.size(); ++i)
            if (widgets[i].on_state && options[i].first == value) return widgets[i].on_state;
    }
    return std::nullopt;
}

bool Field::widget_on(std::size_t p) const {
    if (p >= widgets.size() || !widgets[p].on_state) return false;
    const std::string& s = *widgets[p].on_state;
    // A widget's own appearance state settles the question; the field value counts only for
    // widgets that have none.
    if (widgets[p].state) return *widgets[p].state == s;
    if (values.empty() || values.front() != s) return false;
    // Outside radio groups, and in radio groups that work in unison, all stateless widgets sharing
    // the value's on-state are on together.
    if (kind != FieldKind::Radio || (flags & kFlagRadiosInUnison)) return true;
    for (const auto& w : widgets)
        if (w.on_state == s && w.state == s) return false;
    // Otherwise at most one button may be on. If none with this on-state is already shown on by
    // its own state, the first stateless one is chosen: with three such buttons and a matching
    // value, widget 0 is on and 1 and 2 are off.
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i].on_state == s && !widgets[i].state) return i == p;
    return false;
}

std::optional<std::vector<std::uint64_t>> option_positions_in(
    const std::vector<std::uint64_t>& indices, const std::vector<std::pair<std::string, std::string>>& read,
    const std::vector<std::pair<std::string, std::string>>& kept) {
    // Each distinct pair queues its positions in kept, lowest first, so duplicate options are
    // handed out one by one. If kept and read are both A, B, A, the indices 2, 0 give 0, 2: the
    // order of asking counts, not the position in read.
    std::map<std::pair<std::string, std::string>, std::deque<std::uint64_t>> queues;
    for (std::size_t i = 0; i < kept.size(); ++i) queues[kept[i]].push_back(i);
    std::vector<std::uint64_t> out;
    out.reserve(indices.size());
    for (auto index : indices) {
        if (index >= read.size()) return std::nullopt;
        auto it = queues.find(read[index]);
        // An index given twice for a pair that kept holds once ends here, and the whole result is
        // dropped rather than returned in part.
        if (it == queues.end() || it->second.empty()) return std::nullopt;
        out.push_back(it->second.front());
        it->second.pop_front();
    }
    return out;
}

}  // namespace dovel_forms
