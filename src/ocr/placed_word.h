// A recognised word with its place on the page.
//
// Not built yet: text recognition doesn't exist; this is the value the
// session's edit requests carry.
#pragma once

#include <array>
#include <string>

namespace dovel_ocr {

// The word's place is the parallelogram origin, origin + edge1,
// origin + edge2, origin + edge1 + edge2.
struct PlacedWord {
    std::string text;
    std::array<double, 2> origin{};
    std::array<double, 2> edge1{};
    std::array<double, 2> edge2{};
    float confidence = 0;
};

}  // namespace dovel_ocr
