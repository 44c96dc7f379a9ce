// The annotations of a laid-out page: the widget of every field (the keys
// all widgets share, then those of its kind) filed into the write's field
// registries, and link annotations over web and e-mail links of the text.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "cos/utf8.h"
#include "fonts/std14.h"
#include "xfa/pdf.h"
#include "xfa/pdf/common.h"
#include "xfa/pdf/markers.h"

namespace dovel_xfa::pdf {

namespace {

namespace items = layout::items;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// Values are clamped to 0 to 1, so 1.2 gives 1. The finite check comes first because std::clamp
// would pass NaN through; NaN and infinities give 0.
Object color_array(const model::Color& c) {
    const auto clamp = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    return Object(Array{Object::real(clamp(c.r)), Object::real(clamp(c.g)), Object::real(clamp(c.b))});
}

Object rect_array(double x0, double y0, double x1, double y1) {
    return Object(Array{Object::real(x0), Object::real(y0), Object::real(x1), Object::real(y1)});
}

// Folds only A to Z, whatever the locale. Sizes are compared first because this form of std::equal
// reads as many characters of b as a has.
bool ascii_ieq(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A link address Dovel makes a link of: at most 2,048 characters without
// controls, mailto with something after the colon, or http(s):// with a host.
bool valid_link(std::string_view uri) {
    if (uri.empty()) return false;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(uri.data()), uri.size());
    std::size_t chars = 0;
    while (!in.empty()) {
        const auto s = dovel_cos::utf8::step(in);
        in = in.subspan(s.used);
        if (++chars > kMaxLinkChars) return false;
        if (s.c < 0x20 || (s.c >= 0x7F && s.c <= 0x9F)) return false;
    }
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = uri.substr(0, colon), rest = uri.substr(colon + 1);
    if (ascii_ieq(scheme, "mailto")) return !rest.empty();
    if (!ascii_ieq(scheme, "http") && !ascii_ieq(scheme, "https")) return false;
    return rest.starts_with("//") && has_host(rest.substr(2));
}

// The index is a family block of four, plus 2 for italic and 1 for bold: Times bold italic is 4 +
// 2 + 1 = 7. Families other than Helvetica and Times use the block at 8, so the largest index is
// 11.
dovel_fonts::std14::Std14 face_of(const text::Span& s) {
    const std::uint8_t group = s.family == text::Family::Helvetica ? 0
                               : s.family == text::Family::Times   ? 4
                                                                   : 8;
    return *dovel_fonts::std14::Std14::from_index(
        static_cast<std::uint8_t>(group + (s.italic ? 2 : 0) + (s.bold ? 1 : 0)));
}

// PDF annotation flags: 4 shows and prints, 0 shows without printing, 36 is Print (4) plus NoView
// (32), and 2 hides the widget in both.
std::uint64_t view_flags(const items::Widget& w) {
    if (w.screen && w.print) return 4;
    if (w.screen) return 0;
    if (w.print) return 36;
    return 2;
}

}  // namespace

// Drops everything up to the last @ and from the first colon, then asks whether anything is left.
// For user@:80/x the authority is user@:80, the host part is :80 and nothing stands before its
// colon, so the answer is false.
bool has_host(std::string_view rest) {
    const std::size_t end = rest.find_first_of("/?#\\");
    const std::string_view authority = rest.substr(0, end);
    const std::size_t at = authority.rfind('@');
    const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.starts_with('[')) return true;
    return !host.substr(0, host.find(':')).empty();
}

// Sets the shared keys, lets populate_widget_kind add its own, and only then adds the object,
// since adding moves the dictionary away. If the kind step fails, it returns before adding or
// filing the widget.
std::expected<void, XfaError> Emitter::widget(const items::Widget& w, ObjRef page_ref, double H,
                                              std::vector<ObjRef>& annots) {
    Dict d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name("Widget"));
    d.set("F", Object::integer(static_cast<std::int64_t>(view_flags(w))));
    d.set("P", Object(page_ref));
    // The lower edge comes from y + h: with H = 792, y = 100 and h = 20 the rectangle spans 672 to
    // 692.
    d.set("Rect", rect_array(w.rect.x, H - (w.rect.y + w.rect.h), w.rect.x + w.rect.w, H - w.rect.y));
    d.set("DA", Object(PdfString::from_bytes(da(w.style))));
    if (w.tooltip) d.set("TU", Object(PdfString::text(*w.tooltip)));
    markers::set_text(d, markers::kSom, w.som);
    Dict bs;
    bs.set("W", Object::real(w.border_style == 0 ? 0.0
                                                 : std::min(std::max(w.border_width, 0.1), 12.0)));
    bs.set("S", Object::name(w.border_style == 2 ? "U" : w.dashed_border ? "D" : "S"));
    // Dashes three widths long and apart, as the page's dashed borders.
    if (w.dashed_border) {
        // The floor of 2/3 keeps dashes at 2 or longer: width 1 gives 3, but width 0.5 gives 2,
        // not 1.5.
        const double dash = 3 * std::max(std::min(std::max(w.border_width, 0.1), 12.0), 2.0 / 3.0);
        bs.set("D", Object(Array{Object::real(dash), Object::real(dash)}));
    }
    d.set("BS", Object(std::move(bs)));
    const auto* check = std::get_if<items::WidgetKind::Check>(&w.kind.v);
    const auto* radio = std::get_if<items::WidgetKind::Radio>(&w.kind.v);
    if ((check && check->round) || (radio && radio->round)) markers::set_flag(d, markers::kRound);
    Dict mk;
    if (w.border_color && w.border_style != 0) mk.set("BC", color_array(*w.border_color));
    if (w.background) mk.set("BG", color_array(*w.background));

    // Must run before /MK, /Ff and /T are written, because it can add to mk and its result decides
    // the other two.
    auto kind = populate_widget_kind(w, d, mk);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (!mk.empty()) d.set("MK", Object(std::move(mk)));
    if (kind->flags != 0) d.set("Ff", Object::integer(static_cast<std::int64_t>(kind->flags)));
    if (kind->own_field) d.set("T", Object(PdfString::text(w.name)));
    const ObjRef a{doc.add(Object(std::move(d))), 0};

    // A widget that is its own field goes straight into the form's field list. One under a field
    // node, or a radio button of a group, is noted in the kid list kept for that parent, whose
    // dictionary is not changed here. The radio branch does not raise field_count.
    if (kind->own_field) {
        fields.push_back(a);
        ++field_count;
    } else if (kind->parent) {
        if (auto p = parents.find(*kind->parent); p != parents.end()) p->second.second.push_back(a);
        names.insert(w.som);
        ++field_count;
    } else if (radio) {
        if (auto r = radios.find(radio->group); r != radios.end()) r->second.second.push_back(a);
    }
    annots.push_back(a);
    return {};
}

