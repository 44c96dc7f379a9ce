/*
 * Turns one added item into content-stream bytes wrapped in q and Q, plus the resources those
 * bytes name. draw() writes the placement matrix, then sends a picture to draw_picture and a text
 * either to draw_text, one literal string per row in a standard font, or to draw_shaped_text,
 * which shows glyph clusters through Type 3 fonts. Both text paths take their rows from
 * layout::wrapped and repeat the same alignment and baseline arithmetic, so a change to it belongs
 * in both. Only the shaped path adds objects to the document, and it does so after its last
 * possible refusal.
 */
#include "edit/added/draw.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "cos/document/document.h"
#include "edit/added/layout.h"
#include "edit/marks.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_edit::added::draw {

namespace {

using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using marks::n;

// Resource names of the Type 3 fonts of shaped text, whatever the script.
constexpr std::string_view kShapedFontPrefix = "DVAr";

void put(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Which script-shaped path a text takes: Thai and the other built-in faces'
// scripts always, Arabic or Hebrew only for a new item.
bool needs_shaping(std::string_view text, bool updating) {
    bool rtl = false, thai = false;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        // `thai` is also set by any other script that face_script knows, so it really means "shape
        // this even when updating".
        thai = thai || layout::is_thai(c) || layout::face_script(c).has_value();
        rtl = rtl || layout::is_arabic(c) || layout::is_hebrew(c);
    });
    // A rewritten Arabic or Hebrew item stays in the standard font, where its letters come out as
    // "?".
    return thai || (!updating && rtl);
}

Dict font_dict(const StandardFace& face, const types::AddedText& item) {
    Dict d;
    d.set("Type", Object::name("Font"));
    d.set("Subtype", Object::name("Type1"));
    d.set("BaseFont", Object::name(face.base_font));
    // The text is UTF-8, so a byte of 128 or more means a character outside ASCII. The cast
    // matters where char is signed, since no byte would compare as 128 or more there.
    const bool high = std::any_of(item.text.begin(), item.text.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 128; });
    // Only Courier with pure ASCII text goes without an encoding: "It's" gets none, "café" gets
    // WinAnsiEncoding to match the byte that win_ansi writes for é.
    if (item.family != types::Family::Courier || high) d.set("Encoding", Object::name("WinAnsiEncoding"));
    return d;
}

void draw_text(const types::AddedText& item, const StandardFace& face, std::vector<std::uint8_t>& out) {
    // The rectangle's corners may come in either order, so the edges are sorted out first.
    const double left = std::min(item.rect[0], item.rect[2]);
    const double right = std::max(item.rect[0], item.rect[2]);
    const double top = std::max(item.rect[1], item.rect[3]);
    const double W = right - left;
    put(out, fmt::format("BT /{} {} Tf {}\n", face.resource, n(item.size), item.fill_op()));
    if (item.char_spacing != 0) put(out, fmt::format("{} Tc\n", n(item.char_spacing)));
    const auto& widths = dovel_fonts::std14_metrics::WIDTHS[face.face];
    const auto rows = layout::wrapped(item);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const layout::Row& row = rows[i];
        const auto bytes = dovel_fonts::win_ansi(row.text);
        std::uint64_t sum = 0;
        // The widths are in thousandths of the font size and are indexed by WinAnsi byte, not by
        // character.
        for (std::uint8_t b : bytes) sum += widths[b];
        std::size_t chars = 0, spaces = 0;
        dovel_fonts::detail::for_each_char(row.text, [&](char32_t c) {
            ++chars;
            if (c == ' ') ++spaces;
        });
        // Character spacing counts once per character, the last included. "aaa aaa" in Helvetica
        // 10 with spacing -0.3 is 3614 * 10 / 1000 - 7 * 0.3 = 34.04 wide.
        const double w = static_cast<double>(sum) * item.size / 1000 + static_cast<double>(chars) * item.char_spacing;
        std::uint8_t align = item.align;
        // `aligns` may be shorter than the number of paragraphs; a missing entry, like
        // kAlignInherit, falls back to the item's own alignment.
        if (row.paragraph < item.aligns.size() && item.aligns[row.paragraph] != types::kAlignInherit)
            align = item.aligns[row.paragraph];
        double ws = 0, x = left;
        // A row is stretched only if the next row continues its paragraph, so a paragraph's last
        // row stays at the left edge.
        if (align == types::kAlignJustify && spaces > 0 && i + 1 < rows.size() &&
            rows[i + 1].paragraph == row.paragraph) {
            // With a box 40 wide and a row of 34.04 with one space, Tw is 5.96. A row wider than
            // the box gets 0 rather than a negative spacing.
            ws = std::max(W - w, 0.0) / static_cast<double>(spaces);
        } else if (align == types::kAlignCentre) {
            x = left + (W - w) * 0.5;
        } else if (align == types::kAlignRight) {
            x = right - w;
        }
        // The first baseline lies 0.95 of the size below the top and each further one 1.2 sizes
        // lower: top 100 and size 10 give 90.5, 78.5 and 66.5.
        const double y = top - (static_cast<double>(i) * 1.2 + 0.95) * item.size;
        // Tm sets an absolute position, so rows don't depend on each other. Tw is written even
        // when 0, or the spacing of a justified row would carry over into the next.
        put(out, fmt::format("1 0 0 1 {} {} Tm {} Tw ", n(x), n(y), n(ws)));
        const auto lit = dovel_fonts::literal(bytes);
        out.insert(out.end(), lit.begin(), lit.end());
        put(out, " Tj\n");
    }
    put(out, "ET\n");
}

