/*
 * Changes the properties of a form field in a PDF document, and joins a radio button field to
 * another group when a rename lands on that group's name. A change is looked up through a
 * FormIndex, checked, written to the field's own dictionary, then to its widgets and scripts, and
 * ends with a redraw. The order matters because a field and its single widget may be one object,
 * so each step reads it afresh from the document and stores it before the next step begins. The
 * index keeps one reading of the form across several changes and has to be told after each write
 * what may have changed. Failures come back as values, and writes made before the failing step
 * stay in the document.
 */
#include "forms/author/edit.h"

#include <fmt/format.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "forms/af/calc.h"
#include "forms/af/script.h"
#include "forms/af/chars.h"
#include "forms/appearance/toolkit.h"
#include "forms/author/lifecycle.h"
#include "forms/author/look.h"
#include "forms/author/tree.h"
#include "forms/calc_order.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/scripting.h"
#include "forms/utf8.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::author::edit {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
namespace objects = values::objects;

namespace {

// Stores the bytes just as given. It serves default appearance strings and generated scripts,
// while text that a user typed goes through objects::text.
Object props_literal(std::string_view s) { return Object(PdfString::from_bytes(s)); }

Object props_js_action(std::string_view script) {
    Dict a;
    a.set("S", Object::name("JavaScript"));
    a.set("JS", props_literal(script));
    return Object(std::move(a));
}

// NaN would pass both range comparisons, so finiteness is tested first. {0, 0.5, 1} is accepted
// and {0, 0.5, 1.01} is not.
bool finite_rgb(const look::Rgb& c) {
    for (double x : c)
        if (!std::isfinite(x) || x < 0 || x > 1) return false;
    return true;
}

// The dictionary an entry resolves to (a stream's dictionary too), copied.
std::optional<Dict> resolved_dict(const Document& doc, const Dict& d, std::string_view key) {
    // The result is a copy, so a caller has to put it back to change anything. If the entry was a
    // reference, putting the copy back makes it a direct value of this dictionary and leaves the
    // object it pointed to, which others may share, untouched.
    if (!d.contains(key)) return std::nullopt;
    auto o = read::resolved(doc, d, key);
    if (const Dict* r = read::dict_of(o.get())) return *r;
    return std::nullopt;
}

// An entry that leads to null counts as absent, as PDF treats it, so a key being present is not
// enough.
bool resolves_to_value(const Document& doc, const Dict& d, std::string_view key) {
    if (!d.contains(key)) return false;
    auto o = read::resolved(doc, d, key);
    return o && !o->is_null();
}

// "a.b.c" gives "a.b" and "c" gives an empty string. Since ".c" gives an empty string as well,
// callers test for a dot separately.
std::string before_last_dot(std::string_view s) {
    const auto dot = s.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(s.substr(0, dot));
}

// The new Opt list of an export-value change.
Result<Array> export_value_opt(const Field& field, std::uint64_t index, const std::string& value) {
    // Builds one entry for each widget, in widget order, even though one button is named, because
    // the entries of Opt are matched to the buttons by position. Nothing is written here; the
    // caller stores the list.
    if (field.kind != FieldKind::CheckBox && field.kind != FieldKind::Radio) {
        return std::unexpected(invalid("only check boxes and radio buttons have an export value"));
    }
    if (value == "Off" || value.empty() || value.size() > kMaxExportValueBytes) {
        return std::unexpected(invalid("export value must be non-empty, at most 4096 bytes, and not Off"));
    }
    if (index >= field.widgets.size()) return std::unexpected(invalid("button widget index is out of range"));
    const auto& s = field.widgets[index].on_state;
    if (!s) return std::unexpected(invalid("button has no on appearance state"));
    const bool has_options = !field.options.empty();
    // With differing lengths there is no telling which option belongs to which widget, so the list
    // can't be rewritten by position.
    if (has_options && field.options.size() != field.widgets.size()) {
        return std::unexpected(invalid("button export options do not match its widgets"));
    }
    // Without options, the name of a button's on state serves as its export value.
    auto current = [&](std::size_t k) -> std::string {
        if (has_options) return field.options[k].first;
        return field.widgets[k].on_state.value_or("");
    };
    const std::string old = current(index);
    Array out;
    for (std::size_t k = 0; k < field.widgets.size(); ++k) {
        const auto& state = field.widgets[k].on_state;
        if (!state) return std::unexpected(invalid("button has no on appearance state"));
        const std::string e = current(k);
        // Buttons with the same on state count as one choice, so they all take the new value. For
        // states a, a, b with index 0 and value "x", the list becomes x, x, b. If the two a
        // buttons had different export values before, the change is refused.
        if (*state == *s) {
            if (e != old) {
                return std::unexpected(
                    invalid("widgets with the same appearance state have conflicting export values"));
            }
            out.push_back(objects::text(value));
        } else {
            // The new value may match neither the export value nor the state name of another
            // choice, or two choices could no longer be told apart. With states a and b, giving
            // "b" to the first is refused.
            if (e == value || *state == value) {
                return std::unexpected(invalid("export value conflicts with another button choice"));
            }
            out.push_back(objects::text(e));
        }
    }
    return out;
}

// The whole-number value of F (an integer or a whole real), else 0.
std::int64_t annot_flags(const Object* f) {
    if (!f) return 0;
    if (f->kind() == Object::Kind::Integer) return f->as_int().value_or(0);
    // The bound lies below 2^63, about 9.22e18, so the cast can't overflow. A value of 4.0 gives
    // 4, while 4.5 gives 0.
    if (auto d = f->as_f64(); d && std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.0e18) {
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

// An option whose export value equals its label is written as one string, otherwise as the pair of
// export value and label.
Object option_entry(const std::pair<std::string, std::string>& item) {
    if (item.first == item.second) return objects::text(item.first);
    return Object(Array{objects::text(item.first), objects::text(item.second)});
}

// Makes the key by which options are compared without regard to case. The text goes through UTF-16
// because ICU lowers that form, then back to UTF-8, whose byte order follows the order of code
// points. Malformed input turns into U+FFFD instead of failing, and the loop counts on utf8::next
// moving `i` forward in that case too.
std::string lower_key(std::string_view text) {
    std::u16string wide;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = utf8::next(text, i);
        char32_t ch = c ? *c : U'\uFFFD';
        if (ch < 0x10000) {
            wide.push_back(static_cast<char16_t>(ch));
        } else {
            // Splits a character beyond U+FFFF into two surrogates. U+1F600 leaves 0xF600, whose
            // upper bits give 0xD83D and whose lower ten bits give 0xDE00.
            ch -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (ch >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (ch & 0x3FF)));
        }
    }
    UErrorCode err = U_ZERO_ERROR;
    // Lowering can lengthen a text, hence the spare room. The empty locale is ICU's root locale,
    // so the order does not depend on the machine's language. If ICU reports an error, too small a
    // buffer included, the text as given becomes the key.
    std::u16string out(wide.size() * 3 + 4, u'\0');
    const int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                   reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                                   "", &err);
    if (U_FAILURE(err)) return std::string(text);
    std::string key;
    key.reserve(text.size());
    for (int32_t k = 0; k < n;) {
        char32_t c = out[static_cast<std::size_t>(k++)];
        if (c >= 0xD800 && c < 0xDC00 && k < n) {
            const char32_t lo = out[static_cast<std::size_t>(k)];
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++k;
            }
        }
        utf8::append(key, c);
    }
    return key;
}

}  // namespace

