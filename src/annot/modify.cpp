/*
 * Reads annotation flags and callout geometry, and rewrites a comment's text with the keys that
 * depend on it. The main path is set_contents: it finds the annotation, changes a copy of its
 * object, stores the copy and, for free text, chooses a box and has the comment drawn again. The
 * helpers that take a Dict by reference change only that dictionary, so storing it is left to
 * their caller. The flag and callout readers answer with 0 or nullopt when a value is unusable,
 * while refusals and failed edits come back as AnnotError.
 */
#include "annot/modify.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "cos/utf8.h"
#include "fonts/shaped_text.h"
#include "fonts/undrawn.h"

namespace dovel_annot::modify {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

std::int64_t flags_of(const dovel_cos::document::Document& doc, const Dict& annot) {
    const Object* f = annot.get("F");
    if (!f) return 0;
    auto value = doc.resolve(*f);
    if (!value) return 0;
    return value->as_int().value_or(0);
}

std::int64_t flags_of_object(const dovel_cos::document::Document& doc, const Object* held) {
    const Dict* d = held ? held->as_dict() : nullptr;
    return d ? flags_of(doc, *d) : 0;
}

std::int64_t flags(const dovel_cos::document::Document& doc, dovel_cos::object::ObjRef annot) {
    // The resolved object is held by a temporary that lives until the end of this statement, so
    // the raw pointer stays valid during the call.
    return flags_of_object(doc, doc.resolve(Object(annot)).get());
}

void touch(Dict& annot, const types::Meta& meta) {
    // Without a date an existing M keeps its old value.
    if (!meta.date) return;
    annot.set("M", Object(dovel_cos::object::PdfString{
                       std::vector<std::uint8_t>(meta.date->begin(), meta.date->end())}));
}

namespace {

std::string colour_text(const appearance::Rgb& c) {
    std::string out = "#";
    for (double v : c) {
        // NaN has to be replaced before the clamp, which would pass it through, and converting it
        // to unsigned is undefined. Example: (1, 0.5, 0) gives #FF8000, as 127.5 rounds to 128.
        const double x = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
        out += fmt::format("{:02X}", static_cast<unsigned>(std::clamp(std::round(x * 255), 0.0, 255.0)));
    }
    return out;
}

// A missing Q, or one other than 1 and 2, counts as left.
std::string_view alignment(const Dict& annot) {
    const auto q = annot.int_("Q");
    return q == 1 ? "center" : q == 2 ? "right" : "left";
}

}  // namespace

// Contents and Q are read from the dictionary as it is now, so new text must be set before this
// call. A Contents that isn't a direct string counts as empty.
void rich_text_in(Dict& annot, const text_style::TextStyle& style) {
    std::string text;
    if (const auto* c = annot.get("Contents"); c && c->as_string()) text = c->as_string()->to_text();
    // Face indexes run in fours: 0 to 3 Helvetica, 4 to 7 Times, 8 to 11 Courier. Within a four,
    // odd means bold and the last two are italic, so 7 is bold italic Times. From 12 on the text
    // is described as plain Helvetica.
    const auto face = style.face.index();
    const std::string_view family = face >= 4 && face <= 7 ? "Times" : face >= 8 && face <= 11 ? "Courier" : "Helvetica";
    const bool bold = face < 12 && face % 2 == 1;
    const bool italic = face == 2 || face == 3 || face == 6 || face == 7 || face == 10 || face == 11;
    const std::string colour = colour_text(style.colour);
    const std::string_view align = alignment(annot);
    const std::string size = n(style.size);
    const std::string inline_style =
        fmt::format("font-size:{}pt;text-align:{};color:{};font-weight:{};font-style:{};font-family:{};font-stretch:normal",
                    size, align, colour, bold ? "bold" : "normal", italic ? "italic" : "normal", family);
    std::string paragraphs;
    std::size_t from = 0;
    // Splits at each line feed and keeps empty lines: "a\n" gives a paragraph for "a" and an empty
    // one, and empty text gives one empty paragraph.
    for (;;) {
        const std::size_t end = text.find('\n', from);
        std::string_view piece = std::string_view(text).substr(from, end == std::string::npos ? std::string::npos : end - from);
        paragraphs += rich_text_paragraph(piece);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    const std::string rc = "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
                           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:spec=\"2.0.2\" style=\"" +
                           inline_style + "\">" + paragraphs + "</body>";
    // Each word brings its own trailing space, so a plain face leaves no gap before the family
    // name.
    const std::string words = std::string(italic ? "italic " : "") + (bold ? "bold " : "");
    annot.set("DS", Object(dovel_cos::object::PdfString::text(
                        fmt::format("font: {}{} {}pt; text-align:{}; color:{}", words, family, size, align, colour))));
    annot.set("RC", Object(dovel_cos::object::PdfString::text(rc)));
}

std::expected<void, AnnotError> set_contents(dovel_cos::document::Document& doc, std::uint64_t page,
                                             std::uint64_t index, std::string_view text, const types::Meta& meta) {
    auto found = lookup::annot_ref(doc, page, index);
    if (!found) return std::unexpected(found.error());
    const ObjRef ref = found->second;
    // This copy keeps the state from before the edit; the style, the snug test and the circle's
    // old box below all rely on it.
    const Dict current = lookup::annot_dict(doc, ref);
    const bool free_text = current.name("Subtype") == "FreeText";
    bool snug = false;
    // The refusal comes before any change, so refused text leaves the document as it was.
    if (free_text) {
        if (auto refusal = dovel_fonts::shaped_text::thai_refusal(text, dovel_fonts::shaped_text::Scripts::All)) {
            return std::unexpected(AnnotError::undrawable(*refusal));
        }
        // Must be measured against the old words: once the new text is in, the box of a snug
        // circle no longer matches its contents.
        snug = is_snug(current);
    }
    const auto style = text_style::text_style(current, text_style::dr_face(doc, current));
    auto held = doc.get(ref.num, ref.generation);
    Object stored = held ? Object(*held) : Object();
    Dict* d = stored.as_dict_mut();
    if (!d) {
        // For a stream object only its dictionary is edited; the data stays with the copy.
        if (auto* s = stored.as_stream_mut()) d = &s->dict;
    }
    if (!d) return std::unexpected(AnnotError(dovel_cos::CosError::not_dictionary(ref)));
    d->set("Contents", Object(dovel_cos::object::PdfString::text(text)));
    if (free_text) {
        // Runs after Contents is set, because it builds DS and RC from that entry.
        rich_text_in(*d, style);
    } else {
        // A kept RC would go on showing the old words.
        d->remove("RC");
    }
    touch(*d, meta);
    // Stored before any fitting or drawing, since those routines are given only the document and
    // the reference and so need the new text in place.
    if (auto s = doc.set_existing(ref.num, ref.generation, std::move(stored)); !s) {
        return std::unexpected(AnnotError(s.error()));
    }
    if (!free_text) return {};
    // Free text gets a box for its new words: a snug circle hugs them again,
    // any other box keeps its left and top edges and grows or shrinks
    // downwards (a circle never shrinks from a text change).
    if (snug) {
        if (auto box = snug_refit(doc, ref)) return place_text_box(doc, ref, *box, std::nullopt, meta, true);
        return draw::draw_appearance(doc, ref);
    }
    auto box = fitted_box(doc, ref, text);
    // With no fitted box the comment is drawn in the rectangle it already has.
    if (!box) return draw::draw_appearance(doc, ref);
    if (types::BorderShape::of(current) == types::BorderShape::Circle) {
        // Element 1 is the bottom edge and y grows upwards, so the smaller value gives the taller
        // box. With an old bottom of 100, a fitted 130 becomes 100, while a fitted 80 stays.
        if (auto now = text_box_of(current)) (*box)[1] = std::min((*box)[1], (*now)[1]);
    }
    return place_text_box(doc, ref, *box, std::nullopt, meta, true);
}

// Each key is left out when it equals the value it falls back to: text to fill, fill to stroke,
// stroke to 1. Stroke 1, fill 0.5, text 0.5 leaves only ca; with text 1, DVTextOpacity is written
// too, as it differs from the fill. Removing matters as much as writing, or an old value would
// override the fallback.
void set_part_keys(Dict& annot, double stroke, double fill, double text) {
    const auto put = [&](const char* key, double value, bool write) {
        if (write) {
            annot.set(key, dovel_cos::object::Object::real(value));
        } else {
            annot.remove(key);
        }
    };
    // != is true for a NaN on either side.
    put("CA", stroke, stroke != 1);
    put("ca", fill, fill != stroke);
    put("DVTextOpacity", text, text != fill);
}

namespace {

// Characters a debugging escape writes as \u{...}: combining marks (grapheme
// extenders) and what doesn't print (controls, private use, white space other
// than the space, format and default-ignorable characters, unassigned code
// points, surrogates, separators).
bool shown_as_code(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // Values past the last code point are settled here, before the character property lookups.
    if (c > 0x10FFFF) return true;
    if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
    if (u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return true;
    if (c != U' ' && u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE)) return true;
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        case U_SPACE_SEPARATOR: return c != U' ';
        default: return false;
    }
}

}  // namespace

std::string debug_escaped(char32_t c) {
    switch (c) {
        case 0: return "\\0";
        case U'\t': return "\\t";
        case U'\n': return "\\n";
        case U'\r': return "\\r";
        case U'"': return "\\\"";
        case U'\'': return "\\'";
        case U'\\': return "\\\\";
        default: break;
    }
    // This also takes surrogates and values above U+10FFFF, so only characters that UTF-8 can
    // encode reach the append below.
    if (shown_as_code(c)) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    std::string out;
    dovel_cos::utf8::append(c, out);
    return out;
}

std::expected<void, AnnotError> refuse_foreign_text(const dovel_cos::document::Document& doc,
                                                    const Dict& annot) {
    const Object* ap = annot.get("AP");
    if (!ap) return {};
    auto resolved = doc.resolve(*ap);
    const Dict* apd = lookup::dict_of(resolved.get());
    // Without a normal appearance there is no foreign drawing to lose, so the redraw is allowed.
    if (!apd || !apd->contains("N")) return {};
    // The mark exempts a comment before its text is searched.
    if (dovel_fonts::undrawn_mark(annot)) return {};
    auto found = appearance::undrawable_text(annot);
    if (!found) return {};
    return std::unexpected(AnnotError::undrawable(fmt::format(
        "Dovel can't redraw this comment: the standard fonts can't draw \"{}\" (U+{:04X}) in {}, "
        "which would then show as ? (the comment was left as it is)",
        debug_escaped(found->character), static_cast<std::uint32_t>(found->character),
        found->label)));
}

namespace {

// The key's array resolved, its elements followed through references, as
// finite numbers under kMaxCalloutCoordinate; none when any element is not.
std::optional<std::vector<double>> resolved_numbers(const dovel_cos::document::Document& doc,
                                                    const dovel_cos::object::Dict& annot, std::string_view key) {
    const auto* entry = annot.get(key);
    if (!entry) return std::nullopt;
    auto value = doc.resolve(*entry);
    const auto* items = value->as_array();
    if (!items) return std::nullopt;
    std::vector<double> out;
    out.reserve(items->size());
    for (const auto& e : *items) {
        auto v = doc.resolve(e);
        auto x = v->kind() == dovel_cos::object::Object::Kind::Integer ||
                         v->kind() == dovel_cos::object::Object::Kind::Real
                     ? v->as_f64()
                     : std::nullopt;
        // One bad element rejects the whole array; dropping it would shift the later numbers into
        // the wrong coordinate.
        if (!x || !std::isfinite(*x) || std::abs(*x) >= kMaxCalloutCoordinate) return std::nullopt;
        out.push_back(*x);
    }
    return out;
}

}  // namespace

std::optional<std::vector<types::Point>> callout_line(const dovel_cos::document::Document& doc,
                                                      const dovel_cos::object::Dict& annot) {
    auto n = resolved_numbers(doc, annot, "CL");
    if (!n || (n->size() != 4 && n->size() != 6)) return std::nullopt;
    std::vector<types::Point> out;
    // Numbers are taken in x, y pairs; the size check above guarantees that i + 1 exists.
    for (std::size_t i = 0; i < n->size(); i += 2) out.push_back({(*n)[i], (*n)[i + 1]});
    return out;
}

std::optional<types::Rect> callout_text_box(const dovel_cos::document::Document& doc,
                                            const dovel_cos::object::Dict& annot) {
    auto r = resolved_numbers(doc, annot, "Rect");
    if (!r || r->size() != 4) return std::nullopt;
    std::array<double, 4> inset{};
    // A missing RD means no margins, but one that is present and unreadable gives no box at all.
    if (annot.contains("RD")) {
        auto rd = resolved_numbers(doc, annot, "RD");
        if (!rd || rd->size() != 4) return std::nullopt;
        // Negative margins count as 0, so the box can't reach outside Rect.
        for (std::size_t i = 0; i < 4; ++i) inset[i] = std::max((*rd)[i], 0.0);
    }
    // Rect may name any two opposite corners, so they are sorted before the margins come off. Rect
    // [200 100 50 300] with RD [10 5 10 5] gives [60 105 190 295].
    types::Rect box{std::min((*r)[0], (*r)[2]) + inset[0], std::min((*r)[1], (*r)[3]) + inset[1],
                    std::max((*r)[0], (*r)[2]) - inset[2], std::max((*r)[1], (*r)[3]) - inset[3]};
    // Margins wider than Rect make the edges cross, which gives none; a box of zero width or
    // height is still returned.
    if (box[0] > box[2] || box[1] > box[3]) return std::nullopt;
    return box;
}

}  // namespace dovel_annot::modify
