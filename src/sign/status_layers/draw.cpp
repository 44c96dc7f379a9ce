// The status icons and captions drawn into new layers.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "content/writer.h"
#include "fonts/embedding.h"
#include "fonts/source_shaping.h"
#include "fonts/trelk.h"
#include "fonts/win_ansi.h"
#include "sign/status_layers.h"

namespace dovel_sign::status_layers {

namespace drawing {

using dovel_content::num;
using dovel_content::Op;
using dovel_cos::object::Array;
using dovel_cos::object::PdfString;

// Turns a verdict into content stream bytes: an icon scaled into one box and a caption fitted into
// another. choose_face must run first, since it settles one face and a final set of three captions
// that verdict_caption then relies on. In the Inter route the shaped run is kept in the Face per
// verdict, so later layers with that verdict reuse it. Both caption routes share the size and
// baseline helpers and select their font as Cap, the name caption_resources defines. The verdict's
// number indexes icons and captions alike, so both keep the order valid, unknown, invalid.
constexpr Icon kIcons[3] = {
    {"22 12 m 22 17.523 17.523 22 12 22 c 6.477 22 2 17.523 2 12 c 2 6.477 6.477 2 12 2 c 17.523 2 22 "
     "6.477 22 12 c h S 16 9 m 10.5 14.5 l 8 12 l S",
     45u | (157u << 8) | (120u << 16), false},
    {"21.73 18 m 13.73 4 l 13.375 3.373 12.71 2.986 11.99 2.986 c 11.27 2.986 10.605 3.373 10.25 4 c "
     "2.25 18 l 1.891 18.622 1.893 19.388 2.254 20.008 c 2.616 20.628 3.282 21.006 4 21 c 20 21 l "
     "20.714 20.999 21.374 20.618 21.731 19.999 c 22.087 19.38 22.087 18.618 21.73 18 c h S 12 9 m 12 "
     "13 l S 12 17 m 12.01 17 l S",
     230u | (134u << 8) | (25u << 16), false},
    {"22 12 m 22 17.523 17.523 22 12 22 c 6.477 22 2 17.523 2 12 c 2 6.477 6.477 2 12 2 c 17.523 2 22 "
     "6.477 22 12 c h S 15 9 m 9 15 l S 9 9 m 15 15 l S",
     215u | (55u << 8) | (63u << 16), true},
};

// Scripts the built-in face lacks: captions holding one are drawn as the
// defaults.
constexpr std::pair<char32_t, char32_t> kForeignScripts[] = {
    {0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF},  // Arabic
    {0x0C00, 0x0C7F},                                                                          // Telugu
    {0x0E00, 0x0E7F},                                                                          // Thai
    {0x0900, 0x097F}, {0xA8E0, 0xA8FF},                                                        // Devanagari
    {0x3040, 0x30FF}, {0x31F0, 0x31FF},                                                        // kana
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},                                                        // Han
};

// The visitor only sets a captured flag, so the scan runs to the end of the text even after a hit.
// Empty text gives false.
bool foreign_script(std::string_view text) {
    bool found = false;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        for (const auto& [lo, hi] : kForeignScripts) {
            // Both ends of a range count: U+0E00 and U+0E7F are foreign, U+0E80 is not.
            if (c >= lo && c <= hi) found = true;
        }
    });
    return found;
}

Captions defaults() { return {std::string(kDefaultCaptions[0]), std::string(kDefaultCaptions[1]),
                              std::string(kDefaultCaptions[2])}; }

void emit(std::vector<std::uint8_t>& out, std::string_view op, std::vector<Object> operands) {
    dovel_content::write_op(Op(op, std::move(operands)), out);
}

Object name(std::string_view n) { return Object::name(n); }

// The caption's font size for a text t em wide at size 1 in a box w x h.
double fitted_size(double t, double w, double h) {
    // Text 4 em wide in a 100 x 20 box gives 23.5 by width and 12.4 by height, so 12.4 is used; at
    // 10 em the width decides with 9.4. Starting at 0.03 of the width, 0.94 leaves an equal margin
    // on the right.
    const double by_width = 0.94 * w / t;
    const double by_height = 0.62 * h;
    // 0 / 0 gives NaN, and std::min would return it because comparisons with NaN are false. A zero
    // t with a positive w gives infinity instead, which the minimum handles.
    if (std::isnan(by_width)) return by_height;
    return std::min(by_width, by_height);
}

// Sizes below 1, infinities and NaN all mean that no text is drawn.
bool usable_size(double size) { return std::isfinite(size) && size >= 1; }

