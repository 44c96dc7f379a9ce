#include "forms/script_looks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "forms/author.h"
#include "forms/author/edit.h"
#include "forms/author/look.h"
#include "forms/author/look_patch.h"
#include "forms/values/objects.h"

namespace dovel_forms::scripting {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace objects = values::objects;
namespace look = author::look;

FormError bad_script_color() {
    return FormError::invalid(
        "JavaScript field colours must be T, G, RGB or CMYK arrays with finite components between 0 and 1");
}

// One colour component: a decimal number from 0 to 1 with white space
// around it allowed.
std::optional<double> script_component(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only digits, a point and an exponent: no "inf", "nan" or hex forms.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
        return std::nullopt;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-')
            return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) v = -v;
    if (!std::isfinite(v) || v < 0 || v > 1) return std::nullopt;
    return v + 0.0;  // negative zero reads as zero
}

// A copy of the dictionary an entry resolves to, or an empty one.
Dict resolved_dict(const Document& doc, const Object* entry) {
    if (!entry) return {};
    auto o = doc.resolve(*entry);
    if (const auto* d = o->as_dict()) return *d;
    if (const auto* s = o->as_stream()) return s->dict;
    return {};
}

// The widget's MK entry resolved (a copy), or an empty dictionary.
Dict widget_mk(const Document& doc, ObjRef widget) {
    const Dict w = objects::dict_or_empty(doc, widget);
    return resolved_dict(doc, w.get("MK"));
}

// Writes `mk` inline as the widget's MK.
std::expected<void, FormError> set_widget_mk(Document& doc, ObjRef widget, Dict mk) {
    return objects::change(doc, widget, [&](Dict& d) { d.set("MK", Object(std::move(mk))); });
}

std::optional<look::BorderStyle> border_style_named(std::string_view name) {
    if (name == "solid") return look::BorderStyle::Solid;
    if (name == "dashed") return look::BorderStyle::Dashed;
    if (name == "beveled") return look::BorderStyle::Beveled;
    if (name == "inset") return look::BorderStyle::Inset;
    if (name == "underline") return look::BorderStyle::Underline;
    return std::nullopt;
}

look::ColorChange color_change(const std::optional<std::vector<std::string>>& color) {
    if (!color) return look::ColorChange::keep();
    auto rgb = js_color(*color);
    if (!rgb || !*rgb) return look::ColorChange::remove();
    return look::ColorChange::set(**rgb);
}

// Other fields' widgets that lead to an MK object this field's widgets
// name directly get their own inline copy of it.
std::expected<void, FormError> separate_shared_mk(Document& doc, const Field& field, const MkShares& shares) {
    std::unordered_set<ObjRef> mine;
    std::vector<ObjRef> direct;
    for (const auto& w : field.widgets) {
        mine.insert(w.reference);
        auto o = doc.get(w.reference.num, w.reference.generation);
        const Dict* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
        if (!d) continue;
        if (auto r = d->reference("MK"); r && std::find(direct.begin(), direct.end(), *r) == direct.end()) {
            direct.push_back(*r);
        }
    }
    for (const auto& r : direct) {
        auto it = shares.find(r);
        if (it == shares.end()) continue;
        for (const auto& w : it->second) {
            if (mine.contains(w)) continue;
            const auto chain = widget_mk_refs(doc, w);
            if (std::find(chain.begin(), chain.end(), r) == chain.end()) continue;
            if (auto done = set_widget_mk(doc, w, widget_mk(doc, w)); !done) return done;
        }
    }
    return {};
}

