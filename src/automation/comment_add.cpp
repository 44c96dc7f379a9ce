// comment_add: one comment of any kind from displayed-page geometry, through
// one edit.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "annot/create.h"
#include "annot/text_scan.h"
#include "automation/args.h"
#include "automation/comment_tools.h"
#include "automation/comments.h"
#include "automation/text_tools.h"

namespace dovel_automation::comment_tools {

namespace {

using Json = nlohmann::json;
using json::Args;
namespace T = dovel_annot::types;
using T::Point;
using T::Shape;
using dovel_render::inspect::model::PageInfo;

// The optional-argument readers nest two layers inside this: the outer value is missing when the
// argument was malformed, the inner one when it was not given. Hence `*x` asks whether the caller
// supplied it and `**x` is the value itself.
template <class V>
using Read = std::expected<V, ToolError>;

// Returns the unexpected half alone, so one call serves as the return value of any function here,
// whatever its success type.
std::unexpected<ToolError> refuse(std::string message) {
    return std::unexpected(ToolError::argument(std::move(message)));
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), v) != names.end();
}

// Takes a displayed-page point to user space. Arithmetic on what the caller sees, such as
// straightening or centring, has to happen before this call.
Point user(const PageInfo& p, const std::array<double, 2>& v) { return comments::to_user(p, v[0], v[1]); }

// The first two numbers become one corner and the last two the other; no sorting is done here, so
// the order is whatever the rectangle arrived in.
T::Corners corners(const std::array<double, 4>& r) { return {Point{r[0], r[1]}, Point{r[2], r[3]}}; }

// The end moved level or plumb with the start: horizontal when the run is
// at least the rise.
std::array<double, 2> ortho_end(const std::array<double, 2>& from, std::array<double, 2> to) {
    // With from (10, 10), a `to` of (40, 25) has run 30 and rise 15 and becomes (40, 10), while
    // (15, 40) becomes (10, 40). Equal run and rise count as horizontal.
    if (std::fabs(to[0] - from[0]) >= std::fabs(to[1] - from[1])) {
        to[1] = from[1];
    } else {
        to[0] = from[0];
    }
    return to;
}

// The array test must come first, since size and indexing mean a pair only for an array. Failure
// is a plain nullopt so that each caller can word its own message.
std::optional<std::array<double, 2>> number_pair(const Json& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
    return std::array<double, 2>{v[0].get<double>(), v[1].get<double>()};
}

// Works in two passes: points are gathered and straightened as displayed, then converted together.
// Straightening after conversion would measure level and plumb in user space instead of on the
// page as shown.
Read<std::vector<Point>> points_of(const Args& in, const PageInfo& p, std::string_view type, bool ortho) {
    const Json* v = in.get("points");
    const auto bad = [&] { return refuse(fmt::format("{} needs `points`: an array of [x, y] points", type)); };
    if (!v || !v->is_array()) return bad();
    std::vector<std::array<double, 2>> shown;
    for (const Json& e : *v) {
        auto pt = number_pair(e);
        if (!pt) return bad();
        // Each point is straightened against the previous one as already adjusted, not as given.
        // (0, 0), (50, 5), (55, 40) becomes (0, 0), (50, 0), (50, 40): the third point is compared
        // with (50, 0). The first point stays put.
        if (ortho && !shown.empty()) *pt = ortho_end(shown.back(), *pt);
        shown.push_back(*pt);
    }
    std::vector<Point> out;
    out.reserve(shown.size());
    for (const auto& pt : shown) out.push_back(user(p, pt));
    return out;
}

