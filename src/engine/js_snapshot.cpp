// Field snapshots scripts see, built from the form model and the document,
// and the field changes found by comparing snapshots before and after a run.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/js.h"
#include "forms/author/look_patch.h"
#include "forms/read/lookups.h"
#include "forms/values.h"
#include "js/geometry.h"

namespace dovel_engine::js {

namespace {

using dovel_cos::document::Document;
using dovel_forms::Field;
using dovel_forms::FieldKind;
using dovel_forms::scripting::FieldChange;
using dovel_js::model::ColourList;
namespace model = dovel_js::model;
namespace look = dovel_forms::author::look;

// The switch has no default, so a compiler can warn when a new kind lacks a case. A value outside
// the enumeration reads as text.
std::uint8_t kind_code(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text: return model::kText;
        case FieldKind::CheckBox: return model::kCheckbox;
        case FieldKind::Radio: return model::kRadiobutton;
        case FieldKind::Combo: return model::kCombobox;
        case FieldKind::List: return model::kListbox;
        case FieldKind::PushButton: return model::kButton;
        case FieldKind::Signature: return model::kSignature;
    }
    return model::kText;
}

// Must pack references just as runner_ref in js_runner.cpp does, because callback_fields compares
// the identities made here with its results.
model::PackedRef snapshot_ref(const dovel_cos::object::ObjRef& r) { return model::pack_ref(r.num, r.generation); }

// A colour as ["RGB", r, g, b]; the common ones shared by every snapshot.
ColourList rgb_list(const look::Rgb& c) {
    static const ColourList black = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"RGB", "0", "0", "0"});
    static const ColourList white = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"RGB", "1", "1", "1"});
    if (c == look::Rgb{0, 0, 0}) return black;
    if (c == look::Rgb{1, 1, 1}) return white;
    // The components are kept as text: {0.5, 0.25, 0.75} becomes "RGB", "0.5", "0.25", "0.75".
    return std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "RGB", fmt::format("{}", c[0]), fmt::format("{}", c[1]), fmt::format("{}", c[2])});
}

// Stands for a missing background or border colour. One shared list serves all snapshots.
ColourList transparent_list() {
    static const ColourList t = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"T"});
    return t;
}

const char* style_name(look::BorderStyle s) {
    switch (s) {
        case look::BorderStyle::Dashed: return "dashed";
        case look::BorderStyle::Beveled: return "beveled";
        case look::BorderStyle::Inset: return "inset";
        case look::BorderStyle::Underline: return "underline";
        case look::BorderStyle::Solid: break;
    }
    // Reached for Solid and for any value outside the enumeration.
    return "solid";
}

// /F of the widget as display code: hidden 1, no view 3, print 0, else 2;
// a missing or unreadable /F reads as 4 (print).
std::uint32_t display_of(const Document& doc, const dovel_forms::Widget& widget) {
    std::int64_t flags = 4;
    auto held = doc.get(widget.reference.num, widget.reference.generation);
    if (const auto* d = dovel_forms::read::dict_of(held.get())) {
        auto f = dovel_forms::read::resolved(doc, *d, "F");
        if (f) {
            if (auto i = f->as_int()) {
                // A real number counts only when it is whole, so 4.0 is read as 4 while 4.5 leaves
                // the default. The bound lies below the largest 64-bit integer, which keeps the
                // cast defined.
                flags = *i;
            } else if (auto x = f->as_f64(); x && std::isfinite(*x) && *x == std::trunc(*x) &&
                                              std::fabs(*x) < 9.0e18) {
                flags = static_cast<std::int64_t>(*x);
            }
        }
    }
    // The order decides when several bits are set: hidden beats no view, and no view beats print.
    // So 6 (hidden and print) gives 1, 36 (no view and print) gives 3, and 0 gives 2.
    if (flags & 2) return 1;
    if (flags & 32) return 3;
    if (flags & 4) return 0;
    return 2;
}

// The number before the first "Tf" of the DA; 0 when none.
double da_size(std::string_view da) {
    // Splits the string at white space and remembers the token before the current one. In "/Helv
    // 12 Tf 0 g" the token before "Tf" is "12", so the result is 12.
    std::string_view previous;
    std::size_t i = 0;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; };
    while (i < da.size()) {
        while (i < da.size() && space(da[i])) ++i;
        const std::size_t start = i;
        while (i < da.size() && !space(da[i])) ++i;
        // An empty token means that only white space was left.
        if (i == start) break;
        const std::string_view token = da.substr(start, i - start);
        if (token == "Tf" && !previous.empty()) {
            // strtod needs a terminated string, which a view into the DA isn't.
            const std::string text(previous);
            char* end = nullptr;
            const double x = std::strtod(text.c_str(), &end);
            // The whole token must be a number, so "12pt" is refused. The scan then goes on to the
            // next "Tf" instead of giving up.
            if (end != text.c_str() && *end == '\0') return x;
        }
        previous = token;
    }
    return 0;
}

