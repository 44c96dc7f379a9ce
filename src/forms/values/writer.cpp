// The value writer: one value into one terminal field, by the field's kind
// and the value's form.
#include <algorithm>
#include <fmt/format.h>

#include "fonts/shaped_text.h"
#include "forms/af/chars.h"
#include "forms/af/number.h"
#include "forms/appearance/check_box.h"
#include "forms/appearance/toolkit.h"
#include "forms/author/tree.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::values {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using scripting::EventKind;
namespace chars = af::format::chars;

namespace {

FormError invalid(std::string message) { return FormError::invalid(std::move(message)); }

FormError generic(const Field& field, const FieldValue& value) {
    return invalid(fmt::format("{} is a {} field and can't take {}", quote(field.name), debug_text(field.kind),
                               debug_text(value)));
}

// Counts decoded characters, not bytes, so a character stored in several bytes uses up one place
// of the field's maximum length.
std::size_t char_count(std::string_view text) { return chars::decode(text).size(); }

bool has_thai(std::string_view text) {
    for (char32_t c : chars::decode(text))
        if (dovel_fonts::shaped_text::script_of(c)) return true;
    return false;
}

// Every line of the text (tabs as spaces) encodes in the widget's simple
// DA font.
bool widget_draws(const Document& doc, const Field& field, const Widget& widget, std::string_view text) {
    const Dict d = objects::dict_or_empty(doc, widget.reference);
    std::string da = field.da;
    // A DA string on the widget itself takes precedence over the field's, so two widgets of one
    // field can give different answers for the same text.
    if (auto v = read::resolved(doc, d, "DA"); v && v->as_string()) da = v->as_string()->to_text();
    auto font = appearance::dr_font_shared(doc, appearance::parse_da(da).font);
    if (!font) return false;
    const auto* simple = std::get_if<appearance::FontText::Simple>(&font->text->v);
    // A font that is missing or isn't a simple one counts as unable to draw the text.
    if (!simple) return false;
    std::size_t start = 0;
    // The test is <= so that empty text, or the empty line after a final line end, is still
    // visited once. "a\r\nb" is split at both characters into "a", "" and "b".
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        std::replace(line.begin(), line.end(), '\t', ' ');
        if (!simple->metrics.encode(line)) return false;
        start = end + 1;
    }
    return true;
}

// Returns an error only when some widget can't draw the text in its own font and thai_refusal
// gives a reason against it. Password fields, fields without widgets and text without such
// characters skip the check.
std::optional<FormError> thai_check(const Document& doc, const Field& field, const std::string& text) {
    if ((field.flags & kFlagPassword) || field.widgets.empty() || !has_thai(text)) return std::nullopt;
    for (const auto& w : field.widgets) {
        if (widget_draws(doc, field, w, text)) continue;
        if (auto reason = dovel_fonts::shaped_text::thai_refusal(text, dovel_fonts::shaped_text::Scripts::All)) {
            return invalid(fmt::format("{} can't take this text: {}", quote(field.name), *reason));
        }
        // The refusal depends on the text alone, so once one widget has needed the question asked,
        // the remaining widgets would get the same answer.
        return std::nullopt;
    }
    return std::nullopt;
}

// The Keystroke and Validate script events; the value they leave.
std::expected<std::string, FormError> script_events(Document& doc, const Field& field, std::string value,
                                                    Scripts& scripts, bool& changed_self) {
    struct Event {
        EventKind kind;
        const std::optional<std::string>* text;
        const char* refusal;
    };
    const Event events[] = {
        {EventKind::Keystroke, &field.actions.keystroke_text, "The value entered does not match the format of the field"},
        {EventKind::Validate, &field.actions.validate_text, "The value entered is not valid for the field"},
    };
    // Keystroke runs before Validate, and the value one script leaves is the value the next one
    // sees. An event without a script is passed over.
    for (const auto& e : events) {
        if (!*e.text) continue;
        // Read anew for each event, because the changes applied after the Keystroke script may
        // have altered the fields that the Validate script is shown.
        const auto fields = read::fields(doc);
        auto result = scripts.run(e.kind, **e.text, field, value, fields, doc);
        // Tells text_path that a script has targeted this very field, so that its copy of the
        // field may be out of date when it comes to redraw.
        for (const auto& c : result.changes)
            if (scripting::targets(c, field)) changed_self = true;
        // The script's changes are applied before its verdict is looked at, so they are in the
        // document even when the value is then refused.
        if (auto r = scripting::apply_changes(doc, result.changes, field.name, field.reference, scripts); !r) {
            return std::unexpected(r.error());
        }
        // The script's own message is preferred. Without one the stock sentence is used, followed
        // by the field name in square brackets.
        if (!result.rc) {
            return std::unexpected(invalid(result.message ? *result.message
                                                           : fmt::format("{} [ {} ]", e.refusal, field.name)));
        }
        value = std::move(result.value);
    }
    return value;
}