// Only the four listed values pass, so -90 and 360 are refused as well. Indexes count from 0 but
// messages count from 1: index 2 is reported as widget 3.
Result<> check_rotation(std::size_t widgets, const std::string& name, std::uint64_t index, std::int64_t degrees) {
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != 270) {
        return std::unexpected(invalid("rotation must be 0, 90, 180 or 270 degrees"));
    }
    if (index >= widgets) return std::unexpected(invalid(fmt::format("{} has no widget {}", name, index + 1)));
    return {};
}

// Gives nothing when the setting yields no script, which the caller takes as removing the
// calculation. A script the user wrote is stored as text, a generated one as plain bytes.
std::optional<Dict> calculate_action(const af::Calculate& calculate) {
    auto script = af::script::calculate_js(calculate);
    if (!script) return std::nullopt;
    Dict a;
    a.set("S", Object::name("JavaScript"));
    if (std::holds_alternative<af::Calculate::Script>(calculate.v)) a.set("JS", objects::text(*script));
    else a.set("JS", props_literal(*script));
    return a;
}

std::pair<OptionItems, std::vector<std::uint64_t>> items_to_sort(const Document& doc, const Field& field,
                                                                 const FieldProps& props) {
    OptionItems items;
    std::vector<std::uint64_t> kept;
    if (props.options) {
        for (const auto& o : *props.options) items.emplace_back(o, o);
        return {std::move(items), std::move(kept)};
    }
    items = field.options;
    const Dict d = objects::dict_or_empty(doc, field.reference);
    if (!d.contains("I")) return {std::move(items), std::move(kept)};
    auto i = read::resolved(doc, d, "I");
    const auto* arr = i ? i->as_array() : nullptr;
    if (!arr) return {std::move(items), std::move(kept)};
    for (const auto& e : *arr) {
        std::int64_t v = 0;
        if (e.kind() == Object::Kind::Integer) {
            v = e.as_int().value_or(-1);
        } else if (e.kind() == Object::Kind::Real) {
            const double x = e.as_f64().value_or(-1);
            // Some documents write positions as reals: 2.0 is taken as 2, while 2.5 is passed
            // over. A value of 2^63 or more is capped before the cast, and the range test below
            // then drops it.
            if (!std::isfinite(x) || std::floor(x) != x) continue;
            v = x >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(x);
        } else {
            continue;
        }
        if (v >= 0 && static_cast<std::uint64_t>(v) < items.size()) kept.push_back(static_cast<std::uint64_t>(v));
    }
    return {std::move(items), std::move(kept)};
}

// Sorts by lower-cased label and carries the selection along. For labels b, A, c with position 0
// selected, the order becomes A, b, c and the selection becomes position 1. The stable sort keeps
// options with equal keys in their former order.
SortedOpt write_sorted_opt(const OptionItems& items, const std::vector<std::uint64_t>& selection) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& it : items) keys.push_back(lower_key(it.second));
    std::vector<std::size_t> order(items.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::uint64_t> position(items.size());
    SortedOpt out;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // The inverse of `order`: it tells where an old position ended up, which is what the
        // selection needs.
        position[order[k]] = k;
        out.opt.push_back(option_entry(items[order[k]]));
        out.exports.push_back(items[order[k]].first);
    }
    for (auto s : selection)
        if (s < position.size()) out.selection.push_back(position[s]);
    return out;
}

Result<> scroll_list(Document& doc, ObjRef field_ref,
                     const std::optional<std::pair<std::vector<std::uint64_t>, std::uint64_t>>& selection) {
    if (!selection) return {};
    // Reads the form afresh, so the field is scrolled with the widgets and values it has now. A
    // reference that is no longer listed is not an error.
    const auto fields = read::fields(doc);
    for (const auto& f : fields) {
        if (f.reference == field_ref) return scroll_list(doc, f, selection);
    }
    return {};
}

Result<> scroll_list(Document& doc, const Field& field,
                     const std::optional<std::pair<std::vector<std::uint64_t>, std::uint64_t>>& selection) {
    if (!selection) return {};
    if (!field.widgets.empty() && field.kind == FieldKind::List) {
        // The first widget stands for the field when the top position is worked out. TI is written
        // only if the wanted position differs from the present one, so a list already placed right
        // is not touched. Scrolling the widgets themselves comes afterwards.
        if (auto top = values::widget_scroll(field.widgets[0], selection->first, selection->second);
            top && top->first != top->second) {
            const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(top->second, INT64_MAX));
            if (auto r = objects::change(doc, field.reference, [&](Dict& d) { d.set("TI", Object::integer(wanted)); });
                !r) {
                return r;
            }
        }
    }
    return values::scroll_widgets(doc, field, selection->first, selection->second);
}

void FormIndex::read(const Document& doc) {
    // The page map is kept next to the fields because later readings of a single field need it.
    map_ = std::make_unique<read::PageMap>(read::page_pass(doc));
    fields_ = read::enumerate(doc, *map_).fields;
    ++readings_;
    by_name_.clear();
    by_ref_.clear();
    dirty_.clear();
    trusted_.clear();
    for (std::size_t k = 0; k < fields_.size(); ++k) {
        // Both tables hold positions in fields_ and are rebuilt with it. Several fields can share
        // a name, so a name leads to a list; for a repeated reference the first position wins.
        by_name_[fields_[k].name].push_back(k);
        by_ref_.try_emplace(fields_[k].reference, k);
    }
    stale_ = false;
    tree_changed_ = false;
}

// The pointer leads into fields_ and dies with the next reading of the form.
Field* FormIndex::entry(ObjRef field) {
    auto it = by_ref_.find(field);
    return it == by_ref_.end() ? nullptr : &fields_[it->second];
}

const std::vector<Field>& FormIndex::fields(const Document& doc) {
    // One changed field is enough for a full reading here, because the caller sees the whole list.
    // The returned reference stays good only until the form is read again.
    if (stale_ || !dirty_.empty()) read(doc);
    return fields_;
}