// The baseline's y in the box for a caption of `size`.
double baseline(Point lower, double h, double size) {
    // Centres a height of 0.72 of the size: with h 20 and size 12.4 that is 8.928, so the baseline
    // lies 5.536 above the lower edge. The clamp keeps it from falling below that edge.
    return lower[1] + std::max(0.0, (h - 0.72 * size) / 2);
}

// Shapes the text, embeds its glyphs and returns the font with the run. A failure at any step
// gives nothing, which verdict_caption remembers and answers with the Helvetica default.
std::optional<InterCaption> inter_caption(Document& doc, std::string_view text) {
    const auto& program = dovel_fonts::trelk::INTER_REGULAR_FACE.program();
    if (!program || program->empty()) return std::nullopt;
    auto run = dovel_fonts::source_shaping::shape_inner(*program, text, false);
    if (!run || run->glyphs.empty()) return std::nullopt;
    std::vector<dovel_fonts::embedding::GlyphMapping> mappings;
    mappings.reserve(run->glyphs.size());
    // One mapping per glyph in run order, repeats included, because inter_drawn derives a glyph's
    // code from its index alone. Merging repeats here would shift the later codes.
    for (const auto& g : run->glyphs) mappings.push_back({g.text, g.glyph});
    Dict fonts;
    auto name = dovel_fonts::embedding::embed_mapping(doc, fonts, program, "Inter", mappings);
    if (!name || name->empty()) return std::nullopt;
    const Object* font = fonts.get(*name);
    if (!font) return std::nullopt;
    return InterCaption{*font, std::move(*run)};
}

// Most glyphs one caption draws (two-byte codes from 1).
constexpr std::size_t kMaxCaptionGlyphs = 65535;

Drawn inter_drawn(const InterCaption& caption, std::string_view text, Point lower, Point upper) {
    Drawn out{caption_resources(caption.font), {}};
    const double w = upper[0] - lower[0];
    const double h = upper[1] - lower[1];
    const double size = fitted_size(caption.run.advance, w, h);
    // The resources are already filled in, so the layer stays well formed with empty content.
    if (!usable_size(size)) return out;
    Dict span;
    // One span with ActualText covers all glyphs, so text extraction can return the caption as a
    // whole instead of separately placed glyphs.
    span.set("ActualText", PdfString::text(text));
    emit(out.content, "BDC", {name("Span"), Object(std::move(span))});
    emit(out.content, "g", {Object::integer(0)});
    const double x0 = lower[0] + 0.03 * w;
    const double y0 = baseline(lower, h, size);
    const std::size_t count = std::min(caption.run.glyphs.size(), kMaxCaptionGlyphs);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& g = caption.run.glyphs[i];
        // Codes start at 1, and the cap on count keeps i + 1 within 16 bits. Index 299 becomes
        // code 300, written high byte first as 01 2C.
        const auto code = static_cast<std::uint16_t>(i + 1);
        // Each glyph gets its own text object and absolute matrix, so its place comes from shaping
        // and not from the font's advance widths.
        emit(out.content, "BT", {});
        emit(out.content, "Tf", {name("Cap"), num(size)});
        emit(out.content, "Tm",
             {Object::integer(1), Object::integer(0), Object::integer(0), Object::integer(1),
              num(x0 + g.x * size), num(y0 + g.y * size)});
        PdfString hex({static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)}, true);
        emit(out.content, "Tj", {Object(std::move(hex))});
        emit(out.content, "ET", {});
    }
    emit(out.content, "EMC", {});
    return out;
}

}  // namespace drawing

const Icon& icon_of(Status verdict) { return drawing::kIcons[static_cast<std::size_t>(verdict) % 3]; }

// One face serves all three captions. If a single caption falls outside WinAnsi, all three go to
// Inter, and if one is foreign or not covered, all three are replaced by the defaults. The WinAnsi
// test comes first, so Inter is considered only when Helvetica can't write the set.
std::pair<Face, Captions> choose_face(const StatusCaptions& captions) {
    Captions given{captions.valid, captions.unknown, captions.invalid};
    const bool western = std::all_of(given.begin(), given.end(),
                                     [](const std::string& t) { return dovel_fonts::fits_win_ansi(t); });
    if (western) return {Face{}, std::move(given)};
    const bool foreign = std::any_of(given.begin(), given.end(),
                                     [](const std::string& t) { return drawing::foreign_script(t); });
    if (foreign) return {Face{}, drawing::defaults()};
    const auto& program = dovel_fonts::trelk::INTER_REGULAR_FACE.program();
    const bool covered = program && !program->empty() &&
                         std::all_of(given.begin(), given.end(), [&](const std::string& t) {
                             return dovel_fonts::embedding::covers(*program, t);
                         });
    if (!covered) return {Face{}, drawing::defaults()};
    return {Face{Face::Kind::Inter, {}}, std::move(given)};
}