// Checks run from the built-in ones to the scripts, and V is stored once they have all passed. The
// keystroke step may rewrite the text, so the range check and the scripts work on its result and
// not on what was typed. A quiet write skips the script events and the redraw but keeps the
// built-in checks.
Written text_path(Document& doc, const Field& field, const std::string& text, Scripts& scripts, bool quiet) {
    if (field.max_len && char_count(text) > *field.max_len) {
        return std::unexpected(invalid(fmt::format("{} takes at most {} characters", quote(field.name), *field.max_len)));
    }
    if (auto e = thai_check(doc, field, text)) return std::unexpected(*e);
    auto typed = field.actions.keystroke(field.name, text);
    if (!typed) return std::unexpected(FormError::keystroke(typed.error()));
    std::string value = std::move(*typed);
    if (field.actions.range) {
        if (auto m = af::format::validate(*field.actions.range, value)) return std::unexpected(invalid(*m));
    }
    bool changed_self = false;
    if (!quiet) {
        auto v = script_events(doc, field, std::move(value), scripts, changed_self);
        if (!v) return std::unexpected(v.error());
        value = std::move(*v);
    }
    // Fetched after the scripts have run, since their changes may have touched this same object
    // and an earlier copy would overwrite them.
    auto o = objects::editable(doc, field.reference);
    if (!o) return std::unexpected(o.error());
    Dict& d = objects::dict_in(*o);
    if (value.empty()) {
        // V is inherited through Parent. If an ancestor sets one, removing the field's own V would
        // let the ancestor's value show, so an empty string is stored to hide it.
        if (author::tree::ancestor_sets(doc, field.reference, "V")) d.set("V", objects::text(""));
        else d.remove("V");
    } else {
        d.set("V", objects::text(value));
    }
    // RV holds the rich text form of the value and would still carry the old text beside the new
    // V.
    d.remove("RV");
    if (auto r = objects::store(doc, field.reference, std::move(*o)); !r) return r;
    if (quiet) return {};
    if (changed_self) {
        // A script changed this field, so the redraw uses a freshly read copy. If the field is no
        // longer found, the code falls through to the copy it was given.
        for (auto& f : read::fields(doc)) {
            if (f.reference == field.reference) return redraw(doc, f, {value}, scripts);
        }
    }
    return redraw(doc, field, {value}, scripts);
}