// One malformed point refuses the whole argument, so a partly read drawing is not returned. A
// missing argument and a misshapen one get different messages.
Read<std::vector<T::Stroke>> strokes_of(const Args& in, const PageInfo& p) {
    const Json* v = in.get("strokes");
    if (!v) return refuse("ink needs `strokes`");
    const auto bad = [] { return refuse("strokes must be an array of arrays of [x, y] points"); };
    if (!v->is_array()) return bad();
    std::vector<T::Stroke> out;
    for (const Json& stroke : *v) {
        if (!stroke.is_array()) return bad();
        T::Stroke s;
        for (const Json& e : stroke) {
            auto pt = number_pair(e);
            if (!pt) return bad();
            s.push_back(user(p, *pt));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The quadrilaterals of text markup, from "find" or "quads".
Read<std::vector<T::Quad>> quads_of(Automation& a, const Args& in, DocId doc, std::uint64_t page, const PageInfo& p,
                                    std::string_view type) {
    auto find = in.opt_str("find");
    if (!find) return std::unexpected(find.error());
    std::vector<T::Quad> out;
    // `find` wins: when it is given, `quads` is not looked at. `all` is read only on this path,
    // after a match has been found.
    if (*find) {
        // One page is asked for, so the front entry below is that page's text.
        auto texts = text_tools::page_texts(a, doc, {page});
        if (!texts) return std::unexpected(texts.error());
        const auto& text = *texts->front();
        // The largest possible limit means no practical cap on matches, which `all` relies on to
        // mark each of them.
        const auto matches = text.find_opts_limited(**find, false, false, std::numeric_limits<std::uint64_t>::max());
        if (matches.empty()) {
            // No match is reported as a failed operation rather than a bad argument. The page is
            // counted from zero inside and from one in messages.
            return std::unexpected(error::failed(
                fmt::format("{} was not found on page {}", json::quote(**find), page + 1)));
        }
        auto all = in.opt_bool("all");
        if (!all) return std::unexpected(all.error());
        // Without `all` only the first match is marked. The list is known not to be empty here, so
        // taking one is within bounds.
        const std::size_t kept = all->value_or(false) ? matches.size() : 1;
        for (std::size_t m = 0; m < kept; ++m) {
            // A match adds one quadrilateral for each rectangle `line_rects` returns, so the
            // result can be longer than the number of matches: two matches of two rectangles each
            // give four.
            for (const auto& r : text.line_rects(matches[m].start, matches[m].end)) out.push_back(p.view_rect_to_quad(r));
        }
        return out;
    }
    const Json* q = in.get("quads");
    if (!q) return refuse(fmt::format("{} needs `find` (text to mark) or `quads`", type));
    const auto bad = [] { return refuse("quads must be arrays of 8 numbers"); };
    if (!q->is_array()) return bad();
    for (const Json& e : *q) {
        if (!e.is_array() || e.size() != 8) return bad();
        T::Quad quad{};
        // All eight entries are checked before any is converted, because `get<double>` throws on a
        // value such as a string.
        for (std::size_t k = 0; k < 8; ++k) {
            if (!e[k].is_number()) return bad();
        }
        // The eight numbers are read as four x, y pairs, and the corners keep the order in which
        // the caller gave them.
        for (std::size_t k = 0; k < 8; k += 2) {
            const auto u = comments::to_user(p, e[k].get<double>(), e[k + 1].get<double>());
            quad[k] = u[0];
            quad[k + 1] = u[1];
        }
        out.push_back(quad);
    }
    return out;
}

// Folds a name for comparison: "Sign-Here", "sign_here" and "sign here" all become "signhere" when
// separators are dropped. Only ASCII letters change case, so the bytes of other UTF-8 characters
// pass through intact.
std::string lower_squeezed(std::string_view s, bool drop_separators) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || (drop_separators && (c == '-' || c == '_'))) continue;
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Finds the kind first, because the stamp's size comes from the kind and the caller supplies only
// the centre.
Read<Shape> stamp_of(Automation& a, const Args& in, const PageInfo& p) {
    auto name = in.opt_str("stamp");
    if (!name) return std::unexpected(name.error());
    const std::string wanted = lower_squeezed(name->value_or("approved"), true);
    auto dynamic = in.opt_bool("dynamic");
    if (!dynamic) return std::unexpected(dynamic.error());
    std::optional<T::StampKind> kind;
    // Stops at the first kind whose label and dynamic flag both match. A name that exists only
    // among the dynamic stamps is therefore refused unless `dynamic` is true; leaving the argument
    // out means false.
    for (std::uint8_t k = 0; k < T::StampKind::kCount && !kind; ++k) {
        const T::StampKind s = *T::StampKind::from_index(k);
        if (s.dynamic() == dynamic->value_or(false) && lower_squeezed(s.label(), false) == wanted) kind = s;
    }
    if (!kind) return refuse(fmt::format("unknown stamp {} (see the tool description)", json::quote(wanted)));
    const auto [w, h] = kind->size();
    auto at = in.need<2>("at", "a stamp (its centre)");
    if (!at) return std::unexpected(at.error());
    const auto& c = *at;
    // The box is centred on `at` in displayed coordinates and then converted. A 120 by 40 stamp at
    // (300, 200) would span (240, 180) to (360, 220).
    const auto r = comments::rect_to_user(p, {c[0] - w / 2, c[1] - h / 2, c[0] + w / 2, c[1] + h / 2});
    auto author = in.opt_str("author");
    if (!author) return std::unexpected(author.error());
    std::optional<std::string> by_line;
    // Static stamps keep an empty by-line. The fallback author matches the one `comment_add` gives
    // the annotation; change both together, or a stamp's by-line and its author will differ.
    if (kind->dynamic()) by_line = a.session().stamp_by_line(author->value_or("Dovel"));
    return Shape::Stamp{by_line, corners(r), *kind};
}

// The file is read before the icon name is checked, so an unreadable file is reported ahead of an
// unknown icon.
Read<Shape> attachment_of(Automation& a, const Args& in, const PageInfo& p) {
    auto at = in.need<2>("at", "an attachment (its icon's top-left)");
    if (!at) return std::unexpected(at.error());
    auto path = in.str("path");
    if (!path) return std::unexpected(path.error());
    auto resolved = a.resolve_for(*path, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    auto icon_name = in.opt_str("icon");
    if (!icon_name) return std::unexpected(icon_name.error());
    T::AttachIcon icon = T::AttachIcon::PushPin;
    if (*icon_name) {
        auto found = T::AttachIcon::from_name(**icon_name);
        if (!found) {
            return refuse(fmt::format("unknown icon {} (PushPin, Paperclip, Graph, Tag)", json::quote(**icon_name)));
        }
        icon = *found;
    }
    // Only the last component of the resolved path is used as the name, so the folders do not end
    // up in the comment.
    std::string name = dovel_annot::text_scan::lossy_utf8(resolved->filename().string());
    return Shape::FileAttachment{std::move(name), std::vector<std::uint8_t>((*bytes)->begin(), (*bytes)->end()),
                                 comments::icon_anchor(p, (*at)[0], (*at)[1]), icon};
}

// What `shape_of` hands to `comment_add`: the shape in user space, plus the details of text markup
// that the result or the replacement edit needs apart from the shape.
struct Built {
    Shape shape;
    std::optional<std::size_t> lines;  // text markup: quadrilaterals marked
    std::vector<T::Quad> quads;        // "replace"
};

// Picks the geometry arguments to read from `type` and builds the matching shape without applying
// an edit. It does not object to `endings` or `ortho` on a kind that has no use for them;
// `comment_add` refuses those beforehand.
Read<Built> shape_of(Automation& a, const Args& in, DocId doc, std::uint64_t page, const PageInfo& p,
                     std::string_view type, const std::optional<std::vector<T::LineEnding>>& endings, bool ortho) {
    const auto rect = [&](const char* what) -> Read<std::array<double, 4>> {
        auto r = in.need<4>("rect", what);
        if (!r) return std::unexpected(r.error());
        return comments::rect_to_user(p, *r);
    };
    if (type == "note") {
        auto at = in.need<2>("at", "a note");
        if (!at) return std::unexpected(at.error());
        auto icon_name = in.opt_str("icon");
        if (!icon_name) return std::unexpected(icon_name.error());
        T::NoteIcon icon = T::NoteIcon::Comment;
        if (*icon_name) {
            auto found = T::NoteIcon::from_name(**icon_name);
            if (!found) return refuse(fmt::format("unknown icon {}", json::quote(**icon_name)));
            icon = *found;
        }
        return Built{Shape::Note{comments::icon_anchor(p, (*at)[0], (*at)[1]), icon}, {}, {}};
    }
    if (one_of(type, {"highlight", "underline", "strikeout", "squiggly", "replace"})) {
        auto quads = quads_of(a, in, doc, page, p, type);
        if (!quads) return std::unexpected(quads.error());
        // StrikeOut is the fallback and covers both "strikeout" and "replace". A type added to the
        // list above without its own branch here would come out as a strikethrough.
        const T::MarkupKind kind = type == "highlight"   ? T::MarkupKind::Highlight
                                   : type == "underline" ? T::MarkupKind::Underline
                                   : type == "squiggly"  ? T::MarkupKind::Squiggly
                                                         : T::MarkupKind::StrikeOut;
        // This counts quadrilaterals, not matches. They are copied into both the shape and
        // `quads`, since the replacement edit takes them directly while the other markup kinds use
        // the shape.
        const std::size_t lines = quads->size();
        return Built{Shape::Markup{*quads, kind}, lines, *quads};
    }
    if (type == "rectangle" || type == "oval") {
        auto r = rect(type == "rectangle" ? "a rectangle" : "an oval");
        if (!r) return std::unexpected(r.error());
        if (type == "rectangle") return Built{Shape::Square{corners(*r)}, {}, {}};
        return Built{Shape::Circle{corners(*r)}, {}, {}};
    }
    if (type == "textbox") {
        auto size = in.opt_num("font_size");
        if (!size) return std::unexpected(size.error());
        auto r = rect("a text box");
        if (!r) return std::unexpected(r.error());
        return Built{Shape::TextBox{corners(*r), size->value_or(12)}, {}, {}};
    }
    if (type == "line" || type == "arrow") {
        auto from = in.need<2>("from", "a line");
        if (!from) return std::unexpected(from.error());
        auto to = in.need<2>("to", "a line");
        if (!to) return std::unexpected(to.error());
        // Only the far end moves; `from` stays where the caller put it. Straightening uses
        // displayed points, ahead of the conversion below.
        const auto end = ortho ? ortho_end(*from, *to) : *to;
        // Lines and arrows build the same shape and differ only in this pair of endings, which is
        // why the type is passed along.
        auto pair = comments::ending_pair(type, endings);
        if (!pair) return std::unexpected(pair.error());
        return Built{Shape::Line{user(p, *from), user(p, end), pair->first, pair->second}, {}, {}};
    }
    if (type == "polygon" || type == "cloud" || type == "polyline") {
        auto points = points_of(in, p, type, ortho);
        if (!points) return std::unexpected(points.error());
        // A cloud is a polygon with its flag set. Both leave before the endings are worked out,
        // because only the open polyline carries them.
        if (type != "polyline") return Built{Shape::Polygon{std::move(*points), type == "cloud"}, {}, {}};
        auto pair = comments::ending_pair(type, endings);
        if (!pair) return std::unexpected(pair.error());
        return Built{Shape::PolyLine{std::move(*points), pair->first, pair->second}, {}, {}};
    }
    if (type == "ink" || type == "freehand_highlight") {
        auto strokes = strokes_of(in, p);
        if (!strokes) return std::unexpected(strokes.error());
        if (type == "ink") return Built{Shape::Pencil{std::move(*strokes)}, {}, {}};
        return Built{Shape::FreehandHighlight{std::move(*strokes)}, {}, {}};
    }
    if (type == "callout") {
        auto box = rect("a callout (its text box)");
        if (!box) return std::unexpected(box.error());
        auto to = in.need<2>("to", "a callout (the point it points at)");
        if (!to) return std::unexpected(to.error());
        const Point tip = user(p, *to);
        auto knee_given = in.nums<2>("knee");
        if (!knee_given) return std::unexpected(knee_given.error());
        // A computed knee needs the box and the tip in the same space, and both are already in
        // user space here. A knee given by the caller is converted on its own.
        const Point knee = *knee_given ? user(p, **knee_given) : dovel_annot::create::callout_knee(*box, tip);
        auto size = in.opt_num("font_size");
        if (!size) return std::unexpected(size.error());
        T::LineEnding ending = T::LineEnding::OpenArrow;
        // Unlike a line, a callout has a single ending, so a list of none or of two is refused.
        // When the argument is absent the open arrow stands.
        if (endings) {
            if (endings->size() != 1) return refuse("a callout needs one ending");
            ending = endings->front();
        }
        return Built{Shape::Callout{corners(*box), knee, tip, size->value_or(10), ending}, {}, {}};
    }
    if (type == "caret") {
        auto at = in.need<2>("at", "a caret (the insertion point on the baseline)");
        if (!at) return std::unexpected(at.error());
        const auto [x, y] = *at;
        // The insertion point becomes a box 8 by 8, centred across x and starting at y: (100, 200)
        // gives (96, 200) to (104, 208) before conversion.
        return Built{Shape::Caret{corners(comments::rect_to_user(p, {x - 4, y, x + 4, y + 8}))}, {}, {}};
    }
    if (type == "stamp") {
        auto s = stamp_of(a, in, p);
        if (!s) return std::unexpected(s.error());
        return Built{std::move(*s), {}, {}};
    }
    if (type == "attachment") {
        auto s = attachment_of(a, in, p);
        if (!s) return std::unexpected(s.error());
        return Built{std::move(*s), {}, {}};
    }
    return refuse(fmt::format("unknown comment type {}", json::quote(type)));
}

// The style arguments over the kind's default style.
Read<T::Style> style_of(const Args& in, const Shape& shape, std::string_view type) {
    // The defaults depend on the shape, so the shape must be built first. Arguments the caller
    // leaves out keep these values, except `fill`.
    T::Style style = T::Style::default_for(shape);
    auto color = in.color("color");
    if (!color) return std::unexpected(color.error());
    if (*color) style.color = **color;
    auto fill = in.color("fill");
    if (!fill) return std::unexpected(fill.error());
    // Assigned even when the argument is absent, so a missing `fill` clears any default fill
    // instead of keeping it.
    style.fill = *fill ? std::optional<T::Rgb>(**fill) : std::nullopt;
    auto opacity = in.opt_num("opacity");
    if (!opacity) return std::unexpected(opacity.error());
    auto fill_opacity = in.opt_num("fill_opacity");
    if (!fill_opacity) return std::unexpected(fill_opacity.error());
    auto text_opacity = in.opt_num("text_opacity");
    if (!text_opacity) return std::unexpected(text_opacity.error());
    // Values outside the schema's range are refused, never clamped.
    for (const auto& [name, value] : {std::pair{"opacity", *opacity}, std::pair{"fill_opacity", *fill_opacity},
                                      std::pair{"text_opacity", *text_opacity}}) {
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. 0 and 1 are accepted; 1.2 is refused.
        if (value && !(*value >= 0 && *value <= 1)) {
            return refuse(fmt::format("{} must be between 0 and 1 (got {})", name, *value));
        }
    }
    if (*opacity) style.opacity = **opacity;
    const bool text_kind = type == "textbox" || type == "callout";
    // Plain `opacity` suits all kinds, but the other two are refused where they have no meaning
    // instead of being dropped silently. An oval may take `fill_opacity` but not `text_opacity`; a
    // highlight may take neither.
    if (!text_kind) {
        if (*fill_opacity && !one_of(type, {"rectangle", "oval", "polygon", "cloud"})) {
            return refuse(
                "fill_opacity applies to a rectangle, oval, polygon, cloud, text box, typewriter text or callout");
        }
        if (*text_opacity) return refuse("text_opacity applies to a text box, typewriter text or callout");
    }
    if (*fill_opacity) style.fill_opacity = **fill_opacity;
    if (*text_opacity) style.text_opacity = **text_opacity;
    auto width = in.opt_num("width");
    if (!width) return std::unexpected(width.error());
    // Zero is allowed, and the negated test catches NaN as well as negative widths.
    if (*width && !(**width >= 0)) return refuse(fmt::format("width must be 0 or more (got {})", **width));
    if (*width) style.width = **width;
    auto shape_arg = comments::border_shape(in);
    if (!shape_arg) return std::unexpected(shape_arg.error());
    if (*shape_arg) {
        // Narrower than the opacity rule above: a callout has text too, yet it does not accept a
        // border shape.
        if (type != "textbox") return refuse("border_shape is for a text box or typewriter text");
        style.border_shape = **shape_arg;
    }
    return style;
}

using Ids = std::vector<std::optional<std::string>>;

// Copies the ids of the annotations on all pages, keeping an empty entry for each one without an
// id. Being a copy, the list still describes the earlier state once an edit has been applied.
Ids ids_of(const dovel_engine::document::Document& doc) {
    Ids out;
    out.reserve(doc.info().annotations.size());
    for (const auto& c : doc.info().annotations) out.push_back(c.name);
    return out;
}

// The new comment: the first annotation on the page, not a popup, whose id
// (or lack of one) the earlier list did not hold.
Json found_comment(const dovel_engine::document::Document& doc, std::uint64_t page, const Ids& before) {
    std::set<std::string> names;
    bool unnamed = false;
    // Ids can be told apart, but annotations without one cannot. A single earlier unnamed
    // annotation, on whatever page, therefore rules out recognising a new unnamed one. With "a"
    // and an unnamed one before, a new "b" is found, while a second unnamed one is not.
    for (const auto& id : before) {
        if (id) {
            names.insert(*id);
        } else {
            unnamed = true;
        }
    }
    for (const auto& c : doc.info().annotations) {
        if (c.page != page || c.subtype == "Popup") continue;
        const bool fresh = c.name ? !names.contains(*c.name) : !unnamed;
        // The index goes out counted from one, like page numbers. The id is null when the
        // annotation has none.
        if (fresh) return Json{{"id", c.name ? Json(*c.name) : Json(nullptr)}, {"index", c.index + 1}};
    }
    // The edit has already been applied by now, so failing to identify the comment gives nulls
    // rather than an error or a guess.
    return Json{{"id", nullptr}, {"index", nullptr}};
}

}  // namespace

// Reads and checks all its arguments before calling `apply`, so a refusal from here leaves no
// half-made comment behind. "replace" goes through its own edit; the other kinds share
// `AddAnnotation`.
Output comment_add(Automation& a, std::string_view, const Json& args) {
    auto page = a.page(args);
    if (!page) return std::unexpected(page.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    // Indexing does no range check of its own, so `page` must already be a valid index counted
    // from zero. The page details are copied, which keeps them independent of the document handle.
    const PageInfo info = (*doc)->info().pages[*page];
    const DocId id = (*doc)->id;
    const Args in(args);
    auto type_read = in.str("type");
    if (!type_read) return std::unexpected(type_read.error());
    const std::string type(*type_read);
    auto endings = comments::line_endings(in);
    if (!endings) return std::unexpected(endings.error());
    // Checked here because the branches of `shape_of` for other kinds ignore endings, and the
    // caller would not learn that they had no effect. The `ortho` check below exists for the same
    // reason.
    if (*endings && !one_of(type, {"line", "arrow", "callout", "polyline"})) {
        return refuse("endings apply to a line, arrow, polyline or callout");
    }
    auto ortho = in.opt_bool("ortho");
    if (!ortho) return std::unexpected(ortho.error());
    const bool straight = ortho->value_or(false);
    if (straight && !one_of(type, {"line", "arrow", "cloud", "polygon", "polyline"})) {
        return refuse("ortho applies to a line, arrow, polygon, cloud or polyline");
    }
    auto built = shape_of(a, in, id, *page, info, type, *endings, straight);
    if (!built) return std::unexpected(built.error());
    // Has to come after the shape, which selects the defaults, and before the shape is moved into
    // the annotation.
    auto style = style_of(in, built->shape, type);
    if (!style) return std::unexpected(style.error());
    auto contents = in.opt_str("contents");
    if (!contents) return std::unexpected(contents.error());
    auto author = in.opt_str("author");
    if (!author) return std::unexpected(author.error());
    const std::string text(contents->value_or(""));
    if (type == "replace") {
        // `all_of` is true for an empty string, so missing contents are refused along with
        // contents made only of white space. Other kinds accept empty text.
        const auto blank = std::all_of(text.begin(), text.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        });
        if (blank) return refuse("replace needs `contents`: the replacement text");
        // The caret takes the look of an inserted-text mark in the
        // strikethrough's colour.
        T::Style caret = T::Style::default_for(T::Shape::Caret{});
        // Only the colour is carried over; opacity, width and the rest of the caret's style stay
        // at its defaults.
        caret.color = style->color;
        // The strikethrough and the caret go in as a single edit. The result names just the page
        // and the type, without the id, index or line count that other comments may report.
        auto applied = a.apply(args, dovel_engine::edit::AddTextReplacement{
                                         *page, built->quads, text, std::string(author->value_or("Dovel")), *style,
                                         caret});
        if (!applied) return std::unexpected(applied.error());
        (*applied)["comment"] = Json{{"page", *page + 1}, {"type", "replace"}};
        return one(std::move(*applied));
    }
    // Moves the shape out of `built`. The line count read further down is a separate member and is
    // unaffected.
    T::NewAnnotation annotation{*page, std::move(built->shape), text, std::string(author->value_or("Dovel")), *style};
    // Must be taken before `apply`; afterwards the list would already hold the new comment and
    // nothing would look new.
    const Ids before = ids_of(**doc);
    auto applied = a.apply(args, dovel_engine::edit::AddAnnotation{std::move(annotation)});
    if (!applied) return std::unexpected(applied.error());
    // The document is looked up again after the edit, so the search does not depend on the handle
    // obtained earlier still showing the current annotations.
    auto after = a.doc(args);
    if (!after) return std::unexpected(after.error());
    Json comment = found_comment(**after, *page, before);
    comment["page"] = *page + 1;
    // Present only for text markup, where it tells the caller how many quadrilaterals were marked.
    if (built->lines) comment["lines"] = *built->lines;
    (*applied)["comment"] = std::move(comment);
    return one(std::move(*applied));
}

}  // namespace dovel_automation::comment_tools
