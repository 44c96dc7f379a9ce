// The comment layer's text readers over arbitrary bytes: a DA string and a
// second text (DS, Contents or RC by the mode byte) put into a comment
// dictionary, read by parse_da, da_border, da_font_name, text_style,
// line_caption and undrawable_text; the second text wrapped and measured in
// a face, size and width the bytes pick.
//
// Input: mode byte (bit 0: the text is Contents, else RC; bits 1-2: the
// Subtype; bits 4-7: the face), width byte, size byte, the DA length (two
// bytes), DA, then the text.
#include <cmath>
#include <string>
#include <string_view>

#include "annot/appearance.h"
#include "annot/text_scan.h"
#include "annot/text_style.h"
#include "common.h"

namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
namespace scan = dovel_annot::text_scan;

bool in_unit(double v) { return v >= 0 && v <= 1; }

// The bytes of the text's characters other than white space and line breaks.
std::string visible(std::string_view text) {
    std::string out;
    scan::each_char(text, [&](char32_t c, std::string_view raw) {
        if (!scan::is_white(c)) out += raw;
    });
    return out;
}

void check_wrap(dovel_fonts::std14::Std14 face, std::string_view text, double size, double width) {
    const auto lines = dovel_annot::appearance::wrap_in(face, text, size, width);
    dovel_fuzz::check(!lines.empty(), "wrap gave no line");
    std::string kept;
    for (const auto& line : lines) {
        dovel_fuzz::check(line.find_first_of("\r\n") == std::string::npos, "a line holds a line break");
        kept += visible(line);
        const double w = dovel_annot::appearance::text_width_in(face, line, size);
        dovel_fuzz::check(std::isfinite(w) && w >= 0, "a line's width is not a finite positive number");
    }
    dovel_fuzz::check(kept == visible(text), "wrap lost or added characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const double width = in.byte() * 2.0 - 16;
    const double font_size = 0.5 + in.byte() / 8.0;
    const std::size_t da_length = in.u16();
    const auto rest = in.rest();
    const auto da = rest.first(std::min(da_length, rest.size()));
    const auto tail = rest.subspan(da.size());
    const std::string_view text(reinterpret_cast<const char*>(tail.data()), tail.size());

    Dict d;
    static constexpr const char* kSubtypes[] = {"FreeText", "Line", "Redact", "Stamp"};
    d.set("Subtype", Object::name(kSubtypes[(mode >> 1) & 3]));
    d.set("DA", Object(PdfString(std::vector<std::uint8_t>(da.begin(), da.end()))));
    const std::vector<std::uint8_t> text_bytes(tail.begin(), tail.end());
    d.set("DS", Object(PdfString(text_bytes)));
    d.set((mode & 1) ? "Contents" : "RC", Object(PdfString(text_bytes)));
    d.set("OverlayText", Object(PdfString(text_bytes)));
    d.set("Cap", Object(true));
    d.set("DVStamp", Object(true));
    d.set("DVByLine", Object(PdfString(text_bytes)));

    const auto parsed = dovel_annot::appearance::parse_da(d);
    dovel_fuzz::check(parsed.size > 0 && parsed.size <= dovel_annot::appearance::kMaxDaSize, "DA size out of range");
    for (double c : parsed.colour) dovel_fuzz::check(in_unit(c), "DA colour out of range");
    if (const auto border = dovel_annot::appearance::da_border(d)) {
        for (double c : *border) dovel_fuzz::check(in_unit(c), "DA stroke colour out of range");
    }
    if (const auto name = dovel_annot::text_style::da_font_name(d)) {
        dovel_fuzz::check(!name->empty(), "an empty font name");
    }
    const auto style = dovel_annot::text_style::text_style(d, std::nullopt);
    dovel_fuzz::check(std::isfinite(style.size) && style.size > 0, "style size not positive");
    dovel_fuzz::check(style.face.index() <= 11, "style face outside the Latin faces");
    for (double c : style.colour) dovel_fuzz::check(std::isfinite(c), "style colour not finite");

    if (const auto caption = dovel_annot::appearance::symbols::line_caption(d)) {
        std::size_t chars = 0;
        scan::each_char(*caption, [&](char32_t c, std::string_view) {
            ++chars;
            dovel_fuzz::check(!(c <= 0x1F || (c >= 0x7F && c <= 0x9F)), "a control character in a caption");
        });
        dovel_fuzz::check(chars >= 1 && chars <= dovel_annot::appearance::symbols::kMaxCaptionChars,
                          "caption length out of range");
    }
    (void)dovel_annot::appearance::undrawable_text(d);

    const auto face = *dovel_fonts::std14::Std14::from_index(static_cast<std::uint8_t>((mode >> 4) % 14));
    check_wrap(face, text, font_size, width);
    return 0;
}