// Finds a field by name, and by reference if one is given; without a reference the first field of
// that name wins. A changed field is brought up to date on the way. The result points into the
// index, so a caller that goes on writing has to copy it.
const Field* FormIndex::find(const Document& doc, const std::string& name, std::optional<ObjRef> reference) {
    if (stale_) read(doc);
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return nullptr;
    for (std::size_t k : it->second) {
        Field& f = fields_[k];
        if (reference && f.reference != *reference) continue;
        if (dirty_.contains(f.reference)) {
            // Changed since the reading: read alone when that is trusted,
            // else the whole form again.
            std::optional<Field> fresh;
            if (trusted_.contains(f.reference)) fresh = read::field_again(doc, *map_, f);
            // A changed name makes the name table wrong, so the whole form is read and the search
            // starts over. It can't repeat without end, because read clears the marks that lead
            // here.
            if (!fresh || fresh->name != f.name) {
                read(doc);
                return find(doc, name, reference);
            }
            f = std::move(*fresh);
            dirty_.erase(f.reference);
        } else if (!trusted_.contains(f.reference)) {
            // Tests, while the field is still unchanged, whether reading it alone gives the same
            // result as the full reading did. Only then may a later change be followed by the
            // cheap reading. The comparison has to come before the first write, as afterwards
            // there is nothing left to compare with.
            if (auto alone = read::field_again(doc, *map_, f); alone && *alone == f) trusted_.insert(f.reference);
        }
        return &f;
    }
    return nullptr;
}

// Gives the field as it is after a write, whether or not it has been marked as changed. The cheap
// reading needs a trusted field and an unchanged tree; otherwise the form is read whole. That
// replaces fields_, so `field` must not be an element of this index.
std::optional<Field> FormIndex::again(const Document& doc, const Field& field) {
    if (map_ && !tree_changed_ && trusted_.contains(field.reference)) {
        if (Field* f = entry(field.reference)) {
            if (auto fresh = read::field_again(doc, *map_, *f)) return fresh;
        }
    }
    read(doc);
    if (const Field* f = entry(field.reference)) return *f;
    return std::nullopt;
}

void FormIndex::changed(ObjRef field) {
    // A reference the last reading did not list can't be brought up to date alone, so the whole
    // reading is given up.
    if (entry(field)) dirty_.insert(field);
    else stale_ = true;
}

Result<> apply_widget_style_props(Document& doc, const std::vector<Widget>& widgets, const std::string& name,
                                  const FieldProps& props) {
    // A complete look replaces instead of adding: a colour it leaves out is removed and BS is
    // written anew. Other entries of MK, such as the caption or the rotation, stay.
    if (props.complete_look) {
        const auto& lk = *props.complete_look;
        auto clamped = [](const look::Rgb& c) {
            Array a;
            // Colours out of range are pulled to the nearest bound here, while a look patch with
            // such colours is refused. NaN needs its own case because clamp would hand it back
            // unchanged.
            for (double x : c) a.push_back(Object::real(std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0)));
            return Object(std::move(a));
        };
        for (const auto& w : widgets) {
            auto o = objects::editable(doc, w.reference);
            if (!o) return std::unexpected(o.error());
            Dict& d = objects::dict_in(*o);
            Dict mk = resolved_dict(doc, d, "MK").value_or(Dict{});
            if (lk.border_color) mk.set("BC", clamped(*lk.border_color));
            else mk.remove("BC");
            if (lk.background_color) mk.set("BG", clamped(*lk.background_color));
            else mk.remove("BG");
            d.set("MK", Object(std::move(mk)));
            Dict bs;
            const double width = std::isnan(lk.border_width) ? 0 : std::clamp(lk.border_width, 0.0, 12.0);
            bs.set("W", Object::real(width));
            bs.set("S", Object::name(look::style_letter(lk.border_style)));
            if (lk.border_style == look::BorderStyle::Dashed) bs.set("D", Object(Array{Object::integer(3)}));
            d.set("BS", Object(std::move(bs)));
            if (auto r = objects::store(doc, w.reference, std::move(*o)); !r) return r;
        }
    }
    if (props.check_style) {
        // Indexed by the numeric value of the check style, so the marks must stay in the same
        // order as the styles. Each one is a character stored as the caption in MK.
        static constexpr std::string_view kMarks[] = {"4", "l", "8", "u", "n", "H"};
        const auto mark = kMarks[static_cast<std::size_t>(*props.check_style)];
        for (const auto& w : widgets) {
            auto o = objects::editable(doc, w.reference);
            if (!o) return std::unexpected(o.error());
            Dict& d = objects::dict_in(*o);
            Dict mk = resolved_dict(doc, d, "MK").value_or(Dict{});
            mk.set("CA", objects::text(mark));
            d.set("MK", Object(std::move(mk)));
            if (auto r = objects::store(doc, w.reference, std::move(*o)); !r) return r;
        }
    }
    if (props.rect) {
        const auto& [index, r] = *props.rect;
        if (index >= widgets.size()) return std::unexpected(invalid(fmt::format("{} has no widget {}", name, index + 1)));
        // The corners may come in either order: 150 40 10 10 is stored as 10 10 150 40. The test
        // for finite numbers has to precede the size test, since NaN compares as not too small.
        const double llx = std::min(r[0], r[2]), urx = std::max(r[0], r[2]);
        const double lly = std::min(r[1], r[3]), ury = std::max(r[1], r[3]);
        for (double x : r)
            if (!std::isfinite(x)) return std::unexpected(invalid(out_of_range(x)));
        if (urx - llx < kMinWidgetSize || ury - lly < kMinWidgetSize) {
            return std::unexpected(invalid("the field is too small"));
        }
        auto w = objects::change(doc, widgets[index].reference, [&](Dict& d) {
            d.set("Rect", Object(Array{Object::real(llx), Object::real(lly), Object::real(urx), Object::real(ury)}));
        });
        if (!w) return w;
    }
    return {};
}

// Writes the widget entries that come after the field's own dictionary and tells what to redraw:
// the one widget whose caption changed if that was the whole change, otherwise none in particular,
// which stands for the whole field.
Result<std::optional<std::uint64_t>> apply_late_widget_props(Document& doc, const Field& field,
                                                             const FieldProps& props, const std::string& da) {
    if (props.complete_look) {
        for (const auto& w : field.widgets) {
            // A widget with its own DA would go on showing the old look, so that string is
            // replaced. A widget that is the field itself already got the new one with the field's
            // dictionary, and widgets without DA take the field's.
            if (w.reference == field.reference) continue;
            const Dict d = objects::dict_or_empty(doc, w.reference);
            if (!d.contains("DA")) continue;
            if (auto r = objects::change(doc, w.reference, [&](Dict& x) { x.set("DA", props_literal(da)); }); !r) {
                return std::unexpected(r.error());
            }
        }
    }
    auto with_mk = [&](ObjRef ref, auto&& f) -> Result<> {
        auto o = objects::editable(doc, ref);
        if (!o) return std::unexpected(o.error());
        Dict& d = objects::dict_in(*o);
        Dict mk = resolved_dict(doc, d, "MK").value_or(Dict{});
        f(mk);
        // An MK left empty by the change is removed rather than stored as an empty dictionary.
        if (mk.empty()) d.remove("MK");
        else d.set("MK", Object(std::move(mk)));
        return objects::store(doc, ref, std::move(*o));
    };
    if (props.rotation && props.rotation->first < field.widgets.size()) {
        const auto degrees = props.rotation->second;
        auto r = with_mk(field.widgets[props.rotation->first].reference, [&](Dict& mk) {
            // No rotation is the default, so 0 removes the entry.
            if (degrees != 0) mk.set("R", Object::integer(degrees));
            else mk.remove("R");
        });
        if (!r) return std::unexpected(r.error());
    }
    if (props.caption && props.caption->first < field.widgets.size()) {
        auto r = with_mk(field.widgets[props.caption->first].reference,
                         [&](Dict& mk) { mk.set("CA", objects::text(props.caption->second)); });
        if (!r) return std::unexpected(r.error());
    }
    if (props.field_caption) {
        for (const auto& w : field.widgets) {
            auto r = with_mk(w.reference, [&](Dict& mk) { mk.set("CA", objects::text(*props.field_caption)); });
            if (!r) return std::unexpected(r.error());
        }
    }
    if (props.caption && props.only(&FieldProps::caption)) return std::optional<std::uint64_t>(props.caption->first);
    return std::optional<std::uint64_t>();
}