// Changes only the bytes A to Z, so the result doesn't depend on the locale and other bytes pass
// through as they are.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Turns the value into an on-state name, or no state for off, and hands it to set_states. The
// caller must pass a Text, Check or Radio value: the last branch below reads Text without testing
// for it.
Written check_box_path(Document& doc, const Field& field, const FieldValue& value) {
    // The state used when nothing more exact is known: the first one a widget names, or "Yes" if
    // none does.
    std::string default_on = "Yes";
    for (const auto& w : field.widgets) {
        if (w.on_state) {
            default_on = *w.on_state;
            break;
        }
    }
    // Prefers the state of a widget that is already on, so checking a checked box changes nothing.
    // With states "A" and "B" and the second widget on, true gives "B" and not the default "A".
    auto on_state = [&]() -> std::string {
        for (std::size_t i = 0; i < field.widgets.size(); ++i) {
            if (field.widget_on(i)) return field.widgets[i].on_state ? *field.widgets[i].on_state : default_on;
        }
        return default_on;
    };
    std::optional<std::string> state;
    std::optional<std::string> given;
    if (const auto* c = std::get_if<FieldValue::Check>(&value.v)) {
        if (c->on) state = on_state();
    } else if (const auto* r = std::get_if<FieldValue::Radio>(&value.v)) {
        given = r->state;
    } else {
        given = std::get<FieldValue::Text>(value.v).text;
    }
    if (given) {
        const std::string trimmed(chars::trim(*given));
        // The box's own state names are tried before the general words, so a name that state_for
        // knows wins even if it is spelled like one of the off words.
        if (auto s = field.state_for(trimmed)) {
            state = *s;
        } else if (trimmed == default_on) {
            state = on_state();
        } else {
            const std::string low = lower_ascii(trimmed);
            static constexpr std::string_view kOn[] = {"1", "x", "on", "yes", "true", "checked"};
            static constexpr std::string_view kOff[] = {"", "0", "no", "off", "false", "unchecked"};
            if (std::find(std::begin(kOn), std::end(kOn), low) != std::end(kOn)) {
                // The word only says "on", so on_state picks which state that means. An off word,
                // including blank text, leaves the state empty and set_states then writes Off.
                state = on_state();
            } else if (std::find(std::begin(kOff), std::end(kOff), low) == std::end(kOff)) {
                return std::unexpected(invalid(fmt::format("{} is a check box: use true or false", quote(field.name))));
            }
        }
    }
    return set_states(doc, field, state, std::nullopt);
}

// Lists the choices for an error message. Export values are shown only when there is exactly one
// option per widget, because they are matched to the widgets by position; otherwise the state
// names are shown. Buttons without an on state are left out.
std::string radio_options(const Field& field) {
    const bool exports = !field.options.empty() && field.options.size() == field.widgets.size();
    std::string out;
    for (std::size_t i = 0; i < field.widgets.size(); ++i) {
        if (!field.widgets[i].on_state) continue;
        if (!out.empty()) out += ", ";
        out += exports ? field.options[i].first : *field.widgets[i].on_state;
    }
    return out;
}

Written radio_path(Document& doc, const Field& field, const FieldValue& value) {
    std::optional<std::string> state;
    if (const auto* r = std::get_if<FieldValue::Radio>(&value.v)) state = r->state;
    else if (const auto* t = std::get_if<FieldValue::Text>(&value.v); t && !t->text.empty()) state = t->text;
    if (state) {
        if (auto s = field.state_for(*state)) state = *s;
        // Whatever state_for returned, the state must belong to one of the widgets, or V would
        // name a button that doesn't exist.
        const bool known = std::any_of(field.widgets.begin(), field.widgets.end(),
                                       [&](const Widget& w) { return w.on_state == *state; });
        if (!known) {
            return std::unexpected(invalid(fmt::format("{} has no option {} (options: {})", quote(field.name),
                                                       quote(*state), radio_options(field))));
        }
    } else if ((field.flags & kFlagNoToggleToOff) && !field.values.empty()) {
        // Only a group that has a selection is held to this rule; clearing an empty one is
        // allowed. A reset gets past it by passing a copy with the flag removed.
        return std::unexpected(invalid(fmt::format("{} must keep one option selected", quote(field.name))));
    }
    if (radio_change_blocked(field, state, std::nullopt)) return std::unexpected(FormError::read_only(field.name));
    return set_states(doc, field, state, std::nullopt);
}

// Turns on one button picked by its position. p counts from 0 and the messages count from 1, so p
// = 2 is reported as button 3.
Written widget_path(Document& doc, const Field& field, std::uint64_t p) {
    auto no_button = [&] {
        return std::unexpected(invalid(fmt::format("{} has no button {} with an on state", quote(field.name), p + 1)));
    };
    if (p >= field.widgets.size()) return no_button();
    const Widget& w = field.widgets[p];
    if (w.read_only) return std::unexpected(FormError::read_only(field.name));
    if (!w.on_state) return no_button();
    const std::optional<std::string> state = w.on_state;
    // Turning on one radio button turns others off, so read-only buttons elsewhere in the group
    // can block it too. For a check box only the chosen widget's own flag counts.
    if (field.kind == FieldKind::Radio && radio_change_blocked(field, state, p)) {
        return std::unexpected(FormError::read_only(field.name));
    }
    // Passing p matters when several buttons share an on state: this one is lit and not the first
    // that matches.
    return set_states(doc, field, state, p);
}

