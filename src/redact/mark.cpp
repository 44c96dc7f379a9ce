/*
 * Turns the Redact annotations of a document's pages into marks. marks_checked walks the pages and
 * gives each referenced annotation first to mark_areas and, only when that yields an area, to
 * read_appearance, so an annotation ends either as a mark or as a page index in the second list.
 * The helpers share no state; quad_areas reports trouble through its `bad` flag. An unreadable
 * quadrilateral costs the whole mark, while an unreadable appearance entry costs only that entry.
 */
#include "redact/mark.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "cos/utf8.h"
#include "model/document_source.h"
#include "redact/text.h"

namespace dovel_redact {

namespace {

using dovel_cos::object::Array;

// Accepts a direct number only. A reference is neither kind, so quad_areas resolves its items
// first, while fill_of does not and so passes over references.
std::optional<double> number(const Object& o) {
    if (o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real) return o.as_f64();
    return std::nullopt;
}

std::vector<Rect> quad_areas(const Document& doc, const Object* value, bool& bad) {
    std::vector<Rect> out;
    if (!value) return out;
    auto resolved = doc.resolve(*value);
    const Array* array = resolved ? resolved->as_array() : nullptr;
    // `bad` stays unset here, so for /QuadPoints 5 mark_areas goes on to /Rect.
    if (!array) return out;
    // Numbers left over past the last whole group make the areas unknown.
    if (array->size() % kQuadNumbers != 0) bad = true;
    const std::size_t groups = array->size() / kQuadNumbers;
    for (std::size_t g = 0; g < groups; ++g) {
        std::array<float, kQuadNumbers> v{};
        bool usable = true;
        for (std::size_t k = 0; k < kQuadNumbers && usable; ++k) {
            auto item = doc.resolve((*array)[g * kQuadNumbers + k]);
            auto n = item ? number(*item) : std::nullopt;
            if (!n) {
                usable = false;
                break;
            }
            v[k] = static_cast<float>(*n);
            // The test runs on the narrowed value: 1e39 is finite as a double but lies beyond the
            // range of a float.
            usable = std::isfinite(v[k]);
        }
        if (!usable) {
            bad = true;
            continue;
        }
        // The area is the bounding box of the four points, so their order doesn't matter: 5 0, 10
        // 5, 0 5, 5 10 gives {0, 0, 10, 10}.
        float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
        for (std::size_t p = 1; p < 4; ++p) {
            x0 = std::min(x0, v[2 * p]);
            x1 = std::max(x1, v[2 * p]);
            y0 = std::min(y0, v[2 * p + 1]);
            y1 = std::max(y1, v[2 * p + 1]);
        }
        out.push_back(Rect{x0, y0, x1, y1});
    }
    return out;
}

// A PDF number: optional sign, digits with an optional decimal point (at
// least one digit). Exponents, infinities and other forms are refused.
std::optional<double> parse_number(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    bool digits = false, point = false;
    for (std::size_t k = i; k < token.size(); ++k) {
        const char c = token[k];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    // from_chars takes no leading plus, so it is dropped; the next lines give a bare point a digit
    // on each side. "+.5" becomes "0.5", "-.5" becomes "-0.5" and "3." becomes "3.0". token[0]
    // exists because a digit was seen.
    std::string text(token.substr(token[0] == '+' ? 1 : 0));
    if (text.starts_with('.') || text.starts_with("-.")) text.insert(text.find('.'), "0");
    if (text.ends_with('.')) text.push_back('0');
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The bytes decoded as UTF-8 (invalid sequences as U+FFFD) and split at
// white space, each token kept as UTF-8.
std::vector<std::string> tokens(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> out;
    std::string current;
    while (!bytes.empty()) {
        const auto step = dovel_cos::utf8::step(bytes);
        const char* start = reinterpret_cast<const char*>(bytes.data());
        bytes = bytes.subspan(step.used);
        if (is_white_space(step.c)) {
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // is collected.
            if (!current.empty()) out.push_back(std::move(current)), current.clear();
            continue;
        }
        if (step.ok) {
            current.append(start, step.used);
        } else {
            current += "\xEF\xBF\xBD";
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

MarkFont font_named(std::string_view name) {
    while (name.starts_with('/')) name.remove_prefix(1);
    if (name == "TiRo" || name == "TimesRoman" || name == "Times-Roman") return MarkFont::TimesRoman;
    if (name == "Cour" || name == "Courier") return MarkFont::Courier;
    return MarkFont::Helvetica;
}

// Operands stand before their operator and are read backwards from it; later operators overwrite
// earlier ones. In "0 0 1 rg /TiRo 12 Tf", rg at index 3 takes tokens 0 to 2 and Tf at index 6
// takes the font from 4 and the size from 5. With too few operands the operator is ignored.
void read_da(std::span<const std::uint8_t> bytes, Mark& mark) {
    const auto t = tokens(bytes);
    for (std::size_t n = 0; n < t.size(); ++n) {
        if (t[n] == "g" && n >= 1) {
            if (auto v = parse_number(t[n - 1])) mark.text_color = {*v, *v, *v};
        } else if (t[n] == "rg" && n >= 3) {
            auto r = parse_number(t[n - 3]), g = parse_number(t[n - 2]), b = parse_number(t[n - 1]);
            if (r && g && b) mark.text_color = {*r, *g, *b};
        } else if (t[n] == "Tf" && n >= 2) {
            mark.font = font_named(t[n - 2]);
            auto size = parse_number(t[n - 1]);
            // The font is kept even when the size isn't usable; a negative or unreadable size
            // becomes 0 and replaces one set earlier.
            mark.font_size = size && *size > 0 ? *size : 0;
        }
    }
}

std::optional<Rgb> fill_of(const Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    auto resolved = doc.resolve(*value);
    const Array* array = resolved ? resolved->as_array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<double> n;
    for (const Object& element : *array) {
        // Elements that are not direct numbers don't count towards the size: [22 0 R 0 0 0] has
        // three numbers and reads as RGB black.
        if (auto v = number(element)) n.push_back(*v);
        if (n.size() > 4) return std::nullopt;
    }
    switch (n.size()) {
        case 1: return Rgb{n[0], n[0], n[0]};
        case 3: return Rgb{n[0], n[1], n[2]};
        // Cyan, magenta, yellow, black to RGB: [0.5 0 1 0.5] gives {0.25, 0.5, 0}.
        case 4: return Rgb{(1 - n[0]) * (1 - n[3]), (1 - n[1]) * (1 - n[3]), (1 - n[2]) * (1 - n[3])};
        default: return std::nullopt;
    }
}

}  // namespace

std::vector<Rect> mark_areas(const Document& doc, const Dict& annotation) {
    bool bad = false;
    auto areas = quad_areas(doc, annotation.get("QuadPoints"), bad);
    // A quadrilateral that can't be read may be just what was meant to go:
    // no area is taken from the others or from /Rect.
    if (bad) return {};
    if (areas.empty()) {
        if (auto rect = rect_of(doc, annotation.get("Rect"))) areas.push_back(*rect);
    }
    // An area without width or height covers nothing.
    std::erase_if(areas, [](const Rect& r) { return !(r[2] > r[0] && r[3] > r[1]); });
    // Flat areas go only after the /Rect fallback was decided, so a mark whose quadrilaterals are
    // all flat ends without an area even when its /Rect is usable.
    return areas;
}

void read_appearance(const Document& doc, const Dict& annotation, Mark& mark) {
    if (const Object* text = annotation.get("OverlayText")) {
        auto resolved = doc.resolve(*text);
        if (const auto* s = resolved ? resolved->as_string() : nullptr) mark.overlay_text = s->to_text();
    }
    mark.fill = fill_of(doc, annotation.get("IC"));
    if (const Object* da = annotation.get("DA")) {
        auto resolved = doc.resolve(*da);
        if (const auto* s = resolved ? resolved->as_string() : nullptr) read_da(s->view(), mark);
    }
    // Clamped as 64 bits before the narrowing: 5 gives 2 and -1 gives 0, whereas a bare cast would
    // turn 256 into 0.
    if (auto q = annotation.int_("Q")) mark.alignment = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*q, 0, 2));
    if (const Object* repeat = annotation.get("Repeat"))
        if (auto b = repeat->as_bool()) mark.repeat = *b;
}

std::pair<std::vector<Mark>, std::vector<std::size_t>> marks_checked(const Document& doc) {
    std::pair<std::vector<Mark>, std::vector<std::size_t>> out;
    const auto pages = dovel_model::pages(doc);
    for (std::size_t index = 0; index < pages.size(); ++index) {
        for (const Object& entry : annots_of(doc, pages[index].dict)) {
            const auto ref = entry.as_ref();
            // `annotation` points into the object that `held` keeps, so `held` has to last until
            // the end of the loop body.
            SharedObject held = ref ? doc.get(ref->num, ref->generation) : nullptr;
            const Dict* annotation = ref ? dict_of(held.get()) : dict_of(&entry);
            if (!annotation || subtype(doc, *annotation) != "Redact") continue;
            // A mark names its annotation by reference, so one written directly in /Annots can
            // only be counted. The index is added once per annotation and may repeat.
            if (!ref) {
                out.second.push_back(index);
                continue;
            }
            Mark mark;
            mark.page = index;
            mark.annotation = *ref;
            mark.areas = mark_areas(doc, *annotation);
            if (mark.areas.empty()) {
                out.second.push_back(index);
                continue;
            }
            read_appearance(doc, *annotation, mark);
            out.first.push_back(std::move(mark));
        }
    }
    return out;
}

std::vector<Mark> marks(const Document& doc) { return marks_checked(doc).first; }

}  // namespace dovel_redact
