/*
 * Builds the appearance stream of a text, combo or list widget: it formats the value, picks the
 * font, lays out rows and writes them over the frame. One function does all this for both drawing
 * and overflow reports, so the two cannot disagree about font or size. Text that the form font
 * lacks may be split into plain runs and runs shaped with built-in faces; draw_lines then switches
 * between the fonts within a row.
 */
#include "forms/appearance/field_appearance.h"

#include <fmt/format.h>

#include <cmath>
#include <span>

#include "cos/utf8.h"
#include "fonts/normal_form.h"
#include "fonts/shaped_text.h"
#include "fonts/win_ansi.h"
#include "forms/af/date.h"
#include "forms/appearance/frame.h"
#include "forms/read/lookups.h"

namespace dovel_forms::appearance {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

namespace {

using dovel_fonts::shaped_text::Scripts;

// A character of the scripts that one of the built-in faces draws.
bool is_thai(char32_t c, Scripts scripts) { return dovel_fonts::shaped_text::script_of(c, scripts).has_value(); }

// Calls f with each character and the bytes it came from. Malformed bytes arrive as U+FFFD, but
// with their original bytes, so a caller that copies those leaves the text unchanged.
template <class F>
void each_char(std::string_view text, F&& f) {
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!rest.empty()) {
        const auto step = dovel_cos::utf8::step(rest);
        f(step.ok ? step.c : char32_t{0xFFFD}, text.substr(text.size() - rest.size(), step.used));
        rest = rest.subspan(step.used);
    }
}

bool holds_thai(std::string_view text, Scripts scripts) {
    bool found = false;
    each_char(text, [&](char32_t c, std::string_view) { found = found || is_thai(c, scripts); });
    return found;
}

// Leaves what the main font must show by itself, once the shaped characters are drawn with other
// faces.
std::string without_thai(std::string_view text, Scripts scripts) {
    std::string out;
    each_char(text, [&](char32_t c, std::string_view bytes) {
        if (!is_thai(c, scripts)) out.append(bytes);
    });
    return out;
}

// Whether the font shows the text: every option of a list box, every line
// of a multi-line field, else the whole text.
bool fits_font(const FontText& font, const Field& field, std::string_view text) {
    if (field.kind == FieldKind::List) {
        // The value itself is not looked at: a list box draws its options, so one option that
        // cannot be encoded rejects the font.
        for (const auto& option : field.options)
            if (!font.can_encode(option.second)) return false;
        return true;
    }
    if (field.kind == FieldKind::Text && (field.flags & kFlagMultiline)) {
        std::size_t start = 0;
        // Runs one step past the end so that the last line is tested too. "a\r\nb" is tested as
        // "a", an empty piece and "b"; the break characters themselves never reach the font.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
            if (!font.can_encode(text.substr(start, i - start))) return false;
            start = i + 1;
        }
        return true;
    }
    return font.can_encode(text);
}

std::string da_of(const Document& doc, const Dict& widget, const Field& field) {
    auto da = read::resolved(doc, widget, "DA");
    if (da && da->as_string()) return da->as_string()->to_text();
    return field.da;
}

std::string literal_of(const dovel_fonts::Bytes& bytes) {
    const auto lit = dovel_fonts::literal(bytes);
    return std::string(lit.begin(), lit.end());
}

}  // namespace

