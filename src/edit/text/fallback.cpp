/*
 * Shows text a paragraph needs either in its source font or in Type 3 fonts made from the outlines
 * of fallback faces. On the source side, text is encoded with the font's own codes, and its spaces
 * become positioning gaps where the font has no usable space. On the fallback side, faces are
 * chosen for the text, each distinct character becomes a glyph procedure with a one-byte code, the
 * fonts are added to the caller's font dictionary, and a later encoding step turns text into runs
 * through the resulting character map. The tidy-up removes such fonts from a page once no scanned
 * content selects them, recognising them by the /Name written here.
 */
#include "edit/text/fallback.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "content/writer.h"
#include "cos/utf8.h"
#include "edit/text/bidi.h"
#include "edit/text/font_memo.h"
#include "edit/text/indic.h"
#include "edit/text/lines.h"
#include "fonts/embedding.h"
#include "fonts/pdf/embedded.h"
#include "fonts/script.h"
#include "fonts/shaping.h"
#include "fonts/to_unicode.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::text::fallback {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
using dovel_cos::object::Stream;

EditError fail(std::string text) { return EditError::message(std::move(text)); }

// The pieces of a text between U+0020 characters (empty ones included).
std::vector<std::string_view> space_pieces(std::string_view text) {
    // A text with n spaces gives n + 1 pieces: "a  b" gives "a", "" and "b", and an empty text
    // gives one empty piece. Callers rely on this to count gaps as pieces minus one. The views
    // point into `text`, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (;;) {
        const auto sp = text.find(' ', at);
        if (sp == std::string_view::npos) {
            out.push_back(text.substr(at));
            return out;
        }
        out.push_back(text.substr(at, sp - at));
        at = sp + 1;
    }
}

// Covers the sixteen selectors of the basic plane only. They draw nothing, so they skip the face
// coverage test and get an empty glyph.
bool variation_selector(char32_t c) { return c >= 0xFE00 && c <= 0xFE0F; }

// Takes in the whole Hebrew block, points included, so everything hebrew_point accepts is a letter
// here too.
bool hebrew_letter(char32_t c) { return (c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F); }

// The gaps in these ranges are punctuation, such as U+05BE and U+05C3, which stands by itself and
// can be drawn like a letter.
bool hebrew_point(char32_t c) {
    return (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF || c == 0x05C1 || c == 0x05C2 || c == 0x05C4 ||
           c == 0x05C5 || c == 0x05C7 || c == 0xFB1E;
}

// Besides ideographs this takes kana, CJK punctuation and the full-width and half-width forms.
// Characters above U+FFFF and Hangul syllables are not counted.
bool cjk(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3000 && c <= 0x30FF);
}

// The built-in face of a script the fallback faces, drawing glyph by glyph,
// can't set (it needs shaping or a face of its own): its name, and the tag
// of the build's own face for it.
struct ScriptFace {
    std::string_view script;
    std::string_view family;
    std::string_view tag;
};

// The ranges don't overlap, so the order of the tests is free: Hebrew presentation forms end at
// U+FB4F and the Arabic ones start at U+FB50. The last Arabic range stops at U+FEFC, which leaves
// out U+FEFF, the byte order mark.
std::optional<ScriptFace> script_face_for(char32_t c) {
    if (c >= 0x0E00 && c <= 0x0E7F) return ScriptFace{"Thai", "Noto Sans Thai", "Thai"};
    if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
        (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC))
        return ScriptFace{"Arabic", "Noto Sans Arabic", "Arab"};
    if ((c >= 0x0900 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF))
        return ScriptFace{"Devanagari", "Noto Sans Devanagari", "Deva"};
    if (hebrew_letter(c)) return ScriptFace{"Hebrew", "Noto Sans Hebrew", "Hebr"};
    return std::nullopt;
}

// What to do about a character no fallback face draws: the face that would
// draw it and how to give it to the paragraph.
std::string remedy_for(char32_t c) {
    // The result is the closing part of a sentence: no_glyph_for and no_fallback_font put it after
    // a semicolon, so it starts in lower case unless it starts with a name.
    const auto script = script_face_for(c);
    if (!script)
        return "load a font that has it into the page with text_font_import (text_font_files lists the installed "
               "ones) and choose it as the paragraph's font_resource";
    const auto* own = dovel_fonts::trelk::script_face(script->tag);
    // Only Thai has a built-in key to choose, and only when the build carries the face. Another
    // script with a face in the build is pointed to that face's file instead.
    if (script->tag == "Thai" && own)
        return "Dovel's Thai face (Noto Sans Thai) sets it: choose \"builtin:thai\" (text_fonts lists it) as the "
               "paragraph's font_resource";
    if (own)
        return fmt::format(
            "{} is set only with a complete face: load {} ({}) into the page with text_font_import and choose it as "
            "the paragraph's font_resource",
            script->script, script->family, own->path);
    return fmt::format(
        "{} is set only with a complete face, and this build has none ({}): load one into the page with "
        "text_font_import (text_font_files lists the installed fonts) and choose it as the paragraph's font_resource",
        script->script, script->family);
}

