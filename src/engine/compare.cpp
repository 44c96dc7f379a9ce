#include "engine/compare.h"

#include <string>

namespace dovel_engine::compare {

std::pair<bool, bool> weight_and_slant(std::string_view font_name) {
    std::string lower(font_name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    return {has("bold") || has("black") || has("heavy"), has("italic") || has("oblique")};
}

}  // namespace dovel_engine::compare