// Identifies the widget's icon by the packed reference of /I in /MK. /MK itself may be direct or
// indirect, but an /I that isn't a reference has no identity and counts as no icon.
std::optional<std::uint64_t> mk_icon(const Document& doc, const dovel_forms::Widget& widget) {
    auto held = doc.get(widget.reference.num, widget.reference.generation);
    const auto* d = dovel_forms::read::dict_of(held.get());
    if (!d) return std::nullopt;
    const auto* mk_entry = d->get("MK");
    if (!mk_entry) return std::nullopt;
    auto mk_value = doc.resolve(*mk_entry);
    const auto* mk = dovel_forms::read::dict_of(mk_value.get());
    if (!mk) return std::nullopt;
    const auto* i = mk->get("I");
    const auto r = i ? i->as_ref() : std::nullopt;
    if (!r) return std::nullopt;
    return snapshot_ref(*r);
}

// The field dictionary's own /TU string as text.
std::string own_tooltip(const Document& doc, const Field& field) {
    auto held = doc.get(field.reference.num, field.reference.generation);
    const auto* d = dovel_forms::read::dict_of(held.get());
    if (!d) return {};
    auto tu = dovel_forms::read::resolved(doc, *d, "TU");
    const auto* text = tu ? tu->as_string() : nullptr;
    return text ? text->to_text() : std::string();
}

}  // namespace

// Builds a complete snapshot from the field and the document. The runner caches the result and
// later refreshes only name, values, read-only and required. Another member that can change
// without invalidate_field_snapshots being called must be added to refresh and differs in
// callback_fields. With several widgets, the first supplies display, caption, rectangle and icon.
FieldState field_state(const Document& doc, const Field& field, const DocInfo& info) {
    FieldState s;
    s.identity = snapshot_ref(field.reference);
    s.name = field.name;
    s.values = field.values;
    s.defaults = field.defaults;
    s.char_limit = field.max_len;
    s.kind = kind_code(field.kind);
    // Empty defaults are ambiguous: there may be none, or /DV may be a stream that wasn't read.
    // Only the second case makes them unknown.
    s.defaults_known = !field.defaults.empty() || !dovel_forms::values::unread_stream(doc, field.reference, "DV");
    s.read_only = (field.flags & dovel_forms::kFlagReadOnly) != 0;
    s.required = (field.flags & dovel_forms::scripting::kScriptFlagRequired) != 0;
    s.user_name = own_tooltip(doc, field);
    s.display = field.widgets.empty() ? 0 : display_of(doc, field.widgets.front());
    // A field without widgets still counts as one.
    s.widgets = std::max<std::uint64_t>(1, field.widgets.size());
    const look::Look lk = look::look(doc, field);
    s.border_style = style_name(lk.border_style);
    s.line_width = lk.border_width;
    s.text_color = rgb_list(lk.text_color);
    s.fill_color = lk.background_color ? rgb_list(*lk.background_color) : transparent_list();
    s.stroke_color = lk.border_color ? rgb_list(*lk.border_color) : transparent_list();
    if (field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio) {
        // Check boxes and radio buttons offer their on states, each as both halves of the pair. A
        // widget without one adds nothing, so there can be fewer items than widgets.
        for (const auto& w : field.widgets)
            if (w.on_state) s.items.emplace_back(*w.on_state, *w.on_state);
    } else {
        s.items = field.options;
    }
    s.text_size = da_size(field.da);
    if (!field.widgets.empty()) {
        const auto& first = field.widgets.front();
        s.caption = first.caption;
        for (const auto& w : field.widgets)
            if (w.caption != first.caption) s.caption_uniform = false;
        // A widget without a known page is treated as being on the first one.
        const std::uint64_t page = first.page.value_or(0);
        s.page_rotation = page < info.page_rotations.size() ? info.page_rotations[page] : 0;
        // The two page lists are checked separately because page_boxes can be empty while the
        // rotations are known. An unknown page gets an empty box and no rotation.
        s.page_box = page < info.page_boxes.size() ? info.page_boxes[page][1] : model::Box{};
        // Scripts see the rectangle turned with the page. changes undoes this with the same box
        // and rotation, so both must stay in the snapshot.
        s.rect = dovel_js::geometry::rotate_rect(first.rect, s.page_box, s.page_rotation);
        s.icon = mk_icon(doc, first);
        // Stops at the first icon that differs, which saves reading the remaining widgets.
        for (std::size_t i = 1; i < field.widgets.size() && s.icon_uniform; ++i) {
            if (mk_icon(doc, field.widgets[i]) != s.icon) s.icon_uniform = false;
        }
    }
    return s;
}