// White space as Unicode's White_Space property lists it.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

Object literal(Bytes bytes) { return Object(PdfString(std::move(bytes), false)); }

// Cuts at the last plus sign without checking what stands before it, so "ABCDEF+Foo" gives "Foo",
// and a name without a plus is returned whole.
std::string_view after_plus(std::string_view name) {
    const auto plus = name.rfind('+');
    return plus == std::string_view::npos ? name : name.substr(plus + 1);
}

// The view borrows the bytes of `m`, so it must not be used after those metrics are gone.
std::string_view base_of(const Metrics& m) {
    return {reinterpret_cast<const char*>(m.base_font.data()), m.base_font.size()};
}

// The sum of the widths of the codes a font gives " ", or none.
std::optional<double> space_width(const Metrics& m) {
    auto codes = m.encode(" ");
    if (!codes) return std::nullopt;
    double sum = 0;
    for (const auto& [code, len] : m.codes(*codes)) sum += m.width(code);
    // Written as a negated comparison so that a NaN sum is refused as well. A font may encode " "
    // and still give it next to no advance; such a space would run words together, so it counts as
    // missing.
    if (!(sum >= kMinSpaceAdvance)) return std::nullopt;
    return sum;
}

// The whole text encoded, where its spaces show as gaps.
std::optional<Bytes> encoded_whole(const Metrics& m, std::string_view text) {
    // Only a text that contains a space needs a usable space advance. An empty result sends the
    // callers to the piece by piece path, even if the font has a code for the space.
    if (text.find(' ') != std::string_view::npos && !space_width(m)) return std::nullopt;
    return m.encode(text);
}

std::optional<Dict> font_dict(const Document& doc, const Object& value) {
    auto resolved = doc.resolve(value);
    if (!resolved) return std::nullopt;
    if (const Dict* d = resolved->as_dict()) return *d;
    if (const Stream* s = resolved->as_stream()) return s->dict;
    return std::nullopt;
}

// The bytes go in unfiltered, so Length is simply the size of the text. The new object is referred
// to with generation 0.
ObjRef add_stream(Document& doc, std::string_view text) {
    Dict dict;
    dict.set("Length", Object::integer(static_cast<std::int64_t>(text.size())));
    return ObjRef{doc.add(Object(Stream::from_raw(std::move(dict), Bytes(text.begin(), text.end())))), 0};
}

// Head and tail enclose a bfchar section whose opening line, with its count, write_type3_glyphs
// adds in between. The code space starts at 01 because code 0 is never given to a glyph.
constexpr std::string_view kCMapHead =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CMapType 2 def\n"
    "1 begincodespacerange\n<01> <FF>\nendcodespacerange\n";
constexpr std::string_view kCMapTail =
    "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

}  // namespace

std::u32string chars_of(std::string_view text) {
    std::u32string out;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

std::string utf8_of(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) dovel_cos::utf8::append(c, out);
    return out;
}

// ---- the source font ----

bool needs_type3(std::string_view text) {
    // Tab is let through although it has no WinAnsi byte, so a tab alone never calls for a
    // fallback font.
    bool needs = false;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        if (c != U'\t' && !dovel_fonts::win_ansi_byte(c)) needs = true;
    });
    return needs;
}

bool space_shows(const Metrics& metrics) { return space_width(metrics).has_value(); }

bool source_encodes(const Metrics& metrics, std::string_view text) {
    // Spaces are left out of the test because source_show can draw them as gaps. A text made only
    // of spaces therefore passes with any font.
    for (std::string_view piece : space_pieces(text))
        if (!piece.empty() && !metrics.encode(piece)) return false;
    return true;
}