namespace {

// Every calculate script that reads the old name reads the new one.
Result<> rename_in_calculations(Document& doc, const std::vector<Field>& fields, const std::string& old_name,
                                const std::string& new_name) {
    std::size_t same = 0;
    for (const auto& f : fields) same += f.name == old_name;
    // `fields` was read before the rename, so the old name is still in it. If two fields share
    // that name, scripts that use it may mean the other one and are left as they are.
    if (same != 1) return {};
    // One allowance for the whole form and not one for each script, so many scripts held in
    // streams can't add up to unbounded decoding.
    std::uint64_t allowance = kRenameDecodeBudget;
    std::unordered_set<ObjRef> visited;
    for (const auto& f : fields) {
        std::optional<ObjRef> owner;
        std::optional<Dict> aa;
        {
            const Dict d = objects::dict_or_empty(doc, f.reference);
            if (auto a = resolved_dict(doc, d, "AA")) {
                owner = f.reference;
                aa = std::move(a);
            } else if (f.widgets.size() == 1) {
                // Actions may sit on the widget instead of the field. That is looked at only for a
                // field with a single widget and no actions of its own.
                const Dict w = objects::dict_or_empty(doc, f.widgets[0].reference);
                if (auto wa = resolved_dict(doc, w, "AA")) {
                    owner = f.widgets[0].reference;
                    aa = std::move(wa);
                }
            }
        }
        if (!owner) continue;
        const Object* c_entry = aa->get("C");
        if (!c_entry) continue;
        auto c_obj = doc.resolve(*c_entry);
        const Dict* c = read::dict_of(c_obj.get());
        if (!c) continue;
        const auto c_ref = c_entry->as_ref();
        // Several fields can share one action object; it is rewritten once, on the first visit.
        if (c_ref && !visited.insert(*c_ref).second) continue;
        std::string script;
        {
            auto js = read::resolved(doc, *c, "JS");
            if (!js) continue;
            if (const auto* s = js->as_string()) {
                script = s->to_text();
            } else if (const auto* st = js->as_stream()) {
                auto bytes = st->decoded_spending(allowance, allowance);
                if (!bytes) continue;
                script.assign(bytes->begin(), bytes->end());
                // Stream bytes are used as a script only if they are valid UTF-8. Other scripts
                // keep the old name rather than being stored back damaged.
                if (!utf8::valid(script)) continue;
            } else {
                continue;
            }
        }
        auto rewritten = af::calc::rename_in_calculation(script, old_name, new_name);
        if (!rewritten) continue;
        Dict fresh = *c;
        fresh.set("JS", objects::text(*rewritten));
        // A shared action is stored in its own object, so that all fields pointing at it see the
        // new name. A direct one goes back through AA, which then becomes a direct entry of its
        // owner.
        if (c_ref) {
            if (auto r = objects::store(doc, *c_ref, Object(std::move(fresh))); !r) return r;
            continue;
        }
        aa->set("C", Object(std::move(fresh)));
        if (auto r = objects::change(doc, *owner, [&](Dict& d) { d.set("AA", Object(std::move(*aa))); }); !r) return r;
    }
    return {};
}

}  // namespace

// Settles the new name and takes one of three ways: it prepares joining a radio group, moves the
// field to another place in the tree, or changes T in place. It returns the full name and, for a
// join, the group; the join itself is left to redraw_or_join. A name that is the same after
// trimming changes nothing.
Result<std::pair<std::string, std::optional<Field>>> rename_field(Document& doc, const std::vector<Field>& fields,
                                                                  const Field& field, const std::string& name,
                                                                  const FieldProps& props) {
    using Out = std::pair<std::string, std::optional<Field>>;
    if (!props.name) return Out{name, std::nullopt};
    const std::string fresh(af::format::chars::trim(*props.name));
    if (fresh == field.name) return Out{name, std::nullopt};
    std::string applied = fresh;
    // A full name under the same parent is cut down to its last part. Renaming "a.x" to "a.y" thus
    // becomes "y" and stays a change of T instead of a move in the tree.
    if (fresh.find('.') != std::string::npos && before_last_dot(fresh) == before_last_dot(field.name) &&
        field.name.find('.') != std::string::npos) {
        applied = fresh.substr(fresh.rfind('.') + 1);
    }
    std::string target = applied;
    if (field.name.find('.') != std::string::npos && applied.find('.') == std::string::npos) {
        // `target` is the full name used to look for a radio group: for the field "a.x", the name
        // "y" means "a.y".
        target = fmt::format("{}.{}", before_last_dot(field.name), applied);
    }
    std::string result;
    std::optional<Field> group;
    const Field* other = nullptr;
    for (const auto& f : fields) {
        if (f.reference != field.reference && f.kind == FieldKind::Radio && f.name == target) {
            other = &f;
            break;
        }
    }
    if (other && field.kind == FieldKind::Radio) {
        const Dict own = objects::dict_or_empty(doc, field.reference);
        // Opt is matched to the buttons by position, so moving a button would shift the export
        // values of the rest. That holds for both sides, and for an Opt inherited from an ancestor
        // too.
        if (resolves_to_value(doc, own, "Opt") || tree::ancestor_sets(doc, field.reference, "Opt")) {
            return std::unexpected(invalid(fmt::format(
                "{} lists its export values in /Opt, so its buttons can't move between groups", field.name)));
        }
        if (field.widgets.empty()) return std::unexpected(invalid(fmt::format("{} has no button", field.name)));
        const Dict g = objects::dict_or_empty(doc, other->reference);
        if (resolves_to_value(doc, g, "Opt") || tree::ancestor_sets(doc, other->reference, "Opt")) {
            return std::unexpected(invalid(fmt::format(
                "{} lists its export values in /Opt, so its buttons can't move between groups", other->name)));
        }
        if (other->widgets.empty()) return std::unexpected(invalid(fmt::format("{} has no button", other->name)));
        for (const auto& w : other->widgets) {
            if (w.locked) return std::unexpected(invalid(fmt::format("{} is locked: unlock it first", other->name)));
        }
        result = target;
        group = *other;
    } else if (applied.find('.') != std::string::npos) {
        auto parts = tree::name_parts(applied);
        if (!parts) return std::unexpected(parts.error());
        for (const auto& f : fields) {
            if (f.reference == field.reference) continue;
            if (auto m = tree::clash(applied, f.name)) return std::unexpected(invalid(std::move(*m)));
        }
        auto form = tree::ensure_form(doc);
        if (!form) return std::unexpected(form.error());
        tree::Entries entries;
        // The order is essential. Inherited values are collected and the new place is checked
        // while the field still hangs in its old one. The values are then written into the field
        // itself, because once it is detached its former ancestors no longer supply them.
        for (const auto& [k, v] : tree::inherited(doc, field.reference)) entries.emplace_back(std::string(k), v);
        if (auto r = tree::check_place(doc, *form, field.reference, *parts, entries); !r) return std::unexpected(r.error());
        if (auto r = tree::own_inherited(doc, field.reference, entries); !r) return std::unexpected(r.error());
        if (auto r = tree::detach(doc, field.reference); !r) return std::unexpected(r.error());
        if (auto r = tree::attach(doc, *form, field.reference, *parts); !r) return std::unexpected(r.error());
        result = applied;
    } else {
        if (applied.empty()) return std::unexpected(invalid("field names can't be empty"));
        const auto dot = field.name.rfind('.');
        // A name without a dot stays under the present parent: "a.x" renamed to "b" becomes "a.b".
        const std::string full =
            (dot == std::string::npos ? std::string() : field.name.substr(0, dot + 1)) + applied;
        for (const auto& f : fields) {
            if (f.reference == field.reference) continue;
            if (auto m = tree::clash(full, f.name)) return std::unexpected(invalid(std::move(*m)));
        }
        auto form = tree::ensure_form(doc);
        if (!form) return std::unexpected(form.error());
        const auto parent = objects::dict_or_empty(doc, field.reference).reference("Parent");
        // Looks in the tree itself and not in the field list, so a node that only groups other
        // fields also blocks the name.
        if (auto child = tree::child_named(doc, *form, parent, applied); child && *child != field.reference) {
            return std::unexpected(invalid(fmt::format("a field named {} already exists", quote(full))));
        }
        if (auto r = objects::change(doc, field.reference, [&](Dict& d) { d.set("T", objects::text(applied)); }); !r) {
            return std::unexpected(r.error());
        }
        result = full;
    }
    if (auto r = rename_in_calculations(doc, fields, field.name, result); !r) return std::unexpected(r.error());
    return Out{result, std::move(group)};
}