std::expected<void, FormError> appearance_properties(Document& doc, const Field& field, const FieldChange& change) {
    look::LookPatch patch;
    bool patched = false;
    if (change.text_color) {
        auto rgb = js_color(*change.text_color);
        if (!rgb) return std::unexpected(rgb.error());
        if (*rgb) {
            patch.text_color = **rgb;
            patched = true;
        }
    }
    if (change.border_color) {
        if (auto c = js_color(*change.border_color); !c) return std::unexpected(c.error());
        patch.border_color = color_change(change.border_color);
        patched = true;
    }
    if (change.fill_color) {
        if (auto c = js_color(*change.fill_color); !c) return std::unexpected(c.error());
        patch.background_color = color_change(change.fill_color);
        patched = true;
    }
    if (change.stroke_width) {
        patch.border_width = *change.stroke_width;
        patched = true;
    }
    if (change.border_style) {
        auto style = border_style_named(*change.border_style);
        if (!style) return std::unexpected(FormError::invalid("unsupported borderStyle"));
        patch.border_style = *style;
        patched = true;
    }
    if (!patched && !change.text_size && !change.tooltip) return {};
    author::FieldProps props;
    props.font_size = change.text_size;
    props.tooltip = change.tooltip;
    if (patched) props.look_patch = patch;
    auto r = author::edit::set_props_target(doc, change.name, field.reference, props);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<void, FormError> move_rectangle(Document& doc, const Field& field, const std::array<double, 4>& rect) {
    const bool fits = std::all_of(rect.begin(), rect.end(), [](double v) {
        return std::isfinite(v) && std::fabs(v) <= kMaxScriptCoordinate;
    });
    if (!fits || rect[0] > rect[2] || rect[1] > rect[3]) {
        return std::unexpected(FormError::invalid("invalid script rectangle"));
    }
    if (field.widgets.empty()) return std::unexpected(FormError::invalid("field has no widget rectangle"));
    const ObjRef first = field.widgets.front().reference;
    auto stored = objects::change(doc, first, [&](Dict& d) {
        d.set("Rect", Object(Array{Object::real(rect[0]), Object::real(rect[1]), Object::real(rect[2]),
                                   Object::real(rect[3])}));
    });
    if (!stored) return stored;
    return look::redraw_widgets_target(doc, field.name, field.reference, std::nullopt);
}

std::expected<void, FormError> set_icon(Document& doc, const Field& field, const FieldChange::Icon& icon) {
    if (field.kind != FieldKind::PushButton) return std::unexpected(FormError::invalid("icons require a push button"));
    std::optional<ObjRef> target;
    if (const auto* handle = std::get_if<std::uint64_t>(&icon)) {
        if (*handle >= kIconHandleLimit) return std::unexpected(FormError::invalid("invalid button icon handle"));
        const ObjRef ref{static_cast<std::uint32_t>(*handle >> 16), static_cast<std::uint16_t>(*handle & 0xFFFF)};
        auto o = doc.get(ref.num, ref.generation);
        const auto* s = o->as_stream();
        if (!s || !s->dict.get("Subtype") || !s->dict.get("Subtype")->is_name("Form")) {
            return std::unexpected(FormError::invalid("button icon is not a form in this document"));
        }
        target = ref;
    }
    for (const auto& w : field.widgets) {
        Dict mk = widget_mk(doc, w.reference);
        if (target) {
            mk.set("I", Object(*target));
        } else {
            mk.remove("I");
        }
        if (auto r = set_widget_mk(doc, w.reference, std::move(mk)); !r) return r;
    }
    return look::redraw_widgets_target(doc, field.name, field.reference, std::nullopt);
}

}  // namespace

std::expected<std::optional<ScriptRgb>, FormError> js_color(const std::vector<std::string>& color) {
    if (color.empty() || color.size() > 5) return std::unexpected(bad_script_color());
    double c[4] = {0, 0, 0, 0};
    for (std::size_t i = 1; i < color.size(); ++i) {
        auto v = script_component(color[i]);
        if (!v) return std::unexpected(bad_script_color());
        c[i - 1] = *v;
    }
    const std::string& space = color.front();
    const std::size_t n = color.size();
    if (space == "T" && n == 1) return std::optional<ScriptRgb>();
    if (space == "G" && n == 2) return ScriptRgb{c[0], c[0], c[0]};
    if (space == "RGB" && n == 4) return ScriptRgb{c[0], c[1], c[2]};
    if (space == "CMYK" && n == 5) {
        const double k = c[3];
        return ScriptRgb{1 - std::min(1.0, c[0] + k), 1 - std::min(1.0, c[1] + k), 1 - std::min(1.0, c[2] + k)};
    }
    return std::unexpected(bad_script_color());
}

std::vector<ObjRef> widget_mk_refs(const Document& doc, ObjRef widget) {
    std::vector<ObjRef> out;
    auto o = doc.get(widget.num, widget.generation);
    const Dict* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
    if (!d) return out;
    const Object* mk = d->get("MK");
    if (!mk) return out;
    std::optional<ObjRef> next = mk->as_ref();
    while (next) {
        if (std::find(out.begin(), out.end(), *next) != out.end()) break;
        out.push_back(*next);
        if (out.size() >= kMaxMkChain) break;
        auto named = doc.get(next->num, next->generation);
        next = named->as_ref();
    }
    return out;
}

std::expected<void, FormError> check_script_colors(const std::vector<FieldChange>& changes) {
    for (const auto& c : changes) {
        for (const auto* color : {&c.text_color, &c.fill_color, &c.border_color}) {
            if (*color) {
                if (auto r = js_color(**color); !r) return std::unexpected(r.error());
            }
        }
    }
    return {};
}

MkShares mk_shares(const Document& doc, const std::vector<Field>& fields) {
    MkShares shares;
    for (const auto& f : fields) {
        for (const auto& w : f.widgets) {
            for (const auto& r : widget_mk_refs(doc, w.reference)) shares[r].push_back(w.reference);
        }
    }
    return shares;
}

std::expected<void, FormError> apply_looks(Document& doc, const Field& field, const FieldChange& change,
                                           const MkShares& shares) {
    if (change.border_color || change.fill_color) {
        if (auto r = separate_shared_mk(doc, field, shares); !r) return r;
    }
    if (auto r = appearance_properties(doc, field, change); !r) return r;
    if (change.rect) {
        if (auto r = move_rectangle(doc, field, *change.rect); !r) return r;
    }
    if (!std::holds_alternative<FieldChange::IconUnchanged>(change.icon)) {
        if (auto r = set_icon(doc, field, change.icon); !r) return r;
    }
    if (change.caption) {
        if (field.kind != FieldKind::PushButton) {
            return std::unexpected(FormError::invalid(fmt::format("{} is not a push button", field.name)));
        }
        author::FieldProps props;
        props.field_caption = *change.caption;
        auto r = author::edit::set_props_target(doc, field.name, field.reference, props);
        if (!r) return std::unexpected(r.error());
    }
    return {};
}

}  // namespace dovel_forms::scripting
