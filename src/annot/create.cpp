/*
 * Turns a request for a new annotation (a shape with its style, contents and author) into a PDF
 * annotation dictionary and puts it on a page. build_dict checks the page and style, gets the
 * outer rectangle from rect_for, writes the shared keys through base_dict and then the keys of the
 * shape through kind_keys. add_annotation stores that dictionary, has its appearance drawn, adds a
 * popup where one was asked for and appends the results to the page. The order matters: kind_keys
 * reads back the Rect that base_dict wrote and relies on the geometry checks of rect_for. Refusals
 * travel back as AnnotError values through std::expected. The callout, redaction, Thai fitting and
 * picture stamp helpers can also be called on their own.
 */
#include "annot/create.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/text_scan.h"
#include "fonts/shaped_text.h"
#include "fonts/std14.h"
#include "fonts/undrawn.h"
#include "model/document_source.h"

namespace dovel_annot::create {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using types::Shape;
namespace shapes = types::shapes;

std::unexpected<AnnotError> invalid(std::string_view piece) {
    return std::unexpected(AnnotError::invalid(fmt::format("invalid {}", piece)));
}

// The limit itself is excluded, and NaN and the infinities are refused, so sums and differences of
// coordinates that pass stay finite.
bool usable(double v) { return std::isfinite(v) && std::fabs(v) < kMaxCoordinate; }
bool usable(const Point& p) { return usable(p[0]) && usable(p[1]); }

// A geometry refused for a coordinate no page holds: the kind ("rectangle",
// "drawing"...) with the coordinate and the range.
std::unexpected<AnnotError> out_of_range(std::string_view kind, double v) {
    return invalid(fmt::format("{} (coordinate {} is out of range: coordinates lie within {} of 0)", kind, v,
                               static_cast<std::int64_t>(kMaxCoordinate)));
}
// Call this with a point that has failed usable(): when x is fine the message blames y without
// testing it.
std::unexpected<AnnotError> out_of_range(std::string_view kind, const Point& p) {
    return out_of_range(kind, usable(p[0]) ? p[1] : p[0]);
}

// NaN needs its own branch because std::clamp compares false against it and would hand it back.
// The infinities clamp normally, to 0 or 1.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Smallest and largest of values, skipping those that are not numbers.
struct Extent {
    // Starts inside out, so the first number sets both ends and seen() stays false until one
    // arrives. With nothing added size() is minus infinity, which fails a test such as size() >=
    // 1.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v) {
        if (std::isnan(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool seen() const { return lo <= hi; }
    double size() const { return hi - lo; }
};
struct Bounds {
    Extent x, y;
    void add(const Point& p) {
        x.add(p[0]);
        y.add(p[1]);
    }
    Rect rect() const { return {x.lo, y.lo, x.hi, y.hi}; }
    // Moves the four sides outward by m, so a box 10 wide grown by 3 becomes 16 wide.
    Rect grown(double m) const { return {x.lo - m, y.lo - m, x.hi + m, y.hi + m}; }
};

// A corner pair ordered per axis; a second value that is not a number takes
// the first.
Rect ordered(const types::Corners& c) {
    // Sorts one axis at a time, so any two opposite corners will do: (10, 50) and (4, 80) give {4,
    // 50, 10, 80}.
    const auto axis = [](double a, double b) {
        if (std::isnan(b)) return std::pair(a, a);
        return std::pair(std::min(a, b), std::max(a, b));
    };
    const auto [x0, x1] = axis(c[0][0], c[1][0]);
    const auto [y0, y1] = axis(c[0][1], c[1][1]);
    return {x0, y0, x1, y1};
}

bool corners_usable(const types::Corners& c) { return usable(c[0]) && usable(c[1]); }

// Checks a rectangle shape: usable corners, each extent at least 1.
std::expected<Rect, AnnotError> box_of(const types::Corners& c, std::string_view piece) {
    if (!corners_usable(c)) {
        const Point& bad = usable(c[0]) ? c[1] : c[0];
        // Cuts the piece at " (" so that the reason in brackets does not appear beside the range
        // message: "rectangle (too small)" becomes "rectangle". For "caret" find returns npos and
        // substr keeps the whole word.
        return out_of_range(piece.substr(0, piece.find(" (")), bad);
    }
    const Rect r = ordered(c);
    // Written as a negated >= so that a NaN extent would be refused as well. An extent of exactly
    // 1 passes.
    if (!(r[2] - r[0] >= 1) || !(r[3] - r[1] >= 1)) return invalid(piece);
    return r;
}

// A pen is centred on its path, so half its width lies outside the geometry. A negative width
// counts as 0.
double half_width(double width) { return std::max(width, 0.0) / 2; }

// Extra room for line endings: 3h + 6.
double ending_room(double width, types::LineEnding a, types::LineEnding b) {
    if (a == types::LineEnding::None && b == types::LineEnding::None) return 0;
    return 3 * std::max(width, 0.0) + 6;
}

std::expected<Rect, AnnotError> quads_rect(std::span<const types::Quad> quads) {
    // Without this check the bounds would stay at their infinite starting values and end up in the
    // Rect.
    if (quads.empty()) return invalid("text area (no quadrilaterals)");
    Bounds b;
    for (const auto& q : quads) {
        // A quad is eight numbers, x and y in turn, so k steps over four corners.
        for (std::size_t k = 0; k < 8; k += 2) {
            if (!usable(q[k]) || !usable(q[k + 1])) return out_of_range("text area", usable(q[k]) ? q[k + 1] : q[k]);
            b.add({q[k], q[k + 1]});
        }
    }
    return b.rect();
}

std::expected<Rect, AnnotError> strokes_rect(std::span<const types::Stroke> strokes, double width) {
    bool any = false;
    for (const auto& s : strokes) {
        for (const auto& p : s) {
            // Checked before ink_bounds, which skips NaN silently and sets no limit on size.
            if (!usable(p)) return out_of_range("drawing", p);
            any = true;
        }
    }
    // A drawing whose strokes are all empty is refused with the same message as one without
    // strokes.
    auto box = any ? ink_bounds(strokes) : std::nullopt;
    if (!box) return invalid("drawing (no points)");
    // Half the pen plus one unit of slack: width 4 gives a margin of 3 on each side.
    const double m = half_width(width) + 1;
    return Rect{(*box)[0] - m, (*box)[1] - m, (*box)[2] + m, (*box)[3] + m};
}

PdfString text(std::string_view s) { return PdfString::text(s); }

Array point_pairs(std::span<const Point> points) {
    Array out;
    out.reserve(points.size() * 2);
    for (const auto& p : points) {
        out.push_back(Object::real(p[0]));
        out.push_back(Object::real(p[1]));
    }
    return out;
}

Array quad_points(std::span<const types::Quad> quads) {
    Array out;
    out.reserve(quads.size() * 8);
    for (const auto& q : quads) {
        for (double v : q) out.push_back(Object::real(v));
    }
    return out;
}

Dict border_style(double width) {
    Dict bs;
    bs.set("W", Object::real(std::max(width, 0.0)));
    // In a border style dictionary the name S stands for a solid line.
    bs.set("S", Object::name("S"));
    return bs;
}

std::string_view markup_subtype(types::MarkupKind k) {
    switch (k) {
        case types::MarkupKind::Highlight: return "Highlight";
        case types::MarkupKind::Underline: return "Underline";
        case types::MarkupKind::StrikeOut: return "StrikeOut";
        case types::MarkupKind::Squiggly: return "Squiggly";
    }
    // Reached only by a value outside the enumerators listed above; it keeps the function
    // returning something valid.
    return "Highlight";
}

std::string_view markup_subject(types::MarkupKind k) {
    switch (k) {
        case types::MarkupKind::Highlight: return "Highlight";
        case types::MarkupKind::Underline: return "Underline";
        case types::MarkupKind::StrikeOut: return "Strikethrough";
        case types::MarkupKind::Squiggly: return "Squiggly";
    }
    return "Highlight";
}

std::string_view fill_mark_subject(types::FillMark m) {
    switch (m) {
        case types::FillMark::Check: return "Checkmark";
        case types::FillMark::Cross: return "Cross";
        case types::FillMark::Dot: return "Dot";
        case types::FillMark::Line: return "Line";
    }
    return "Checkmark";
}

// The two names given to a shape: subtype becomes /Subtype, which PDF readers act on, and subject
// becomes /Subj, a label for people. Both are views of string literals here, so they outlive the
// Kind.
struct Kind {
    std::string_view subtype;
    std::string_view subject;
};

// The get<>() results are used without a null test because the case label has already settled
// which alternative the shape holds. Keep label and type in step when adding a kind.
Kind kind_of(const Shape& shape) {
    using K = Shape::Kind;
    switch (shape.kind()) {
        case K::Note: return {"Text", "Sticky Note"};
        case K::Markup: {
            const auto k = shape.get<Shape::Markup>()->kind;
            return {markup_subtype(k), markup_subject(k)};
        }
        case K::Square: return {"Square", "Rectangle"};
        case K::Circle: return {"Circle", "Oval"};
        case K::Line: {
            const auto* l = shape.get<Shape::Line>();
            // Arrow means exactly one form: no ending at the start and an open arrow at the end.
            // The same line drawn the other way round, or with another ending, is labelled Line.
            const bool arrow = l->start_ending == types::LineEnding::None && l->end_ending == types::LineEnding::OpenArrow;
            return {"Line", arrow ? "Arrow" : "Line"};
        }
        case K::FreehandHighlight: return {"Ink", "Freehand Highlight"};
        case K::Pencil: return {"Ink", "Pencil"};
        case K::TextBox: return {"FreeText", "Text Box"};
        case K::Typewriter: return {"FreeText", "Typewriter"};
        case K::FillMark: return {"Stamp", fill_mark_subject(shape.get<Shape::FillMark>()->mark)};
        case K::DrawnSignature: return {"Ink", "Signature"};
        case K::Stamp: {
            const types::StampKind k = shape.get<Shape::Stamp>()->kind;
            // sign_here() is asked first, so a stamp that is both gets the label "Sign Here".
            return {"Stamp", k.sign_here() ? "Sign Here" : k.dynamic() ? "Dynamic stamp" : "Stamp"};
        }
        case K::TypedSignature: return {"Stamp", "Signature"};
        case K::CustomStamp: return {"Stamp", "Stamp"};
        case K::Redact: return {"Redact", "Redact"};
        case K::Polygon: return {"Polygon", shape.get<Shape::Polygon>()->cloudy ? "Cloud" : "Polygon"};
        case K::PolyLine: return {"PolyLine", "Polygonal Line"};
        case K::Callout: return {"FreeText", "Callout"};
        case K::Caret: return {"Caret", "Inserted Text"};
        case K::FileAttachment: return {"FileAttachment", "File Attachment"};
    }
    return {"Text", "Sticky Note"};
}

// build_dict calls this before rect_for, whose margins need a finite width. A negative width
// passes and is treated as 0 later; colour parts outside 0 to 1 pass as well and are clamped when
// written.
bool style_valid(const types::Style& s) {
    const auto ok = [](const types::Rgb& c) {
        return std::all_of(c.begin(), c.end(),
                           [](double v) { return std::isfinite(v) && std::fabs(v) < kMaxColourComponent; });
    };
    if (!ok(s.color) || (s.border_color && !ok(*s.border_color))) return false;
    return std::isfinite(s.opacity) && std::isfinite(s.width);
}

// The page's rotation as the page model reads it, 0 when there is no such
// page.
std::int64_t page_rotation(const Document& doc, std::uint64_t page) {
    const auto pages = dovel_model::pages(doc);
    return page < pages.size() ? static_cast<std::int64_t>(pages[page].rotation(doc)) : 0;
}

// Values outside the three, such as 0, -90 or 450, do not count, and callers then leave the
// rotation key out.
bool quarter_turn(std::int64_t r) { return r == 90 || r == 180 || r == 270; }

// Keeps ASCII letters and digits so that the result is a plain PDF name: "Approved #2" gives
// "DVCustomApproved2". A name without such characters gives the bare prefix, and names that differ
// only in other characters give the same result.
std::string custom_name(std::string_view name) {
    std::string out = "DVCustom";
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

// The match is exact, capitals included. It decides both whether the stamp counts as fill-and-sign
// and whether the page rotation is recorded without a by-line.
bool signature_picture(const shapes::CustomStamp& s) {
    return s.is_image && (s.name == "Initials" || s.name == "Signature");
}

// DA, Q, C, BS (and, for text boxes, the page rotation and Thai fitting) of
// a free-text comment.
double free_text_size(double font_size) {
    // Zero, negative and non-finite sizes get the default instead of the minimum; a positive
    // finite size is brought into the allowed range.
    return std::isfinite(font_size) && font_size > 0 ? std::clamp(font_size, kMinFontSize, kMaxFontSize)
                                                     : kDefaultFontSize;
}

// Used for text boxes, typewriter text and callouts. Here style.color is the colour of the text
// and goes into DA, while C holds the fill, unlike the other kinds, where C holds style.color.
void free_text_keys(Dict& d, const types::Style& style, double font_size) {
    const double s = free_text_size(font_size);
    using modify::n;
    std::string border;
    if (style.border_color) {
        const auto& b = *style.border_color;
        // RG sets the stroke colour, next to rg for the text. The trailing space separates it from
        // /Helv; when there is no border colour the empty string leaves the DA well formed.
        border = fmt::format("{} {} {} RG ", n(clamp01(b[0])), n(clamp01(b[1])), n(clamp01(b[2])));
    }
    const auto& c = style.color;
    d.set("DA", Object(text(fmt::format("{} {} {} rg {}/Helv {} Tf", n(clamp01(c[0])), n(clamp01(c[1])),
                                        n(clamp01(c[2])), border, n(s)))));
    d.set("Q", Object::integer(0));
    if (style.fill) d.set("C", Object(rgb(*style.fill)));
    d.set("BS", Object(border_style(style.width)));
    // DA is read back from the dictionary rather than reusing s and c, so the rich text gets the
    // size and colour as DA states them. DA therefore has to be set before this line.
    const auto da = appearance::parse_da(d);
    modify::rich_text_in(d, text_style::TextStyle{da.size, da.colour, dovel_fonts::std14::Std14::Helvetica});
}

// Reads back the Rect that base_dict stored. A missing array, or one without exactly four entries,
// gives four zeros, and an entry that is not a number counts as 0.
Rect rect_of(const Dict& d) {
    Rect r{};
    if (const auto* a = d.get("Rect") ? d.get("Rect")->as_array() : nullptr; a && a->size() == 4) {
        for (std::size_t k = 0; k < 4; ++k) r[k] = (*a)[k].as_f64().value_or(0);
    }
    return r;
}

// Adds two objects to the document: first the compressed data, then the file specification, which
// needs the number of the first. Returns the reference that goes under FS.
std::expected<ObjRef, AnnotError> attach_file(Document& doc, const shapes::FileAttachment& f,
                                              std::string_view name, const types::Meta& meta) {
    Dict params;
    // Size is the length of the data before compression, as a reader will see it once the file is
    // extracted.
    params.set("Size", Object::integer(static_cast<std::int64_t>(f.data.size())));
    if (meta.date) params.set("ModDate", Object(PdfString{std::vector<std::uint8_t>(meta.date->begin(), meta.date->end())}));
    Dict stream;
    stream.set("Type", Object::name("EmbeddedFile"));
    stream.set("Params", Object(std::move(params)));
    const auto data = doc.add(Object(dovel_cos::object::Stream::flate(std::move(stream), f.data)));
    Dict ef;
    // Both keys point at one stream, so the data is stored once.
    ef.set("F", Object(ObjRef{data, 0}));
    ef.set("UF", Object(ObjRef{data, 0}));
    Dict file_spec;
    file_spec.set("Type", Object::name("Filespec"));
    file_spec.set("F", Object(text(name)));
    file_spec.set("UF", Object(text(name)));
    file_spec.set("EF", Object(std::move(ef)));
    return ObjRef{doc.add(Object(std::move(file_spec))), 0};
}

// Writes the keys of the comment's kind after /Subj and the opacities.
std::expected<void, AnnotError> kind_keys(Document& doc, Dict& d, const types::NewAnnotation& a,
                                          const types::Meta& meta, std::optional<Rect>& popup) {
    const auto& style = a.style;
    const auto colour = [&] { d.set("C", Object(rgb(style.color))); };
    const auto bs = [&] { d.set("BS", Object(border_style(style.width))); };
    const auto fill = [&] {
        if (style.fill) d.set("IC", Object(rgb(*style.fill)));
    };
    std::optional<std::int64_t> rotation;
    // The rotation is looked up at first use and kept, because page_rotation fetches the page
    // list. Kinds that do not call this skip that work.
    const auto rotate = [&] {
        if (!rotation) rotation = page_rotation(doc, a.page);
        return *rotation;
    };
    const auto& shape = a.shape;
    using K = Shape::Kind;
    switch (shape.kind()) {
        case K::Note: {
            colour();
            d.set("Name", Object::name(shape.get<Shape::Note>()->icon.name()));
            // Replaces the plain Print flag set by base_dict. In the annotation flags 28 is Print
            // (4), NoZoom (8) and NoRotate (16), so the icon keeps its size and stays upright.
            d.set("F", Object::integer(28));
            d.set("Open", Object(false));
            const Rect r = rect_of(d);
            // The popup is 200 wide and 120 high, starts 10 to the right of the icon and shares
            // its top edge. An icon whose right edge is 120 and top is 700 gives {130, 580, 330,
            // 700}.
            popup = Rect{r[2] + 10, r[3] - 120, r[2] + 210, r[3]};
            break;
        }
        case K::Markup:
            colour();
            d.set("QuadPoints", Object(quad_points(shape.get<Shape::Markup>()->quads)));
            break;
        case K::Square:
        case K::Circle:
            colour();
            fill();
            bs();
            break;
        case K::Line: {
            const auto* l = shape.get<Shape::Line>();
            colour();
            d.set("L", Object(Array{Object::real(l->start[0]), Object::real(l->start[1]), Object::real(l->end[0]),
                                    Object::real(l->end[1])}));
            // LE is left out when neither end has one, since PDF readers take a missing LE as None
            // at both ends.
            if (l->start_ending != types::LineEnding::None || l->end_ending != types::LineEnding::None) {
                d.set("LE", Object(ending_pair(l->start_ending, l->end_ending)));
            }
            bs();
            break;
        }
        case K::FreehandHighlight:
        case K::Pencil:
        case K::DrawnSignature: {
            // A reference to the strokes inside the shape, so nothing is copied; it stays valid as
            // long as the request a does.
            const std::vector<types::Stroke>& strokes =
                shape.kind() == K::FreehandHighlight ? shape.get<Shape::FreehandHighlight>()->strokes
                : shape.kind() == K::Pencil          ? shape.get<Shape::Pencil>()->strokes
                                                     : shape.get<Shape::DrawnSignature>()->strokes;
            colour();
            Array ink;
            for (const auto& s : strokes) {
                // Empty strokes are dropped. strokes_rect has already refused a drawing without
                // any point, so at least one stroke remains in the list.
                if (!s.empty()) ink.push_back(Object(point_pairs(s)));
            }
            d.set("InkList", Object(std::move(ink)));
            // Freehand highlights, pencil drawings and drawn signatures share the subtype Ink;
            // this intent marks the highlight apart from the other two.
            if (shape.kind() == K::FreehandHighlight) d.set("IT", Object::name("FreehandHighlight"));
            bs();
            break;
        }
        case K::TextBox:
        case K::Typewriter: {
            const bool typewriter = shape.kind() == K::Typewriter;
            const double size = typewriter ? shape.get<Shape::Typewriter>()->font_size
                                           : shape.get<Shape::TextBox>()->font_size;
            if (typewriter) d.set("IT", Object::name("FreeTextTypeWriter"));
            free_text_keys(d, style, size);
            if (quarter_turn(rotate())) d.set("DVTextRotate", Object::integer(rotate()));
            // Has to follow free_text_keys, because border_width asks the dictionary and BS is
            // written there. The inset is the border plus 2. The size goes through free_text_size
            // again so that fitting uses the same size as DA.
            const Rect fitted = fit_thai_ink(rect_of(d), rotate(), a.contents, free_text_size(size),
                                             appearance::border_width(d) + 2);
            // The box drawn around the text settles the final Rect: the
            // rectangle itself, or the oval or circle around it with RD.
            modify::shape_text_box(d, fitted, style.border_shape, style.width);
            break;
        }
        case K::Callout: {
            const auto* c = shape.get<Shape::Callout>();
            // This is the text box alone. The Rect in the dictionary is larger wherever the
            // callout line or its ending reaches beyond the box.
            const Rect box = ordered(c->corners);
            const Point at = callout_attach(box, c->knee);
            d.set("IT", Object::name("FreeTextCallout"));
            // The line runs from the tip through the knee to the middle of the box side that faces
            // the knee.
            d.set("CL", Object(Array{Object::real(c->tip[0]), Object::real(c->tip[1]), Object::real(c->knee[0]),
                                     Object::real(c->knee[1]), Object::real(at[0]), Object::real(at[1])}));
            // A callout has one free end, so LE is a single name here and not the pair used for
            // lines.
            d.set("LE", Object::name(c->ending.name()));
            const Rect r = rect_of(d);
            // RD holds the distances from Rect inward to the text box: left, bottom, right, top.
            // Box {100, 100, 200, 150} inside Rect {40, 90, 200, 150} gives {60, 10, 0, 0}. None
            // is negative because rect_for returns a rectangle that covers the box.
            d.set("RD", Object(Array{Object::real(box[0] - r[0]), Object::real(box[1] - r[1]),
                                     Object::real(r[2] - box[2]), Object::real(r[3] - box[3])}));
            free_text_keys(d, style, c->font_size);
            break;
        }
        case K::FillMark:
            colour();
            d.set("Name", Object::name(shape.get<Shape::FillMark>()->mark.name()));
            bs();
            if (quarter_turn(rotate())) d.set("DVStampRotate", Object::integer(rotate()));
            break;
        case K::Stamp: {
            const auto* s = shape.get<Shape::Stamp>();
            colour();
            d.set("Name", Object::name(s->kind.name()));
            d.set("DVStamp", Object(true));
            if (s->by_line) d.set("DVByLine", Object(text(*s->by_line)));
            if (quarter_turn(rotate())) d.set("DVStampRotate", Object::integer(rotate()));
            break;
        }
        case K::TypedSignature: {
            colour();
            d.set("Name", Object::name("DVTypedSignature"));
            Array outlines;
            for (const auto& s : shape.get<Shape::TypedSignature>()->outlines) {
                // Fewer than three points enclose no area, so such an outline is dropped. The key
                // is written even when no outline is left.
                if (s.size() >= 3) outlines.push_back(Object(point_pairs(s)));
            }
            d.set("DVOutline", Object(std::move(outlines)));
            break;
        }
        // Sets no C: the style colour is not recorded for a picture stamp.
        case K::CustomStamp: {
            const auto* s = shape.get<Shape::CustomStamp>();
            d.set("Name", Object::name(custom_name(s->name)));
            d.set("DVPicture", Object(s->picture));
            d.set("DVPictureImage", Object(s->is_image));
            d.set("DVPictureSize", Object(num_array(s->picture_size)));
            bool by_line = false;
            if (s->by_line) {
                // A by-line made up of white space counts as none. The flag, rather than
                // s->by_line, is what the rotation test below has to use.
                const std::string_view trimmed = text_scan::trim(*s->by_line);
                if (!trimmed.empty()) {
                    d.set("DVByLine", Object(text(trimmed)));
                    by_line = true;
                }
            }
            // Records the rotation when there is text beside the picture or the picture is a
            // signature or initials. A plain picture stamp on a turned page gets no key here;
            // orient_image_stamp is the separate way to turn a stamp's appearance.
            if (rotate() != 0 && (by_line || signature_picture(*s))) {
                d.set("DVPictureRotate", Object::integer(rotate()));
            }
            break;
        }
        case K::Redact: {
            const auto* r = shape.get<Shape::Redact>();
            set_redaction_properties(d, style, r->quads, r->overlay_text, r->overlay);
            break;
        }
        case K::Polygon: {
            const auto* p = shape.get<Shape::Polygon>();
            colour();
            fill();
            d.set("Vertices", Object(point_pairs(p->points)));
            if (p->cloudy) {
                d.set("IT", Object::name("PolygonCloud"));
                Dict be;
                be.set("S", Object::name("C"));
                // The same intensity of 1 that rect_for hands to polygon_rect for a cloudy
                // polygon. Change the two together, or the Rect will no longer match the size of
                // the cloud's arcs.
                be.set("I", Object::integer(1));
                d.set("BE", Object(std::move(be)));
            }
            bs();
            break;
        }
        case K::PolyLine: {
            const auto* p = shape.get<Shape::PolyLine>();
            colour();
            d.set("Vertices", Object(point_pairs(p->points)));
            if (p->start_ending != types::LineEnding::None || p->end_ending != types::LineEnding::None) {
                d.set("LE", Object(ending_pair(p->start_ending, p->end_ending)));
            }
            bs();
            break;
        }
        case K::Caret:
            colour();
            d.set("Sy", Object::name("None"));
            break;
        case K::FileAttachment: {
            const auto* f = shape.get<Shape::FileAttachment>();
            const std::string_view name = text_scan::trim(f->file_name);
            // Tested before attach_file adds its objects, so a file refused for its name leaves
            // nothing behind in the document.
            if (name.empty()) return std::unexpected(AnnotError::invalid("the attached file needs a name"));
            colour();
            d.set("Name", Object::name(f->icon.name()));
            d.set("F", Object::integer(28));
            auto file_spec = attach_file(doc, *f, name, meta);
            if (!file_spec) return std::unexpected(file_spec.error());
            d.set("FS", Object(*file_spec));
            // Gives the comment some text when the user wrote none; contents that were supplied
            // are left alone.
            if (a.contents.empty()) d.set("Contents", Object(text(name)));
            break;
        }
    }
    return {};
}

// Decides whether build_dict marks the annotation with DVFillSign. A picture stamp counts only
// when it is an image named as a signature or initials.
bool fill_sign(const Shape& shape) {
    using K = Shape::Kind;
    switch (shape.kind()) {
        case K::Typewriter:
        case K::FillMark:
        case K::DrawnSignature:
        case K::TypedSignature: return true;
        case K::CustomStamp: return signature_picture(*shape.get<Shape::CustomStamp>());
        default: return false;
    }
}

// Returns the refusal message, or nothing when the text can be drawn. The redaction test reads the
// finished dictionary, so it has to run after kind_keys; the free-text test looks at the request's
// contents instead.
std::optional<std::string> undrawable(const Dict& d, const types::NewAnnotation& a) {
    if (d.name("Subtype") == "Redact") {
        if (auto u = appearance::undrawable_text(d)) return dovel_fonts::undrawable_message(u->label, u->character);
    }
    if (d.name("Subtype") == "FreeText") return dovel_fonts::shaped_text::thai_refusal(a.contents, dovel_fonts::shaped_text::Scripts::All);
    return std::nullopt;
}

}  // namespace

Array rgb(const types::Rgb& c) {
    // Clamps here so that callers can pass colours as they received them: {1.2, -0.1, 0.5} becomes
    // {1, 0, 0.5}.
    return Array{Object::real(clamp01(c[0])), Object::real(clamp01(c[1])), Object::real(clamp01(c[2]))};
}

Array num_array(std::span<const double> values) {
    Array out;
    out.reserve(values.size());
    for (double v : values) out.push_back(Object::real(v));
    return out;
}

// The keys shared by the kinds. Contents is written even when empty, while an empty author or name
// and a missing date leave their keys out. Later steps may set some of these again, such as F for
// notes and Rect for text boxes.
Dict base_dict(std::string_view subtype, const Rect& rect, ObjRef page, std::string_view contents,
               std::string_view author, const types::Meta& meta) {
    Dict d;
    d.set("Type", Object::name("Annot"));
    d.set("Subtype", Object::name(subtype));
    d.set("Rect", Object(num_array(rect)));
    d.set("Contents", Object(text(contents)));
    if (!author.empty()) d.set("T", Object(text(author)));
    if (meta.date) {
        // The date goes in as raw bytes and not through text(), since it is a PDF date string
        // rather than text for people. A new annotation gets the same value for its creation and
        // its last change.
        const PdfString date{std::vector<std::uint8_t>(meta.date->begin(), meta.date->end())};
        d.set("M", Object(date));
        d.set("CreationDate", Object(date));
    }
    if (!meta.name.empty()) d.set("NM", Object(text(meta.name)));
    d.set("P", Object(page));
    // Flag 4 is Print: the annotation appears on paper as well as on screen.
    d.set("F", Object::integer(4));
    return d;
}

// The parent must already be stored in the document under generation 0, because it is fetched by
// number and written back. Without a rect this does nothing and reports success. On success the
// popup's reference is appended to annots, which the caller still has to put on the page.
std::expected<void, AnnotError> add_popup(Document& doc, std::uint32_t parent, const std::optional<Rect>& rect,
                                          std::vector<Object>& annots) {
    if (!rect) return {};
    auto held = doc.get(parent, 0);
    // Edits a copy; the change reaches the document through set_existing below. If the object is
    // missing, the null object put in its place has no dictionary and leads to the error.
    Object stored = held ? Object(*held) : Object();
    Dict* d = stored.as_dict_mut();
    if (!d) {
        if (auto* s = stored.as_stream_mut()) d = &s->dict;
    }
    if (!d) return std::unexpected(AnnotError(dovel_cos::CosError::not_dictionary({parent, 0})));
    Dict popup;
    popup.set("Type", Object::name("Annot"));
    popup.set("Subtype", Object::name("Popup"));
    popup.set("Rect", Object(num_array(*rect)));
    popup.set("Parent", Object(ObjRef{parent, 0}));
    popup.set("Open", Object(false));
    popup.set("F", Object::integer(28));
    // The popup is added first because the parent needs its number. The two then refer to each
    // other: Parent in one, Popup in the other.
    const auto num = doc.add(Object(std::move(popup)));
    d->set("Popup", Object(ObjRef{num, 0}));
    if (auto s = doc.set_existing(parent, 0, std::move(stored)); !s) return std::unexpected(AnnotError(s.error()));
    annots.push_back(Object(ObjRef{num, 0}));
    return {};
}

void set_redaction_properties(Dict& d, const types::Style& style, std::span<const types::Quad> quads,
                              std::string_view overlay_text, const types::OverlayStyle& overlay) {
    d.set("C", Object(rgb(style.color)));
    // Without a fill colour the redacted area is filled with black.
    d.set("IC", Object(style.fill ? rgb(*style.fill) : Array{Object::real(0), Object::real(0), Object::real(0)}));
    d.set("QuadPoints", Object(quad_points(quads)));
    // DA, Q and Repeat describe the overlay text, so without text they are not written.
    if (overlay_text.empty()) return;
    d.set("OverlayText", Object(text(overlay_text)));
    static constexpr std::string_view kFonts[] = {"Helv", "TiRo", "Cour"};
    // A size above the maximum is capped. NaN fails both comparisons and becomes 0, as do zero and
    // negative sizes.
    const double size = overlay.size > 0 && overlay.size <= kMaxOverlaySize ? overlay.size
                        : overlay.size > kMaxOverlaySize                      ? kMaxOverlaySize
                                                                              : 0;
    using modify::n;
    const auto& c = overlay.color;
    // A font index beyond the table falls back to the first entry, so index 7 gives Helv.
    d.set("DA", Object(text(fmt::format("{} {} {} rg /{} {} Tf", n(clamp01(c[0])), n(clamp01(c[1])),
                                        n(clamp01(c[2])), kFonts[overlay.font < 3 ? overlay.font : 0], n(size)))));
    // Q takes 0, 1 or 2 for left, centre and right; a larger value is lowered to 2.
    d.set("Q", Object::integer(std::min<std::int64_t>(overlay.align, 2)));
    if (overlay.repeat) d.set("Repeat", Object(true));
}

// Covers the points and, for strokes of three or more, the first two coordinate pairs of each
// smoothed segment, because a smoothed curve can swing beyond the points it passes through. NaN is
// skipped, and the result is empty when either axis saw no number. The pen's width is not
// included.
std::optional<Rect> ink_bounds(std::span<const types::Stroke> strokes) {
    Bounds b;
    for (const auto& s : strokes) {
        for (const auto& p : s) b.add(p);
        if (s.size() < 3) continue;
        for (const auto& seg : appearance::smooth_segments(s)) {
            b.add({seg[0], seg[1]});
            b.add({seg[2], seg[3]});
        }
    }
    if (!b.x.seen() || !b.y.seen()) return std::nullopt;
    return b.rect();
}

// Returns the points' box plus room for the pen and, when an intensity is given, for the cloud's
// arcs. Too few points, an unusable coordinate and a flat shape are refused with one message.
std::expected<Rect, AnnotError> polygon_rect(std::span<const Point> points, double width,
                                             std::optional<double> cloud_intensity) {
    const auto refuse = [] { return std::unexpected(AnnotError::invalid("invalid polygon (it needs three points)")); };
    if (points.size() < 3) return refuse();
    Bounds b;
    for (const auto& p : points) {
        if (!usable(p)) return refuse();
        b.add(p);
    }
    // Both extents must reach 1, so points along a horizontal or vertical line are refused.
    // Connected lines in rect_for need only one.
    if (!(b.x.size() >= 1) || !(b.y.size() >= 1)) return refuse();
    const double h = std::max(width, 0.0);
    double m = h / 2 + 1;
    if (cloud_intensity) {
        double perimeter = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto& p = points[i];
            // The modulo pairs the last point with the first, so the closing edge counts towards
            // the perimeter.
            const auto& q = points[(i + 1) % points.size()];
            perimeter += std::hypot(q[0] - p[0], q[1] - p[1]);
        }
        const double i = std::clamp(*cloud_intensity, 0.5, 2.0);
        // With width 2 and intensity 1 the first term is 1 * (3 + 6) = 9, which adds 13.5 to the
        // pen's margin of 2 and makes 15.5. The perimeter term takes over only above 360000 units,
        // where perimeter / 40000 exceeds 9.
        m += 1.5 * std::max(i * (1.5 * h + 6), perimeter / 40000);
    }
    return b.grown(m);
}

// Both the geometry check and the source of Rect: a shape that passes has coordinates that
// kind_keys can write as they are. The width is expected to be finite, which style_valid ensures
// in build_dict.
std::expected<Rect, AnnotError> rect_for(const Shape& shape, double width) {
    const double w = half_width(width);
    using K = Shape::Kind;
    switch (shape.kind()) {
        case K::Note:
        case K::FileAttachment: {
            const Point at = shape.kind() == K::Note ? shape.get<Shape::Note>()->at
                                                     : shape.get<Shape::FileAttachment>()->at;
            if (!usable(at)) return invalid("position");
            // The given point is the icon's top left corner. PDF y grows upwards, so the icon
            // extends right and down from it.
            return Rect{at[0], at[1] - kIconSize, at[0] + kIconSize, at[1]};
        }
        case K::Markup: return quads_rect(shape.get<Shape::Markup>()->quads);
        case K::Redact: return quads_rect(shape.get<Shape::Redact>()->quads);
        case K::Square: return box_of(shape.get<Shape::Square>()->corners, "rectangle (too small)");
        case K::Circle: return box_of(shape.get<Shape::Circle>()->corners, "rectangle (too small)");
        case K::TextBox: return box_of(shape.get<Shape::TextBox>()->corners, "rectangle (too small)");
        case K::Typewriter: return box_of(shape.get<Shape::Typewriter>()->corners, "rectangle (too small)");
        case K::FillMark: return box_of(shape.get<Shape::FillMark>()->corners, "rectangle (too small)");
        case K::Stamp: return box_of(shape.get<Shape::Stamp>()->corners, "rectangle (too small)");
        case K::TypedSignature: return box_of(shape.get<Shape::TypedSignature>()->corners, "rectangle (too small)");
        case K::Caret: return box_of(shape.get<Shape::Caret>()->corners, "caret");
        case K::CustomStamp: {
            const auto& c = shape.get<Shape::CustomStamp>()->corners;
            if (!corners_usable(c)) return out_of_range("rectangle", usable(c[0]) ? c[1] : c[0]);
            const Rect r = ordered(c);
            // A picture may be smaller than 1 unit, unlike the boxes above; it just has to have
            // some width and height.
            if (!(r[0] < r[2]) || !(r[1] < r[3])) return invalid("rectangle (empty)");
            return r;
        }
        case K::Line: {
            const auto* l = shape.get<Shape::Line>();
            if (!usable(l->start) || !usable(l->end)) return invalid("line (too short)");
            // Measures the length and not the extents, so horizontal and vertical lines pass. A
            // line from (0, 0) to (0.6, 0.8) has length 1 and is just long enough.
            if (!(std::hypot(l->end[0] - l->start[0], l->end[1] - l->start[1]) >= 1)) return invalid("line (too short)");
            Bounds b;
            b.add(l->start);
            b.add(l->end);
            // With width 2 the margin is 1 + 1 = 2 for a plain line and 2 + 12 = 14 when either
            // end has an ending.
            return b.grown(w + 1 + ending_room(width, l->start_ending, l->end_ending));
        }
        case K::FreehandHighlight: return strokes_rect(shape.get<Shape::FreehandHighlight>()->strokes, width);
        case K::Pencil: return strokes_rect(shape.get<Shape::Pencil>()->strokes, width);
        case K::DrawnSignature: return strokes_rect(shape.get<Shape::DrawnSignature>()->strokes, width);
        case K::Polygon: {
            const auto* p = shape.get<Shape::Polygon>();
            return polygon_rect(p->points, width, p->cloudy ? std::optional<double>(1) : std::nullopt);
        }
        case K::PolyLine: {
            const auto* p = shape.get<Shape::PolyLine>();
            const auto refuse = [] { return invalid("connected lines (they need two points)"); };
            if (p->points.size() < 2) return refuse();
            Bounds b;
            for (const auto& pt : p->points) {
                if (!usable(pt)) return refuse();
                b.add(pt);
            }
            // One extent of at least 1 is enough, so a straight horizontal or vertical run is
            // accepted.
            if (!(std::max(b.x.size(), b.y.size()) >= 1)) return refuse();
            return b.grown(w + 1 + ending_room(width, p->start_ending, p->end_ending));
        }
        case K::Callout: {
            const auto* c = shape.get<Shape::Callout>();
            if (!corners_usable(c->corners) || !usable(c->knee) || !usable(c->tip)) return invalid("callout");
            const Rect box = ordered(c->corners);
            if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) return invalid("callout");
            Bounds line;
            line.add(c->knee);
            line.add(c->tip);
            // Room for an ending is reserved even when the callout has none: width 2 gives 1 + 6 +
            // 6 + 1 = 14. The margin applies to the knee and tip alone; the box joins unchanged in
            // the union below.
            const Rect l = line.grown(w + 3 * std::max(width, 0.0) + 6 + 1);
            return Rect{std::min(box[0], l[0]), std::min(box[1], l[1]), std::max(box[2], l[2]), std::max(box[3], l[3])};
        }
    }
    return invalid("position");
}

namespace {

// The facing-side tests shared by the knee, the side and the attach point:
// none when a coordinate is not a number or the point is inside and near
// no side.
std::optional<BoxSide> facing(const Rect& b, const Point& p) {
    if (std::isnan(p[0]) || std::isnan(p[1])) return std::nullopt;
    if (p[0] < b[0]) return BoxSide::Left;
    if (p[0] > b[2]) return BoxSide::Right;
    if (p[1] > b[3]) return BoxSide::Top;
    if (p[1] < b[1]) return BoxSide::Bottom;
    if (p[0] - b[0] < kSideTolerance) return BoxSide::Left;
    if (b[2] - p[0] < kSideTolerance) return BoxSide::Right;
    if (b[3] - p[1] < kSideTolerance) return BoxSide::Top;
    return std::nullopt;
}

Rect ordered_rect(const Rect& r) {
    return ordered(types::Corners{Point{r[0], r[1]}, Point{r[2], r[3]}});
}

}  // namespace

// Puts the knee kKneeDistance out from the middle of the side that faces the tip. A tip well
// inside the box, or one that is not a number, puts it below the box.
Point callout_knee(const Rect& box, const Point& tip) {
    const Rect b = ordered_rect(box);
    const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
    switch (facing(b, tip).value_or(BoxSide::Bottom)) {
        case BoxSide::Left: return {b[0] - kKneeDistance, cy};
        case BoxSide::Right: return {b[2] + kKneeDistance, cy};
        case BoxSide::Top: return {cx, b[3] + kKneeDistance};
        case BoxSide::Bottom: break;
    }
    return {cx, b[1] - kKneeDistance};
}

BoxSide callout_side(const Rect& box, const Point& p) { return facing(ordered_rect(box), p).value_or(BoxSide::Bottom); }

// Uses the same side test as callout_knee, so a knee made there attaches to the side it was placed
// on. Box {100, 100, 200, 150} with its knee at (60, 130) attaches at (100, 125).
Point callout_attach(const Rect& box, const Point& knee) {
    const Rect b = ordered_rect(box);
    const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
    switch (facing(b, knee).value_or(BoxSide::Bottom)) {
        case BoxSide::Left: return {b[0], cy};
        case BoxSide::Right: return {b[2], cy};
        case BoxSide::Top: return {cx, b[3]};
        case BoxSide::Bottom: break;
    }
    return {cx, b[1]};
}

// True when p is within the tolerance of the side's line and between its ends, stretched by the
// same tolerance. Both limits are strict, and a point near a corner can be on two sides at once.
bool on_side(const Rect& box, BoxSide side, const Point& p) {
    const Rect b = ordered_rect(box);
    const double t = kSideTolerance;
    const auto across = [&](double v, double lo, double hi) { return lo - t < v && v < hi + t; };
    switch (side) {
        case BoxSide::Right: return std::fabs(p[0] - b[2]) < t && across(p[1], b[1], b[3]);
        case BoxSide::Top: return std::fabs(p[1] - b[3]) < t && across(p[0], b[0], b[2]);
        case BoxSide::Bottom: return std::fabs(p[1] - b[1]) < t && across(p[0], b[0], b[2]);
        case BoxSide::Left: break;
    }
    return std::fabs(p[0] - b[0]) < t && across(p[1], b[1], b[3]);
}

Array ending_pair(types::LineEnding start, types::LineEnding end) {
    return Array{Object::name(start.name()), Object::name(end.name())};
}

// Makes the rectangle higher in the reading direction when wrapped Thai text needs more room than
// it has; it does not shrink it. Text without Thai returns the rectangle exactly as given, while
// Thai text gets it with its corners in order.
Rect fit_thai_ink(const Rect& rect, std::int64_t rotation, std::string_view text, double size, double inset) {
    const bool thai = [&] {
        for (std::size_t i = 0; i + 2 < text.size() + 0; ++i) {
            // U+0E00..U+0E7F is E0 B8 80..E0 B9 BF in UTF-8.
            const auto a = static_cast<std::uint8_t>(text[i]), b = static_cast<std::uint8_t>(text[i + 1]);
            if (a == 0xE0 && (b == 0xB8 || b == 0xB9)) return true;
        }
        return false;
    }();
    if (!thai) return rect;
    Rect r = ordered_rect(rect);
    double w = r[2] - r[0], h = r[3] - r[1];
    const bool turned = rotation == 90 || rotation == 270;
    // On a page turned by 90 or 270 the lines run along the rectangle's height, so the wrapping
    // width is the vertical extent.
    if (turned) std::swap(w, h);
    // The floor of 1 keeps the wrapping width positive when the insets use up the whole box.
    const auto lines = appearance::wrap(text, size, std::max(w - 2 * inset, 1.0));
    const auto reach = [](std::string_view line) { return dovel_fonts::shaped_text::thai_reach(line); };
    // Normal reach above and below the baseline as parts of the font size; together they make the
    // 1.2 line height used below. Thai marks can go further, which matters above the first line
    // and below the last, where no neighbouring line offers space.
    double t = 0.9, b = 0.3;
    if (!lines.empty()) {
        if (auto first = reach(lines.front())) t = std::max(0.9, first->second);
        if (auto last = reach(lines.back())) b = std::max(0.3, -last->first);
    }
    const double count = lines.empty() ? 1.0 : static_cast<double>(lines.size());
    // Example: inset 3, size 10, two lines, t = 1.1 and b = 0.4 need 6 + 0.3 * 10 + 24 + 2 = 35. A
    // box 30 high then grows by 5.
    const double needed = 2 * inset + (t - 0.9 + b - 0.3) * size + count * size * 1.2 + 2;
    const double g = needed - h;
    // A need that is not finite leaves the rectangle at its present size, as does a box that is
    // already high enough.
    if (!(std::isfinite(g) && g > 0)) return r;
    // Moves the edge that appears at the bottom once the page is turned, so the start of the text
    // stays where it was put. Unrotated that is the lower y; at 90 degrees it is the right side.
    switch (rotation) {
        case 90: r[2] += g; break;
        case 180: r[3] += g; break;
        case 270: r[0] -= g; break;
        default: r[1] -= g; break;
    }
    return r;
}

// Returns the size of the whole stamp for a picture of the given size. With a label the picture
// takes 0.78 of the height and the rest is for the label, so a picture 78 high gives a stamp 100
// high.
std::array<double, 2> custom_stamp_size(double width, double height, const std::optional<std::string>& label) {
    if (!label) return {width, height};
    const double h = height / 0.78;
    // The label's font size is 0.62 of its strip: for a stamp 100 high, 0.22 * 100 * 0.62 = 13.64.
    // The 8 is extra width beside the text. A label wider than the picture widens the stamp.
    const double label_width =
        appearance::text_width_in(dovel_fonts::std14::Std14::Helvetica, *label, 0.22 * h * 0.62) + 8;
    return {std::isnan(label_width) ? width : std::max(width, label_width), h};
}

// Turns a picture stamp by setting the Matrix of its normal appearance, so the stamp must have
// been drawn already. The picture data and the Rect stay as they are.
std::expected<void, AnnotError> orient_image_stamp(Document& doc, std::uint64_t page, std::uint64_t index,
                                                   std::int64_t rotation) {
    Array matrix;
    switch (rotation) {
        // Turns the form a quarter counterclockwise: (x, y) goes to (-y, x). The matrix for 270
        // turns it the other way.
        case 90: matrix = num_array(std::array<double, 6>{0, 1, -1, 0, 0, 0}); break;
        case 180: matrix = num_array(std::array<double, 6>{-1, 0, 0, -1, 0, 0}); break;
        case 270: matrix = num_array(std::array<double, 6>{0, -1, 1, 0, 0, 0}); break;
        // Zero and other angles succeed without a change, and even without looking up the page or
        // the stamp.
        default: return {};
    }
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const Dict d = lookup::annot_dict(doc, found->second);
    if (d.name("Subtype") != "Stamp" || !d.get("DVPicture")) {
        return std::unexpected(AnnotError::invalid("only a picture stamp can be oriented"));
    }
    const auto no_appearance = [] { return std::unexpected(AnnotError::invalid("the stamp has no normal appearance")); };
    const auto* ap_entry = d.get("AP");
    if (!ap_entry) return no_appearance();
    auto ap = doc.resolve(*ap_entry);
    const Dict* ap_dict = ap ? ap->as_dict() : nullptr;
    // AP should be a dictionary, but when it resolves to a stream the stream's own dictionary is
    // searched for N.
    if (!ap_dict && ap && ap->as_stream()) ap_dict = &ap->as_stream()->dict;
    const auto* normal = ap_dict ? ap_dict->get("N") : nullptr;
    // N has to be an indirect reference, because the stream is replaced under its object number
    // below. A dictionary of states written directly under N is therefore refused.
    const auto ref = normal ? normal->as_ref() : std::nullopt;
    if (!ref) return no_appearance();
    auto target = doc.get(ref->num, ref->generation);
    if (!target || !target->as_stream()) {
        return std::unexpected(AnnotError::invalid("the stamp's normal appearance is not a stream"));
    }
    // Changes a copy and stores it under the same number and generation, so the stamp's AP entry
    // stays valid without being touched.
    Object stream(*target);
    stream.as_stream_mut()->dict.set("Matrix", Object(std::move(matrix)));
    if (auto s = doc.set_existing(ref->num, ref->generation, std::move(stream)); !s) {
        return std::unexpected(AnnotError(s.error()));
    }
    return {};
}

// Returns the finished dictionary without adding it to the document or the page. It is not free of
// side effects, though: for a file attachment, kind_keys adds the file's objects to doc.
std::expected<Built, AnnotError> build_dict(Document& doc, const types::NewAnnotation& a, const types::Meta& meta) {
    auto found = lookup::page_at(doc, a.page);
    if (!found) return std::unexpected(found.error());
    const ObjRef page = *found;
    // Has to come before rect_for, which computes margins from the width.
    if (!style_valid(a.style)) return std::unexpected(AnnotError::invalid("invalid style"));
    auto rect = rect_for(a.shape, a.style.width);
    if (!rect) return std::unexpected(rect.error());
    const Kind kind = kind_of(a.shape);
    Built out{base_dict(kind.subtype, *rect, page, a.contents, a.author, meta), page, std::nullopt};
    Dict& d = out.dict;
    d.set("Subj", Object(text(kind.subject)));
    const auto& s = a.style;
    if ((s.fill_opacity && !std::isfinite(*s.fill_opacity)) || (s.text_opacity && !std::isfinite(*s.text_opacity))) {
        return std::unexpected(AnnotError::invalid("invalid opacity"));
    }
    const double o = clamp01(s.opacity);
    // Missing opacities fall back in a chain: fill takes the overall value and text takes the
    // fill's. Opacity 0.5 with fill 0.8 and no text value gives 0.5, 0.8 and 0.8.
    const double f = s.fill_opacity ? clamp01(*s.fill_opacity) : o;
    const double t = s.text_opacity ? clamp01(*s.text_opacity) : f;
    modify::set_part_keys(d, o, f, t);
    if (auto k = kind_keys(doc, d, a, meta, out.popup); !k) return std::unexpected(k.error());
    if (fill_sign(a.shape)) d.set("DVFillSign", Object(true));
    // Comes last because it reads keys written by kind_keys. A refusal here stops add_annotation
    // before the annotation itself is stored.
    if (auto refusal = undrawable(d, a)) return std::unexpected(AnnotError::undrawable(*refusal));
    return out;
}

std::expected<std::uint64_t, AnnotError> add_annotation(Document& doc, const types::NewAnnotation& a,
                                                        const types::Meta& meta) {
    auto built = build_dict(doc, a, meta);
    if (!built) return std::unexpected(built.error());
    const auto num = doc.add(Object(std::move(built->dict)));
    // Drawing takes a reference, so the dictionary must be in the document first. The appearance
    // is also made before the page lists the annotation.
    if (auto drawn = draw::draw_appearance(doc, ObjRef{num, 0}); !drawn) return std::unexpected(drawn.error());
    std::vector<Object> added;
    added.reserve(2);
    added.push_back(Object(ObjRef{num, 0}));
    // Follows the drawing and fetches the annotation afresh from the document, so the copy it
    // writes back includes what drawing stored there. Shapes without a popup rectangle pass
    // straight through.
    if (auto p = add_popup(doc, num, built->popup, added); !p) return std::unexpected(p.error());
    // Appends the annotation, followed by its popup if there is one, in a single call. An error in
    // the steps above returns before this point, and the index handed back is the one
    // append_annots reports.
    auto index = lookup::append_annots(doc, built->page, std::move(added));
    if (!index) return std::unexpected(index.error());
    return *index;
}

}  // namespace dovel_annot::create