namespace {

// No colour in the after snapshot means nothing to apply, so it counts as the same. Comparing the
// pointers first settles the shared black, white and transparent lists without looking at their
// texts.
bool same_colour(const std::optional<ColourList>& before, const std::optional<ColourList>& after) {
    if (!after) return true;
    if (!before) return false;
    if (*before == *after) return true;
    if (!*before || !*after) return false;
    return **before == **after;
}

std::optional<std::vector<std::string>> colour_texts(const std::optional<ColourList>& c) {
    if (!c || !*c) return std::nullopt;
    return **c;
}

}  // namespace

// Matches each after snapshot to its before snapshot and reports only the members that differ.
// Fields that don't appear in after count as unchanged, and an after snapshot without a match is
// skipped.
std::vector<FieldChange> changes(const std::vector<FieldState>& before, const std::vector<FieldState>& after,
                                 const std::set<std::string>& written) {
    std::vector<FieldChange> out;
    if (after.empty()) return out;
    // The keys are views of names stored in before, so that list must not change while these maps
    // are in use.
    std::unordered_map<std::string_view, const FieldState*> by_name;
    std::unordered_map<model::PackedRef, const FieldState*> by_identity;
    std::unordered_set<std::string_view> repeated;
    for (const auto& b : before) {
        // The first field of a name stays in the map, and the name is noted as ambiguous.
        if (!by_name.emplace(b.name, &b).second) repeated.insert(b.name);
        if (b.identity) by_identity[*b.identity] = &b;
    }
    for (const auto& a : after) {
        const FieldState* b = nullptr;
        // A snapshot with an identity is looked up by that alone. Falling back to the name could
        // pick another field with the same name.
        if (a.identity) {
            auto it = by_identity.find(*a.identity);
            if (it != by_identity.end()) b = it->second;
        } else {
            auto it = by_name.find(a.name);
            if (it != by_name.end()) b = it->second;
        }
        if (!b) continue;
        FieldChange c;
        c.name = a.name;
        // The reference is added only where the name isn't enough. With two fields named "Total",
        // it tells which of them changed.
        if (a.identity && repeated.contains(a.name)) c.field_ref = dovel_cos::object::ObjRef{
            static_cast<std::uint32_t>(model::ref_number(*a.identity)), model::ref_generation(*a.identity)};
        bool carried = false;
        if (a.values != b->values) {
            c.values = a.values;
            // run passes the outcome's calculated names as written, so a new value is marked for
            // reformatting only when its field is among them.
            c.reformat = written.contains(a.name);
            carried = true;
        }
        if (a.read_only != b->read_only) c.read_only = a.read_only, carried = true;
        if (a.required != b->required) c.required = a.required, carried = true;
        if (a.display != b->display) c.display = a.display, carried = true;
        // A missing rectangle in after is no change. A new one is turned back with the box and
        // rotation from before, the pair field_state used to turn it.
        if (a.rect && (!b->rect || *a.rect != *b->rect)) {
            c.rect = dovel_js::geometry::unrotate_rect(*a.rect, b->page_box, b->page_rotation);
            carried = true;
        }
        if (!same_colour(b->stroke_color, a.stroke_color)) c.border_color = colour_texts(a.stroke_color), carried = true;
        if (!same_colour(b->text_color, a.text_color)) c.text_color = colour_texts(a.text_color), carried = true;
        if (!same_colour(b->fill_color, a.fill_color)) c.fill_color = colour_texts(a.fill_color), carried = true;
        if (!(a.text_size == b->text_size)) c.text_size = a.text_size, carried = true;
        if (!(a.line_width == b->line_width)) c.stroke_width = a.line_width, carried = true;
        if (a.border_style != b->border_style) c.border_style = a.border_style, carried = true;
        if (a.user_name != b->user_name) c.tooltip = a.user_name, carried = true;
        const bool same_icon = a.icon == b->icon;
        // Setting an icon can matter even when it equals the old one. If two widgets show icons A
        // and B, the snapshot holds A; a script that sets A changes nothing in the snapshot, yet
        // the second widget still has to change.
        if (!same_icon || (a.icon_set && !b->icon_uniform)) {
            if (a.icon) c.icon = *a.icon;
            else c.icon = FieldChange::IconCleared{};
            carried = true;
        }
        if (a.items != b->items) c.items = a.items, carried = true;
        // The same rule as for icons: a caption equal to the first widget's still counts when the
        // script set it and the widgets had different ones.
        if ((a.caption && (!b->caption || *a.caption != *b->caption)) || (a.caption_set && !b->caption_uniform)) {
            c.caption = a.caption;
            // A caption that was set but holds no text doesn't on its own make the field count as
            // changed.
            carried = carried || a.caption.has_value();
        }
        c.actions = a.actions;
        // Actions alone are enough to report a field. Without them and without any difference, the
        // field is left out, so an empty result means that nothing has to be applied.
        if (!carried && c.actions.empty()) continue;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace dovel_engine::js