// Fits the 24-unit icon square, centred, into the box. For a box from (10, 20) to (58, 44), m is
// 24, s is 1, e is 22 and f is 44, so the icon's centre (12, 12) lands on (34, 32), the centre of
// the box.
std::optional<std::vector<std::uint8_t>> icon_ops(std::string_view path, std::uint32_t colour, Point lower,
                                                  Point upper) {
    const double w = upper[0] - lower[0];
    const double h = upper[1] - lower[1];
    // A NaN side gives way to the other here, but e or f then becomes NaN and the later check
    // returns nothing.
    const double m = std::isnan(w) ? h : std::isnan(h) ? w : std::min(w, h);
    const double s = m / 24;
    if (!std::isfinite(s) || !(s > 0)) return std::nullopt;
    const double e = lower[0] + (w - m) / 2;
    const double f = lower[1] + (h + m) / 2;
    if (!std::isfinite(e) || !std::isfinite(f)) return std::nullopt;
    using drawing::emit;
    using drawing::num;
    std::vector<std::uint8_t> out;
    emit(out, "q", {});
    // Red is in the low byte. Only the stroke colour is set because the icon paths are stroked,
    // never filled.
    emit(out, "RG",
         {num((colour & 0xFF) / 255.0), num(((colour >> 8) & 0xFF) / 255.0), num(((colour >> 16) & 0xFF) / 255.0)});
    // The width is in icon units: it is scaled by the matrix in force when the path is stroked, so
    // at s = 1.5 the line is 3 wide.
    emit(out, "w", {Object::integer(2)});
    emit(out, "J", {Object::integer(1)});
    emit(out, "j", {Object::integer(1)});
    // The negative vertical scale flips the icon, whose coordinates grow downwards, into the
    // upward axis of the page.
    emit(out, "cm", {num(s), Object::integer(0), Object::integer(0), num(-s), num(e), num(f)});
    out.insert(out.end(), path.begin(), path.end());
    // The leading newline keeps Q from joining the path's last operator; Q undoes the matrix,
    // colour and line settings made after q.
    constexpr std::string_view kEnd = "\nQ\n";
    out.insert(out.end(), kEnd.begin(), kEnd.end());
    return out;
}

Dict caption_resources(Object font) {
    Dict fonts;
    fonts.set("Cap", std::move(font));
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    return resources;
}

Drawn helvetica_caption(std::string_view text, Point lower, Point upper) {
    Dict font;
    font.set("Type", drawing::name("Font"));
    font.set("Subtype", drawing::name("Type1"));
    font.set("BaseFont", drawing::name("Helvetica"));
    font.set("Encoding", drawing::name("WinAnsiEncoding"));
    Drawn out{caption_resources(Object(std::move(font))), {}};
    const auto bytes = dovel_fonts::win_ansi(text);
    const double t = dovel_fonts::helvetica_width(text, 1);
    const double w = upper[0] - lower[0];
    const double h = upper[1] - lower[1];
    const double size = drawing::fitted_size(t, w, h);
    // Empty text needs its own test, since the height alone can still give it a usable size.
    if (text.empty() || !drawing::usable_size(size)) return out;
    using drawing::emit;
    using drawing::num;
    emit(out.content, "BT", {});
    emit(out.content, "Tf", {drawing::name("Cap"), num(size)});
    emit(out.content, "g", {Object::integer(0)});
    emit(out.content, "Tm",
         {Object::integer(1), Object::integer(0), Object::integer(0), Object::integer(1),
          num(lower[0] + 0.03 * w), num(drawing::baseline(lower, h, size))});
    emit(out.content, "Tj", {Object(dovel_cos::object::PdfString(bytes))});
    emit(out.content, "ET", {});
    return out;
}

Drawn verdict_caption(Document& doc, Face& face, Status verdict, const Captions& captions, Point lower,
                      Point upper) {
    const auto v = static_cast<std::size_t>(verdict) % 3;
    if (face.kind == Face::Kind::Helvetica) return helvetica_caption(captions[v], lower, upper);
    auto entry = face.embedded.find(verdict);
    if (entry == face.embedded.end()) {
        // An empty result is stored too, so a failed embedding isn't tried again for this verdict.
        entry = face.embedded.emplace(verdict, drawing::inter_caption(doc, captions[v])).first;
    }
    // The default caption replaces the given one, because Inter was chosen for captions that don't
    // all fit WinAnsi.
    if (!entry->second) return helvetica_caption(kDefaultCaptions[v], lower, upper);
    return drawing::inter_drawn(*entry->second, captions[v], lower, upper);
}

}  // namespace dovel_sign::status_layers