// The refusal for a glyph of a distinct cluster that can't be read.
std::string glyph_refusal(const dovel_fonts::shaping::ShapedCluster& cluster, int kind, bool no_face) {
    // A glyph's failure kinds are the shaping failure codes for a face that
    // can't show a character (1) and for one too complex (2).
    return dovel_fonts::shaped_text::script_message(
        cluster.script, no_face ? dovel_fonts::shaping::kNoFace : kind, cluster.text);
}

// The row's text as UTF-16 code units in upper-case hexadecimal.
std::string utf16_hex(std::string_view text) {
    std::string out;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        // Characters above U+FFFF become a surrogate pair: for U+1F600, v is F600, which gives
        // D83D and DE00.
        if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            out += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        } else {
            out += fmt::format("{:04X}", static_cast<unsigned>(c));
        }
    });
    return out;
}

// Works in phases: lay out the rows, collect distinct clusters, read their outlines, add the
// fonts, then write the text. Each refusal returns before the first doc.add, so a refused text
// leaves no stray objects behind. `fonts` arrives holding the standard font and gains the Type 3
// fonts.
std::expected<void, EditError> draw_shaped_text(Document& doc, const types::AddedText& item, const Dict& page_fonts,
                                                const StandardFace& face, std::vector<std::uint8_t>& out,
                                                Dict& fonts) {
    namespace st = dovel_fonts::shaped_text;
    namespace sh = dovel_fonts::shaping;
    const auto rows = layout::wrapped(item);
    std::vector<layout::ShapedLayout> shaped;
    shaped.reserve(rows.size());
    for (const layout::Row& row : rows) {
        auto laid = layout::shaped_layout(item, row.text, row.rtl ? 1 : 0);
        if (!laid) return std::unexpected(laid.error());
        shaped.push_back(std::move(*laid));
    }
    // Distinct clusters in first-seen order.
    std::vector<sh::ShapedCluster> distinct;
    // Maps a cluster's key to its position in `distinct`. emplace keeps the first entry, and the
    // size passed is the one before push_back, so the two stay in step; repeated words add no
    // glyphs.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& row : shaped)
        for (const auto& piece : row.pieces)
            if (const auto* run = std::get_if<std::vector<sh::ShapedCluster>>(&piece.value))
                for (const auto& cluster : *run)
                    if (index.emplace(st::cluster_key(cluster), distinct.size()).second) distinct.push_back(cluster);
    // Every glyph's outline, read once; the first that fails decides.
    st::OutlineTable outlines;
    for (const auto& cluster : distinct)
        for (const auto& g : cluster.glyphs) {
            // Glyph numbers mean something only within one face, so the script is part of the key.
            const auto key = std::pair{cluster.script, g.glyph};
            if (outlines.contains(key)) continue;
            const auto built_in = sh::face(cluster.script);
            if (!built_in) return std::unexpected(EditError::message(glyph_refusal(cluster, 0, true)));
            auto outline = sh::glyph(*built_in, g.glyph);
            if (!outline) return std::unexpected(EditError::message(glyph_refusal(cluster, outline.error(), false)));
            outlines.emplace(key, std::move(*outline));
        }
    // The Type 3 fonts, 240 clusters each, named after their objects.
    std::set<std::string, std::less<>> used;
    // Names already on the page or in this box are taken; reusing one would make two fonts compete
    // for the same resource name.
    for (const auto& [name, value] : page_fonts) used.insert(std::string(name));
    for (const auto& [name, value] : fonts) used.insert(std::string(name));
    st::ShapedFonts shown;
    shown.clusters = index;
    const st::StoreObject store = [&](Object o) { return Object(ObjRef{doc.add(std::move(o)), 0}); };
    for (std::size_t start = 0; start < distinct.size(); start += st::kClustersPerFont) {
        const std::size_t count = std::min(st::kClustersPerFont, distinct.size() - start);
        Dict font = st::type3_font(std::span(distinct).subspan(start, count), count, outlines, store);
        // The font is added before it is named because the name contains its object number. If
        // DVAr12 is taken, DVAr12_1 is tried, then DVAr12_2.
        const std::uint32_t number = doc.add(Object(std::move(font)));
        std::string name = fmt::format("{}{}", kShapedFontPrefix, number);
        for (std::uint32_t counter = 1; used.contains(name); ++counter)
            name = fmt::format("{}{}_{}", kShapedFontPrefix, number, counter);
        used.insert(name);
        fonts.set(name, Object(ObjRef{number, 0}));
        // Names must stay in slice order: entry 0 serves the first 240 positions of `distinct`,
        // entry 1 the next 240.
        shown.names.push_back(name);
    }
    // The text block: one span per row carrying the row's characters.
    const double left = std::min(item.rect[0], item.rect[2]);
    const double right = std::max(item.rect[0], item.rect[2]);
    const double top = std::max(item.rect[1], item.rect[3]);
    const double W = right - left;
    // No font is selected here, unlike in draw_text, because the pieces of one row can need
    // different fonts.
    put(out, fmt::format("BT {}\n", item.fill_op()));
    if (item.char_spacing != 0) put(out, fmt::format("{} Tc\n", n(item.char_spacing)));
    const auto& widths = dovel_fonts::std14_metrics::WIDTHS[face.face];
    std::string content;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const layout::Row& row = rows[i];
        // A row's characters as one span; but a row with right-to-left text
        // is read from its glyphs, drawn in logical order (readers that
        // place a span's text left to right would turn it around).
        const auto& pieces = shaped[i].pieces;
        const bool any_rtl = std::any_of(pieces.begin(), pieces.end(), [](const auto& p) { return p.rtl; });
        // FEFF is the byte order mark that makes the string UTF-16: "ab" is written as
        // FEFF00610062.
        content = any_rtl ? std::string() : fmt::format("/Span <</ActualText <FEFF{}>>> BDC\n", utf16_hex(row.text));
        // Counting bytes is enough, as a space byte never occurs inside a longer UTF-8 sequence.
        const std::size_t spaces = static_cast<std::size_t>(std::count(row.text.begin(), row.text.end(), ' '));
        const double w = shaped[i].width;
        std::uint8_t align = item.align;
        if (row.paragraph < item.aligns.size() && item.aligns[row.paragraph] != types::kAlignInherit)
            align = item.aligns[row.paragraph];
        double ws = 0;
        if (align == types::kAlignJustify && spaces > 0 && i + 1 < rows.size() && rows[i + 1].paragraph == row.paragraph)
            ws = std::max(W - w, 0.0) / static_cast<double>(spaces);
        // A justified right-to-left row is placed by its right end. With W 100, w 70 and three
        // spaces, ws is 10 and the row starts at the left edge; as a paragraph's last row, ws is 0
        // and it starts 30 further right.
        double x = left;
        if (align == types::kAlignCentre) x = left + (W - w) * 0.5;
        else if (align == types::kAlignRight) x = right - w;
        else if (align == types::kAlignJustify && row.rtl) x = right - w - static_cast<double>(spaces) * ws;
        const double y = top - (static_cast<double>(i) * 1.2 + 0.95) * item.size;
        std::optional<std::size_t> state;
        // Each piece's place, left to right; then drawn in logical order.
        std::vector<double> at(pieces.size());
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            at[k] = x;
            if (const auto* run = std::get_if<std::vector<sh::ShapedCluster>>(&pieces[k].value)) {
                // Cluster advances are fractions of the font size, unlike the thousandths in
                // `widths`. Only a cluster that is exactly one space takes the justification
                // spacing.
                for (const sh::ShapedCluster& c : *run)
                    x += c.advance * item.size + item.char_spacing + (c.text == " " ? ws : 0);
                continue;
            }
            const auto& text = std::get<std::string>(pieces[k].value);
            std::uint64_t sum = 0;
            for (std::uint8_t b : dovel_fonts::win_ansi(text)) sum += widths[b];
            std::size_t chars = 0, run_spaces = 0;
            dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
                ++chars;
                if (c == ' ') ++run_spaces;
            });
            // This must add up as the text operators will advance, or the pieces to the right
            // would overlap or leave gaps.
            x += static_cast<double>(sum) * item.size / 1000 + static_cast<double>(chars) * item.char_spacing +
                 static_cast<double>(run_spaces) * ws;
        }
        // Drawing order can differ from left-to-right order, which is why all places are worked
        // out beforehand and looked up by piece index.
        for (const std::size_t k : st::drawing_order(std::span<const st::Piece>(pieces))) {
            const auto& piece = pieces[k];
            if (const auto* run = std::get_if<std::vector<sh::ShapedCluster>>(&piece.value)) {
                shown.show(content, *run, at[k], y, item.size, item.char_spacing, ws, state, piece.rtl);
                continue;
            }
            const auto& text = std::get<std::string>(piece.value);
            content +=
                fmt::format("/{} {} Tf {} Tw 1 0 0 1 {} {} Tm ", face.resource, n(item.size), n(ws), n(at[k]), n(y));
            const auto lit = dovel_fonts::literal(dovel_fonts::win_ansi(text));
            content.append(lit.begin(), lit.end());
            content += " Tj\n";
            // This piece has just set its own font and word spacing, so what `state` recorded for
            // an earlier shaped run no longer holds.
            state.reset();
        }
        // Must test the same condition as the BDC above, so that the marked content stays
        // balanced.
        if (!any_rtl) content += "EMC\n";
        put(out, content);
    }
    put(out, "ET\n");
    return {};
}

