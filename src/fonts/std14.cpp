/*
 * Maps a font name to one of the 14 standard faces by searching it for family and style words, and
 * measures text by summing that face's row of WIDTHS.
 */
#include "fonts/std14.h"

#include <string>

#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::std14 {

std::optional<Std14::Match> Std14::recognise(std::string_view name) {
    std::size_t plus = name.rfind('+');
    // Cuts at the last plus sign, so "XYZ+ABC+Helvetica" leaves "Helvetica" and "Helvetica+"
    // leaves nothing.
    if (plus != std::string_view::npos) name = name.substr(plus + 1);
    std::string key;
    key.reserve(name.size());
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key.push_back(ch);
    }
    auto has = [&](std::string_view w) { return key.find(w) != std::string::npos; };
    bool bold = has("bold");
    bool slanted = has("italic") || has("oblique");
    // Relies on the order of Face: regular, bold, slanted, both. Times bold italic is 4 + 2 + 1 =
    // 7.
    auto family = [&](std::uint8_t base, bool approximate) {
        return Match{Std14(static_cast<Face>(base + (slanted ? 2 : 0) + (bold ? 1 : 0))), approximate};
    };
    // The order decides: "CourierSymbol" is Symbol because this test precedes the one for courier.
    if (has("symbol")) return Match{Std14(Symbol), false};
    if (has("zapf") || has("dingbat")) return Match{Std14(ZapfDingbats), false};
    if (has("courier")) return family(Courier, false);
    if (has("mono")) return family(Courier, true);
    if (has("times")) return family(TimesRoman, false);
    if ((has("serif") && !has("sans")) || has("roman")) return family(TimesRoman, true);
    if (has("helvetica") || has("arial")) return family(Helvetica, false);
    return std::nullopt;
}

double Std14::text_width(Std14 face, std::string_view text, double size) {
    const auto& row = std14_metrics::WIDTHS[face.index()];
    std::uint64_t sum = 0;
    // Helvetica "A" at size 10 sums to 667 and gives 6.67.
    for (std::uint8_t b : win_ansi(text)) sum += row[b];
    return size * static_cast<double>(sum) / 1000.0;
}

}  // namespace dovel_fonts::std14