// Without a group a redraw under the new name is enough. With one, the field is drawn while it is
// still a field of its own, then joined. Its widgets are then drawn again as part of the group,
// where their states may have new names.
Result<> redraw_or_join(Document& doc, const Field& field, const std::string& name, const std::string& new_name,
                        const std::optional<Field>& group, std::optional<std::uint64_t> widget) {
    if (!group) return look::redraw_widgets_target(doc, new_name, field.reference, widget);
    if (auto r = look::redraw_widgets_target(doc, name, std::nullopt, widget); !r) return r;
    if (auto r = join::join_radio_group(doc, field, *group); !r) return r;
    std::unordered_set<ObjRef> moved;
    for (const auto& w : field.widgets) moved.insert(w.reference);
    const auto fields = read::fields(doc);
    for (const auto& f : fields) {
        if (f.name != new_name) continue;
        for (std::size_t k = 0; k < f.widgets.size(); ++k) {
            // Joining changes the positions in the widget list, so the moved buttons are found by
            // reference and redrawn at the positions they have now.
            if (!moved.contains(f.widgets[k].reference)) continue;
            if (auto r = look::redraw_widgets_target(doc, new_name, std::nullopt, k); !r) return r;
        }
        break;
    }
    return {};
}

Result<std::string> set_props_target(Document& doc, const std::string& name, std::optional<ObjRef> reference,
                                     const FieldProps& props) {
    FormIndex index;
    return set_props_target(doc, index, name, reference, props);
}

namespace {

// Whether a change may write beyond the field's own objects and widgets:
// other fields' scripts and values, the field tree, the form dictionary.
bool props_reach_beyond(const FieldProps& props) {
    return props.name || props.calculate || props.actions || props.complete_look ||
           (props.look_patch && props.look_patch->font);
}

}  // namespace

// Runs the requests one after another and stops at the first failure; those already done stay
// applied. A request without properties still needs its field to exist and has it redrawn. The
// shared index spares a full reading for each request.
Result<> set_props_in_order(Document& doc, const std::vector<PropsRequest>& requests) {
    static const FieldProps kNothing;
    // Form fonts are read once for the run unless a request adds fonts.
    const bool adds_fonts = std::any_of(requests.begin(), requests.end(), [](const PropsRequest& r) {
        return r.props && (r.props->complete_look || (r.props->look_patch && r.props->look_patch->font));
    });
    // The cached fonts last until this function returns. If a request may add a font, no cache is
    // opened, since it would go on showing the fonts from before.
    std::optional<appearance::FontCacheScope> fonts;
    if (!adds_fonts) fonts.emplace();
    FormIndex index;
    for (const auto& r : requests) {
        if (auto done = set_props_target(doc, index, r.name, r.reference, r.props ? *r.props : kNothing); !done) {
            return std::unexpected(done.error());
        }
    }
    return {};
}