std::expected<std::vector<Op>, EditError> source_show(const Metrics& metrics, std::string_view text, double size,
                                                      double space, double tc, double tw) {
    // When the whole text can be encoded, one Tj is enough, and the size and space arguments play
    // no part.
    if (auto codes = encoded_whole(metrics, text)) return std::vector<Op>{Op("Tj", {literal(std::move(*codes))})};
    // TJ subtracts thousandths of the font size, so a move to the right is negative. Character and
    // word spacing are not scaled by the size, hence the division. With size 12, space 0.25, tc
    // 0.6 and tw 0 this gives -300, a move of 3.6 units, which is 0.25 * 12 + 0.6. A size of zero
    // makes the value infinite or NaN and ends in the error below.
    const double n = -1000 * (space + (tc + tw) / size);
    if (!std::isfinite(n)) return std::unexpected(fail(kBadSpaceAdvance));
    const Object gap = dovel_content::num(n);
    std::vector<Op> ops;
    bool shown = false, first = true;
    for (std::string_view piece : space_pieces(text)) {
        // A gap goes before every piece but the first, also before an empty one, so two spaces in
        // a row keep both advances: "a  b" gives Tj, TJ, TJ, Tj.
        if (!first) ops.emplace_back("TJ", std::vector<Object>{Object(Array{gap})});
        first = false;
        if (piece.empty()) continue;
        auto codes = metrics.encode(piece);
        if (!codes) return std::unexpected(fail(kSourceCannotShow));
        ops.emplace_back("Tj", std::vector<Object>{literal(std::move(*codes))});
        shown = true;
    }
    // With gaps alone there is no glyph for a marked span to describe, so the moves are returned
    // bare.
    if (!shown) return ops;
    // The gaps hold no space character, so the span carries the full text for extraction. The
    // Indic reordering is undone first and the bidi order after it, because ActualText has to be
    // in reading order.
    const std::string logical = bidi::to_logical(metrics.legacy_indic ? indic::to_logical(text) : std::string(text));
    Dict props;
    // Read as the letters a ligature stands for, as extraction reads the glyph.
    props.set("ActualText", Object(PdfString::text(dovel_fonts::ligature_letters(logical))));
    // BDC is put in front only now that something is known to be shown; it and the EMC below must
    // stay a pair.
    ops.insert(ops.begin(), Op("BDC", {Object::name("Span"), Object(std::move(props))}));
    ops.emplace_back("EMC", std::vector<Object>{});
    return ops;
}

double source_width(const Metrics& metrics, std::string_view text, double size, double space, double tc,
                    double tw) {
    // Character spacing follows every code, the last one included. Word spacing applies only to
    // the single-byte code 32, which is PDF's own rule, so a two-byte code of value 32 gets none.
    auto add_codes = [&](const Bytes& codes, bool word_spacing) {
        double sum = 0;
        for (const auto& [code, len] : metrics.codes(codes)) {
            sum += metrics.width(code) * size + tc;
            if (word_spacing && len == 1 && code == 32) sum += tw;
        }
        return sum;
    };
    if (auto codes = encoded_whole(metrics, text)) return add_codes(*codes, true);
    double sum = 0;
    const auto pieces = space_pieces(text);
    // A piece the font can't encode adds nothing, so the width is complete only for text that
    // source_encodes accepts.
    for (std::string_view piece : pieces)
        if (auto codes = metrics.encode(piece)) sum += add_codes(*codes, false);
    // Each gap counts exactly what source_show moves for it; the two formulas must change
    // together. There is at least one piece, so the subtraction can't wrap.
    sum += static_cast<double>(pieces.size() - 1) * (size * space + tc + tw);
    return sum;
}

// Without a usable space of its own, the font borrows one from another font on the page with the
// same base name: "ABCDEF+Foo" can take the width found in "GHIJKL+Foo". The first match with a
// usable space wins, and the default is the last resort.
double source_space(const Document& doc, const Dict& fonts, const Metrics& metrics) {
    if (auto own = space_width(metrics)) return *own;
    const std::string_view base = after_plus(base_of(metrics));
    for (const auto& [key, value] : fonts) {
        const auto kept = interp::FontMemo::unbounded(doc, value);
        std::optional<Metrics> read;
        if (!kept) {
            auto dict = font_dict(doc, value);
            if (!dict) continue;
            read = Metrics::from_dict(doc, *dict);
        }
        // Refers to the memo's metrics or to the ones just read; `kept` and `read` both live until
        // the end of this pass, which keeps the reference valid.
        const Metrics& other = kept ? kept->metrics : *read;
        if (after_plus(base_of(other)) != base) continue;
        if (auto w = space_width(other)) return *w;
    }
    return kDefaultSpace;
}

