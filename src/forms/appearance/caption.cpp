/*
 * Sets a push button's caption as one line in the middle of its box and returns the content
 * together with the font object that its resources need. The DA's font is used only if it can
 * encode the whole caption. A separate helper collects the objects that a dictionary refers to
 * directly.
 */
#include "forms/appearance/caption.h"

#include <fmt/format.h>

#include "fonts/win_ansi.h"
#include "forms/appearance/toolkit.h"

namespace dovel_forms::appearance {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;

Caption button_caption(const Document& doc, std::string_view da_text, std::string_view caption, double width,
                       double height, double fallback_size) {
    const Da da = parse_da(da_text);
    Caption out;
    // Stays default-constructed when the DA's font is not used, and then measures and encodes for
    // the Helvetica object.
    FontText font;
    if (auto found = dr_font(doc, da.font); found && found->second.can_encode(caption)) {
        out.font_name = da.font;
        out.font = std::move(found->first);
        font = std::move(found->second);
    } else {
        out.font_name = "Helv";
        out.font = helvetica();
    }
    out.undrawn = font.first_unencodable(caption);
    const double size = da.size > 0 ? da.size : fallback_size;
    const double x = (width - font.width(caption, size)) * 0.5;
    // The letters count as 0.7 of the size high: at size 10 in a box 20 high the baseline lies at
    // 6.5.
    const double y = (height - 0.7 * size) * 0.5;
    const auto shown = dovel_fonts::literal(font.shown(caption));
    out.content = fmt::format("BT /{} {:.2f} Tf {} 1 0 0 1 {:.3f} {:.3f} Tm ", out.font_name, size, da.color, x, y);
    out.content.append(shown.begin(), shown.end());
    out.content += " Tj ET\n";
    return out;
}

void appearance_inputs(const Document& doc, const Dict& dict, std::vector<dovel_cos::document::SharedObject>& out) {
    for (const auto& [key, value] : dict) {
        if (key == "P" || key == "AP" || key == "Kids" || key == "Parent" || key == "Fields") continue;
        if (auto ref = value.as_ref()) out.push_back(doc.get(ref->num, ref->generation));
    }
}

}  // namespace dovel_forms::appearance
