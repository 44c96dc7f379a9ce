/*
 * Builds what form widgets look like and writes the result into each widget's AP entry. A field is
 * looked up by name, redraw_widgets_of picks a drawing routine by field kind, and the new streams
 * are added to the document before the widget dictionary is replaced. Push buttons and signature
 * fields start from the same background and border frame. Setting a button icon works through the
 * document: the icon is first stored in every widget's MK, then the ordinary redraw reads it back,
 * so that order matters. The check style helpers at the top only read MK.
 */
#include "forms/author/look.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "fonts/shaped_text.h"
#include "fonts/undrawn.h"
#include "forms/author.h"
#include "forms/appearance/caption.h"
#include "forms/appearance/check_box.h"
#include "forms/appearance/field_appearance.h"
#include "forms/appearance/toolkit.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::author::look {

using dovel_cos::CosError;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
namespace objects = values::objects;

std::string_view style_name(CheckStyle style) {
    switch (style) {
        case CheckStyle::Check: return "check";
        case CheckStyle::Circle: return "circle";
        case CheckStyle::Cross: return "cross";
        case CheckStyle::Diamond: return "diamond";
        case CheckStyle::Square: return "square";
        case CheckStyle::Star: return "star";
    }
    // Reached only by a value outside the enumerators, which is then named like a check.
    return "check";
}

// Reads the style from the MK caption, where one ZapfDingbats character selects the mark. A
// missing MK, a missing or non-string CA, a caption that is not exactly one byte long or an
// unlisted character all give the fallback: circle for radio buttons, check for other kinds.
CheckStyle of_widget(const dovel_cos::document::Document& doc, const Dict& widget, FieldKind kind) {
    const CheckStyle fallback = kind == FieldKind::Radio ? CheckStyle::Circle : CheckStyle::Check;
    auto mk = read::resolved(doc, widget, "MK");
    const Dict* mk_dict = mk ? mk->as_dict() : nullptr;
    if (!mk_dict) return fallback;
    auto ca = read::resolved(doc, *mk_dict, "CA");
    const auto* s = ca ? ca->as_string() : nullptr;
    if (!s) return fallback;
    const std::string text = s->to_text();
    if (text.size() != 1) return fallback;
    switch (text[0]) {
        case '4': return CheckStyle::Check;
        case 'l': return CheckStyle::Circle;
        case '8': return CheckStyle::Cross;
        case 'u': return CheckStyle::Diamond;
        case 'n': return CheckStyle::Square;
        case 'H': return CheckStyle::Star;
        default: return fallback;
    }
}

// Only the first widget is consulted, so the field reports one style even if its widgets differ.
// With no widgets, or a first widget that is not a dictionary, the empty dictionary leads
// of_widget to its fallback.
CheckStyle check_style(const dovel_cos::document::Document& doc, const Field& field) {
    Dict empty;
    // Declared outside the if because widget may point into the object it holds until of_widget
    // returns.
    dovel_cos::document::SharedObject keep;
    const Dict* widget = &empty;
    if (!field.widgets.empty()) {
        keep = doc.get(field.widgets[0].reference.num, field.widgets[0].reference.generation);
        if (const Dict* d = read::dict_of(keep.get())) widget = d;
    }
    return of_widget(doc, *widget, field.kind);
}