std::optional<Bytes> source_program(const Document& doc, const Dict& fonts, std::string_view name) {
    const Object* value = fonts.get(name);
    if (!value) return std::nullopt;
    auto dict = font_dict(doc, *value);
    if (!dict) return std::nullopt;
    const Metrics m = Metrics::from_dict(doc, *dict);
    const std::string_view base = base_of(m);
    // Six capitals and a plus mark a subset, which holds just the glyphs its document needed and
    // can't be relied on for new text. The length test comes first so that index 6 exists.
    if (base.size() >= 7 && base[6] == '+' &&
        std::all_of(base.begin(), base.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::nullopt;
    auto program = dovel_fonts::pdf::embedded_sfnt(doc, *dict);
    if (!program || !dovel_fonts::embedding::validate(*program)) return std::nullopt;
    return program;
}

// The order of the tests decides names that match several lists. "DejaVu Sans Mono" is Courier
// because the monospaced words come first, and "MS Sans Serif" is Helvetica because "sans" is
// tried before "serif". Unknown names become Helvetica.
added::types::Family source_family(std::string_view font_name) {
    using added::types::Family;
    std::string lower(font_name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto any = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
    };
    if (any({"courier", "mono", "consolas", "menlo", "monaco", "lucida console"})) return Family::Courier;
    if (any({"sans"})) return Family::Helvetica;
    if (any({"times", "serif", "roman", "mincho", "cambria", "georgia", "palatino", "garamond"})) return Family::Times;
    return Family::Helvetica;
}

// ---- fallback fonts ----

std::expected<Faces, EditError> type3_faces(std::string_view text, bool bold) {
    bool hebrew = false, points = false;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        hebrew |= hebrew_letter(c);
        points |= hebrew_point(c);
    });
    // The order of the list is the order of preference: the Hebrew face if needed, then the
    // document faces, then Inter.
    Faces out;
    if (hebrew) {
        // Points are refused outright: they must be placed on their letters, which drawing glyph
        // by glyph doesn't do.
        if (points) return std::unexpected(fail(kHebrewPoints));
        // The build's Hebrew face (Noto Sans Hebrew) first; the others draw
        // what it lacks, glyph by glyph.
        const TrelkFont* face = dovel_fonts::trelk::script_face("Hebr");
        if (!face || !dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Hebrew))
            return std::unexpected(fail(kNoHebrewFace));
        // Must stay at index 0, since type3_font takes that face as primary for Hebrew text
        // without looking further.
        out.faces.push_back(*face);
        out.hebrew = true;
    }
    for (TrelkFont& face : dovel_fonts::trelk::document_faces()) out.faces.push_back(face);
    out.faces.push_back(bold ? dovel_fonts::trelk::INTER_SEMIBOLD_FACE : dovel_fonts::trelk::INTER_REGULAR_FACE);
    return out;
}

std::expected<std::optional<Type3Glyph>, EditError> type3_glyph(const TrelkFont& face, char32_t c) {
    // There are three outcomes: a glyph, an empty optional when the face lacks the character, so
    // the caller may try another face, and an error for any other failure, which ends the search.
    auto outline = dovel_fonts::script::glyph_in_face(face, c);
    if (!outline) {
        if (outline.error().kind == dovel_fonts::script::GlyphError::NoGlyph) return std::optional<Type3Glyph>{};
        return std::unexpected(
            fail(fmt::format("the {} fallback glyph U+{:04X} is too complex", face.family, static_cast<std::uint32_t>(c))));
    }
    double advance = outline->advance, g = 0;
    const double ink = outline->x1 - outline->x0;
    // Greek and Cyrillic letters get an advance fitted to their ink, with 0.05 on each side,
    // because a face may give them a full-width cell. With ink from 0.2 to 0.7 and an advance of
    // 1, the advance becomes 0.6 and g is -0.15, so the ink runs from 0.05 to 0.55.
    const bool spaced = (c >= 0x0370 && c <= 0x052F) || (c >= 0x1F00 && c <= 0x1FFF);
    if (spaced && ink > 0 && !outline->contours.empty() && advance > ink) {
        advance = ink + 0.1;
        g = 0.05 - outline->x0;
    }
    // Rounded outwards, so that the box declared to d1 never cuts into the shifted ink. A glyph
    // without contours keeps the zero box.
    std::array<double, 4> box{0, 0, 0, 0};
    if (!outline->contours.empty())
        box = {std::floor((outline->x0 + g) * 1000), std::floor(outline->y0 * 1000), std::ceil((outline->x1 + g) * 1000),
               std::ceil(outline->y1 * 1000)};
    Type3Glyph glyph;
    glyph.width = advance;
    std::string& p = glyph.procedure;
    // d1 must be the first operator of the procedure. It declares a glyph that is shape only, so
    // the letter takes the fill colour of the text it is shown in.
    p = fmt::format("{} 0 {} {} {} {} d1\n", pdf_num(1000 * advance), pdf_num(box[0]), pdf_num(box[1]), pdf_num(box[2]),
                    pdf_num(box[3]));
    // The first point of a contour is a move and the rest are lines. All contours share one fill
    // at the end, so that inner contours can cut holes such as the one in "o"; filling each on its
    // own would close them.
    for (const auto& contour : outline->contours) {
        if (contour.empty()) continue;
        for (std::size_t i = 0; i < contour.size(); ++i)
            p += fmt::format("{} {} {}\n", pdf_num((contour[i].x + g) * 1000), pdf_num(contour[i].y * 1000), i ? "l" : "m");
        p += "h\n";
    }
    p += "f\n";
    return std::optional<Type3Glyph>(std::move(glyph));
}

namespace {

// Zero is raised to 1 because the result is used as a divisor and as a loop step. The upper bound
// matters because codes run from 1 to this number and are stored in one byte.
std::size_t per_font(std::size_t n) { return n == 0 ? 1 : std::min(n, kGlyphsPerFont); }

}  // namespace