// Writes the text operators of all rows. The caller must already have opened the text object and
// selected font_name at this size, because the first plain run does not select it. Faces used by
// shaped runs go into fonts, which therefore must become the resources after this call.
std::string draw_lines(const std::vector<TextRow>& rows, const std::string& font_name, const FontText& font,
                       double size, bool thai, Dict& fonts, std::optional<char32_t>& undrawn, Scripts scripts) {
    namespace shaped = dovel_fonts::shaped_text;
    std::string out;
    const auto plain = [&](std::string_view text, double x, double y, bool& reselect) {
        // Set after a shaped run has changed the font; without this Tf the plain text would be
        // shown in the shaped run's face.
        if (reselect) {
            reselect = false;
            out += fmt::format("/{} {} Tf ", font_name, shaped::n(size));
        }
        out += fmt::format("1 0 0 1 {} {} Tm ", shaped::n(x), shaped::n(y));
        out += literal_of(font.shown(text));
        out += " Tj\n";
        // Keeps the first character that cannot be drawn, over all rows.
        if (!undrawn) undrawn = font.first_unencodable(text);
        return x + font.width(text, size);
    };
    if (!thai) {
        bool reselect = false;
        for (const TextRow& row : rows) plain(row.text, row.x, row.y, reselect);
        return out;
    }
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const TextRow& row : rows) texts.push_back(row.text);
    // All rows are prepared in one call, so they share one set of fonts.
    const auto lines = shaped::appearance_lines(texts, texts.size(), fonts, scripts);
    bool reselect = false;
    for (std::size_t r = 0; r < rows.size() && r < lines.lines.size(); ++r) {
        // Each piece's place, left to right; then drawn in logical order.
        const auto& pieces = lines.lines[r];
        // Positions are summed first because the drawing order may differ from left to right.
        // Cluster advances are fractions of the size: 0.5 at size 12 moves on by 6.
        std::vector<double> at(pieces.size());
        double x = rows[r].x;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            at[k] = x;
            if (const auto* run = std::get_if<shaped::SharedClusters>(&pieces[k].value)) {
                for (const auto& c : *run) x += c.advance * size;
            } else {
                x += font.width(std::get<std::string>(pieces[k].value), size);
            }
        }
        for (const std::size_t k : shaped::drawing_order(std::span<const shaped::LinePiece>(pieces))) {
            const auto& piece = pieces[k];
            if (const auto* run = std::get_if<shaped::SharedClusters>(&piece.value)) {
                bool switched = false;
                lines.fonts.show(out, *run, at[k], rows[r].y, size, 0, 0, switched, piece.rtl);
                // Stays set until a plain run selects its font again, even across rows.
                reselect = reselect || switched;
            } else {
                plain(std::get<std::string>(piece.value), at[k], rows[r].y, reselect);
            }
        }
    }
    return out;
}

