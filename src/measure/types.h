// A measurement to add and a measurement scale.
//
// Not built yet: measurements can't be added; these are the values the
// session's edit requests carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovel_measure {

struct Scale {
    double page_units = 1.0;  // points on the page
    double real_units = 1.0;  // in `unit`
    std::string unit = "in";
};

struct NewMeasurement {
    enum class Kind : std::uint8_t { Distance, Perimeter, Area };
    Kind kind = Kind::Distance;
    std::uint64_t page = 0;
    std::vector<std::array<double, 2>> points;
    Scale scale;
    std::optional<std::string> label;
};

}  // namespace dovel_measure
