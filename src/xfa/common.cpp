// The properties every form object shares: identity, geometry, presence
// and relevance, margins, borders, fonts, paragraphs, column spans and
// tab-order hints. Nothing here fails: what does not read keeps its default.
#include <algorithm>
#include <cmath>

#include "xfa/lookup.h"
#include "xfa/numbers.h"
#include "xfa/parse.h"
#include "xfa/text.h"

namespace dovel_xfa::parse {

namespace {

using model::Presence;

// Joins a missing attribute and an unreadable one into the same empty result, so callers need only
// one fallback.
std::optional<double> measured(std::optional<std::string_view> v) { return v ? measure(*v) : std::nullopt; }

// Print relevance and the first other token, from at most the first
// `kMaxRelevantTokens` tokens.
void read_relevant(std::string_view value, model::Common& c) {
    // The limit counts tokens of any kind, so a print token after it has no effect. Within it the
    // last print token wins: "print -print" gives false.
    std::size_t tokens = 0, i = 0;
    while (i < value.size() && tokens < kMaxRelevantTokens) {
        // The result is the byte length of the white space found here, and zero means that a token
        // starts.
        if (const std::size_t n = text::space_at(value.substr(i))) {
            i += n;
            continue;
        }
        const std::size_t start = i;
        while (i < value.size() && !text::space_at(value.substr(i))) ++i;
        const std::string_view token = value.substr(start, i - start);
        ++tokens;
        if (token == "print" || token == "+print") {
            c.relevant = true;
        } else if (token == "-print") {
            c.relevant = false;
        } else if (!c.relevant_other) {
            // Counts characters but cuts by bytes. Continuation bytes (binary 10xxxxxx) go along
            // with their lead byte, so the cut never splits a UTF-8 character.
            std::size_t cut = 0, chars = 0;
            while (cut < token.size() && chars < kMaxRelevantOther) {
                ++cut;
                while (cut < token.size() && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) ++cut;
                ++chars;
            }
            c.relevant_other = std::string(token.substr(0, cut));
        }
    }
}

// Gives quarter turns from 0 to 3; an angle that is unreadable or no multiple of 90 counts as 0.
std::uint8_t read_rotate(std::string_view value) {
    std::string_view v = text::trim(value);
    if (v.size() >= 3 && v.ends_with("deg")) {
        // White space between number and unit goes too, so "180 deg" reads as 180.
        v.remove_suffix(3);
        while (const std::size_t n = text::space_before_end(v)) v.remove_suffix(n);
    }
    const auto number = numbers::float_number(v);
    if (!number) return 0;
    double turn = std::fmod(*number, 360.0);
    // fmod keeps the sign of its argument: -90 stays -90, becomes 270 here and ends as 3 quarter
    // turns.
    if (turn < 0) turn += 360;
    const double q = turn / 90;
    // An infinite angle turns into NaN in fmod, and NaN equals nothing, so this test catches it
    // before the cast below.
    if (!(q == std::floor(q))) return 0;
    // The remainder is needed because a tiny negative angle plus 360 can round to exactly 360,
    // which gives q = 4 and must mean 0. The clamp keeps the cast within range.
    return static_cast<std::uint8_t>(static_cast<unsigned>(std::clamp(q, 0.0, 255.0)) % 4);
}

std::uint32_t read_col_span(std::string_view value) {
    const std::string_view v = text::trim(value);
    if (v.empty() || v == "+" || v == "-") return 1;
    const auto n = numbers::unsigned_number(v);
    // Zero and unreadable numbers fall back to 1, while a readable number that is too large is
    // lowered to the limit.
    if (!n || *n == 0) return 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, kMaxColSpan));
}

void read_traversal(xml::Node traversal, model::Common& c) {
    for (xml::Node t = traversal.first_element(); t; t = t.next_element()) {
        if (t.local_name() != "traverse") continue;
        const auto ref_attr = t.attribute("ref");
        if (!ref_attr) continue;
        const std::string_view ref = text::trim(*ref_attr);
        if (ref.empty() || ref.size() > kMaxTraverseRef) continue;
        const auto op_attr = t.attribute("operation");
        // A missing operation means "next", but one that is present and empty matches neither name
        // and is ignored.
        const std::string_view op = op_attr ? text::trim(*op_attr) : std::string_view("next");
        std::optional<std::string>* target = op == "next" ? &c.traverse_next : op == "first" ? &c.traverse_first : nullptr;
        // The first usable reference for each operation stays; later ones don't replace it.
        if (target && !*target) *target = std::string(ref);
        if (c.traverse_next && c.traverse_first) return;
    }
}

