// Rectangles: four numbers of an array, corners normalised, at 32-bit
// precision.
#pragma once

#include <optional>

#include "lurra/syntax/object/array.h"

namespace lurra_syntax::object::rect {

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
    static std::optional<Rect> read(Reader& r, const ReaderContext& context);
};

// Four typed 32-bit float reads (references resolved); later elements are
// not looked at.
std::optional<Rect> from_arr(const Array& a);

}  // namespace lurra_syntax::object::rect

namespace lurra_syntax::object {
using rect::Rect;
}

namespace lurra_syntax::reader {
template <>
struct Readable<object::Rect> {
    static std::optional<object::Rect> read(Reader& r, const ReaderContext& c) {
        return object::Rect::read(r, c);
    }
};
}  // namespace lurra_syntax::reader
