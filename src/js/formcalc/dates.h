// Calendar arithmetic of FormCalc's date functions (proleptic Gregorian).
#pragma once

#include <cstdint>

namespace dovel_js::formcalc::dates {

// The days of `month` (1..12; 0 counts as January) of `year`.
constexpr std::uint32_t days_in(std::int32_t year, std::uint32_t month) {
    switch (month) {
        case 4: case 6: case 9: case 11: return 30;
        case 2: {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            return leap ? 29 : 28;
        }
        default: return 31;
    }
}

}  // namespace dovel_js::formcalc::dates