std::expected<void, EditError> draw_picture(Document& doc, const types::AddedImage& item,
                                            std::vector<std::uint8_t>& out, Dict& resources) {
    // A failed lookup, an empty result, a non-stream and a wrong subtype all end in the same
    // refusal. `loaded` has to stay in scope while the raw pointers taken from it are used.
    auto loaded = doc.try_get_reference(item.image.num, item.image.generation);
    const Object* object = loaded && *loaded ? loaded->get() : nullptr;
    const auto* stream = object ? object->as_stream() : nullptr;
    // The subtype is not resolved, so an image whose /Subtype is an indirect reference is refused
    // too.
    const Object* subtype = stream ? stream->dict.get("Subtype") : nullptr;
    if (!subtype || !subtype->is_name("Image")) return std::unexpected(EditError::message(kNotAnImage));
    const std::string name = fmt::format("DVImg{}", item.image.num);
    Dict xobjects;
    xobjects.set(name, Object(ObjRef{item.image.num, item.image.generation}));
    resources.set("XObject", Object(std::move(xobjects)));

    const double left = std::min(item.rect[0], item.rect[2]), right = std::max(item.rect[0], item.rect[2]);
    const double bottom = std::min(item.rect[1], item.rect[3]), top = std::max(item.rect[1], item.rect[3]);
    const double w = right - left, h = top - bottom;
    std::array<double, 4> crop = item.crop;
    // Negative, infinite and NaN cuts count as no cut.
    for (double& v : crop)
        if (!std::isfinite(v) || !(v > 0)) v = 0;
    // Opposite cuts that together exceed 0.95 are scaled down in proportion, so about a twentieth
    // of the picture stays visible and the divisions by vx and vy stay finite. Cuts of 0.6 and 0.6
    // become 0.475 each.
    for (auto [a, b] : {std::pair{0, 2}, std::pair{1, 3}}) {
        if (crop[a] / 2 + crop[b] / 2 > 0.4750000005) {
            const double sum = crop[a] + crop[b];
            crop[a] = crop[a] / sum * 0.95;
            crop[b] = crop[b] / sum * 0.95;
        }
    }
    const double vx = 1 - crop[0] - crop[2], vy = 1 - crop[1] - crop[3];
    // Maps the image's unit square so that the kept part fills the unit square. Cuts of 0.25 left
    // and right give vx 0.5, a scale of 2 and an offset of -0.5.
    std::array<double, 6> m = {1 / vx, 0, 0, 1 / vy, -crop[0] / vx, -crop[1] / vy};
    // Flips replace x by 1 - x or y by 1 - y. They come after the crop, so the cuts refer to the
    // picture's own sides, and before the turns.
    if (item.flip_h) m = {-m[0], m[1], -m[2], m[3], 1 - m[4], m[5]};
    if (item.flip_v) m = {m[0], -m[1], m[2], -m[3], m[4], 1 - m[5]};
    // Each step is a quarter turn counterclockwise, (x, y) to (1 - y, x), still within the unit
    // square. Only the low two bits count, so 5 turns equal 1.
    for (int t = 0; t < (item.rotate & 3); ++t) m = {-m[1], m[0], -m[3], m[2], 1 - m[5], m[4]};
    // Scaling to the box comes last, so a turned picture is stretched to fill it. A box 100 by 50
    // at (10, 20) with one turn gives 0 50 -100 0 110 20.
    const std::array<double, 6> box = {m[0] * w, m[1] * h, m[2] * w, m[3] * h, m[4] * w + left, m[5] * h + bottom};
    // The clip is set before cm because its rectangle is in the item's coordinates; it hides the
    // cropped parts, which the matrix places outside the box.
    put(out, fmt::format("{} {} {} {} re W n {} {} {} {} {} {} cm /{} Do\n", n(left), n(bottom), n(w), n(h),
                         n(box[0]), n(box[1]), n(box[2]), n(box[3]), n(box[4]), n(box[5]), name));
    return {};
}

}  // namespace