std::string display_list(const Field& field) {
    std::string out;
    for (std::size_t i = 0; i < field.options.size(); ++i) {
        if (i) out += ", ";
        out += field.options[i].second;
    }
    return out;
}

Written choice_path(Document& doc, const Field& field, const FieldValue& value, Scripts& scripts, bool quiet) {
    const bool multi = field.kind == FieldKind::List && (field.flags & kFlagMultiSelect);
    std::size_t entries = 0;
    if (const auto* c = std::get_if<FieldValue::Choice>(&value.v)) entries = c->choices.size();
    if (const auto* c = std::get_if<FieldValue::ChoiceIndices>(&value.v)) entries = c->indices.size();
    // Entries are counted before duplicates are dropped, so giving the same option twice to a
    // single-choice field is refused as well.
    if (entries >= 2 && !multi) {
        return std::unexpected(invalid(fmt::format("{} takes a single value", quote(field.name))));
    }
    std::vector<std::string> taken;
    std::vector<std::uint64_t> positions;
    std::vector<bool> used(field.options.size(), false);
    // Adds an option once, however often it is named. Indices 2, 0, 2 leave taken with options 2
    // and 0, in that order, and positions as 2, 0.
    auto take = [&](std::size_t i) {
        if (used[i]) return;
        used[i] = true;
        taken.push_back(field.options[i].first);
        positions.push_back(i);
    };
    if (const auto* c = std::get_if<FieldValue::ChoiceIndices>(&value.v)) {
        for (auto i : c->indices) {
            if (i >= field.options.size()) {
                return std::unexpected(invalid(fmt::format("{} has no option {} (it has {})", quote(field.name), i + 1,
                                                           field.options.size())));
            }
            take(i);
        }
    } else {
        std::vector<std::string> texts;
        if (const auto* t = std::get_if<FieldValue::Text>(&value.v)) {
            if (!t->text.empty()) texts.push_back(t->text);
        } else {
            texts = std::get<FieldValue::Choice>(value.v).choices;
        }
        // Text outside the options is accepted when the field lists none, or when it is an
        // editable combo.
        const bool free_text = field.options.empty() || (field.kind == FieldKind::Combo && (field.flags & kFlagEdit));
        for (const auto& text : texts) {
            auto by = [&](auto member) {
                for (std::size_t i = 0; i < field.options.size(); ++i)
                    if (field.options[i].*member == text) return std::optional<std::size_t>(i);
                return std::optional<std::size_t>();
            };
            // Export values are searched through all options before any display text. With the
            // pairs (a, b) and (b, c), the text "b" picks the second option.
            auto found = by(&std::pair<std::string, std::string>::first);
            if (!found) found = by(&std::pair<std::string, std::string>::second);
            if (found) {
                take(*found);
            } else if (free_text) {
                taken.push_back(text);
            } else {
                return std::unexpected(invalid(fmt::format("{} has no option {} (options: {})", quote(field.name),
                                                           quote(text), display_list(field))));
            }
        }
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::optional<std::pair<std::uint64_t, std::uint64_t>> scroll;
    if (field.kind == FieldKind::List && !field.widgets.empty()) {
        scroll = widget_scroll(field.widgets.front(), positions, field.options.size());
    }
    const bool ancestor_v = taken.empty() && author::tree::ancestor_sets(doc, field.reference, "V");
    auto o = objects::editable(doc, field.reference);
    if (!o) return std::unexpected(o.error());
    Dict& d = objects::dict_in(*o);
    if (taken.empty()) {
        // As in text_path, an empty string hides a value that would otherwise be inherited from an
        // ancestor.
        if (ancestor_v) d.set("V", objects::text(""));
        else d.remove("V");
    } else if (taken.size() == 1) {
        d.set("V", objects::text(taken.front()));
    } else {
        Array a;
        for (const auto& t : taken) a.push_back(objects::text(t));
        d.set("V", Object(std::move(a)));
    }
    if (positions.empty()) {
        d.remove("I");
    } else {
        Array a;
        for (auto p : positions) a.push_back(Object::integer(static_cast<std::int64_t>(p)));
        d.set("I", Object(std::move(a)));
    }
    if (scroll && scroll->second != scroll->first) {
        d.set("TI", Object::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(scroll->second, INT64_MAX))));
    }
    // Stored before scroll_widgets runs. A field can be its own widget, and storing this copy
    // later would undo a change made there to the same object.
    if (auto r = objects::store(doc, field.reference, std::move(*o)); !r) return r;
    if (auto r = scroll_widgets(doc, field, positions, field.options.size()); !r) return r;
    if (quiet) return {};
    // The field passed in still has the old values and selection, so the redraw gets a copy with
    // the new ones.
    Field shown = field;
    shown.values = taken;
    shown.selected = positions;
    return redraw(doc, shown, taken, scripts);
}

}  // namespace