namespace {

// A direct colour array of exactly three numbers as "r g b".
std::optional<std::string> rgb_text(const Dict& mk, std::string_view key) {
    const Object* o = mk.get(key);
    const Array* a = o ? o->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<double> parts;
    for (const Object& e : *a) {
        // Entries that are not numbers are skipped, so the size test below counts numbers only. A
        // one-number grey or four-number CMYK array gives nullopt and the caller paints nothing
        // for that key.
        if (e.kind() == Object::Kind::Integer || e.kind() == Object::Kind::Real) parts.push_back(*e.as_f64());
    }
    if (parts.size() != 3) return std::nullopt;
    return fmt::format("{} {} {}", appearance::n(parts[0]), appearance::n(parts[1]), appearance::n(parts[2]));
}

// Returns a copy, so callers can go on using the dictionary after the document changes. A widget
// that is not a dictionary yields an empty one, which later lookups treat as having no entries.
Dict widget_dict_of(const Document& doc, ObjRef ref, dovel_cos::document::SharedObject& keep) {
    keep = doc.get(ref.num, ref.generation);
    if (const Dict* d = read::dict_of(keep.get())) return *d;
    return {};
}

// Gives the icon's BBox only when the entry is a reference to a stream whose BBox is a direct
// array of four numbers. nullopt means the button is drawn without an icon.
std::optional<std::array<double, 4>> icon_box(const Document& doc, const Object* i) {
    auto ref = i ? i->as_ref() : std::nullopt;
    if (!ref) return std::nullopt;
    auto o = doc.get(ref->num, ref->generation);
    const auto* s = o->as_stream();
    if (!s) return std::nullopt;
    const Object* bbox = s->dict.get("BBox");
    const Array* a = bbox ? bbox->as_array() : nullptr;
    if (!a || a->size() != 4) return std::nullopt;
    std::array<double, 4> b{};
    for (std::size_t k = 0; k < 4; ++k) {
        const Object& e = (*a)[k];
        if (e.kind() != Object::Kind::Integer && e.kind() != Object::Kind::Real) return std::nullopt;
        b[k] = *e.as_f64();
    }
    // Guarantees a positive width and height, which button_appearance divides by. The negated form
    // also rejects NaN, since every comparison with NaN is false.
    if (!(b[2] > b[0]) || !(b[3] > b[1])) return std::nullopt;
    return b;
}

// TP 1 means icon without caption. The value is accepted as an integer or a real; when it is
// absent or of another type the caption stays visible.
bool layout_icon_only(const Document& doc, const Dict& mk) {
    auto tp = read::resolved(doc, mk, "TP");
    if (!tp) return false;
    if (tp->kind() == Object::Kind::Integer) return *tp->as_int() == 1;
    if (tp->kind() == Object::Kind::Real) return *tp->as_f64() == 1.0;
    return false;
}

}  // namespace

WidgetFrame frame_only(const Document& doc, const Widget& widget) {
    dovel_cos::document::SharedObject keep;
    const Dict d = widget_dict_of(doc, widget.reference, keep);
    // Width and height come from the box computed with the MK rotation, so the painting below must
    // use them and not the widget's rectangle.
    const auto box = appearance::form_box(widget.rect, appearance::mk_rotation(doc, d));
    WidgetFrame out;
    out.matrix = box.matrix;
    out.width = box.width;
    out.height = box.height;
    const Object* mk = d.get("MK");
    const Dict* mkd = mk ? read::dict_of(mk) : nullptr;
    if (!mkd) return out;
    if (auto bg = rgb_text(*mkd, "BG")) {
        out.content += fmt::format("{} rg 0 0 {:.3f} {:.3f} re f\n", *bg, out.width, out.height);
    }
    if (auto bc = rgb_text(*mkd, "BC")) {
        // The 1 unit stroke is centred on its path, so a half unit inset keeps it inside the box:
        // 100 by 20 gives a path of 99 by 19 from 0.5 0.5. It follows the background fill, which
        // would otherwise cover its inner half.
        out.content += fmt::format("{} RG 1 w 0.5 0.5 {:.3f} {:.3f} re S\n", *bc, out.width - 1, out.height - 1);
    }
    return out;
}

