/*
 * Both faces sit behind one class: a null metrics pointer sends measuring and operand writing down
 * the WinAnsi path, a set one down the path through the embedded Inter font's codes. The font
 * object is added to the document first, and its reference and metrics then serve each line that
 * is measured and shown. The missing-character search needs no document, since it reads the
 * built-in font program directly. The escaping functions turn a refused line or character into
 * text fit for an error message.
 */
#include "create/text_font.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <utility>

#include "cos/object.h"
#include "cos/utf8.h"
#include "fonts/embedding.h"
#include "fonts/pdf/metrics.h"
#include "fonts/std14_metrics.h"
#include "fonts/trelk.h"
#include "fonts/win_ansi.h"

namespace dovel_create::text_font {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

bool control_or_c1(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Picks what would be invisible or misleading in a message: U+00AD is a format character and
// U+0301 extends the character before it, so both count. U+0020 is the one white space left as it
// is.
bool shown_escaped(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    const auto type = u_charType(u);
    return type == U_CONTROL_CHAR || type == U_PRIVATE_USE_CHAR || type == U_FORMAT_CHAR ||
           type == U_UNASSIGNED || type == U_SURROGATE || (c != U' ' && u_isUWhiteSpace(u)) ||
           u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) ||
           u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::span<const std::uint8_t> inter_program() {
    const auto& program = dovel_fonts::trelk::INTER_REGULAR_FACE.program();
    if (!program) return {};
    return {program->data(), program->size()};
}

}  // namespace

TextFont TextFont::helvetica(Document& doc) {
    Dict font;
    font.set("Type", Object::name("Font"));
    font.set("Subtype", Object::name("Type1"));
    font.set("BaseFont", Object::name("Helvetica"));
    font.set("Encoding", Object::name("WinAnsiEncoding"));
    // The null metrics are what marks the face as Helvetica. The dictionary carries no widths, so
    // width() takes them from the standard table.
    return TextFont({doc.add(Object(std::move(font))), 0}, nullptr);
}

std::expected<TextFont, CreateError> TextFont::inter(Document& doc) {
    Dict fonts;
    // The font lands in a throwaway resource dictionary under the returned name; that entry is
    // needed just to learn the font's reference.
    auto name = dovel_fonts::embedding::embed(doc, fonts, dovel_fonts::trelk::INTER_REGULAR_FACE.program(),
                                              "Inter");
    if (!name) return std::unexpected(CreateError::message_only(name.error().message()));
    const Object* entry = fonts.get(*name);
    const auto ref = entry ? entry->as_ref() : std::nullopt;
    if (!ref) return std::unexpected(CreateError::message_only("the bundled face could not be added"));
    const auto dict = doc.dict(Object(*ref));
    if (!dict) return std::unexpected(CreateError::message_only("the bundled face could not be read"));
    // Metrics come from the dictionary now in the document, so measuring and encoding follow the
    // font that was embedded. Copies of the TextFont share them.
    auto metrics = std::make_shared<const dovel_fonts::pdf::Metrics>(dovel_fonts::pdf::Metrics::from_dict(doc, *dict));
    return TextFont(*ref, std::move(metrics));
}

double TextFont::width(std::string_view text, double size) const {
    if (!metrics_) {
        const auto& widths = dovel_fonts::std14_metrics::WIDTHS[0];
        std::uint64_t units = 0;
        // A character outside WinAnsi is measured as a question mark. Units are thousandths of the
        // size and stay whole until the end: 2000 units at 11 points make 22 points.
        dovel_fonts::detail::for_each_char(text, [&](char32_t c) { units += widths[dovel_fonts::win_ansi_char(c).value_or('?')]; });
        return static_cast<double>(units) * size / 1000;
    }
    const auto codes = metrics_->encode(text);
    // A 0 here can also mean text that can't be encoded; shown() is the call that reports the
    // failure.
    if (!codes) return 0;
    double sum = 0;
    for (const auto& [code, used] : metrics_->codes(*codes)) sum += metrics_->width(code);
    // Inter's widths are already fractions of the size, hence no division by 1000.
    return sum * size;
}

// Helvetica never fails here. The line is encoded as given: drawn_as() isn't applied, so soft
// hyphens have to be mapped before the call.
std::expected<std::string, CreateError> TextFont::shown(std::string_view line) const {
    if (!metrics_) {
        const auto bytes = dovel_fonts::literal(dovel_fonts::win_ansi(line));
        return std::string(bytes.begin(), bytes.end());
    }
    const auto codes = metrics_->encode(line);
    if (!codes)
        return std::unexpected(
            CreateError::message_only(fmt::format("the bundled Inter face can't draw \"{}\"", escaped(line))));
    std::string out;
    // Two digits for each byte plus the angle brackets: the bytes 00 2A become <002A>.
    out.reserve(codes->size() * 2 + 2);
    out.push_back('<');
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const std::uint8_t b : *codes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    out.push_back('>');
    return out;
}

// Tests a whole line at a time and goes character by character just in a line that fails, so text
// Inter can draw costs one coverage check a line.
std::optional<Missing> first_missing(std::string_view text) {
    const auto program = inter_program();
    std::uint64_t number = 0;
    std::string line;
    std::size_t start = 0;
    // The <= admits an empty last line: "a\n" is read as two lines, and empty text as one. Setting
    // start past the line feed, or past the end, is what ends the loop.
    while (start <= text.size()) {
        ++number;
        const std::size_t end = std::min(text.find('\n', start), text.size());
        line.clear();
        bool plain = true;
        dovel_fonts::detail::for_each_char(text.substr(start, end - start), [&](char32_t c) {
            if (c == U'\t' || c == U'\f' || c == U'\r') return;
            c = drawn_as(c);
            // Control characters are refused whatever the font's character map says about them, so
            // they are tracked apart from coverage.
            plain = plain && !control_or_c1(c);
            dovel_cos::utf8::append(c, line);
        });
        if (!plain || !dovel_fonts::embedding::covers(program, line)) {
            std::optional<Missing> found;
            std::string one;
            dovel_fonts::detail::for_each_char(line, [&](char32_t c) {
                // The walk can't be stopped early, so later characters are skipped to keep the
                // first. The line holds mapped characters, so a soft hyphen would be reported as a
                // hyphen-minus.
                if (found) return;
                one.clear();
                dovel_cos::utf8::append(c, one);
                if (control_or_c1(c) || !dovel_fonts::embedding::covers(program, one)) found = Missing{c, number};
            });
            if (found) return found;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string escaped(std::string_view text) {
    std::string out;
    dovel_fonts::detail::for_each_char(text, [&](char32_t c) {
        switch (c) {
            case 0: out += "\\0"; return;
            case U'\t': out += "\\t"; return;
            case U'\n': out += "\\n"; return;
            case U'\r': out += "\\r"; return;
            case U'"': out += "\\\""; return;
            case U'\'': out += "\\'"; return;
            case U'\\': out += "\\\\"; return;
            default: break;
        }
        if (shown_escaped(c)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else dovel_cos::utf8::append(c, out);
    });
    return out;
}

std::string escaped(char32_t c) {
    std::string one;
    dovel_cos::utf8::append(c, one);
    return escaped(one);
}

}  // namespace dovel_create::text_font
