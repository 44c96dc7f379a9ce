/*
 * Picks the replacement for a font in a fixed order, the first match winning: embedded, standard
 * name, built-in family, CJK ordering, then descriptor flags. The flags step has no condition, so
 * it settles whatever the others leave.
 */
#include "fonts/fallback.h"

#include <algorithm>
#include <array>

#include "fonts/embedding.h"

namespace dovel_fonts::fallback {

namespace {

using std14::Std14;

// Orderings of the CJK character collections, for which no face is carried.
constexpr std::array<std::string_view, 5> kCjkOrderings = {"KR", "GB1", "CNS1", "Japan1", "Korea1"};

}  // namespace

Substitute substitute(const Request& request) {
    if (request.embedded) return {NoSubstitute{}, Reason::None};
    if (auto match = Std14::recognise(request.family)) {
        return {match->face, match->approximate ? Reason::StandardFromHint : Reason::StandardNamed};
    }
    if (auto faces = embedding::matching_faces(request.family); !faces.empty()) {
        return {BuiltinFace{std::string(faces.front().family), std::string(faces.front().style)},
                Reason::BuiltinFamily};
    }
    // Tested before the flags: otherwise MS-Mincho with Japan1 and kFixedPitch would come out as
    // Courier.
    if (request.ordering &&
        std::find(kCjkOrderings.begin(), kCjkOrderings.end(), *request.ordering) != kCjkOrderings.end()) {
        return {NoFace{}, Reason::NoFaceForScript};
    }
    std::uint8_t base = Std14::Helvetica;
    if (request.flags & kFixedPitch) base = Std14::Courier;
    else if (request.flags & kSerif) base = Std14::TimesRoman;
    // The sum relies on each family's faces lying in the order plain, bold, slanted, both: kSerif
    // with kItalic gives TimesRoman + 2 + 0, TimesItalic.
    const std::uint8_t bold = (request.flags & kForceBold) ? 1 : 0;
    const std::uint8_t slanted = (request.flags & kItalic) ? 2 : 0;
    return {*Std14::from_index(static_cast<std::uint8_t>(base + slanted + bold)), Reason::StandardFromFlags};
}

}  // namespace dovel_fonts::fallback
