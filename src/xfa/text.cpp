#include "xfa/text.h"

#include "fonts/std14.h"

namespace dovel_xfa::text {

double Span::width() const {
    const int group = family == Family::Helvetica ? 0 : family == Family::Times ? 4 : 8;
    const auto face = dovel_fonts::std14::Std14::from_index(
        static_cast<std::uint8_t>(group + 2 * (italic ? 1 : 0) + (bold ? 1 : 0)));
    return dovel_fonts::std14::Std14::text_width(*face, text, size) * scale;
}

}  // namespace dovel_xfa::text