model::Stroke read_stroke(std::optional<std::string_view> v) {
    using model::Stroke;
    // The keywords below have 6 ("dashed") to 10 ("dashDotDot") bytes, so other lengths skip the
    // comparisons. A longer keyword needs this range widened. Values aren't trimmed, so " dashed"
    // is solid.
    if (!v || v->size() < 6 || v->size() > 10) return Stroke::Solid;
    if (v == "dashed" || v == "dashDot" || v == "dashDotDot") return Stroke::Dashed;
    if (v == "dotted") return Stroke::Dotted;
    if (v == "raised" || v == "lowered" || v == "etched" || v == "embossed") return Stroke::Relief;
    return Stroke::Solid;
}

model::Corner read_corner(xml::Node corner) {
    static constexpr std::array<std::string_view, 3> kAttributes = {"presence", "radius", "inverted"};
    // The names are bound by position, so this list and kAttributes must keep the same order.
    const auto [presence, radius, inverted] = lookup::attributes(corner, kAttributes);
    model::Corner c;
    c.presence = Presence::parse(presence);
    // A radius that is unreadable, infinite, zero or negative leaves the default in place.
    if (const auto r = measured(radius); r && std::isfinite(*r) && *r > 0) c.radius = *r;
    c.inverted = inverted == "1";
    return c;
}

// The four positions given 0 to 4 read values, as borders spread edges
// and corners.
template <class T>
std::array<T, 4> spread(const std::vector<T>& given) {
    std::array<T, 4> out{};
    switch (given.size()) {
        // With nothing given, the four positions keep the default value of T.
        case 0:
            break;
        case 1:
            out = {given[0], given[0], given[0], given[0]};
            break;
        case 2:
            out = {given[0], given[1], given[0], given[1]};
            break;
        case 3:
            // The fourth position repeats the second, its opposite: values 1, 2, 3 become 1, 2, 3,
            // 2.
            out = {given[0], given[1], given[2], given[1]};
            break;
        default:
            out = {given[0], given[1], given[2], given[3]};
    }
    return out;
}

}  // namespace

void Warnings::add_once(const std::string& text) {
    if (known_.contains(text)) return;
    // The list may hold texts that did not come through add_once, so the set alone can't prove a
    // text new. Once a text has been searched for, the set answers later calls without a search.
    if (std::find(begin(), end(), text) == end()) push_back(text);
    known_.insert(text);
}

model::Common parse_common(xml::Node element, Warnings& warnings) {
    // These values index the array returned for kAttributes, so both lists must change together
    // and in the same order.
    enum { Relevant, Name, Id, X, Y, AnchorType, Rotate, W, H, MinW, MaxW, MinH, MaxH, PresenceAttr, ColSpan };
    static constexpr std::array<std::string_view, 15> kAttributes = {
        "relevant", "name", "id", "x", "y", "anchorType", "rotate", "w", "h", "minW", "maxW", "minH", "maxH",
        "presence", "colSpan"};
    static constexpr std::array<std::string_view, 5> kChildren = {"margin", "border", "font", "para", "traversal"};
    const auto a = lookup::attributes(element, kAttributes);
    // Only the first child of each name counts. The indexes 0 to 4 used below follow the order in
    // kChildren.
    const auto k = lookup::first_children(element, kChildren);
    auto length = [&](int i) { return a[i] ? measure(*a[i]) : std::nullopt; };
    model::Common c;
    if (a[Relevant]) read_relevant(*a[Relevant], c);
    // The record for scripts is made in either mode, and the warnings list goes along to it.
    c.props = parse_props::record(element, warnings);
    if (a[Name]) c.name = std::string(*a[Name]);
    if (a[Id]) c.id = std::string(*a[Id]);
    c.x = length(X);
    c.y = length(Y);
    c.anchor = model::Anchor::parse(a[AnchorType]);
    if (a[Rotate]) c.rotate = read_rotate(*a[Rotate]);
    c.w = length(W);
    c.h = length(H);
    c.min_w = length(MinW);
    c.max_w = length(MaxW);
    c.min_h = length(MinH);
    c.max_h = length(MaxH);
    c.presence = Presence::parse(a[PresenceAttr]);
    // While BindingsOnly is active these four keep their defaults, so their values then say
    // nothing about the element. Geometry, presence, column span and traversal are still read.
    if (!BindingsOnly::active()) {
        c.margin = parse_margin(k[0]);
        c.border = parse_border(k[1]);
        c.font = parse_font(k[2]);
        c.para = parse_para(k[3]);
    }
    if (a[ColSpan]) c.col_span = read_col_span(*a[ColSpan]);
    if (k[4]) read_traversal(k[4], c);
    return c;
}