namespace {

// The appearance, or with `draw` clear only its overflow report (the
// stream is left empty and `undrawn` unset).
FieldAppearance appearance_of(const Document& doc, const Field& field, const Widget& widget,
                              const std::vector<std::string>& given, bool format, bool draw) {
    // 1. The widget's entries.
    auto widget_object = doc.get(widget.reference.num, widget.reference.generation);
    static const Dict kNoEntries;
    const Dict* stored = read::dict_of(widget_object.get());
    const Dict& wd = stored ? *stored : kNoEntries;

    const Da da = parse_da(da_of(doc, wd, field));
    auto dr = dr_font_shared(doc, da.font);

    // 2. The value as the format script shows it.
    std::vector<std::string> values = given;
    const bool text_like = field.kind == FieldKind::Text || field.kind == FieldKind::Combo;
    // Formatting applies to a single value; a combo box with several values shows them as given.
    if (format && text_like && values.size() == 1 && !field.actions.format.is_none()) {
        const af::format::DateNames names = af::format::DATE_NAMES.copy();
        std::string shown = field.actions.format_value_in(values[0], names);
        const auto kind = field.actions.format.index();
        // These two formats can contain names of days or months. If neither the form font nor the
        // default one can show the result, the value is formatted again with English names.
        if (kind == 3 || kind == 4) {
            const FontText plain;
            const FontText& test = dr && dr->text->can_encode(shown) ? *dr->text : plain;
            if (test.first_unencodable(shown))
                shown = field.actions.format_value_in(values[0], af::format::DateNames::english());
        }
        values = {std::move(shown)};
    }

    // 3. The box.
    const FormBox box = form_box(widget.rect, mk_rotation(doc, wd));
    const double W = box.width, H = box.height;

    // 5. The shown text.
    std::string text;
    if (field.kind == FieldKind::Combo) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) text += ", ";
            // The first option whose export value matches supplies the label, else the value is
            // shown itself: a and b with the option (a, Apple) give "Apple, b".
            const std::string* shown = &values[i];
            for (const auto& option : field.options) {
                if (option.first == values[i]) {
                    shown = &option.second;
                    break;
                }
            }
            text += *shown;
        }
    } else if (!values.empty()) {
        text = values[0];
    }
    // Drawn composed: a letter with a combining mark that has a precomposed
    // form is that one character.
    text = dovel_fonts::normal_form::nfc(text);
    if (field.flags & kFlagPassword) {
        // One asterisk for each character, not each byte, counted after composition: e with a
        // combining accent gives one.
        std::size_t count = 0;
        each_char(text, [&](char32_t, std::string_view) { ++count; });
        text.assign(count, '*');
    }

    // 6. The font, and whether Thai runs are shaped.
    // A form font of a Unicode CMap shows every other character itself, so
    // only the shaped scripts are drawn past it.
    const Scripts scripts = dr && std::holds_alternative<FontText::Cjk>(dr->text->v) ? Scripts::Complex : Scripts::All;
    bool thai = false;
    if (text_like && !is_comb(field) && holds_thai(text, scripts)) {
        // Shaping is the fallback: a simple form font that can encode the whole text draws it
        // alone. Combs are excluded earlier, and a text that shaping refuses also stays with plain
        // drawing.
        const bool dr_shows = dr && std::holds_alternative<FontText::Simple>(dr->text->v) &&
                              fits_font(*dr->text, field, text);
        thai = !dr_shows && !dovel_fonts::shaped_text::thai_refusal(text, scripts);
    }
    const std::string test_text = thai ? without_thai(text, scripts) : text;
    std::string font_name = "Helv";
    Object font_object;
    static const FontText kWinAnsi;
    const FontText* font = &kWinAnsi;
    // The font is judged without the characters that shaping takes over; otherwise one such letter
    // would discard the form font for the entire text.
    if (dr && fits_font(*dr->text, field, test_text)) {
        font_name = da.font;
        // Only the stored object is moved out; font goes on pointing at the text part, which dr
        // keeps alive until the function returns.
        font_object = std::move(dr->stored);
        font = dr->text.get();
    } else {
        font_object = helvetica();
    }

    // 7, 8. Frame and alignment.
    const Frame drawn = frame(doc, wd, W, H);
    // The widget's own Q comes before the field's alignment.
    const std::int64_t q = read::number_entry(doc, wd, "Q").value_or(field.quadding);

    // 9. Layout.
    const LayoutInputs in{doc, field, wd, values, text, *font, thai, W, H, drawn.inset, da.size, q, scripts};
    Layout layout;
    if (field.kind == FieldKind::List) layout = list_box_layout(in);
    else if (field.kind == FieldKind::Text && (field.flags & kFlagMultiline)) layout = multi_line_layout(in);
    else layout = single_line_layout(in);

    FieldAppearance out;
    // Leaves after the layout, which is all an overflow report needs. The frame had to be worked
    // out before, as its inset narrows the room for the text.
    if (!draw) {
        if (!text.empty()) out.overflow = std::move(layout.overflow);
        return out;
    }

    // 10, 11. Rows and stream.
    Dict fonts;
    fonts.set(font_name, std::move(font_object));
    const std::string rows =
        draw_lines(layout.rows, font_name, *font, layout.size, thai, fonts, out.undrawn, scripts);
    const double inset = drawn.inset;
    std::string content = "/Tx BMC\nq\n";
    content += drawn.content;
    content += layout.frame_extra;
    // Clips the text to the inside of the border: a box of 100 by 20 with inset 2 leaves 96 by 16.
    // It comes after the frame, which would otherwise be clipped as well.
    content += fmt::format("{} {} {} {} re W n\n", n(inset), n(inset), n(W - 2 * inset), n(H - 2 * inset));
    // Selects the font that draw_lines takes as already set, with the size the layout settled on.
    content += fmt::format("BT\n/{} {} Tf\n{}\n", font_name, n(layout.size), da.color);
    content += rows;
    content += "ET\nQ\nEMC\n";

    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Form"));
    set_form_box(d, box);
    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    d.set("Resources", Object(std::move(resources)));
    out.appearance = appearance_stream(std::move(d), content);

    // 12. An empty text never overflows.
    if (!text.empty()) out.overflow = std::move(layout.overflow);
    return out;
}

}  // namespace

FieldAppearance field_appearance_fit(const Document& doc, const Field& field, const Widget& widget,
                                     const std::vector<std::string>& given, bool format) {
    return appearance_of(doc, field, widget, given, format, true);
}

std::pair<dovel_cos::object::Stream, std::optional<char32_t>> field_appearance_drawn(
    const Document& doc, const Field& field, const Widget& widget, const std::vector<std::string>& values,
    bool format) {
    auto drawn = field_appearance_fit(doc, field, widget, values, format);
    return {std::move(drawn.appearance), drawn.undrawn};
}

std::optional<Overflow> value_overflow(const Document& doc, const Field& field, const Widget& widget) {
    // Other kinds are never reported. For text fields the stored values are formatted as for
    // display and laid out, but no stream is built.
    if (field.kind != FieldKind::Text) return std::nullopt;
    return appearance_of(doc, field, widget, field.values, true, false).overflow;
}

}  // namespace dovel_forms::appearance