// Picks the path by the field's kind and refuses value forms the kind can't take, so each path may
// rely on the forms let through here. quiet matters to text and choice fields only; the button
// paths run no scripts and set their widgets' states in either case.
Written write_value_impl(Document& doc, const Field& field, const FieldValue& value, Scripts& scripts, bool quiet) {
    const auto& v = value.v;
    const bool text = std::holds_alternative<FieldValue::Text>(v);
    const bool check = std::holds_alternative<FieldValue::Check>(v);
    const bool radio = std::holds_alternative<FieldValue::Radio>(v);
    const bool widget = std::holds_alternative<FieldValue::Widget>(v);
    switch (field.kind) {
        case FieldKind::Text:
            if (!text) return std::unexpected(generic(field, value));
            return text_path(doc, field, std::get<FieldValue::Text>(v).text, scripts, quiet);
        case FieldKind::CheckBox:
            if (widget) return widget_path(doc, field, std::get<FieldValue::Widget>(v).index);
            if (text || check || radio) return check_box_path(doc, field, value);
            return std::unexpected(invalid(fmt::format("{} is a check box: use true or false", quote(field.name))));
        case FieldKind::Radio:
            if (widget) return widget_path(doc, field, std::get<FieldValue::Widget>(v).index);
            // Off can clear a radio group, but a bare on doesn't say which button is meant, so it
            // is refused.
            if (text || radio || (check && !std::get<FieldValue::Check>(v).on)) return radio_path(doc, field, value);
            return std::unexpected(
                invalid(fmt::format("{} is a radio group: choose one of its options", quote(field.name))));
        case FieldKind::PushButton:
            return std::unexpected(invalid(fmt::format("{} is a button; it has no value", quote(field.name))));
        case FieldKind::Combo:
        case FieldKind::List:
            // This leaves Text, Choice and ChoiceIndices, the three forms choice_path reads.
            if (check || radio || widget) return std::unexpected(generic(field, value));
            return choice_path(doc, field, value, scripts, quiet);
        case FieldKind::Signature:
            return std::unexpected(invalid(fmt::format(
                "{} is a signature field; sign it with Fill & Sign or a digital ID", quote(field.name))));
    }
    return std::unexpected(generic(field, value));
}

// Decides whether a single widget is to be lit. {true, i} means widget i alone; {false, 0} means
// all widgets with the state, as for check boxes and radios in unison, or none when there is no
// state or no match.
std::pair<bool, std::size_t> chosen_widget(const Field& field, const std::optional<std::string>& state,
                                           std::optional<std::size_t> only) {
    if (field.kind != FieldKind::Radio || (field.flags & kFlagRadiosInUnison) || !state) return {false, 0};
    const auto& ws = field.widgets;
    if (only && *only < ws.size() && ws[*only].on_state == *state) return {true, *only};
    // Among buttons sharing the state, the one already on comes before the first match, so writing
    // the same value again doesn't move the mark. For states A, B, B with the third on, B gives
    // index 2; with none on it gives 1.
    for (std::size_t i = 0; i < ws.size(); ++i)
        if (ws[i].on_state == *state && field.widget_on(i)) return {true, i};
    for (std::size_t i = 0; i < ws.size(); ++i)
        if (ws[i].on_state == *state) return {true, i};
    return {false, 0};
}