model::Margin parse_margin(xml::Node margin) {
    model::Margin m;
    if (!margin) return m;
    static constexpr std::array<std::string_view, 4> kAttributes = {"topInset", "rightInset", "bottomInset",
                                                                     "leftInset"};
    const auto [top, right, bottom, left] = lookup::attributes(margin, kAttributes);
    // Each side falls back to 0 by itself, and negative insets are kept.
    m.top = measured(top).value_or(0);
    m.right = measured(right).value_or(0);
    m.bottom = measured(bottom).value_or(0);
    m.left = measured(left).value_or(0);
    return m;
}

model::Edge parse_edge(xml::Node edge) {
    static constexpr std::array<std::string_view, 3> kAttributes = {"presence", "thickness", "stroke"};
    const auto [presence, thickness, stroke] = lookup::attributes(edge, kAttributes);
    model::Edge e;
    e.presence = Presence::parse(presence);
    // An unreadable thickness keeps the default, but a negative one becomes 0. With 0.0 as the
    // first argument, std::max would also turn NaN into 0.
    if (const auto t = measured(thickness)) e.thickness = std::max(0.0, *t);
    if (const auto c = parse_color(child(edge, "color"))) e.color = *c;
    e.stroke = read_stroke(stroke);
    // Both dash-dot strokes share Stroke::Dashed, so this count is what tells them apart: 0 for
    // plain dashes, 1 or 2 for the others.
    e.dots = stroke == "dashDot" ? 1 : stroke == "dashDotDot" ? 2 : 0;
    return e;
}

std::vector<model::Corner> parse_corners(xml::Node border) {
    std::vector<model::Corner> out;
    // The limit counts corners found, not children visited, so other elements between them don't
    // use it up.
    for (xml::Node c = border.first_element(); c && out.size() < 4; c = c.next_element())
        if (c.local_name() == "corner") out.push_back(read_corner(c));
    return out;
}

std::optional<model::Border> parse_border(xml::Node border) {
    if (!border) return std::nullopt;
    model::Border b;
    std::vector<model::Edge> edges;
    for (xml::Node c = border.first_element(); c && edges.size() < 4; c = c.next_element())
        if (c.local_name() == "edge") edges.push_back(parse_edge(c));
    // A border without edge children still gets four default edges; only a missing border element
    // gives none.
    b.edges = spread(edges);
    b.presence = Presence::parse(border.attribute("presence"));
    b.corners = spread(parse_corners(border));
    b.fill = parse_fill(child(border, "fill"));
    // A fill that isn't visible has no colour, and then its pattern or gradient isn't read either.
    if (b.fill) b.paint = parse_paint(child(border, "fill"));
    return b;
}

