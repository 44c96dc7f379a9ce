// The scan of content this program added to pages (text boxes, pictures,
// page marks), and the standard font families new text is written in.
//
// Not built yet: no page is scanned, so a scan finds nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_edit::added::types {

struct MarkerScan {
    std::vector<std::size_t> pages_with_items;
    std::vector<std::string> mark_kinds;
};

// A standard font family.
enum class Family : unsigned char { Helvetica, Times, Courier };

// The standard Type 1 base name of a family's regular, italic, bold or bold
// italic face.
constexpr std::string_view base_font(Family family, bool bold, bool italic) {
    constexpr std::string_view names[3][4] = {
        {"Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique"},
        {"Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic"},
        {"Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
    };
    return names[static_cast<int>(family)][(bold ? 2 : 0) + (italic ? 1 : 0)];
}

}  // namespace dovel_edit::added::types