// Sets all of the text's characters in new fonts. Text without Hebrew is drawn from one face only;
// Hebrew text may take single glyphs from the other faces. The glyphs are collected before any
// font is written, so a missing character leaves `doc` and `fonts` as they were.
std::expected<Type3Fallback, EditError> type3_font(Document& doc, Dict& fonts, std::string_view text, bool bold,
                                                   std::size_t glyphs_per_font) {
    auto faces = type3_faces(text, bold);
    if (!faces) return std::unexpected(faces.error());
    // Kept in order of first appearance, which fixes the codes; the set only filters repeats.
    std::u32string distinct;
    {
        std::unordered_set<char32_t> seen;
        dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
            if (seen.insert(c).second) distinct.push_back(c);
        });
    }
    // Also true for an empty list, so an empty text ends here too.
    if (std::all_of(distinct.begin(), distinct.end(), variation_selector)) return std::unexpected(fail(kEmptyText));
    const std::size_t n = per_font(glyphs_per_font);
    if (faces->faces.empty()) return std::unexpected(no_fallback_font(text));
    std::size_t primary = 0;
    // The first face that covers every character wins. If none does, the first face stays primary
    // and the loop below reports the first character it lacks.
    if (!faces->hebrew && faces->faces.size() > 1) {
        auto covers = [&](const TrelkFont& face) {
            return std::all_of(distinct.begin(), distinct.end(), [&](char32_t c) {
                return variation_selector(c) || dovel_fonts::script::glyph_in_face(face, c).has_value();
            });
        };
        for (std::size_t i = 0; i < faces->faces.size(); ++i)
            if (covers(faces->faces[i])) {
                primary = i;
                break;
            }
    }
    std::vector<Type3Glyph> glyphs;
    glyphs.reserve(distinct.size());
    for (std::size_t k = 0; k < distinct.size(); ++k) {
        const char32_t c = distinct[k];
        Type3Glyph glyph;
        if (variation_selector(c)) {
            // Zero width and nothing drawn, yet the selector has a code, so that ToUnicode can
            // still give it back on extraction.
            glyph.procedure = "0 0 0 0 0 0 d1\n";
        } else {
            auto drawn = type3_glyph(faces->faces[primary], c);
            if (!drawn) return std::unexpected(drawn.error());
            // Only Hebrew text tries further faces, and the search stops at the first that has the
            // glyph.
            for (std::size_t f = 0; !*drawn && faces->hebrew && f < faces->faces.size(); ++f) {
                if (f == primary) continue;
                drawn = type3_glyph(faces->faces[f], c);
                if (!drawn) return std::unexpected(drawn.error());
            }
            if (!*drawn) return std::unexpected(no_glyph_for(faces->faces[primary], c));
            glyph = std::move(**drawn);
        }
        glyph.character = c;
        // Codes restart at 1 in each font. With n = 2, four characters get 1, 2, 1, 2, the first
        // two in font 0 and the others in font 1. write_type3_glyphs cuts its chunks by the same
        // n, so the two must agree.
        glyph.code = static_cast<std::uint8_t>(k % n + 1);
        glyphs.push_back(std::move(glyph));
    }
    return write_type3_glyphs(doc, fonts, faces->faces[primary], faces->hebrew, glyphs, n);
}