// Takes only matrix, width and height from geometry and ignores its content. Callers rely on this
// when they move the content out of a frame and then pass that same frame.
Stream form_stream(std::string content, const WidgetFrame& geometry, Dict resources) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Form"));
    appearance::set_form_box(d, appearance::FormBox{geometry.matrix, geometry.width, geometry.height});
    d.set("Resources", Object(std::move(resources)));
    return Stream::flate(std::move(d), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

// Paints in layers: frame, then icon, then caption, so later parts lie on top. The first character
// that could not be drawn, if the caption reports one, is handed back beside the stream for the
// caller to record.
ButtonLook button_appearance(const Document& doc, const Widget& widget, std::string_view field_da) {
    WidgetFrame frame = frame_only(doc, widget);
    const double W = frame.width, H = frame.height;
    dovel_cos::document::SharedObject keep;
    const Dict d = widget_dict_of(doc, widget.reference, keep);
    Dict mk;
    if (d.contains("MK")) {
        auto m = read::resolved(doc, d, "MK");
        if (const Dict* md = read::dict_of(m.get())) mk = *md;
    }
    std::string caption;
    if (auto ca = read::resolved(doc, mk, "CA"); ca && ca->as_string()) caption = ca->as_string()->to_text();
    const bool icon_only = layout_icon_only(doc, mk);
    std::string content = std::move(frame.content);
    Dict xobjects;
    if (auto box = icon_box(doc, mk.get("I"))) {
        // Total margin across each axis, 1 unit per side once the icon is centred. FB true in the
        // icon fit dictionary lets the icon reach the edges.
        double m = 2;
        if (auto f = read::resolved(doc, mk, "IF"); const Dict* fd = read::dict_of(f.get())) {
            if (auto fb = read::resolved(doc, *fd, "FB"); fb && fb->as_bool() == std::optional<bool>(true)) m = 0;
        }
        const double bw = (*box)[2] - (*box)[0], bh = (*box)[3] - (*box)[1];
        const double a = (W - m) / bw, b = (H - m) / bh;
        // One scale serves both axes to keep the proportions, and the smaller one fits. For a 100
        // by 20 button and a 50 by 50 icon, a is 1.96 and b is 0.36, so s is 0.36. If one ratio is
        // NaN the other decides.
        double s = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
        // A button narrower than the margin would give a negative scale and mirror the icon. NaN
        // passes through std::max here, hence the separate test after it.
        s = std::max(s, 0.0);
        if (std::isnan(s)) s = 0;
        // Centres the scaled icon and subtracts the scaled BBox origin, since that corner need not
        // be at 0 0. In the example above with origin 0 0, tx is 41 and ty is 1.
        const double tx = (W - bw * s) * 0.5 - (*box)[0] * s;
        const double ty = (H - bh * s) * 0.5 - (*box)[1] * s;
        content += fmt::format("q {:.6f} 0 0 {:.6f} {:.3f} {:.3f} cm /Icon Do Q\n", s, s, tx, ty);
        // The entry is known to exist and to be a reference, because icon_box returned a box for
        // it.
        xobjects.set("Icon", *mk.get("I"));
    }
    Dict fonts;
    std::optional<char32_t> undrawn;
    if (!icon_only && !caption.empty()) {
        std::string da(field_da);
        // A DA string on the widget itself takes precedence over the one passed in for the field.
        if (auto own = read::resolved(doc, d, "DA"); own && own->as_string()) da = own->as_string()->to_text();
        // 60 percent of the height less 4, held between 4 and 14: a height of 20 gives 9.6, 40
        // gives 14 and 8 gives 4.
        const double automatic = std::min(14.0, std::max(4.0, (H - 4) * 0.6));
        auto drawn = appearance::button_caption(doc, da, caption, W, H, automatic);
        content += drawn.content;
        fonts.set(drawn.font_name, std::move(drawn.font));
        undrawn = drawn.undrawn;
    }
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    if (!xobjects.empty()) resources.set("XObject", Object(std::move(xobjects)));
    return {form_stream(std::move(content), frame, std::move(resources)), undrawn};
}

// Redraws one widget, or all of them when index is empty. An index past the end succeeds without
// changing anything. Widgets are stored one at a time, so an error part way leaves the earlier
// ones already redrawn.
std::expected<void, CosError> redraw_widgets_of(Document& doc, const Field& field, std::optional<std::uint64_t> index) {
    std::size_t first = 0, last = field.widgets.size();
    if (index) {
        if (*index >= field.widgets.size()) return {};
        first = static_cast<std::size_t>(*index);
        last = first + 1;
    }
    bool any_undrawn = false;
    for (std::size_t i = first; i < last; ++i) {
        const Widget& w = field.widgets[i];
        Dict fresh;
        std::optional<char32_t> undrawn;
        switch (field.kind) {
            case FieldKind::Text:
            case FieldKind::Combo:
            case FieldKind::List: {
                auto [stream, missing] = appearance::field_appearance_drawn(doc, field, w, field.values, true);
                // Has to run before the next line moves the stream into the document.
                dovel_fonts::shaped_text::store_streams::walk_dict(doc, stream.dict, 0);
                fresh.set("N", Object::reference(doc.add(Object(std::move(stream))), 0));
                undrawn = missing;
                break;
            }
            case FieldKind::CheckBox:
            case FieldKind::Radio: {
                // Without a recorded on state the checked appearance is stored under Yes.
                const std::string on = w.on_state ? *w.on_state : std::string("Yes");
                // Supplies the whole set of states, unlike the other kinds, which set just N.
                // undrawn stays empty for these fields.
                fresh = appearance::check_box_states(doc, w, field.kind, on, field.da);
                break;
            }
            case FieldKind::PushButton: {
                auto look = button_appearance(doc, w, field.da);
                fresh.set("N", Object::reference(doc.add(Object(std::move(look.stream))), 0));
                undrawn = look.undrawn;
                break;
            }
            case FieldKind::Signature: {
                // A signature field gets background and border only.
                auto frame = frame_only(doc, w);
                std::string content = std::move(frame.content);
                fresh.set("N", Object::reference(doc.add(Object(form_stream(std::move(content), frame, {}))), 0));
                break;
            }
        }
        Dict merged = values::merged_appearance(doc, w.reference, fresh);
        auto o = doc.get(w.reference.num, w.reference.generation);
        if (!o->as_dict() && !o->as_stream()) return std::unexpected(CosError::not_dictionary(w.reference));
        // The edit is made on a copy, which replaces the stored object only at set_existing. The
        // type check above comes first because dict_in needs a dictionary or a stream to work on.
        Object changed = *o;
        Dict& wd = objects::dict_in(changed);
        wd.set("AP", Object(std::move(merged)));
        // Called even when undrawn is empty, so the mark is handed the outcome of this redraw each
        // time.
        dovel_fonts::set_undrawn_mark(wd, undrawn);
        if (undrawn) any_undrawn = true;
        if (auto r = doc.set_existing(w.reference.num, w.reference.generation, std::move(changed)); !r) {
            return std::unexpected(r.error());
        }
    }
    // Asked once after the loop, however many widgets had a character that could not be drawn.
    // Only a CosError fits the return type; another kind of error does not fail the redraw.
    if (any_undrawn) {
        if (auto r = values::ask_viewers_to_redraw(doc); !r) {
            if (r.error().is<CosError>()) return std::unexpected(r.error().get<CosError>());
        }
    }
    return {};
}

namespace {

// Without a reference the first field of that name wins; with one, name and reference must both
// match, which separates fields sharing a name. The result is a snapshot and does not follow later
// changes to the document.
std::optional<Field> find_field(const Document& doc, std::string_view name, std::optional<ObjRef> reference) {
    for (auto& f : read::fields(doc)) {
        if (f.name == name && (!reference || f.reference == *reference)) return std::move(f);
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, FormError> redraw_widgets_target(Document& doc, std::string_view name,
                                                     std::optional<ObjRef> reference,
                                                     std::optional<std::uint64_t> index) {
    auto field = find_field(doc, name, reference);
    if (!field) return std::unexpected(FormError::no_such_field(std::string(name)));
    if (auto r = redraw_widgets_of(doc, *field, index); !r) return std::unexpected(FormError(r.error()));
    return {};
}

// Wraps the image in a form, points every widget of the button at it and redraws them all. The
// name and kind are checked before anything is added, so a rejected call leaves the document as it
// was.
std::expected<void, FormError> set_button_icon_target(Document& doc, std::string_view name,
                                                      std::optional<ObjRef> reference, ObjRef image,
                                                      std::uint32_t width, std::uint32_t height) {
    auto field = find_field(doc, name, reference);
    if (!field) return std::unexpected(FormError::no_such_field(std::string(name)));
    if (field->kind != FieldKind::PushButton) {
        return std::unexpected(invalid(fmt::format("{} is not a button or image field", name)));
    }
    // Zero becomes 1 to give the form a positive area, which icon_box requires before an icon is
    // drawn.
    const std::uint32_t w = width ? width : 1, h = height ? height : 1;
    Dict xobjects;
    xobjects.set("Im0", Object(image));
    Dict resources;
    resources.set("XObject", Object(std::move(xobjects)));
    WidgetFrame geometry;
    geometry.width = w;
    geometry.height = h;
    // An image paints into a unit square, so the matrix stretches it to the form's size: 640 by
    // 480 gives "640 0 0 480 0 0 cm". The form is added once and shared by all the widgets.
    const ObjRef icon{
        doc.add(Object(form_stream(fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q", w, h), geometry, std::move(resources)))),
        0};
    for (const Widget& widget : field->widgets) {
        Dict mk;
        {
            dovel_cos::document::SharedObject keep;
            const Dict d = widget_dict_of(doc, widget.reference, keep);
            if (d.contains("MK")) {
                auto m = read::resolved(doc, d, "MK");
                // Starting from a copy of the existing MK preserves its colours, caption and other
                // entries when the dictionary is written back.
                if (const Dict* md = read::dict_of(m.get())) mk = *md;
            }
        }
        mk.set("I", Object(icon));
        // Without a layout of its own the button shows the icon alone; an existing TP is
        // respected, so its caption may still be drawn.
        if (!mk.contains("TP")) mk.set("TP", Object::integer(1));
        auto r = objects::change(doc, widget.reference, [&](Dict& d) { d.set("MK", Object(std::move(mk))); });
        if (!r) return r;
    }
    // Must follow the loop, because drawing reads MK from the document. Passing the found field's
    // reference keeps the second lookup on the same field when names repeat.
    return redraw_widgets_target(doc, name, field->reference, std::nullopt);
}

}  // namespace dovel_forms::author::look
