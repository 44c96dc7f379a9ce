#include "lurra/syntax/object/date.h"

namespace lurra_syntax::object::date {

namespace {

struct Cursor {
    byte_reader::Bytes b;
    std::size_t pos = 0;
    bool end_reached = false;
};

// A field of `width` digits within [min, max]; nothing when absent.
std::optional<int> read_date_field(Cursor& c, std::size_t width, int min, int max) {
    if (c.pos >= c.b.size()) {
        c.end_reached = true;
        return std::nullopt;
    }
    const std::uint8_t first = c.b[c.pos];
    if (first == '+' || first == '-' || first == 'Z') return std::nullopt;
    if (c.b.size() - c.pos < width) {
        c.end_reached = true;
        return std::nullopt;
    }
    int v = 0;
    bool digits = true;
    for (std::size_t k = 0; k < width; ++k) {
        const std::uint8_t d = c.b[c.pos + k];
        if (d < '0' || d > '9') digits = false;
        v = v * 10 + (d - '0');
    }
    c.pos += width;
    if (!digits || v < min || v > max) return std::nullopt;
    return v;
}

}  // namespace

std::optional<DateTime> DateTime::from_bytes(byte_reader::Bytes bytes) {
    if (bytes.size() < 2 || bytes[0] != 'D' || bytes[1] != ':') return std::nullopt;
    Cursor c{bytes, 2};
    auto year = read_date_field(c, 4, 0, 9999);
    if (!year) return std::nullopt;
    DateTime t;
    t.year = static_cast<std::uint16_t>(*year);
    t.month = static_cast<std::uint8_t>(read_date_field(c, 2, 1, 12).value_or(1));
    t.day = static_cast<std::uint8_t>(read_date_field(c, 2, 1, 31).value_or(1));
    t.hour = static_cast<std::uint8_t>(read_date_field(c, 2, 0, 23).value_or(0));
    t.minute = static_cast<std::uint8_t>(read_date_field(c, 2, 0, 59).value_or(0));
    t.second = static_cast<std::uint8_t>(read_date_field(c, 2, 0, 59).value_or(0));
    if (c.pos < c.b.size()) {
        const std::uint8_t sign = c.b[c.pos++];
        const int hour = read_date_field(c, 2, 0, 23).value_or(0);
        t.utc_offset_hour = static_cast<std::int8_t>(sign == '-' ? -hour : hour);
        if (c.pos < c.b.size() && c.b[c.pos] == '\'') ++c.pos;
        t.utc_offset_minute = static_cast<std::uint8_t>(read_date_field(c, 2, 0, 59).value_or(0));
    }
    return t;
}

}  // namespace lurra_syntax::object::date