std::optional<model::Paint> parse_paint(xml::Node fill) {
    using model::Paint;
    using Type = Paint::Type;
    for (xml::Node c = fill.first_element(); c; c = c.next_element()) {
        const std::string_view kind = c.local_name();
        // The colour is the base that parse_fill reads, so the search goes on to the first child
        // that names a kind of paint.
        if (kind == "color" || kind == "extras") continue;
        if (kind == "solid") return std::nullopt;
        Paint p;
        // The second colour, from inside the kind's own element, is black when missing or
        // unreadable.
        p.other = parse_color(child(c, "color")).value_or(model::Color{0, 0, 0});
        const std::string_view type = text::trim(c.attribute("type").value_or(""));
        if (kind == "pattern") {
            p.kind = Paint::Kind::Hatch;
            p.type = type == "horizontal"      ? Type::Horizontal
                     : type == "vertical"      ? Type::Vertical
                     : type == "diagonalLeft"  ? Type::DiagonalLeft
                     : type == "diagonalRight" ? Type::DiagonalRight
                     : type == "crossDiagonal" ? Type::CrossDiagonal
                                               : Type::CrossHatch;
        } else if (kind == "stipple") {
            p.kind = Paint::Kind::Stipple;
            const auto rate = c.attribute("rate");
            const auto number = rate ? numbers::float_number(text::trim(*rate)) : std::nullopt;
            // Turns a percentage into a share: 25 gives 0.25 and 150 is held at 1. A missing,
            // unreadable or infinite rate gives one half.
            p.rate = number && std::isfinite(*number) ? std::clamp(*number, 0.0, 100.0) / 100 : 0.5;
        } else if (kind == "linear") {
            p.kind = Paint::Kind::Linear;
            p.type = type == "toBottom" ? Type::ToBottom
                     : type == "toLeft" ? Type::ToLeft
                     : type == "toTop"  ? Type::ToTop
                                        : Type::ToRight;
        } else if (kind == "radial") {
            p.kind = Paint::Kind::Radial;
            p.type = type == "toCenter" ? Type::ToCenter : Type::ToEdge;
        } else {
            // An unknown kind ends the search, so a known one after it isn't used and the fill
            // stays plain.
            return std::nullopt;
        }
        return p;
    }
    return std::nullopt;
}

std::optional<model::Color> parse_fill(xml::Node fill) {
    if (!fill) return std::nullopt;
    const Presence p = Presence::parse(fill.attribute("presence"));
    if (p != Presence::Visible) return std::nullopt;
    // A visible fill always has a colour: white stands in when the child is missing or its value
    // doesn't read.
    return parse_color(child(fill, "color")).value_or(model::Color{1, 1, 1});
}

std::optional<model::Color> parse_color(xml::Node color) {
    if (!color) return std::nullopt;
    const auto v = color.attribute("value");
    return v ? model::Color::parse(*v) : std::nullopt;
}

model::Font parse_font(xml::Node font) {
    model::Font f;
    if (!font) return f;
    static constexpr std::array<std::string_view, 6> kAttributes = {"typeface", "size",      "weight",
                                                                     "posture",  "underline", "fontHorizontalScale"};
    const auto [typeface, size, weight, posture, underline, horizontal] = lookup::attributes(font, kAttributes);
    if (typeface && !text::blank(*typeface)) f.typeface = std::string(text::trim(*typeface));
    // Zero and negative sizes leave the size unset, just as a missing attribute does.
    if (const auto s = measured(size); s && *s > 0) f.size = *s;
    // These three stay unset without their attribute, which differs from false. "Bold" with a
    // capital is present but no match, and so gives false.
    if (weight) f.bold = *weight == "bold";
    if (posture) f.italic = *posture == "italic";
    if (underline) f.underline = *underline != "0";
    if (xml::Node fill = child(font, "fill")) f.color = parse_color(child(fill, "color"));
    if (horizontal) f.horizontal_scale = scale(*horizontal);
    return f;
}

model::Para parse_para(xml::Node para) {
    model::Para p;
    if (!para) return p;
    static constexpr std::array<std::string_view, 8> kAttributes = {
        "hAlign", "vAlign", "lineHeight", "marginLeft", "marginRight", "spaceAbove", "spaceBelow", "textIndent"};
    const auto [h_align, v_align, line_height, margin_left, margin_right, space_above, space_below, text_indent] =
        lookup::attributes(para, kAttributes);
    p.h_align = model::HAlign::parse(h_align);
    // A keyword outside these three leaves the alignment unset instead of choosing one.
    if (v_align) {
        const std::string_view t = text::trim(*v_align);
        if (t == "top") p.v_align = model::VAlign::Top;
        else if (t == "middle") p.v_align = model::VAlign::Middle;
        else if (t == "bottom") p.v_align = model::VAlign::Bottom;
    }
    if (const auto h = measured(line_height); h && *h > 0) p.line_height = *h;
    // The spacings stay empty when not given, so a written 0 can be told from none; negative
    // values pass.
    p.margin_left = measured(margin_left);
    p.margin_right = measured(margin_right);
    p.space_above = measured(space_above);
    p.space_below = measured(space_below);
    p.text_indent = measured(text_indent);
    return p;
}

}  // namespace dovel_xfa::parse