Result<std::string> set_props_target(Document& doc, FormIndex& index, const std::string& name,
                                     std::optional<ObjRef> reference, const FieldProps& props) {
    using State = look::ColorChange::State;
    // The values are checked before the field is even looked up, so a request refused here has
    // written nothing.
    if (props.font_size && (!std::isfinite(*props.font_size) || *props.font_size < 0)) {
        return std::unexpected(invalid("font size must be a finite, non-negative number"));
    }
    if (props.look_patch) {
        const auto& p = *props.look_patch;
        if (props.complete_look) {
            return std::unexpected(invalid("give an appearance patch or a complete look, not both"));
        }
        if ((p.border_color.state == State::Set && !finite_rgb(p.border_color.color)) ||
            (p.background_color.state == State::Set && !finite_rgb(p.background_color.color)) ||
            (p.text_color && !finite_rgb(*p.text_color))) {
            return std::unexpected(invalid("appearance colours must be finite RGB values between 0 and 1"));
        }
        if (p.border_width && (!std::isfinite(*p.border_width) || *p.border_width < 0 || *p.border_width > 12)) {
            return std::unexpected(invalid("border width must be between 0 and 12 points"));
        }
    }
    if (props.calculate) {
        if (const auto* n = std::get_if<af::Calculate::Notation>(&props.calculate->v);
            n && !af::script::notation_storable(n->text)) {
            return std::unexpected(invalid(
                "the notation can't be stored as written: it is empty, or holds EVCALC or */, or ends in a lone \\"));
        }
    }

    const Field* found = index.find(doc, name, reference);
    if (!found) return std::unexpected(FormError::no_such_field(name));
    // Taken as a copy, because the index may be read again below and the pointer would then lead
    // nowhere. It shows the field as it was before this change.
    const Field field = *found;
    // A rename checks and rewrites against every field.
    const std::vector<Field> fields = props.name ? index.fields(doc) : std::vector<Field>{};

    std::optional<Array> export_opt;
    if (props.export_value) {
        auto opt = export_value_opt(field, props.export_value->first, props.export_value->second);
        if (!opt) return std::unexpected(opt.error());
        if (props.options) return std::unexpected(invalid("give export_value or options, not both"));
        export_opt = std::move(*opt);
    }
    if (props.caption) {
        if (field.kind != FieldKind::PushButton) return std::unexpected(invalid("only push buttons have a caption"));
        if (props.caption->first >= field.widgets.size()) {
            return std::unexpected(invalid(fmt::format("{} has no widget {}", name, props.caption->first + 1)));
        }
    }
    if (props.field_caption) {
        if (field.kind != FieldKind::PushButton) return std::unexpected(invalid("only push buttons have a caption"));
        if (field.widgets.empty()) return std::unexpected(invalid(fmt::format("{} has no widgets", name)));
        if (props.caption) return std::unexpected(invalid("give a field caption or a widget caption, not both"));
    }
    if (props.rotation) {
        if (auto r = check_rotation(field.widgets.size(), name, props.rotation->first, props.rotation->second); !r) {
            return std::unexpected(r.error());
        }
    }
    const bool any_locked = std::any_of(field.widgets.begin(), field.widgets.end(), [](const Widget& w) { return w.locked; });
    // A locked field accepts a request that sets `locked` to false, alone or with other
    // properties, and one that gives nothing besides `locked`. So unlocking and renaming in one
    // request works, while a rename alone is refused.
    if (any_locked && props.locked != std::optional<bool>(false) &&
        !(props.only(&FieldProps::locked) && props.locked != std::optional<bool>(false))) {
        return std::unexpected(invalid(fmt::format("{} is locked: unlock it first", name)));
    }

    // An export value given alone changes neither state names nor drawings, so Opt is stored and
    // the redraw is skipped.
    if (props.export_value && props.only(&FieldProps::export_value)) {
        if (auto r = objects::change(doc, field.reference, [&](Dict& d) { d.set("Opt", Object(*export_opt)); }); !r) {
            return std::unexpected(r.error());
        }
        index.changed(field.reference);
        return name;
    }
    if (props.locked) {
        for (const auto& w : field.widgets) {
            auto r = objects::change(doc, w.reference, [&](Dict& d) {
                // Bit 128 of F is the annotation's Locked flag. The other bits are kept, and an F
                // that is no whole number starts from 0.
                std::int64_t f = annot_flags(d.get("F")) & ~std::int64_t{128};
                if (*props.locked) f |= 128;
                d.set("F", Object::integer(f));
            });
            if (!r) return std::unexpected(r.error());
        }
        index.changed(field.reference);
        if (props.only(&FieldProps::locked)) return name;
    }

    if (props.actions) {
        // Has to come before the rename, as the field is looked up by its old name.
        if (auto r = actions::set_field_actions(doc, name, *props.actions); !r) return std::unexpected(r.error());
    }
    auto renamed = rename_field(doc, fields, field, name, props);
    if (!renamed) return std::unexpected(renamed.error());
    const std::string new_name = renamed->first;
    const std::optional<Field> group = std::move(renamed->second);

    const look::LookPatch patch = props.look_patch.value_or(look::LookPatch{});
    // The default appearance for the field. A complete look brings its own font and colour and
    // takes the size from the request or, failing that, from the old string. Otherwise the old
    // string is patched, and it is written further down only if something in it was to change.
    std::string da;
    if (props.complete_look) {
        const double size = props.font_size ? *props.font_size : appearance::parse_da(field.da).size;
        da = look::da_string(props.complete_look->font, size, props.complete_look->text_color);
    } else {
        da = look::patch_da(field.da, props.font_size, patch);
    }
    if (props.complete_look || (props.look_patch && props.look_patch->font)) {
        if (auto f = tree::ensure_form(doc); !f) return std::unexpected(f.error());
    }

    // Starts from the flags the field was read with. The named switches come first and the list of
    // masks after them in order, so a mask that clears read-only wins over `read_only` being true.
    std::uint32_t flags = field.flags;
    auto set_bit = [&](std::uint32_t mask, bool on) { flags = on ? (flags | mask) : (flags & ~mask); };
    if (props.read_only) set_bit(kFlagReadOnly, *props.read_only);
    if (props.required) set_bit(kFlagRequired, *props.required);
    if (props.multiline && field.kind == FieldKind::Text) set_bit(kFlagMultiline, *props.multiline);
    for (const auto& [mask, on] : props.flags) set_bit(mask, on);
    if (field.kind == FieldKind::Text && (flags & kFlagComb)) {
        // A limit in the same request counts before the one the field has, so taking the limit
        // away from a comb is refused. PDF ignores the comb flag next to multiline, password or
        // file select, so those are cleared.
        const std::optional<std::uint64_t> limit = props.max_length ? *props.max_length : field.max_len;
        if (!limit || *limit == 0) return std::unexpected(invalid("a comb of characters needs a character limit"));
        flags &= ~(kFlagMultiline | kFlagPassword | kFlagFileSelect);
    }
    if (props.align && *props.align > 2) {
        return std::unexpected(invalid("alignment is 0 (left), 1 (centre) or 2 (right)"));
    }
    const bool choice = field.kind == FieldKind::Combo || field.kind == FieldKind::List;
    if (props.options && choice && props.options->empty()) {
        return std::unexpected(invalid("a list needs at least one option"));
    }
    if (props.check_style && field.kind != FieldKind::CheckBox && field.kind != FieldKind::Radio) {
        return std::unexpected(invalid("only check boxes and radio buttons have a check style"));
    }
    // Options, selection and ancestors are read here because the block below overwrites Opt and I.
    auto [items, kept] = items_to_sort(doc, field, props);
    const bool dv_above = tree::ancestor_sets(doc, field.reference, "DV");
    const bool maxlen_above = tree::ancestor_sets(doc, field.reference, "MaxLen");

    std::optional<std::pair<std::vector<std::uint64_t>, std::uint64_t>> scroll;
    {
        // Changes to the field's own dictionary are gathered in one object and stored once. No
        // other step may write that object in between, or this store would undo it; the widget
        // steps therefore come after.
        auto o = objects::editable(doc, field.reference);
        if (!o) return std::unexpected(o.error());
        Dict& d = objects::dict_in(*o);
        d.set("Ff", Object::integer(flags));
        if (props.tooltip) {
            if (props.tooltip->empty()) d.remove("TU");
            else d.set("TU", objects::text(*props.tooltip));
        }
        if (props.max_length) {
            if (*props.max_length) {
                d.set("MaxLen", Object::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(**props.max_length, INT64_MAX))));
            } else if (maxlen_above) {
                // Removing the entry would let an ancestor's limit show through again, so it is
                // overridden with 0. DV is treated the same way below, with Off or an empty text.
                d.set("MaxLen", Object::integer(0));
            } else {
                d.remove("MaxLen");
            }
        }
        if (export_opt) d.set("Opt", Object(*export_opt));
        if (props.options) {
            Array opt;
            for (const auto& s : *props.options) opt.push_back(objects::text(s));
            d.set("Opt", Object(std::move(opt)));
        }
        const bool ordered = (flags & kFlagSort) && choice;
        std::vector<std::string> opts;
        // A sorted list replaces whatever Opt was set just above. `kept` has to follow it to the
        // new positions, since the selection below is worked out on the new order.
        if (ordered) {
            auto sorted = write_sorted_opt(items, kept);
            d.set("Opt", Object(std::move(sorted.opt)));
            kept = std::move(sorted.selection);
            opts = std::move(sorted.exports);
        } else if (props.options) {
            opts = *props.options;
        }
        if (choice && (props.options || ordered)) {
            std::vector<std::uint64_t> selected;
            auto in_values = [&](const std::string& s) {
                return std::find(field.values.begin(), field.values.end(), s) != field.values.end();
            };
            // Keeps the old positions first, because they tell which of several equal options was
            // chosen. With options x, y, x, the value x and position 2 kept, the result is 2 and
            // not 0. Values that no kept position covers are then looked up and take their first
            // match.
            for (auto k : kept)
                if (k < opts.size() && in_values(opts[k])) selected.push_back(k);
            for (const auto& v : field.values) {
                bool named = false;
                for (auto k : selected) named = named || opts[k] == v;
                if (named) continue;
                auto it = std::find(opts.begin(), opts.end(), v);
                if (it != opts.end()) selected.push_back(static_cast<std::uint64_t>(it - opts.begin()));
            }
            std::sort(selected.begin(), selected.end());
            selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
            if (selected.empty()) {
                d.remove("I");
            } else {
                Array ia;
                for (auto k : selected) ia.push_back(Object::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(k, INT64_MAX))));
                d.set("I", Object(std::move(ia)));
            }
            // Scrolling is only noted here. It needs the field as stored, so it runs after the
            // widget and script steps.
            scroll.emplace(std::move(selected), opts.size());
        }
        if (props.align) d.set("Q", Object::integer(static_cast<std::int64_t>(*props.align)));
        if (props.default_) {
            const bool button = field.kind == FieldKind::CheckBox || field.kind == FieldKind::Radio;
            if (*props.default_) {
                // The default of a button names an appearance state and is therefore a name; other
                // kinds store text.
                if (button) d.set("DV", Object::name(name_bytes(**props.default_)));
                else d.set("DV", objects::text(**props.default_));
            } else if (dv_above) {
                d.set("DV", button ? Object::name("Off") : objects::text(""));
            } else {
                d.remove("DV");
            }
        }
        if (props.font_size || props.complete_look || (props.look_patch && (patch.font || patch.text_color))) {
            d.set("DA", props_literal(da));
        }
        if (auto r = objects::store(doc, field.reference, std::move(*o)); !r) return std::unexpected(r.error());
    }

    if (props.look_patch || (!props.complete_look && props.font_size)) {
        for (const auto& w : field.widgets) {
            if (auto r = look::patch_widget_look(doc, w.reference, patch); !r) return std::unexpected(r.error());
            // A widget that is the field itself has its new DA already. Any other widget with its
            // own DA is patched from that string, so the parts of its look that the request leaves
            // out survive.
            if (!(patch.font || patch.text_color || props.font_size) || w.reference == field.reference) continue;
            const Dict wd = objects::dict_or_empty(doc, w.reference);
            if (!wd.contains("DA")) continue;
            auto own = read::resolved(doc, wd, "DA");
            const auto* s = own ? own->as_string() : nullptr;
            if (!s) continue;
            const std::string fresh = look::patch_da(s->to_text(), props.font_size, patch);
            if (auto r = objects::change(doc, w.reference, [&](Dict& x) { x.set("DA", props_literal(fresh)); }); !r) {
                return std::unexpected(r.error());
            }
        }
    }
    if (auto r = apply_widget_style_props(doc, field.widgets, name, props); !r) return std::unexpected(r.error());

    if (props.format || props.validate || props.calculate) {
        if (field.kind != FieldKind::Text && field.kind != FieldKind::Combo) {
            return std::unexpected(
                invalid("only text fields and drop-down lists have format, validate and calculate scripts"));
        }
        const Dict fd = objects::dict_or_empty(doc, field.reference);
        // Read after the field was stored and after any rename, so that actions set earlier in
        // this request and rewritten scripts are kept. Only the triggers the request names are
        // replaced.
        Dict aa = resolved_dict(doc, fd, "AA").value_or(Dict{});
        if (props.format) {
            // Formatting uses two scripts, F for display and K for keystrokes. Both old ones go
            // first, as a format may yield none, or only K when the display script is empty.
            aa.remove("F");
            aa.remove("K");
            if (auto js = af::script::format_js(*props.format)) {
                if (!js->first.empty()) aa.set("F", props_js_action(js->first));
                aa.set("K", props_js_action(js->second));
            }
        }
        if (props.validate) {
            aa.remove("V");
            if (auto js = af::script::validate_js(*props.validate)) aa.set("V", props_js_action(*js));
        }
        bool calculated = false;
        if (props.calculate) {
            aa.remove("C");
            if (auto c = calculate_action(*props.calculate)) {
                aa.set("C", Object(std::move(*c)));
                calculated = true;
            }
        }
        auto w = objects::change(doc, field.reference, [&](Dict& d) {
            if (aa.empty()) d.remove("AA");
            else d.set("AA", Object(std::move(aa)));
        });
        if (!w) return std::unexpected(w.error());
        if (props.calculate) {
            // Keeps the calculation order in step with whether the field now has a calculate
            // script.
            if (auto r = calc_order::keep_listed(doc, field.reference, calculated); !r) return std::unexpected(r.error());
        }
    }
    auto redraw = apply_late_widget_props(doc, field, props, da);
    if (!redraw) return std::unexpected(redraw.error());
    const bool beyond = props_reach_beyond(props);
    // Called after each group of writes and not just once: a reading in between clears the marks,
    // and the scroll or the redraw then writes again.
    auto note_changes = [&] {
        if (beyond) index.changed_all(props.name.has_value());
        else index.changed(field.reference);
    };
    note_changes();
    if (scroll) {
        // The positions now refer to the new options, so the field is read again; the copy taken
        // at the start still holds the old ones.
        if (auto now = index.again(doc, field)) {
            if (auto r = scroll_list(doc, *now, scroll); !r) return std::unexpected(r.error());
            note_changes();
        }
    }
    // A given name takes this way even if it turned out unchanged. The other way redraws from the
    // field as it now is.
    if (group || props.name) {
        if (auto r = redraw_or_join(doc, field, name, new_name, group, *redraw); !r) return std::unexpected(r.error());
    } else {
        auto now = index.again(doc, field);
        if (!now) return std::unexpected(FormError::no_such_field(new_name));
        if (auto r = look::redraw_widgets_of(doc, *now, *redraw); !r) return std::unexpected(FormError(r.error()));
    }
    note_changes();
    // Recalculation may change the values of other fields, so the index drops what it holds on the
    // whole form. The tree stays as it was, hence the false.
    if (props.calculate) {
        scripting::NoScripts none;
        if (auto r = values::recalculate_values(doc, none, nullptr); !r) return std::unexpected(r.error());
        index.changed_all(false);
    }
    return new_name;
}

