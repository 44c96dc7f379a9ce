#include "forms/author/look.h"

#include "forms/read/lookups.h"

namespace dovel_forms::author::look {

using dovel_cos::object::Dict;

std::string_view style_name(CheckStyle style) {
    switch (style) {
        case CheckStyle::Check: return "check";
        case CheckStyle::Circle: return "circle";
        case CheckStyle::Cross: return "cross";
        case CheckStyle::Diamond: return "diamond";
        case CheckStyle::Square: return "square";
        case CheckStyle::Star: return "star";
    }
    return "check";
}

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

CheckStyle check_style(const dovel_cos::document::Document& doc, const Field& field) {
    Dict empty;
    dovel_cos::document::SharedObject keep;
    const Dict* widget = &empty;
    if (!field.widgets.empty()) {
        keep = doc.get(field.widgets[0].reference.num, field.widgets[0].reference.generation);
        if (const Dict* d = read::dict_of(keep.get())) widget = d;
    }
    return of_widget(doc, *widget, field.kind);
}

}  // namespace dovel_forms::author::look