// True if the change would switch a read-only button on or off. It makes its choice through
// chosen_widget with the same arguments as set_states, so the prediction fits what would be
// written.
bool radio_change_blocked(const Field& field, const std::optional<std::string>& state,
                          std::optional<std::size_t> only) {
    const auto [found, chosen] = chosen_widget(field, state, only);
    const auto& ws = field.widgets;
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const Widget& w = ws[i];
        if (!w.read_only || !w.on_state) continue;
        const bool will_be_on = state && *w.on_state == *state && (!found || chosen == i);
        bool on_now = field.widget_on(i);
        // V may name a state that no widget is drawn with. The first button having that state then
        // counts as the one on now; a later button sharing it counts as off.
        if (!on_now && !field.values.empty() && field.values.front() == *w.on_state) {
            const bool drawn = std::any_of(ws.begin(), ws.end(), [&](const Widget& o) {
                return o.on_state == *w.on_state && o.state == *w.on_state;
            });
            if (!drawn) {
                for (std::size_t j = 0; j < ws.size(); ++j) {
                    if (ws[j].on_state == *w.on_state) {
                        on_now = j == i;
                        break;
                    }
                }
            }
        }
        if (will_be_on != on_now) return true;
    }
    return false;
}

// Writes V, then AS on every widget: the state's name where it is on and Off elsewhere. It makes
// no read-only checks, so callers do those first. An error part way leaves the earlier writes in
// place.
Written set_states(Document& doc, const Field& field, const std::optional<std::string>& state,
                   std::optional<std::size_t> only) {
    const auto [found, chosen] = chosen_widget(field, state, only);
    const Object on_name = Object::name(name_bytes(state ? *state : "Off"));
    // V is stored before the widgets are fetched, so a field that is its own widget is picked up
    // below with the new V already in it.
    if (auto r = objects::change(doc, field.reference, [&](Dict& d) { d.set("V", on_name); }); !r) return r;
    for (std::size_t i = 0; i < field.widgets.size(); ++i) {
        const Widget& w = field.widgets[i];
        std::optional<std::string> own_on = w.on_state;
        auto o = objects::editable(doc, w.reference);
        if (!o) return std::unexpected(o.error());
        if (!objects::dict_in(*o).contains("AP")) {
            // A widget drawn here has the on-state it was drawn with, so a
            // widget that had none shows the state it is turned on at.
            own_on = w.on_state ? *w.on_state : state ? *state : "Yes";
            Dict ap = appearance::check_box_states(doc, w, field.kind, *own_on, field.da);
            objects::dict_in(*o).set("AP", Object(std::move(ap)));
            if (auto r = objects::store(doc, w.reference, *o); !r) return r;
        }
        // With states A, B, B and the third widget chosen, B sets AS to Off, Off, B. In unison
        // found is false and both B widgets go on.
        const bool on = state && own_on == *state && (!found || chosen == i);
        objects::dict_in(*o).set("AS", Object::name(name_bytes(on ? *state : "Off")));
        if (auto r = objects::store(doc, w.reference, std::move(*o)); !r) return r;
    }
    return {};
}

// The field followed by its ancestors, nearest first. The walk ends at a missing Parent, an object
// that isn't a dictionary, a reference seen before, or kMaxChainRefs entries, so a Parent loop
// can't trap it.
std::vector<ObjRef> field_chain(const Document& doc, ObjRef reference) {
    std::vector<ObjRef> chain{reference};
    while (chain.size() < kMaxChainRefs) {
        auto o = doc.get(chain.back().num, chain.back().generation);
        const Dict* d = read::dict_of(o.get());
        if (!d) break;
        auto parent = d->reference("Parent");
        if (!parent || std::find(chain.begin(), chain.end(), *parent) != chain.end()) break;
        chain.push_back(*parent);
    }
    return chain;
}

// True if the value in effect for the key is a non-empty stream. The nearest object that has the
// key decides, even when it holds a string there and an ancestor holds a stream. The step limit
// ends a Parent loop with false.
bool unread_stream(const Document& doc, ObjRef reference, std::string_view key) {
    ObjRef at = reference;
    for (std::size_t n = 0; n < kMaxChainRefs; ++n) {
        auto o = doc.get(at.num, at.generation);
        const Dict* d = read::dict_of(o.get());
        if (!d) return false;
        if (d->contains(key)) {
            auto v = read::resolved(doc, *d, key);
            const auto* s = v ? v->as_stream() : nullptr;
            return s && !s->data.empty();
        }
        auto parent = d->reference("Parent");
        if (!parent) return false;
        at = *parent;
    }
    return false;
}

}  // namespace dovel_forms::values