// Expects the codes in each chunk to run 1, 2, 3 and so on in order, since Differences and Widths
// are filled by position from code 1. The fonts are set in the dictionary passed in; putting that
// dictionary into the page is up to the caller.
Type3Fallback write_type3_glyphs(Document& doc, Dict& fonts, const TrelkFont& primary, bool hebrew,
                                 std::span<const Type3Glyph> glyphs, std::size_t glyphs_per_font) {
    const std::size_t n = per_font(glyphs_per_font);
    const bool latin = primary.family == "Inter";
    // The short prefix is the resource key; the long name goes into /Name, where is_type3_fallback
    // looks for it. A name changed here must change there as well, or the tidy-up no longer finds
    // the font.
    const std::string prefix = hebrew ? "DVHe" : latin ? "DVLat" : "DVJp";
    const std::string long_name = hebrew ? "DVHebrew" : latin ? "DVLatin" : "DVJapanese";
    std::string font_name = fmt::format("{}-{}", primary.family, primary.style);
    std::erase(font_name, ' ');
    Type3Fallback out;
    out.family = std::string(primary.family);
    // Five glyphs with n = 2 give three fonts of 2, 2 and 1 glyphs. `index` equals the font's
    // position in out.fonts, which type3_encode depends on.
    for (std::size_t first = 0, index = 0; first < glyphs.size(); first += n, ++index) {
        const auto chunk = glyphs.subspan(first, std::min(n, glyphs.size() - first));
        Dict procs;
        Array differences{Object::integer(1)};
        Array widths;
        std::string cmap(kCMapHead);
        cmap += fmt::format("{} beginbfchar\n", chunk.size());
        for (const Type3Glyph& g : chunk) {
            out.codes[g.character] = {index, g.code};
            out.widths.emplace_back(g.character, g.width);
            const std::string glyph_name = fmt::format("g{:02X}", g.code);
            procs.set(glyph_name, Object(add_stream(doc, g.procedure)));
            differences.push_back(Object::name(glyph_name));
            // Widths are in glyph space, where 1000 units make one em, so 0.6 is written as 600.
            // out.widths keeps the unscaled, unrounded value.
            widths.push_back(Object::real(std::round(g.width * 1000)));
            cmap += fmt::format("<{:02X}> <{}>\n", g.code, unicode_hex(g.character));
        }
        cmap += kCMapTail;
        const ObjRef to_unicode = add_stream(doc, cmap);
        Dict encoding;
        encoding.set("Type", Object::name("Encoding"));
        encoding.set("Differences", Object(std::move(differences)));
        Dict descriptor;
        descriptor.set("Type", Object::name("FontDescriptor"));
        descriptor.set("FontName", Object::name(font_name));
        descriptor.set("FontFamily", Object(PdfString::text(primary.family)));
        // 4 is the symbolic flag, and 2 more marks a serif design, which a family name with
        // "Mincho" stands for.
        descriptor.set("Flags", Object::integer(primary.family.find("Mincho") != std::string_view::npos ? 6 : 4));
        descriptor.set("ItalicAngle", Object::integer(0));
        const ObjRef descriptor_ref{doc.add(Object(std::move(descriptor))), 0};
        Dict font;
        font.set("Type", Object::name("Font"));
        font.set("Subtype", Object::name("Type3"));
        font.set("Name", Object::name(long_name));
        font.set("FontDescriptor", Object(descriptor_ref));
        font.set("FontBBox", Object(Array{Object::integer(0), Object::integer(-300), Object::integer(1000),
                                          Object::integer(1000)}));
        // Scales by a thousandth, the counterpart of the factor 1000 in type3_glyph and in Widths.
        font.set("FontMatrix", Object(Array{Object::real(0.001), Object::integer(0), Object::integer(0),
                                            Object::real(0.001), Object::integer(0), Object::integer(0)}));
        font.set("FirstChar", Object::integer(1));
        font.set("LastChar", Object::integer(static_cast<std::int64_t>(chunk.size())));
        font.set("Widths", Object(std::move(widths)));
        font.set("Encoding", Object(std::move(encoding)));
        font.set("CharProcs", Object(std::move(procs)));
        font.set("ToUnicode", Object(to_unicode));
        std::string key = prefix;
        // Never replaces an entry: if DVLat is taken, DVLat1 and then DVLat2 are tried. Fonts
        // added by earlier passes count as taken too.
        for (std::uint64_t count = 1; fonts.contains(key); ++count) key = fmt::format("{}{}", prefix, count);
        fonts.set(key, Object(std::move(font)));
        out.fonts.push_back(std::move(key));
    }
    return out;
}

// An empty text gives an empty list, whereas a character without a code gives no result at all, so
// the caller never gets part of a text.
std::optional<std::vector<Type3Run>> type3_encode(const Type3Fallback& fallback, std::string_view text) {
    std::vector<Type3Run> runs;
    if (text.empty()) return runs;
    if (fallback.codes.empty()) return std::nullopt;
    std::vector<std::size_t> indexes;  // font index of each run
    bool missing = false;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        // The visitor can't stop the walk, so the remaining characters are passed over.
        if (missing) return;
        auto it = fallback.codes.find(c);
        if (it == fallback.codes.end()) {
            missing = true;
            return;
        }
        const auto [font, code] = it->second;
        // A selector gets a run of its own with character spacing 0, so that the paragraph's
        // spacing isn't added after a glyph nobody sees.
        if (variation_selector(c)) {
            runs.push_back(Type3Run{{}, Bytes{code}, 0.0});
            // The test on char_spacing asks whether a value is present, and 0.0 is one. Nothing
            // joins a selector's run, therefore: a letter, a selector and a letter make three
            // runs, while two letters of one font share a run.
            indexes.push_back(font);
        } else if (!runs.empty() && !runs.back().char_spacing && indexes.back() == font) {
            runs.back().bytes.push_back(code);
        } else {
            runs.push_back(Type3Run{{}, Bytes{code}, std::nullopt});
            indexes.push_back(font);
        }
    });
    if (missing) return std::nullopt;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // The character map and the font list are separate fields, so an index past the list gives
        // no result instead of a read out of bounds.
        if (indexes[i] >= fallback.fonts.size()) return std::nullopt;
        runs[i].font = fallback.fonts[indexes[i]];
    }
    return runs;
}

