// Texts of stamps that show who applied them and when.
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "cos/file_id.h"
#include "cos/utf8.h"
#include "engine/session.h"
#include "platform/clock.h"

namespace dovel_engine::session {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The decimal number in characters [from, from + len) of the date text
// (counted from 1); 0 when missing or not a number.
std::int64_t part(const std::string& text, std::size_t from, std::size_t len) {
    // from must be at least 1, since from - 1 is unsigned and would wrap at 0. For "D:20240305",
    // part(text, 7, 2) reads offsets 6 and 7, "03", and gives 3.
    if (text.size() < from - 1 + len) return 0;
    std::int64_t v = 0;
    const char* b = text.data() + from - 1;
    auto [end, ec] = std::from_chars(b, b + len, v);
    // A number that stops before the end of the field, such as "1x", counts as no number.
    if (ec != std::errc() || end != b + len) return 0;
    return v;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<char32_t> decode(std::string_view s) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    std::vector<char32_t> out;
    out.reserve(s.size());
    // The loop ends only because each step uses up at least one byte of what is left.
    while (!in.empty()) {
        auto step = dovel_cos::utf8::step(in);
        out.push_back(step.c);
        in = in.subspan(step.used);
    }
    return out;
}

std::string encode(const char32_t* b, const char32_t* e) {
    std::string out;
    for (; b != e; ++b) dovel_cos::utf8::append(*b, out);
    return out;
}

// Works on code points, so white space of several bytes is trimmed whole. For text that is all
// white space the first loop reaches the end and the result is empty.
std::vector<char32_t> trimmed(std::string_view s) {
    auto cs = decode(s);
    auto b = cs.begin(), e = cs.end();
    while (b != e && is_space(*b)) ++b;
    while (e != b && is_space(*(e - 1))) --e;
    return {b, e};
}

std::string trimmed_text(std::string_view s) {
    auto cs = trimmed(s);
    return encode(cs.data(), cs.data() + cs.size());
}

}  // namespace

// A set clock wins over system. With no clock and a negative system time the fields stay 0, which
// prints as "Jan 00, 0" and "12:00 am".
StampDateTime stamp_date_time_at(const Seconds& clock, const Seconds& offset, std::int64_t system) {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (clock || system >= 0) {
        const std::int64_t secs = clock ? clock() : system;
        // A given clock without an offset is taken as UTC, which keeps its result independent of
        // the machine's time zone. The offset is added before formatting so that day, month and
        // year roll over with the hour.
        const std::int64_t off =
            offset ? offset() : clock ? 0 : dovel_platform::local_utc_offset(secs);
        const std::string text = dovel_cos::writer::pdf_date(secs + off);
        year = part(text, 3, 4);
        month = part(text, 7, 2);
        day = part(text, 9, 2);
        hour = part(text, 11, 2);
        minute = part(text, 13, 2);
    }
    // Months outside 1 to 12 are clamped, so the 0 of an unreadable field cannot index before the
    // array.
    const std::string_view name = kMonths[month <= 1 ? 0 : month >= 12 ? 11 : month - 1];
    // Hours 0 and 12 both show as 12, and 15 shows as 3.
    const std::int64_t h12 = hour % 12 == 0 ? 12 : hour % 12;
    return {fmt::format("{} {:02}, {}", name, day, year),
            fmt::format("{}:{:02} {}", h12, minute, hour < 12 ? "am" : "pm")};
}

StampDateTime Session::stamp_date_time(const Seconds& clock, const Seconds& offset) {
    return stamp_date_time_at(clock, offset, system_seconds());
}

// "Ann" gives "By Ann at 3:07 pm, Mar 05, 2024"; a blank author leaves out the "By" part and its
// space.
std::string Session::stamp_by_line(std::string_view author) const {
    const auto [date, time] = stamp_date_time(clock_, utc_offset_);
    const std::string who = trimmed_text(author);
    std::string out = who.empty() ? std::string() : "By " + who + " ";
    return out + "at " + time + ", " + date;
}

// The template is read once from left to right and inserted text is not scanned again, so an
// author called "{date}" appears as written. Unknown placeholders are copied as they are.
std::string Session::stamp_line(std::string_view templ, std::string_view author) const {
    const auto [date, time] = stamp_date_time(clock_, utc_offset_);
    const auto who = trimmed(author);
    const auto t = trimmed(templ);
    static constexpr std::u32string_view kName = U"{name}", kDate = U"{date}", kTime = U"{time}";
    std::u32string out;
    // A view into t, which has to outlive it unchanged.
    const std::u32string_view rest_all(t.data(), t.size());
    for (std::size_t i = 0; i < rest_all.size();) {
        const auto rest = rest_all.substr(i);
        if (rest.starts_with(kName)) {
            out.append(who.begin(), who.end());
            i += kName.size();
        } else if (rest.starts_with(kDate)) {
            for (char32_t c : decode(date)) out.push_back(c);
            i += kDate.size();
        } else if (rest.starts_with(kTime)) {
            for (char32_t c : decode(time)) out.push_back(c);
            i += kTime.size();
        } else {
            out.push_back(rest.front());
            ++i;
        }
        // The limit counts code points, not bytes. One insertion can jump past it, so the loop
        // stops here and the resize below cuts the excess, possibly in the middle of a name or
        // date.
        if (out.size() >= kStampLineMax) break;
    }
    if (out.size() > kStampLineMax) out.resize(kStampLineMax);
    return encode(out.data(), out.data() + out.size());
}

}  // namespace dovel_engine::session