Result<std::string> set_props(Document& doc, const std::string& name, const FieldProps& props) {
    return set_props_target(doc, name, std::nullopt, props);
}

}  // namespace dovel_forms::author::edit

namespace dovel_forms::author::join {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace objects = values::objects;

namespace {

// Entries that belong to the field. They are removed when an object that was field and widget in
// one becomes a mere button, so that the group's entries apply to it.
constexpr std::string_view kJoinFieldKeys[] = {"T",  "FT", "Kids", "Ff", "V",  "DV", "Opt", "TU",
                                               "TM", "MaxLen", "Q", "DS", "RV", "TI", "I"};

}  // namespace

// Moves the buttons of one radio field under another group. State names that clash are replaced,
// the old field leaves the tree and the calculation order, and each button is rewritten to point
// at its new parent before it is added to the group's Kids.
std::expected<void, FormError> join_radio_group(Document& doc, const Field& field, const Field& group) {
    std::unordered_set<std::string> states, taken;
    for (const auto& w : group.widgets)
        if (w.on_state) states.insert(*w.on_state);
    taken = states;
    for (const auto& w : field.widgets)
        if (w.on_state) taken.insert(*w.on_state);
    std::optional<std::string> current;
    // The group's present choice, taken only if one of its buttons has that state. It decides
    // below which buttons are on.
    if (!group.values.empty() && states.contains(group.values.front())) current = group.values.front();
    std::unordered_map<std::string, std::string> renamed;
    for (const auto& w : field.widgets) {
        if (!w.on_state || !states.contains(*w.on_state) || renamed.contains(*w.on_state)) continue;
        // Among one more candidate than there are names taken, at least one must be free. With Yes
        // and Choice1 taken, a clashing Yes becomes Choice2. Buttons of the moved field that share
        // a state share the new name as well, and so remain one choice.
        const std::size_t tries = taken.size() + 1;
        for (std::size_t n = 1; n <= tries; ++n) {
            std::string candidate = fmt::format("Choice{}", n);
            if (taken.contains(candidate)) continue;
            taken.insert(candidate);
            renamed.emplace(*w.on_state, std::move(candidate));
            break;
        }
    }
    // A group whose single button is the same object has no Kids to add to, so the two are
    // separated first.
    if (group.widgets.size() == 1 && group.widgets[0].reference == group.reference) {
        if (auto s = lifecycle::split_merged(doc, group, group.widgets[0].page); !s) return std::unexpected(s.error());
    }
    if (auto r = tree::detach(doc, field.reference); !r) return r;
    const ObjRef self = field.reference;
    if (auto r = lifecycle::drop_from_calculation_order(doc, [&](ObjRef x) { return x == self; }); !r) return r;
    Array moved;
    for (const auto& w : field.widgets) {
        Dict d = objects::dict_or_empty(doc, w.reference);
        if (w.reference == field.reference) {
            for (auto key : kJoinFieldKeys) d.remove(key);
            if (d.contains("AA")) {
                auto aa = read::resolved(doc, d, "AA");
                if (const Dict* ad = read::dict_of(aa.get())) {
                    // Of the actions on a merged object, only the part for the annotation stays
                    // with the button.
                    auto [annot, rest] = lifecycle::split_triggers(*ad);
                    if (annot) d.set("AA", Object(std::move(*annot)));
                    else d.remove("AA");
                }
            }
        }
        std::optional<std::string> state = w.on_state;
        if (w.on_state) {
            if (auto it = renamed.find(*w.on_state); it != renamed.end() && d.contains("AP")) {
                auto ap_obj = read::resolved(doc, d, "AP");
                if (const Dict* ap_d = read::dict_of(ap_obj.get())) {
                    Dict ap = *ap_d;
                    const std::string from = name_bytes(*w.on_state), to = name_bytes(it->second);
                    bool in_normal = false;
                    if (ap.contains("N")) {
                        auto n = read::resolved(doc, ap, "N");
                        const Dict* nd = read::dict_of(n.get());
                        in_normal = nd && nd->contains(from);
                    }
                    // The state is renamed only if the normal appearance has it. It then has to
                    // change in N, D and R alike, because AS picks the stream by name in each of
                    // them. The changed dictionaries become direct entries, so appearances shared
                    // with other widgets keep their names.
                    if (in_normal) {
                        for (std::string_view key : {"N", "D", "R"}) {
                            if (!ap.contains(key)) continue;
                            auto sub = read::resolved(doc, ap, key);
                            const Dict* sd = read::dict_of(sub.get());
                            if (!sd || !sd->contains(from)) continue;
                            Dict copy = *sd;
                            Object value = *copy.get(from);
                            copy.remove(from);
                            copy.set(to, std::move(value));
                            ap.set(key, Object(std::move(copy)));
                        }
                        d.set("AP", Object(std::move(ap)));
                        state = it->second;
                    }
                }
            }
        }
        // A moved button is on only if its final state is the group's present choice. A Yes that
        // was renamed to Choice1 is therefore Off even if the group's Yes is on.
        if (state && current && *current == *state) d.set("AS", Object::name(name_bytes(*state)));
        else d.set("AS", Object::name("Off"));
        d.set("Parent", Object(group.reference));
        auto o = doc.get(w.reference.num, w.reference.generation);
        // A widget stored as a stream keeps its data; only its dictionary is exchanged.
        if (const auto* s = o->as_stream()) {
            auto stream = *s;
            stream.dict = std::move(d);
            if (auto r = objects::store(doc, w.reference, Object(std::move(stream))); !r) return r;
        } else {
            doc.set(w.reference.num, w.reference.generation, Object(std::move(d)));
        }
        moved.emplace_back(w.reference);
    }
    // The moved buttons go to the end, so the positions of the group's own buttons do not change.
    auto kids = tree::list_of(doc, group.reference, "Kids");
    for (auto& m : moved) kids.push_back(std::move(m));
    return objects::change(doc, group.reference, [&](Dict& d) { d.set("Kids", Object(std::move(kids))); });
}

}  // namespace dovel_forms::author::join