EditError no_glyph_for(const TrelkFont& face, char32_t c) {
    // Comes first so that Japanese text in a build without document faces hears of the missing
    // face rather than of Inter's gaps.
    if (cjk(c) && dovel_fonts::trelk::document_faces().empty()) return fail(kNoJapaneseFace);
    // A script that needs shaping or a face of its own is named, with the
    // face that sets it, rather than the fallback face that lacks it.
    if (const auto script = script_face_for(c))
        return fail(fmt::format("the fallback fonts, which draw letter by letter, can't set {} ({}, U+{:04X}); {}",
                                script->script, utf8_of(std::u32string(1, c)), static_cast<std::uint32_t>(c),
                                remedy_for(c)));
    return fail(fmt::format("the {} fallback font has no glyph for {} (U+{:04X}), and no fallback face covers the "
                            "text; {}",
                            face.family, utf8_of(std::u32string(1, c)), static_cast<std::uint32_t>(c), remedy_for(c)));
}

EditError no_fallback_font(std::string_view text) {
    const std::u32string chars = chars_of(text);
    if (std::any_of(chars.begin(), chars.end(), cjk)) return fail(kNoJapaneseFace);
    for (char32_t c : chars) {
        // Skips what the source font's usual encoding could hold, so that the message names the
        // first character that really calls for a fallback.
        if (unicode_space(c) || dovel_fonts::win_ansi_byte(c)) continue;
        return fail(fmt::format(
            "the paragraph's font has no glyph for {} (U+{:04X}) and this build has no fallback font for it; {}",
            utf8_of(std::u32string(1, c)), static_cast<std::uint32_t>(c), remedy_for(c)));
    }
    return fail(kNoJapaneseFace);
}

// Gives UTF-16BE, as ToUnicode needs it. U+1F600 leaves v = F600, which yields D83D and DE00. The
// low half may use c itself, because subtracting 10000 hex doesn't touch the lowest ten bits.
std::string unicode_hex(char32_t c) {
    if (c <= 0xFFFF) return fmt::format("{:04X}", static_cast<std::uint32_t>(c));
    const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
    return fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (static_cast<std::uint32_t>(c) & 0x3FF));
}