StandardFace standard_face(const types::AddedText& item) {
    StandardFace f;
    f.base_font = std::string(types::base_font(item.family, item.bold, item.italic));
    f.resource = "DVF";
    // Hyphens are dropped from the resource name: Times-BoldItalic becomes DVFTimesBoldItalic.
    for (char c : f.base_font)
        if (c != '-') f.resource += c;
    f.face = layout::face_index(item);
    return f;
}

std::expected<Drawing, EditError> draw(Document& doc, const Content& item, const std::array<double, 6>& placement,
                                       const Dict& page_fonts, bool updating) {
    Drawing out;
    // The matrix applies to everything drawn below and lasts until the closing Q, which also
    // undoes the clip, colour and text spacing.
    put(out.content, fmt::format("q {} {} {} {} {} {} cm\n", marks::matrix_number(placement[0]),
                                 marks::matrix_number(placement[1]), marks::matrix_number(placement[2]),
                                 marks::matrix_number(placement[3]), marks::matrix_number(placement[4]),
                                 marks::matrix_number(placement[5])));
    if (const auto* picture = std::get_if<types::AddedImage>(&item)) {
        if (auto drawn = draw_picture(doc, *picture, out.content, out.resources); !drawn)
            return std::unexpected(drawn.error());
    } else {
        const auto& text = std::get<types::AddedText>(item);
        const StandardFace face = standard_face(text);
        Dict fonts;
        // The standard font is registered for shaped text too, since Latin pieces in its rows are
        // drawn with it.
        fonts.set(face.resource, Object(font_dict(face, text)));
        if (needs_shaping(text.text, updating)) {
            if (auto drawn = draw_shaped_text(doc, text, page_fonts, face, out.content, fonts); !drawn)
                return std::unexpected(drawn.error());
        } else {
            draw_text(text, face, out.content);
        }
        // Stored only now, because draw_shaped_text may have added its fonts and the dictionary is
        // moved away here.
        out.resources.set("Font", Object(std::move(fonts)));
    }
    put(out.content, "Q\n");
    return out;
}

}  // namespace dovel_edit::added::draw