// Takes one span at a time and carries the last link in pending, so neighbouring spans of one
// address on a line share an annotation. A span that gives no link clears pending, which ends the
// run.
std::expected<void, dovel_cos::CosError> Emitter::text_link(const text::Span& span, ObjRef page_ref,
                                                            double H,
                                                            std::optional<Relevance> relevance,
                                                            const Rotation& rotation,
                                                            std::optional<PendingLink>& pending,
                                                            std::vector<ObjRef>& annots) {
    if (!span.link || text::blank(span.text)) {
        pending.reset();
        return {};
    }
    const std::string_view uri = text::trim(*span.link);
    if (!valid_link(uri)) {
        // The text begins with the same prefix that is passed first, which lets warn_once
        // recognise it on later calls.
        warn_once(kLinkLeftPlain, fmt::format(fmt::runtime(kLinkDetail), kLinkLeftPlain));
        pending.reset();
        return {};
    }
    const auto face = face_of(span);
    const std::string_view trimmed = text::trim(span.text);
    // trimmed is a view into span.text, so the distance between their starts is the count of
    // leading blank bytes. Their width then moves x0 past the blanks.
    const std::string_view leading = std::string_view(span.text).substr(
        0, static_cast<std::size_t>(trimmed.data() - span.text.data()));
    const double lead = dovel_fonts::std14::Std14::text_width(face, leading, span.size) * span.scale;
    const double width = dovel_fonts::std14::Std14::text_width(face, trimmed, span.size) * span.scale;
    double x0 = span.x + lead, x1 = x0 + width;
    // Still measured down from the top: size 10 on baseline 100 gives top 92 and bottom 102, which
    // with H = 792 become y1 = 700 and y0 = 690.
    const double top = span.y - 0.8 * span.size, bottom = top + std::max(span.size, 0.0);
    double y0 = H - bottom, y1 = H - top;
    // The form !(width > 0) also catches NaN, which width <= 0 would let through.
    if (!(width > 0) || !std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) ||
        !std::isfinite(y1)) {
        pending.reset();
        return {};
    }
    if (rotation.open) {
        const auto& m = rotation.m;
        // Turning can swap the corners, hence the min and max below. With the matrix [0 1 -1 0 100
        // 0], corners (10, 20) and (30, 25) become (80, 10) and (75, 30), so the rectangle is 75
        // 10 80 30.
        const double ax = m[0] * x0 + m[2] * y0 + m[4], ay = m[1] * x0 + m[3] * y0 + m[5];
        const double bx = m[0] * x1 + m[2] * y1 + m[4], by = m[1] * x1 + m[3] * y1 + m[5];
        x0 = std::min(ax, bx), x1 = std::max(ax, bx), y0 = std::min(ay, by), y1 = std::max(ay, by);
        pending.reset();
    } else if (pending && pending->uri == uri && std::fabs(pending->baseline - span.y) < 0.01 &&
               x0 - pending->rect[2] >= -0.01 && x0 - pending->rect[2] <= span.size) {
        // The gap is measured from the right edge so far and may be at most one text size: at size
        // 12, after a link ending at x = 100, a span at 104 widens it and one at 113 starts
        // another. r refers to pending's own rectangle, so the next span is measured from the new
        // edge.
        auto& r = pending->rect;
        r = {std::min(r[0], x0), std::min(r[1], y0), std::max(r[2], x1), std::max(r[3], y1)};
        return doc.update_dict(ObjRef{pending->annotation, 0},
                               [&](Dict& d) { d.set("Rect", rect_array(r[0], r[1], r[2], r[3])); });
    }
    Dict action;
    action.set("S", Object::name("URI"));
    action.set("URI", Object(PdfString::from_bytes(uri)));
    Dict d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name("Link"));
    d.set("Rect", rect_array(x0, y0, x1, y1));
    d.set("P", Object(page_ref));
    d.set("F", Object::integer(4));
    d.set("Border", Object(Array{Object::integer(0), Object::integer(0), Object::integer(0)}));
    d.set("A", Object(std::move(action)));
    const std::uint32_t l = doc.add(Object(std::move(d)));
    // Content for one medium replaces the 4 set above with the value view_flags gives for it.
    if (relevance) {
        const std::int64_t f = *relevance == Relevance::Screen ? 0 : 36;
        if (auto done = doc.update_dict(ObjRef{l, 0}, [&](Dict& a) { a.set("F", Object::integer(f)); });
            !done)
            return done;
    }
    annots.push_back(ObjRef{l, 0});
    // Stores a copy of the address, because uri is only a view into this span's link.
    pending = PendingLink{std::string(uri), l, span.y, {x0, y0, x1, y1}};
    return {};
}

}  // namespace dovel_xfa::pdf
