// Dates from the bytes of a date string ("D:YYYYMMDDHHmmSSOHH'mm").
#pragma once

#include <cstdint>
#include <optional>

#include "lurra/syntax/byte_reader.h"

namespace lurra_syntax::object::date {

struct DateTime {
    std::uint16_t year = 0;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::int8_t utc_offset_hour = 0;
    std::uint8_t utc_offset_minute = 0;

    friend bool operator==(const DateTime&, const DateTime&) = default;
    // Nothing without "D:" or a readable year; other bad fields default.
    static std::optional<DateTime> from_bytes(byte_reader::Bytes bytes);
};

}  // namespace lurra_syntax::object::date
