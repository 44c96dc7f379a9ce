// Widget refresh after a value change: fresh normal appearances, merged
// into each widget's appearance dictionary, and list boxes scrolled to
// their selection.
#include <algorithm>
#include <cmath>

#include "fonts/shaped_text.h"
#include "fonts/undrawn.h"
#include "forms/appearance/field_appearance.h"
#include "forms/appearances.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::values {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using scripting::EventKind;

namespace {

// The stream the widget's AP N names, when the edit overlay already holds
// it: a password widget redrawn again replaces it in place.
std::optional<ObjRef> own_stream(const Document& doc, ObjRef widget) {
    const Dict d = objects::dict_or_empty(doc, widget);
    auto ap = read::resolved(doc, d, "AP");
    const Dict* apd = read::dict_of(ap.get());
    if (!apd) return std::nullopt;
    auto n = apd->reference("N");
    // A stream that the edits don't hold yet is never overwritten; the caller then adds a new
    // object instead.
    if (!n || !doc.is_edited(n->num)) return std::nullopt;
    if (!doc.get(n->num, n->generation)->as_stream()) return std::nullopt;
    return n;
}

// One widget's generated appearance, with the character its drawing reported as undrawn, if there
// was one.
struct Drawing {
    dovel_cos::object::Stream stream;
    std::optional<char32_t> undrawn;
};

}  // namespace

// The format script runs once, before any widget is drawn and even when the field has no widgets;
// its text then serves every widget. Widgets are stored one at a time, so an error part way
// through leaves the earlier ones already changed.
Written redraw(Document& doc, const Field& field, const std::vector<std::string>& values, Scripts& scripts) {
    std::optional<std::string> formatted;
    const auto& format_script = field.actions.format_text;
    const bool format_run = values.size() == 1 &&
                            (field.kind == FieldKind::Text || field.kind == FieldKind::Combo) && format_script;
    if (format_run) {
        // The hook that runs nothing ignores the field list: skip reading it.
        const bool runs = dynamic_cast<scripting::NoScripts*>(&scripts) == nullptr;
        // When the run gives no value, `formatted` stays empty and the loop below draws the plain
        // values instead.
        formatted = scripts.run(EventKind::Format, *format_script, field, values.front(),
                                runs ? read::fields(doc) : std::vector<Field>{}, doc).value;
    }
    if (field.widgets.empty()) return {};
    // Kept outside the loop so that the English rerun happens at most once per field, however many
    // widgets have undrawn text.
    bool asked_english = false;
    std::optional<std::string> english;
    bool any_undrawn = false;
    for (const Widget& w : field.widgets) {
        Drawing drawn;
        if (!formatted) {
            auto a = appearance::field_appearance_fit(doc, field, w, values, true);
            drawn = {std::move(a.appearance), a.undrawn};
        } else {
            auto a = appearance::field_appearance_fit(doc, field, w, {*formatted}, false);
            drawn = {std::move(a.appearance), a.undrawn};
            if (drawn.undrawn) {
                if (!asked_english) {
                    asked_english = true;
                    auto again = scripts.rerun_with_english_dates(EventKind::Format, *format_script, field,
                                                                  values.front(), read::fields(doc), doc);
                    if (again) english = again->value;
                }
                if (english) {
                    auto b = appearance::field_appearance_fit(doc, field, w, {*english}, false);
                    // The English text replaces the first drawing only when it draws completely;
                    // otherwise the first drawing and its undrawn character stay.
                    if (!b.undrawn) drawn = {std::move(b.appearance), std::nullopt};
                }
            }
        }
        // This has to come before the stream is moved into the document, since `drawn.stream` is
        // spent after that.
        dovel_fonts::shaped_text::store_streams::walk_dict(doc, drawn.stream.dict, 0);
        ObjRef stream_ref;
        std::optional<ObjRef> reuse;
        if (field.kind == FieldKind::Text && (field.flags & kFlagPassword)) reuse = own_stream(doc, w.reference);
        if (reuse) {
            doc.set(reuse->num, reuse->generation, Object(std::move(drawn.stream)));
            stream_ref = *reuse;
        } else {
            stream_ref = ObjRef{doc.add(Object(std::move(drawn.stream))), 0};
        }
        Dict fresh;
        fresh.set("N", Object(stream_ref));
        // Merged from the widget as stored, before the editable copy is taken. N names a single
        // stream here, so old D and R entries are dropped with the value they showed.
        Dict merged = merged_appearance(doc, w.reference, fresh);
        auto o = objects::editable(doc, w.reference);
        if (!o) return std::unexpected(o.error());
        Dict& d = objects::dict_in(*o);
        d.set("AP", Object(std::move(merged)));
        // AS picks a state from an N that is a dictionary of states; with one stream there is
        // nothing to pick.
        d.remove("AS");
        dovel_fonts::set_undrawn_mark(d, drawn.undrawn);
        if (drawn.undrawn) any_undrawn = true;
        if (auto r = objects::store(doc, w.reference, std::move(*o)); !r) return r;
    }
    if (any_undrawn) return ask_viewers_to_redraw(doc);
    return {};
}

