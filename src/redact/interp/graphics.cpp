// The graphics state of the walk (q, Q, cm, line parameters, Tf, gs) and the
// clipping of shadings out of the marks.
#include <cmath>
#include <limits>
#include <string_view>

#include "content/writer.h"
#include "redact/interp/walk.h"

namespace dovel_redact::interp {

namespace {

using dovel_fonts::pdf::Metrics;

// Only the last operand counts, so numbers in front of it are ignored. With no operand, or a last
// one that is not a number, nothing is returned and the caller keeps its old value: `/X w` leaves
// the line width alone.
std::optional<double> last_number(const Op& op) {
    if (op.operands.empty()) return std::nullopt;
    return number(op.operands.back());
}

// Without a font dictionary the caller gets the fallback pointer itself, not a copy, so comparing
// pointers tells that the fallback is in use.
MetricsPtr read_font(const Document& doc, const Dict* font, const MetricsPtr& fallback) {
    if (!font) return fallback;
    // The walk reads codes, widths and text: no font program is decoded.
    return std::make_shared<const Metrics>(Metrics::for_text(doc, *font));
}

// The metrics of a font, read once per page (or per lent cache) for a font
// object named by reference (so that every form drawing it shares them).
MetricsPtr font_of(const Document& doc, Scope& scope, std::optional<ObjRef> ref, const Dict* font,
                   const MetricsPtr& fallback) {
    // A font without a reference has no key for the shared cache and is read here each time;
    // `scope.fonts`, which the callers keep by resource name, spares the repeats.
    if (!ref) return read_font(doc, font, fallback);
    FontsByRef& cache = scope.lent_fonts ? *scope.lent_fonts : scope.fonts_by_ref;
    if (auto it = cache.find(*ref); it != cache.end()) return it->second;
    MetricsPtr read = read_font(doc, font, fallback);
    cache.emplace(*ref, read);
    return read;
}

}  // namespace

// Truncation toward zero, saturated at the ends of the range; NaN gives 0.
std::int64_t saturating_int(double v) {
    if (std::isnan(v)) return 0;
    // The bound is 2^63, which a double holds exactly. Casting a value outside the range would be
    // undefined, so both ends are settled before the cast: 1e300 gives the maximum, while 3.7
    // gives 3 and -2.9 gives -2.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

Gs Gs::initial(MetricsPtr fallback) {
    Gs gs;
    gs.font = std::move(fallback);
    return gs;
}

// Returns a copy, so the result does not depend on the resolved object staying alive. A missing
// key and a value that is not a dictionary both give an empty dictionary.
Dict res_dict(const Document& doc, const Dict& resources, std::string_view key) {
    const Object* value = resources.get(key);
    if (!value) return Dict();
    auto resolved = doc.resolve(*value);
    if (const Dict* d = dict_of(resolved.get())) return *d;
    return Dict();
}

bool is_vertical(const Document& doc, const Dict& font) {
    const Object* subtype = font.get("Subtype");
    if (!subtype || !subtype->is_name("Type0")) return false;
    const Object* encoding = font.get("Encoding");
    if (!encoding) return false;
    auto resolved = doc.resolve(*encoding);
    if (const auto* stream = resolved->as_stream()) {
        const Object* wmode = stream->dict.get("WMode");
        if (!wmode) return false;
        if (wmode->kind() == Object::Kind::Integer) return wmode->as_int() == 1;
        // A real must equal 1 exactly: 1.0 is vertical, 1.5 is not.
        if (wmode->kind() == Object::Kind::Real) return *wmode->as_f64() == 1.0;
        return false;
    }
    if (auto name = resolved->as_name()) return name->size() >= 2 && name->ends_with("-V");
    return false;
}

bool type3_without_resources(const Document& doc, const Dict& font) {
    const Object* subtype = font.get("Subtype");
    if (!subtype || !subtype->is_name("Type3")) return false;
    const Object* resources = font.get("Resources");
    if (!resources) return true;
    // A reference that resolves to null counts as no resources, while any other value, even an
    // integer, counts as having them.
    return doc.resolve(*resources)->is_null();
}

// Adds a name for each painting that uses a pattern, so the list can hold the same name more than
// once.
void uses_patterns(Output& out, const Gs& gs, bool fill, bool stroke) {
    if (fill && gs.fill_pattern) out.used_patterns.push_back(*gs.fill_pattern);
    if (stroke && gs.stroke_pattern) out.used_patterns.push_back(*gs.stroke_pattern);
}

// The comparisons are strict: rectangles that only share an edge do not overlap, and one without
// width or height overlaps nothing. For x ranges 0 to 1 and 1 to 2 the test is 1 < 1.
bool overlaps(const Rect& a, const Rect& b) {
    return std::max(a[0], b[0]) < std::min(a[2], b[2]) && std::max(a[1], b[1]) < std::min(a[3], b[3]);
}

void Walk::graphics_state(const Document& doc, Scope& scope, const Op& op) {
    const std::string_view name = op.operator_;
    if (op_is(name, "q")) {
        // The text matrices are saved with the graphics state, so Q puts all three back together.
        saved_states.push_back(Saved{gs, text_matrix, line_matrix});
    } else if (op_is(name, "Q")) {
        if (saved_states.empty()) return;
        Saved s = std::move(saved_states.back());
        saved_states.pop_back();
        gs = std::move(s.gs);
        text_matrix = s.text_matrix;
        line_matrix = s.line_matrix;
    } else if (op_is(name, "cm")) {
        // The new matrix is applied first and the old one after it. A translation by (5, 7)
        // followed by a scale of 2 gives [2 0 0 2 5 7]; the other order would double the
        // translation too.
        if (auto m = op.nums<6>()) gs.ctm = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}.then(gs.ctm);
    } else if (op_is(name, "w")) {
        if (auto v = last_number(op)) gs.line_width = *v;
    } else if (op_is(name, "M")) {
        if (auto v = last_number(op)) gs.miter_limit = *v;
    } else if (op_is(name, "j")) {
        if (auto v = last_number(op)) gs.line_join = saturating_int(*v);
    } else if (op_is(name, "J")) {
        if (auto v = last_number(op)) gs.line_cap = saturating_int(*v);
    } else if (op_is(name, "Tf")) {
        // The size is set before the font name is looked at, so `9 Tf` changes the size and keeps
        // the font.
        if (auto v = last_number(op)) gs.font_size = *v;
        if (op.operands.size() < 2) return;
        auto font_name = op.name_back(1);
        if (!font_name) return;
        const std::string key(*font_name);
        const Object* entry = fonts.get(key);
        // `font` points into the object held here, so this must live until the last use of `font`
        // below, outside the block that fills it.
        dovel_cos::document::SharedObject held;
        const Dict* font = nullptr;
        if (entry) {
            held = doc.resolve(*entry);
            font = dict_of(held.get());
        }
        // The caches hold metrics only, so these flags and the reference are worked out at each
        // Tf, even when the metrics are already cached.
        gs.vertical_font = font && is_vertical(doc, *font);
        gs.type3_unscoped = font && type3_without_resources(doc, *font);
        gs.font_ref = entry && font ? entry->as_ref() : std::nullopt;
        if (auto it = scope.fonts.find(key); it != scope.fonts.end()) {
            gs.font = it->second;
        } else {
            gs.font = font_of(doc, scope, entry ? entry->as_ref() : std::nullopt, font, fallback_font);
            // A name that led to the fallback is kept as well, so a missing font is looked up for
            // metrics once per scope.
            scope.fonts.emplace(key, gs.font);
        }
    } else if (op_is(name, "gs")) {
        auto gs_name = op.name_back(0);
        if (!gs_name) return;
        const Object* entry = ext_g_states.get(*gs_name);
        if (!entry) return;
        auto held = doc.resolve(*entry);
        const Dict* ext = dict_of(held.get());
        if (!ext) return;
        if (const Object* font_value = ext->get("Font")) {
            auto resolved = doc.resolve(*font_value);
            const auto* array = resolved->as_array();
            if (array && array->size() == 2) {
                auto size = number(*doc.resolve((*array)[1]));
                if (size) {
                    auto font_held = doc.resolve((*array)[0]);
                    const Dict* font = dict_of(font_held.get());
                    // The leading zero byte keeps this key apart from the one a Tf uses: a
                    // graphics state and a font may both be named F1 and still lead to different
                    // fonts.
                    const std::string key = std::string(1, '\0') + std::string(*gs_name);
                    if (auto it = scope.fonts.find(key); it != scope.fonts.end()) {
                        gs.font = it->second;
                    } else {
                        gs.font = font_of(doc, scope, (*array)[0].as_ref(), font, fallback_font);
                        scope.fonts.emplace(key, gs.font);
                    }
                    gs.vertical_font = font && is_vertical(doc, *font);
                    gs.font_ref = font ? (*array)[0].as_ref() : std::nullopt;
                    gs.font_size = *size;
                    gs.type3_unscoped = font && type3_without_resources(doc, *font);
                }
            }
        }
        // Gives nothing for a key that is absent or not a number, so that parameter keeps its
        // value. These are read whether or not /Font was usable.
        const auto read = [&](std::string_view key) -> std::optional<double> {
            const Object* v = ext->get(key);
            if (!v) return std::nullopt;
            return number(*doc.resolve(*v));
        };
        if (auto v = read("LW")) gs.line_width = *v;
        if (auto v = read("ML")) gs.miter_limit = *v;
        if (auto v = read("LJ")) gs.line_join = saturating_int(*v);
        if (auto v = read("LC")) gs.line_cap = saturating_int(*v);
    }
}

// Builds paths that clip the marks out of whatever is painted next. Marks are in the space `m`
// maps to, so their corners go through its inverse. An empty result means there is nothing to clip
// or no usable inverse.
std::vector<Op> exclusion_clip(const Matrix& m, std::span<const Rect> marks) {
    std::vector<Op> clip;
    if (marks.empty()) return clip;
    const double det = m.a * m.d - m.c * m.b;
    // The determinant is measured against the size of its two products, since near-cancellation
    // leaves mostly rounding error. For [1 1 1 1.0000000000001] it is about 1e-13, below the limit
    // of about 2e-12, and the matrix is refused.
    if (!std::isfinite(det) || det == 0 || !(std::fabs(det) > 1e-12 * (std::fabs(m.a * m.d) + std::fabs(m.c * m.b))))
        return clip;
    const Matrix inv{m.d / det, -m.b / det, -m.c / det, m.a / det, -(m.e * m.d / det - m.f * m.c / det),
                     -(-m.e * m.b / det + m.f * m.a / det)};
    for (double v : {inv.a, inv.b, inv.c, inv.d, inv.e, inv.f})
        if (!std::isfinite(v)) return clip;
    const auto point = [&](const char* name, double x, double y) {
        clip.emplace_back(name, std::vector<Object>{dovel_content::num(inv.a * x + inv.c * y + inv.e),
                                                    dovel_content::num(inv.b * x + inv.d * y + inv.f)});
    };
    for (const Rect& r : marks) {
        // The clamped values only decide whether anything of the mark is left to clip; the path
        // below is drawn from the mark's own coordinates.
        const double x0 = std::max(r[0], -kClipClamp), x1 = std::min(r[2], kClipClamp);
        const double y0 = std::max(r[1], -kClipClamp), y1 = std::min(r[3], kClipClamp);
        if (!(x0 < x1 && y0 < y1)) continue;
        point("m", -kClipSquare, -kClipSquare);
        point("l", kClipSquare, -kClipSquare);
        point("l", kClipSquare, kClipSquare);
        point("l", -kClipSquare, kClipSquare);
        clip.emplace_back("h", std::vector<Object>{});
        point("m", r[0], r[1]);
        point("l", r[0], r[3]);
        point("l", r[2], r[3]);
        point("l", r[2], r[1]);
        clip.emplace_back("h", std::vector<Object>{});
        // Under the even-odd rule a point in both the square and the mark is crossed twice and
        // falls outside the clip. Each mark gets its own W* so that the clips intersect; in a
        // single path, the overlap of two marks would be crossed three times and painted again.
        clip.emplace_back("W*", std::vector<Object>{});
        clip.emplace_back("n", std::vector<Object>{});
    }
    return clip;
}

// Returns true when nothing was written and the operation can stay as it is, and false once `out`
// holds the operation with its clip.
bool Walk::shading(const Gs& gs, std::span<const Rect> marks, std::unordered_set<std::size_t>& touched,
                   const Op& op, Output& out) {
    std::vector<Op> clip = exclusion_clip(gs.ctm, marks);
    if (clip.empty()) return true;
    out.changed = true;
    touched.insert(op.start);
    // A clip can only shrink within a graphics state, so q and Q confine it to this one shading.
    out.ops.emplace_back("q", std::vector<Object>{});
    for (Op& c : clip) out.ops.push_back(std::move(c));
    out.ops.push_back(op);
    out.ops.emplace_back("Q", std::vector<Object>{});
    return false;
}

}  // namespace dovel_redact::interp