// PDF numbers have no exponent and no infinity, hence the fixed notation and the "0". Stripping
// stops at the point, so zeros of the whole part survive: 612.6 goes from "612.6000" to "612.6",
// and 9.99999 from "10.0000" to "10".
std::string pdf_num(double x) {
    if (!std::isfinite(x)) return "0";
    if (x == std::trunc(x)) return fmt::format("{:.0f}", x);
    std::string s = fmt::format("{:.4f}", x);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Only finds a free name and doesn't reserve it; a second call before the font is added returns
// the same one.
std::string unique_font_name(const Dict& fonts) {
    std::string name = "DVOcr";
    for (std::uint64_t n = 1; fonts.contains(name); ++n) name = fmt::format("DVOcr{}", n);
    return name;
}

// ---- the tidy-up ----

void drop_unused_fallback_fonts(Document& doc, std::uint64_t page_index) {
    // Works in three steps: list the fallback fonts, collect every stream that looks up fonts in
    // the page's resources, and remove the fonts no Tf in them names. Whenever something can't be
    // read, it returns with the page unchanged, since an unused font does less harm than a lost
    // one.
    auto page = lines::page_dict(doc, page_index);
    if (!page) return;
    auto own = doc.get(page->reference.num, page->reference.generation);
    if (!own) return;
    const Dict* page_object = own->as_dict();
    if (!page_object)
        if (const Stream* s = own->as_stream()) page_object = &s->dict;
    if (!page_object) return;
    const Object* res_value = page_object->get("Resources");
    // Only resources written directly in the page object are handled. Referenced or inherited ones
    // may serve other pages, whose content isn't scanned here.
    if (!res_value || !res_value->as_dict()) return;
    Dict resources = *res_value->as_dict();
    const Object* font_value = resources.get("Font");
    if (!font_value) return;
    auto fonts_read = doc.dict(*font_value);
    if (!fonts_read) return;
    Dict fonts = std::move(*fonts_read);
    std::vector<std::string> candidates;
    for (const auto& [key, value] : fonts)
        if (auto d = doc.dict(value); d && is_type3_fallback(*d)) candidates.push_back(key);
    if (candidates.empty()) return;

    std::vector<Object> scanned;
    if (const Object* contents = page_object->get("Contents")) {
        auto resolved = doc.resolve(*contents);
        if (resolved && resolved->as_array()) {
            for (const Object& e : *resolved->as_array()) scanned.push_back(e);
        } else {
            scanned.push_back(*contents);
        }
    }
    // Walks the forms reachable from the page. A form with its own Resources finds its fonts
    // there, so only its nested forms are followed; one without them falls back on the page's
    // fonts, so its content must be scanned.
    std::vector<Dict> stack{resources};
    std::set<ObjRef> visited;
    while (!stack.empty()) {
        const Dict res = std::move(stack.back());
        stack.pop_back();
        const Object* xv = res.get("XObject");
        if (!xv) continue;
        auto xobjects = doc.dict(*xv);
        if (!xobjects) continue;
        for (const auto& [name, value] : *xobjects) {
            const auto ref = value.as_ref();
            // Keeps forms that refer to each other from looping, and scans a form used twice only
            // once.
            if (!ref || !visited.insert(*ref).second) continue;
            if (visited.size() > kMaxScannedForms) return;
            auto object = doc.resolve(value);
            const Stream* form = object ? object->as_stream() : nullptr;
            if (!form || form->dict.name("Subtype") != "Form") continue;
            const Object* fr = form->dict.get("Resources");
            auto form_resources = fr ? doc.dict(*fr) : std::nullopt;
            if (form_resources)
                stack.push_back(std::move(*form_resources));
            else
                scanned.push_back(value);
        }
    }
    // Glyph procedures of a Type 3 font without Resources also use the page's, so they may select
    // a candidate. The fallback fonts themselves are left out, as their procedures only draw
    // paths.
    for (const auto& [key, value] : fonts) {
        auto d = doc.dict(value);
        if (!d || d->name("Subtype") != "Type3" || d->contains("Resources") || is_type3_fallback(*d)) continue;
        const Object* cp = d->get("CharProcs");
        auto procs = cp ? doc.dict(*cp) : std::nullopt;
        if (!procs) continue;
        for (const auto& [glyph, proc] : *procs) scanned.push_back(proc);
    }
    std::unordered_set<std::string> used;
    for (const Object& s : scanned) {
        auto object = doc.resolve(s);
        const Stream* stream = object ? object->as_stream() : nullptr;
        if (!stream) return;
        // Strict and limited: partly decoded content could hide a Tf, so a failure here keeps all
        // the fonts.
        auto data = doc.decoding_view(*stream).decoded_strict_within(kScanLimit);
        if (!data) return;
        dovel_content::Ops ops(*data);
        // A Tf counts as use even if no text follows it.
        while (auto op = ops.next())
            if (op->operator_ == "Tf" && !op->operands.empty())
                if (auto name = op->operands[0].as_name()) used.emplace(*name);
    }
    bool removed = false;
    for (const std::string& key : candidates)
        if (!used.contains(key)) removed |= fonts.remove(key).has_value();
    if (!removed) return;
    // Font becomes a direct dictionary of this page. If it was a reference, the object it pointed
    // to stays as it was for others that share it.
    resources.set("Font", Object(std::move(fonts)));
    (void)doc.update_dict(page->reference, [&](Dict& d) { d.set("Resources", Object(std::move(resources))); });
}

// ---- shared with the text model ----

namespace {

// Unlike after_plus, this removes only a true subset tag: "ABCDEF+Foo" gives "Foo", but "Foo+Bar"
// stays whole.
std::string_view without_subset(std::string_view name) {
    if (name.size() < 7 || name[6] != '+') return name;
    for (std::size_t i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z') return name;
    return name.substr(7);
}

}  // namespace

bool same_base_font(std::string_view a, std::string_view b) {
    const auto x = without_subset(a);
    const auto y = without_subset(b);
    // Two fonts without a name are not taken for the same font, nor is a name that is nothing but
    // a tag.
    return !x.empty() && x == y;
}

bool same_paint(const interp::TextState& line, const interp::TextState& run) {
    const bool eq = line.stroke_ops == run.stroke_ops && line.line_width == run.line_width &&
                    line.dash == run.dash && line.dash_phase == run.dash_phase &&
                    line.line_cap == run.line_cap;
    const int r1 = line.render_mode, r2 = run.render_mode;
    // Stroke settings count only if both sides stroke, in mode 1 or 2. Modes must be equal unless
    // one is 3 or higher, which goes with anything: 0 and 3 match, 0 and 2 don't, and two runs in
    // mode 1 match only with equal stroke settings. Fill colour isn't compared here.
    const bool stroked_both = (r1 == 1 || r1 == 2) && (r2 == 1 || r2 == 2);
    return (eq || !stroked_both) && (r1 == r2 || r1 >= 3 || r2 >= 3);
}

bool is_type3_fallback(const dovel_cos::object::Dict& font) {
    if (font.name("Subtype") != "Type3") return false;
    // Goes by /Name and not by the resource key, because the key may carry a number or be changed.
    const auto name = font.name("Name");
    return name == "DVThai" || name == "DVLatin" || name == "DVHebrew" || name == "DVJapanese";
}

}  // namespace dovel_edit::text::fallback