// Starts from the widget's present AP and lets `fresh` win. D and R entries that `fresh` lacks
// survive only for states the new N also has: with N {On, Off} and an old D {On, Old}, D becomes
// {On}.
Dict merged_appearance(const Document& doc, ObjRef widget, const Dict& fresh) {
    Dict base;
    {
        const Dict d = objects::dict_or_empty(doc, widget);
        auto ap = read::resolved(doc, d, "AP");
        if (const Dict* apd = read::dict_of(ap.get())) base = *apd;
    }
    std::vector<std::string> states;
    bool have_states = false;
    if (fresh.contains("N")) {
        auto n = read::resolved(doc, fresh, "N");
        if (const auto* nd = n ? n->as_dict() : nullptr) {
            have_states = true;
            for (const auto& [key, value] : *nd) states.push_back(key);
        }
    }
    for (std::string_view key : {std::string_view("D"), std::string_view("R")}) {
        if (fresh.contains(key)) continue;
        auto entry = read::resolved(doc, base, key);
        const auto* ed = entry ? entry->as_dict() : nullptr;
        if (!have_states || !ed) {
            // Without states to match, an old pressed or rollover look could still show the former
            // value, so it goes.
            base.remove(key);
            continue;
        }
        Dict kept;
        for (const auto& [k, v] : *ed)
            if (std::find(states.begin(), states.end(), k) != states.end()) kept.set(k, v);
        if (kept.empty()) base.remove(key);
        else base.set(key, Object(std::move(kept)));
    }
    for (const auto& [key, value] : fresh) base.set(key, value);
    return base;
}

// Gives the present top row and the wanted one, equal when no scroll is needed; none when the
// widget has no row layout.
std::optional<std::pair<std::uint64_t, std::uint64_t>> widget_scroll(const Widget& widget,
                                                                    const std::vector<std::uint64_t>& selected,
                                                                    std::uint64_t option_count) {
    if (!widget.list_rows) return std::nullopt;
    const auto& rows = *widget.list_rows;
    // After a quarter turn the rows stack along the rectangle's width, not its height.
    const bool turned = widget.rotation == 90 || widget.rotation == 270;
    const double extent = turned ? widget.rect[2] - widget.rect[0] : widget.rect[3] - widget.rect[1];
    std::uint64_t visible = 1;
    if (std::isfinite(extent) && rows.row_height > 0) {
        const double n = std::floor((extent - rows.inset) / rows.row_height);
        // An extent of 100 with inset 4 and row height 12 shows 96 / 12 = 8 rows. The cap is
        // tested before the cast, because converting a double too large for the integer type is
        // undefined. Anything below one row counts as one.
        if (n >= 1) visible = n >= static_cast<double>(kMaxVisibleRows) ? kMaxVisibleRows : static_cast<std::uint64_t>(n);
    }
    const std::uint64_t top = rows.top;
    std::uint64_t wanted = top;
    if (!selected.empty()) {
        const auto [lo, hi] = std::minmax_element(selected.begin(), selected.end());
        const std::uint64_t first = *lo;
        const std::uint64_t last = *hi;
        const std::uint64_t end = top > UINT64_MAX - visible ? UINT64_MAX : top + visible;
        // With top 2 and 4 visible rows, the window is rows 2 to 5. Selection 3 to 5 leaves it
        // alone; 7 to 8 scrolls just far enough, to top 5; row 1, or a span too wide such as 3 to
        // 9, puts the first selected row on top.
        if (first >= top && last < end) wanted = top;
        else if (first >= top && last - first < visible) wanted = last + 1 >= visible ? last + 1 - visible : 0;
        else wanted = first;
    }
    // Ten options with 4 visible allow a top of 6 at most. The limit also applies with nothing
    // selected, so a stored top beyond a shortened list is pulled back.
    const std::uint64_t max_top = option_count > visible ? option_count - visible : 0;
    return std::pair{top, std::min(wanted, max_top)};
}

Written scroll_widgets(Document& doc, const Field& field, const std::vector<std::uint64_t>& selected,
                       std::uint64_t option_count) {
    for (const Widget& w : field.widgets) {
        // A widget that is the field's own object is left out; only separate widgets with a TI of
        // their own are updated, and none gains one.
        if (w.reference == field.reference) continue;
        {
            auto o = doc.get(w.reference.num, w.reference.generation);
            const Dict* d = read::dict_of(o.get());
            if (!d || !d->contains("TI")) continue;
        }
        auto s = widget_scroll(w, selected, option_count);
        if (!s || s->first == s->second) continue;
        // The integer object takes a signed value, so the top is capped before the conversion.
        const auto top = static_cast<std::int64_t>(std::min<std::uint64_t>(s->second, INT64_MAX));
        if (auto r = objects::change(doc, w.reference, [&](Dict& d) { d.set("TI", Object::integer(top)); }); !r) {
            return r;
        }
    }
    return {};
}

// Succeeds without a change when the flag is already set, when the file declares PDF/A, which
// doesn't allow it to be true, or when there is no form to set it on.
Written ask_viewers_to_redraw(Document& doc) {
    if (appearances::need_appearances(doc) || appearances::declares_pdfa(doc)) return {};
    auto entry = objects::form_entry(doc);
    if (!entry) return {};
    const auto* root = &entry->root;
    const Object* form = &entry->form;
    if (const auto* d = form->as_dict()) {
        Dict changed = *d;
        changed.set("NeedAppearances", Object::boolean(true));
        // A direct form dictionary lives inside the catalog, so the changed copy is written back
        // through the catalog's object.
        return objects::change(doc, *root, [&](Dict& c) { c.set("AcroForm", Object(std::move(changed))); });
    }
    if (auto ref = form->as_ref()) {
        // A form with its own object is changed there, and the catalog stays untouched.
        return objects::change(doc, *ref, [](Dict& f) { f.set("NeedAppearances", Object::boolean(true)); });
    }
    return {};
}

}  // namespace dovel_forms::values
