// The built-in function library: the name table, the dispatcher and its
// arms (arithmetic and aggregates, finance, text, logic and references,
// units, number pictures and encodings, dates). Arguments arrive
// unevaluated; each arm evaluates the positions it reads, in order, and
// nothing beyond them. Number words and dates live in their own modules.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "js/formcalc/dates.h"
#include "js/formcalc/interp.h"
#include "js/formcalc/parser.h"
#include "js/formcalc/words.h"
#include "js/unicode.h"
#include "js/xfa/host.h"
#include "js/xfa/model.h"

namespace dovel_js::formcalc {

// Finds a formula function by name, ignoring ASCII case, and runs it. Lookup turns the name into
// an enumerator through a table indexed by enumerator value, and the dispatcher picks an arm by
// testing ranges between two enumerators. A new entry must therefore sit inside the range of the
// arm that handles it and at the same position in the name table. Arms read their arguments
// through the interpreter's helpers and return the first read error, while the free helpers below
// keep no interpreter state. Work that grows with loan months, candidates or evaluated source is
// charged to the interpreter's budget.
enum class Builtin : std::uint8_t {
    // arithmetic and aggregates
    Abs, Avg, Ceil, Count, Floor, Max, Min, Mod, Round, Sum,
    // finance
    Apr, CTerm, FV, IPmt, NPV, Pmt, PPmt, PV, Rate, Term,
    // text
    At, Concat, Left, Len, Lower, Ltrim, Replace, Right, Rtrim, Space, Stuff, Substr, Upper,
    // logic, references, units, miscellaneous, network
    Choose, Exists, HasValue, Oneof, Within, Ref, Eval, UnitType, UnitValue, Uuid, Get, Post, Put,
    // number pictures and encodings
    Str, Format, Parse, Encode, Decode,
    // dates and times
    Date, Date2Num, DateFmt, IsoDate2Num, IsoTime2Num, LocalDateFmt, LocalTimeFmt, Num2Date, Num2GMTime,
    Num2Time, Time, Time2Num, TimeFmt,
    // number words
    WordNum,
};

using value::List;
using value::Val;

namespace builtin_detail {

// Position is the link to the enum: "mod" is at index 7, as Builtin::Mod is. Entries are in lower
// case because find_builtin folds the name it is given before looking it up.
constexpr std::array<std::string_view, 65> kNames = {
    "abs",     "avg",         "ceil",        "count",        "floor",        "max",      "min",
    "mod",     "round",       "sum",         "apr",          "cterm",        "fv",       "ipmt",
    "npv",     "pmt",         "ppmt",        "pv",           "rate",         "term",     "at",
    "concat",  "left",        "len",         "lower",        "ltrim",        "replace",  "right",
    "rtrim",   "space",       "stuff",       "substr",       "upper",        "choose",   "exists",
    "hasvalue", "oneof",      "within",      "ref",          "eval",         "unittype", "unitvalue",
    "uuid",    "get",         "post",        "put",          "str",          "format",   "parse",
    "encode",  "decode",      "date",        "date2num",     "datefmt",      "isodate2num", "isotime2num",
    "localdatefmt", "localtimefmt", "num2date", "num2gmtime", "num2time",    "time",     "time2num",
    "timefmt", "wordnum"};
// Catches an added or dropped entry, but not two swapped ones; the order has to be kept by hand.
static_assert(static_cast<std::size_t>(Builtin::WordNum) + 1 == kNames.size());
// Ties the longest name to kLongest in find_builtin. A longer name would be turned away there
// before the lookup, so both numbers must change together.
static_assert(std::ranges::max(kNames, {}, &std::string_view::size).size() == 12);

// Built once, on the first call. The keys are views into kNames, which lives as long as the
// program, so they do not dangle.
const std::unordered_map<std::string_view, Builtin>& table() {
    static const auto t = [] {
        std::unordered_map<std::string_view, Builtin> m;
        for (std::size_t i = 0; i < kNames.size(); ++i) m.emplace(kNames[i], static_cast<Builtin>(i));
        return m;
    }();
    return t;
}

// Both ends are included, and the order is that of the enum declaration.
bool in(Builtin f, Builtin first, Builtin last) { return f >= first && f <= last; }

const std::string kStringLong = "a string is too long";

// A count or position from a number: clamped below to `low` (not-a-number
// taking it), truncated, saturating above.
std::uint64_t whole(double x, double low) {
    // Written as a negated comparison because not-a-number fails x >= low as well, and so takes
    // the lower bound too.
    if (!(x >= low)) x = low;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so this test has to
    // come before the cast. The literal itself rounds to 2^64.
    if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::trunc(x));
}

// A number clamped into [low, high] (not-a-number as 0) and truncated.
std::int64_t clamped(double x, std::int64_t low, std::int64_t high) {
    // std::clamp would hand not-a-number through unchanged, and the cast below would then be
    // undefined.
    if (std::isnan(x)) x = 0;
    x = std::clamp(x, static_cast<double>(low), static_cast<double>(high));
    // With bounds 0 and 12, 7.9 gives 7, -3.5 gives 0 and 40 gives 12.
    return static_cast<std::int64_t>(std::trunc(x));
}

// The byte offset after the first `k` characters (the end when shorter).
std::size_t offset_of(std::string_view s, std::uint64_t k) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    // Steps over whole UTF-8 sequences, so the result is a place where the text can be cut without
    // splitting a character. For "é1" and k = 1 it is 2, as é takes two bytes.
    for (std::uint64_t c = 0; c < k && i < n; ++c) U8_FWD_1(p, i, n);
    return static_cast<std::size_t>(i);
}

// Counts code points with the same stepping as offset_of, so a count from here can be passed there
// as a position. A letter followed by a combining accent counts as two.
std::uint64_t char_count(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::uint64_t count = 0;
    for (std::int32_t i = 0; i < n; ++count) U8_FWD_1(p, i, n);
    return count;
}

// The text without leading (`front`) or trailing white space.
std::string_view trim_one_side(std::string_view s, bool front) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(s.size());
    std::int32_t end = 0;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        // U8_NEXT sets a negative value for malformed bytes; those count as visible text and are
        // kept.
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        // The first character that is not white space settles the leading case, with no need to
        // read the rest.
        if (front) return s.substr(static_cast<std::size_t>(start));
        // Remembers the end of the last visible character so far, so white space inside the text
        // survives and only the run after it is cut.
        end = i;
    }
    // Reaching this with `front` set means that no visible character was found, so the result is
    // empty.
    return front ? std::string_view() : s.substr(0, static_cast<std::size_t>(end));
}

// Works on bytes, so a character outside ASCII becomes several escapes: é gives %C3%A9. Letters,
// digits and the four marks tested below stay as they are; a space becomes %20.
std::string percent_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += ch;
        } else {
            const char escape[3] = {'%', kHex[b >> 4], kHex[b & 15]};
            // The array has no terminating zero, so the length must be given.
            out.append(escape, 3);
        }
    }
    return out;
}

// Goes through the source once and writes to a separate text, so the ampersand of an entity just
// written is not escaped again.
std::string entity_encode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Units per inch of a unit text (trimmed, ASCII case ignored), and the
// name UnitType gives it; inches when not recognised.
std::pair<double, std::string_view> unit_of(std::string_view text) {
    // The factors are relative to one inch, so dividing by one and multiplying by another
    // converts. Empty text and the inch names themselves reach the last return.
    const std::string u = value::ascii_lower(xfa::model::trim_space(text));
    if (u == "mm" || u == "millimeter" || u == "millimeters") return {25.4, "mm"};
    if (u == "cm" || u == "centimeter" || u == "centimeters") return {2.54, "cm"};
    if (u == "pt" || u == "point" || u == "points") return {72, "pt"};
    if (u == "pc" || u == "pica") return {6, "pc"};
    return {1, "in"};
}

// The measurement text after its leading number characters.
std::string_view unit_part(std::string_view s) {
    // For "12.5 mm" the scan stops at the space and returns " mm"; unit_of trims that again. The
    // result is a view into the caller's text, which must outlive it.
    s = xfa::model::trim_space(s);
    std::size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
    return s.substr(i);
}

// The number picture's features.
struct NumberPicture {
    // `digits` is the least number of places before the point, filled with zeros; `decimals` is
    // the exact number of places after it.
    unsigned digits = 0, decimals = 0;
    bool grouping = false, currency = false;
};

// Before the point a 9 demands a digit and other characters add no width; after it 9, z and Z each
// add a place. "$zz,zz9.99" gives 1 digit, 2 decimals, grouping and currency.
NumberPicture number_picture(std::string_view p) {
    NumberPicture out;
    const std::size_t dot = p.find('.');
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The first point divides the picture. Its own index matches neither branch, and a later
        // point is passed over like other marks.
        if (dot == std::string_view::npos || i < dot) {
            if (p[i] == '9') ++out.digits;
        } else if (i > dot && (p[i] == '9' || p[i] == 'z' || p[i] == 'Z')) {
            ++out.decimals;
        }
    }
    // Bounds the padding and the precision asked of value::fixed, however long the picture is.
    out.digits = std::min(out.digits, 20u);
    out.decimals = std::min(out.decimals, 20u);
    out.grouping = p.find(',') != std::string_view::npos;
    out.currency = p.find('$') != std::string_view::npos;
    return out;
}

// Builds the text from the absolute value and adds the sign last. With "$zz,zz9.99", -1234.5 goes
// through "1234.50", "1,234.50" and "$1,234.50" to "-$1,234.50".
std::string format_number(double x, const NumberPicture& p) {
    std::string t = value::fixed(std::fabs(x), p.decimals);
    // The whole width includes the point and the decimals, since the padding is measured against
    // the whole text.
    const std::size_t width = p.digits + (p.decimals > 0 ? p.decimals + 1 : 0);
    // Padding comes before grouping so that the added zeros are grouped as well: 12 with the
    // picture "9,999" becomes "0012" and then "0,012".
    if (t.size() < width) t.insert(0, width - t.size(), '0');
    if (p.grouping) {
        // Without a point, find returns npos, and the minimum turns that into the end of the text.
        const std::size_t dot = std::min(t.find('.'), t.size());
        const std::string head = t.substr(0, dot), tail = dot < t.size() ? t.substr(dot + 1) : std::string();
        std::string grouped;
        for (std::size_t i = 0; i < head.size(); ++i) {
            // A comma goes where a multiple of three digits remains, but not before the first
            // digit: "1234567" gets them before the 2 and the 5.
            if (i >= 1 && (head.size() - i) % 3 == 0) grouped += ',';
            grouped += head[i];
        }
        t = tail.empty() ? grouped : grouped + "." + tail;
    }
    // Looks at the rounded text, not at x: -0.004 with two decimals is "0.00" and must not get a
    // minus sign.
    const bool nonzero = t.find_first_of("123456789") != std::string::npos;
    if (p.currency) t.insert(0, "$");
    // Comes after the currency mark because both are inserted at the front, which leaves the minus
    // sign outermost.
    if (x < 0 && nonzero) t.insert(0, "-");
    return t;
}

// `what` must be given in upper case, as only the picture is folded.
bool upper_has(std::string_view p, std::string_view what) {
    std::string u(p);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return u.find(what) != std::string::npos;
}

std::string format_civil(const dates::Civil& d, std::string_view picture) {
    return dates::format_date(d.year, d.month, d.day, picture);
}

// A date picture applied to a value's text: a day number, or a date read
// as YYYY-MM-DD; otherwise the text itself.
std::string format_date_value(const std::string& text, std::string_view picture) {
    const auto n = value::parse_num(text);
    // The number reading is tried first, so digits such as "20240115" are taken as a day number,
    // not as a date. The limit is the one Num2Date uses and keeps the cast well inside its range.
    if (n && std::fabs(*n) < 1e8 && value::is_numeric_text(text))
        return format_civil(dates::civil_from_days(static_cast<std::int64_t>(std::trunc(*n))), picture);
    if (const auto d = dates::parse_date(text, "YYYY-MM-DD")) return format_civil(*d, picture);
    return text;
}

// An unsigned decimal piece of a time text, capped at 1,000,000; 0 when
// missing or unreadable.
double time_piece(std::string_view s) {
    s = xfa::model::trim_space(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. A piece too
        // large for 64 bits counts as 0, while one that fits is capped below.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        v = v * 10 + d;
    }
    return static_cast<double>(std::min<std::uint64_t>(v, 1000000));
}

// Takes hours, minutes and seconds apart at the colons and adds them up in milliseconds.
// "T12:30:15.5Z" gives (12 * 3600 + 30 * 60) * 1000 + 15500 = 45015500. Hours and minutes are not
// limited to 23 and 59.
double time_to_ms(std::string_view s) {
    s = xfa::model::trim_space(s);
    if (!s.empty() && (s.front() == 'T' || s.front() == 't')) s.remove_prefix(1);
    // The zone letter is dropped without any shift, as the result carries no zone.
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.remove_suffix(1);
    std::array<std::string_view, 3> pieces;
    std::size_t count = 0;
    for (std::size_t start = 0; count < 3;) {
        // Each piece ends at the next colon, and the loop stops after three, so whatever follows a
        // third colon is ignored.
        const std::size_t colon = s.find(':', start);
        pieces[count++] = s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    const double h = count > 0 ? time_piece(pieces[0]) : 0, m = count > 1 ? time_piece(pieces[1]) : 0;
    double ms = 0;
    if (count > 2) {
        const std::string_view sec = xfa::model::trim_space(pieces[2]);
        // Seconds may have a fraction, which time_piece would refuse, so they are read as a
        // number. Unreadable or negative seconds leave 0.
        if (value::is_numeric_text(sec))
            if (const auto v = value::parse_num(sec); v && std::isfinite(*v) && *v >= 0)
                ms = std::round(std::min(*v, 1e6) * 1000);
    }
    return (h * 3600 + m * 60) * 1000 + ms;
}

// Hours wrap at a day: 90061 seconds are 25 hours, 1 minute and 1 second, and give "01:01:01".
std::string clock_text(std::uint64_t s) {
    return fmt::format("{:02}:{:02}:{:02}", (s / 3600) % 24, (s / 60) % 60, s % 60);
}

// Nanoseconds since 1970 by the system clock (UTC); negative before.
std::int64_t clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double date2num(std::string_view text, std::string_view picture) {
    // The caller's picture has the first say; the two fixed ones are fallbacks, so text that does
    // not fit the picture may still give a date. 0 stands for no date found.
    for (const std::string_view p : {picture, std::string_view("YYYYMMDD"), std::string_view("YYYY-MM-DD")})
        if (const auto d = dates::parse_date(text, p))
            return static_cast<double>(dates::days_from_civil(d->year, d->month, d->day));
    return 0;
}

}  // namespace builtin_detail

// The span refers to static storage and follows the order of the enum.
std::span<const std::string_view> builtin_names() { return builtin_detail::kNames; }

std::optional<Builtin> find_builtin(std::string_view name) {
    // No name of the table is longer than this.
    constexpr std::size_t kLongest = 12;
    // Must come before the copy below, since the buffer holds exactly this many bytes.
    if (name.size() > kLongest) return std::nullopt;
    char low[kLongest];
    for (std::size_t i = 0; i < name.size(); ++i)
        low[i] = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    const auto& t = builtin_detail::table();
    // The buffer has no terminating zero, so the view takes its length from the name. It is needed
    // just for this lookup.
    const auto f = t.find(std::string_view(low, name.size()));
    if (f == t.end()) return std::nullopt;
    return f->second;
}

// Reads one argument into `var`, returning its error from the function.
#define FC_READ(var, expr)                                    \
    auto var##_read = (expr);                                 \
    if (!var##_read) return std::unexpected(var##_read.error()); \
    auto var = std::move(*var##_read)

Res<Val> Interp::builtin_inner(const std::string& name, const std::vector<ast::Expr>& args) {
    using builtin_detail::in;
    const auto f = find_builtin(name);
    if (!f) return std::unexpected(fmt::format("unknown function {}", name));
    if (in(*f, Builtin::Abs, Builtin::Sum)) return arith_builtin(*f, args);
    if (in(*f, Builtin::Apr, Builtin::Term)) return finance_builtin(*f, args);
    if (in(*f, Builtin::At, Builtin::Upper)) return text_builtin(*f, args);
    // Has to be tested before the next line: the range from Choose to Put also contains the two
    // unit functions.
    if (in(*f, Builtin::UnitType, Builtin::UnitValue)) return unit_builtin(*f, args);
    // The name goes along as the script spelled it, for the error message of the network
    // functions.
    if (in(*f, Builtin::Choose, Builtin::Put)) return logic_builtin(*f, name, args);
    if (in(*f, Builtin::Str, Builtin::Decode)) return picture_builtin(*f, args);
    if (in(*f, Builtin::Date, Builtin::TimeFmt)) return date_builtin(*f, args);
    // WordNum is the one enumerator outside the ranges above, so what gets here is that function.
    FC_READ(x, arg_num(args, 0));
    bool currency = false;
    if (args.size() >= 2) {
        FC_READ(form, arg_num(args, 1));
        // A second argument of exactly 2 turns on the currency wording; another number leaves it
        // off.
        currency = form == 2;
    }
    return Val(words::word_num(x, currency));
}

Res<Val> Interp::arith_builtin(Builtin f, const Args& args) {
    switch (f) {
        case Builtin::Count:
            return count_present(args);
        case Builtin::Sum:
        case Builtin::Avg:
        case Builtin::Max:
        case Builtin::Min: {
            FC_READ(values, arg_values_keeping(args, false));
            // With nothing to work on, Sum is zero, while an average, maximum or minimum has no
            // answer and gives the default value.
            if (values.empty()) return f == Builtin::Sum ? Val(-0.0) : Val();
            // Negative zero is the neutral start for adding: -0.0 plus -0.0 stays -0.0, whereas
            // starting from 0.0 would lose the sign. Max and Min start from the first value, and
            // meeting it again in the loop changes nothing.
            double acc = f == Builtin::Sum || f == Builtin::Avg ? -0.0 : to_num(values.front());
            for (const Val& v : values) {
                const double x = to_num(v);
                // std::fmax and std::fmin pass over not-a-number when the other operand is a
                // number.
                if (f == Builtin::Max) acc = std::fmax(acc, x);
                else if (f == Builtin::Min) acc = std::fmin(acc, x);
                else acc += x;
            }
            // Divides by the number of values kept, which need not be the number of arguments.
            return Val(f == Builtin::Avg ? acc / static_cast<double>(values.size()) : acc);
        }
        case Builtin::Round: {
            FC_READ(x, arg_num(args, 0));
            double d = 0;
            if (args.size() >= 2) {
                FC_READ(digits, arg_num(args, 1));
                d = static_cast<double>(builtin_detail::clamped(digits, 0, 12));
            }
            const double s = std::pow(10.0, d);
            const double y = x * s;
            // A product that is too large, or an x that was not finite to begin with, gives x back
            // unrounded.
            if (!std::isfinite(y)) return Val(x);
            // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. For 1234.567 and one place,
            // y is 12345.67, which rounds to 12346 and gives 1234.6.
            return Val(std::round(y) / s);
        }
        case Builtin::Mod: {
            FC_READ(x, arg_num(args, 0));
            FC_READ(y, arg_num(args, 1));
            if (y == 0) return std::unexpected(std::string("division by zero"));
            // The quotient is cut toward zero, so the result takes the sign of x: for -7 and 3 it
            // is -7 - (-2 * 3) = -1.
            return Val(x - std::trunc(x / y) * y);
        }
        default: {
            FC_READ(x, arg_num(args, 0));
            if (f == Builtin::Abs) return Val(std::fabs(x));
            return Val(f == Builtin::Ceil ? std::ceil(x) : std::floor(x));
        }
    }
}

Res<Val> Interp::count_present(const Args& args) {
    FC_READ(values, arg_values_keeping(args, true));
    double n = 0;
    for (const Val& v : values) {
        if (const auto* node = v.node()) {
            // An unusable node is skipped before its index is used on the host's node list.
            if (!usable(node->index)) continue;
            const auto& h = host.nodes[node->index];
            // Fields and exclusion groups count when they hold a value; other usable nodes count
            // by being there.
            if ((h.kind == xfa::host::kField || h.kind == xfa::host::kExclGroup) && h.value.empty()) continue;
        } else if (const auto* l = v.list()) {
            if (l->empty()) continue;
        }
        ++n;
    }
    return Val(n);
}

Res<Val> Interp::finance_builtin(Builtin f, const Args& args) {
    // These two read their own five arguments, so they leave before the first read here; otherwise
    // that argument would be evaluated twice.
    if (f == Builtin::IPmt || f == Builtin::PPmt) return installments(f, args);
    FC_READ(a, arg_num(args, 0));
    if (f == Builtin::NPV) {
        FC_READ(amounts, arg_values_keeping(std::span(args).subspan(std::min<std::size_t>(1, args.size())), false));
        double sum = -0.0;
        double i = 1;
        for (const Val& v : amounts) {
            // The first amount is already discounted by one period. At a rate of 0.1, amounts of
            // 110 and 121 give 110 / 1.1 + 121 / 1.21 = 200.
            sum += to_num(v) / std::pow(1 + a, i);
            ++i;
        }
        return Val(sum);
    }
    // From here on three arguments are read, and their meaning changes with the function: b is the
    // rate for PV, FV, Pmt and Term, but an amount for the other three.
    FC_READ(b, arg_num(args, 1));
    FC_READ(c, arg_num(args, 2));
    switch (f) {
        case Builtin::PV:
            // At a rate of zero the general formula would be 0 / 0, so the payments are simply
            // added up. FV and Pmt have the same special case.
            return Val(b == 0 ? a * c : a * ((1 - std::pow(1 + b, -c)) / b));
        case Builtin::FV:
            // Payments of 100 at 0.1 over 2 periods give 100 * (1.21 - 1) / 0.1 = 210.
            return Val(b == 0 ? a * c : a * ((std::pow(1 + b, c) - 1) / b));
        case Builtin::Pmt:
            // Zero periods would make both divisors below zero, so they are refused first.
            if (c <= 0) return std::unexpected(std::string("Pmt needs a positive number of periods"));
            return Val(b == 0 ? a / c : (a * b) / (1 - std::pow(1 + b, -c)));
        case Builtin::Rate:
            if (a <= 0 || b <= 0 || c <= 0) return std::unexpected(std::string("Rate needs positive arguments"));
            // Growth from b = 100 to a = 121 in c = 2 periods gives the square root of 1.21, less
            // 1, which is 0.1.
            return Val(std::pow(a / b, 1 / c) - 1);
        case Builtin::Term:
            if (a <= 0 || b <= 0 || c <= 0) return std::unexpected(std::string("Term needs positive arguments"));
            // Solves the FV formula for the number of periods: payments of 100 at 0.1 reach 210
            // after log(1.21) / log(1.1) = 2.
            return Val(std::log(c * b / a + 1) / std::log(1 + b));
        case Builtin::CTerm:
            if (a <= 0 || b <= 0 || c <= 0) return std::unexpected(std::string("CTerm needs positive arguments"));
            return Val(std::log(b / c) / std::log(1 + a));
        default: {
            if (a <= 0 || b <= 0 || c <= 0) return std::unexpected(std::string("Apr needs positive arguments"));
            // The rate has no closed formula, so the monthly rate is searched by halving between 0
            // and 1. The payment rises with the rate, so too high a payment moves the upper end
            // down. A payment below a / c drives the search to 0.
            double lo = 0, hi = 1;
            for (int round = 0; round < 200; ++round) {
                const double mid = (hi + lo) * 0.5;
                const double pay = mid == 0 ? a / c : a * mid / (1 - std::pow(1 + mid, -c));
                if (pay > b) hi = mid;
                else lo = mid;
            }
            // Turns the monthly rate into a yearly one by multiplying, without compounding, so the
            // result lies between 0 and 12.
            return Val((hi + lo) * 0.5 * 12);
        }
    }
}

// Months IPmt and PPmt look at, at most.
inline constexpr double kMaxInstallments = 10000;

// Replays the loan month by month, as each month's interest depends on the balance left before it.
// For 1000 at 0.01 with payments of 100, the first two months carry interest of 10 and 9.10 and
// principal of 90 and 90.90, so IPmt gives 19.10 and PPmt 180.90.
Res<Val> Interp::installments(Builtin f, const Args& args) {
    FC_READ(principal, arg_num(args, 0));
    FC_READ(rate, arg_num(args, 1));
    FC_READ(payment, arg_num(args, 2));
    FC_READ(first_arg, arg_num(args, 3));
    FC_READ(count_arg, arg_num(args, 4));
    const double first = std::trunc(std::isnan(first_arg) ? 1 : std::max(first_arg, 1.0));
    const double count = std::isnan(count_arg) ? 1 : std::max(count_arg, 1.0);
    // The last month is included, hence the minus 1. The upper bound limits the loop even for huge
    // counts, and a first month beyond it gives 0.
    const double last = std::trunc(std::clamp(first + count - 1, 0.0, kMaxInstallments));
    double balance = principal, interest_sum = 0, principal_sum = 0;
    for (double month = 1; month <= last; ++month) {
        // Each month costs one unit of work, so long loans count toward the interpreter's limit.
        if (auto c = charge(1); !c) return std::unexpected(c.error());
        const double interest = rate * balance;
        // The last payment repays no more than is still owed. A payment smaller than the interest
        // makes this negative, and the balance grows.
        const double part = std::fmin(payment - interest, balance);
        // Months before the first one asked for still have to run, because they bring the balance
        // down; they are just not summed.
        if (month >= first) {
            interest_sum += interest;
            principal_sum += part;
        }
        balance -= part;
        if (balance <= 0) break;
    }
    return Val(f == Builtin::IPmt ? interest_sum : principal_sum);
}

Res<Val> Interp::text_builtin(Builtin f, const Args& args) {
    using namespace builtin_detail;
    // Concat and Space leave before the shared read below, which takes the first argument as text:
    // Concat may have none, and Space needs a number.
    if (f == Builtin::Concat) {
        std::string out;
        for (std::size_t i = 0; i < args.size(); ++i) {
            FC_READ(t, arg_str(args, i));
            out += t;
            // Checked after each piece, so the remaining arguments are not evaluated once the text
            // is too long.
            if (out.size() > value::kMaxText) return std::unexpected(kStringLong);
        }
        return Val(std::move(out));
    }
    if (f == Builtin::Space) {
        FC_READ(n, arg_num(args, 0));
        // A negative count gives empty text, and one above the limit is cut down to it instead of
        // being an error.
        return Val(std::string(static_cast<std::size_t>(clamped(n, 0, value::kMaxText)), ' '));
    }
    FC_READ(s, arg_str(args, 0));
    switch (f) {
        case Builtin::Len:
            return Val(static_cast<double>(char_count(s)));
        case Builtin::Lower:
            return Val(unicode::encode(unicode::lower_text(unicode::decode(s))));
        case Builtin::Upper:
            return Val(unicode::encode(unicode::upper_text(unicode::decode(s))));
        case Builtin::Ltrim:
        case Builtin::Rtrim:
            return Val(std::string(trim_one_side(s, f == Builtin::Ltrim)));
        case Builtin::At: {
            FC_READ(find, arg_str(args, 1));
            // std::string would find empty text at offset 0, which would come out as position 1.
            if (find.empty()) return Val(0.0);
            const std::size_t at = s.find(find);
            if (at == std::string::npos) return Val(0.0);
            // Turns the byte offset into a position counted in characters from 1: "1" in "é1" is
            // at byte 2 with one character before it, so the answer is 2.
            return Val(static_cast<double>(char_count(std::string_view(s).substr(0, at)) + 1));
        }
        case Builtin::Left:
        case Builtin::Right: {
            FC_READ(n, arg_num(args, 1));
            const std::uint64_t k = whole(n, 0);
            if (f == Builtin::Left) return Val(s.substr(0, offset_of(s, k)));
            const std::uint64_t len = char_count(s);
            // Skips the characters before the wanted tail. The minimum keeps the unsigned
            // subtraction from wrapping, so asking for 5 of "abc" returns the whole text.
            return Val(s.substr(offset_of(s, len - std::min(k, len))));
        }
        case Builtin::Substr: {
            FC_READ(start, arg_num(args, 1));
            FC_READ(n, arg_num(args, 2));
            // The lower bound of 1 makes the subtraction harmless. Start 2 and length 3 on
            // "abcdef" skip one character and give "bcd".
            const std::size_t a = offset_of(s, whole(start, 1) - 1);
            const std::string_view rest = std::string_view(s).substr(a);
            return Val(std::string(rest.substr(0, offset_of(rest, whole(n, 0)))));
        }
        case Builtin::Replace: {
            FC_READ(find, arg_str(args, 1));
            std::string with;
            if (args.size() >= 3) {
                FC_READ(r, arg_str(args, 2));
                with = std::move(r);
            }
            // Empty search text matches everywhere without moving forward, so the loop below would
            // not end.
            if (find.empty()) return Val(std::move(s));
            std::uint64_t m = 0;
            // A first pass counts the matches without overlap, so that the size can be checked
            // before anything is built.
            for (std::size_t at = s.find(find); at != std::string::npos; at = s.find(find, at + find.size())) ++m;
            // Dividing the room left by the number of matches avoids a product that could
            // overflow. The source counts in full, including the parts about to be replaced.
            if (m != 0 && with.size() > (value::kMaxText - std::min(s.size(), value::kMaxText)) / m)
                return std::unexpected(kStringLong);
            if (s.size() > value::kMaxText) return std::unexpected(kStringLong);
            std::string out;
            out.reserve(s.size() + m * with.size());
            std::size_t from = 0;
            // Searches the source, not the output, so inserted text is not matched again:
            // replacing "a" by "aa" in "aa" gives "aaaa".
            for (std::size_t at = s.find(find); at != std::string::npos; at = s.find(find, from)) {
                out.append(s, from, at - from);
                out += with;
                from = at + find.size();
            }
            out.append(s, from);
            return Val(std::move(out));
        }
        default: {  // Stuff
            FC_READ(start, arg_num(args, 1));
            FC_READ(n, arg_num(args, 2));
            std::string ins;
            if (args.size() >= 4) {
                FC_READ(t, arg_str(args, 3));
                ins = std::move(t);
            }
            const std::uint64_t len = char_count(s);
            // The number of characters kept before the insertion; a start past the end is pulled
            // back, so the new text is appended.
            const std::uint64_t a = std::min(whole(start, 1) - 1, len);
            const std::uint64_t k = whole(n, 0);
            // Compared by subtraction because k may be the largest 64-bit number, and a + k would
            // wrap. For "abcdef" with start 3 and length 2, a is 2 and b is 4, and inserting "X"
            // gives "abXef".
            const std::uint64_t b = k > len - a ? len : a + k;
            const std::size_t ab = offset_of(s, a), bb = ab + offset_of(std::string_view(s).substr(ab), b - a);
            // Each test makes the subtraction in the next one valid, so their order matters.
            if (ab > value::kMaxText || ins.size() > value::kMaxText - ab ||
                s.size() - bb > value::kMaxText - ab - ins.size())
                return std::unexpected(kStringLong);
            std::string out;
            out.reserve(ab + ins.size() + (s.size() - bb));
            out.append(s, 0, ab);
            out += ins;
            out.append(s, bb);
            return Val(std::move(out));
        }
    }
}

Res<Val> Interp::logic_builtin(Builtin f, const std::string& name, const Args& args) {
    switch (f) {
        case Builtin::Get:
        case Builtin::Post:
        case Builtin::Put:
            // Refused without evaluating the arguments.
            return std::unexpected(fmt::format("{}: network access is not available to form scripts", name));
        case Builtin::Uuid: {
            constexpr unsigned __int128 k =
                (static_cast<unsigned __int128>(0x9E3779B97F4A7C15ULL) << 64) | 0xF39CC0605CEDC835ULL;
            // The text depends on the interpreter's work count alone, so the same count gives the
            // same text. The factor is odd, so different counts stay different after the product
            // is cut to 128 bits.
            const unsigned __int128 y = static_cast<unsigned __int128>(work) * k;
            return Val(fmt::format("{:016x}{:016x}", static_cast<std::uint64_t>(y >> 64),
                                   static_cast<std::uint64_t>(y)));
        }
        case Builtin::Choose: {
            FC_READ(n, arg_num(args, 0));
            if (!std::isfinite(n) || n < 1) return Val();
            const std::uint64_t k = builtin_detail::whole(n, 1);
            // The selector itself is argument 0, so k can be used as the index directly: 2 picks
            // the second choice. The choices not picked are not evaluated.
            if (k >= args.size()) return Val();
            return arg(args, static_cast<std::size_t>(k));
        }
        case Builtin::Exists: {
            if (args.empty()) return Val(0.0);
            auto found = all_of(args[0]);
            if (!found) {
                // A reference that cannot be resolved means "does not exist", but running out of a
                // limit must still stop the script.
                if (is_limit(found.error())) return std::unexpected(found.error());
                return Val(0.0);
            }
            return Val(found->empty() ? 0.0 : 1.0);
        }
        case Builtin::HasValue: {
            FC_READ(v, arg(args, 0));
            if (is_null(v)) return Val(0.0);
            if (const auto* t = v.text(); t && xfa::model::trim_space(*t).empty()) return Val(0.0);
            return Val(1.0);
        }
        case Builtin::Oneof: {
            FC_READ(v, arg(args, 0));
            FC_READ(candidates,
                    arg_values_keeping(std::span(args).subspan(std::min<std::size_t>(1, args.size())), false));
            for (Val& c : candidates) {
                // The cost is taken before c is moved from below, and the extra 1 makes even empty
                // values cost something.
                if (auto ch = charge(cost(v) + cost(c) + 1); !ch) return std::unexpected(ch.error());
                auto eq = binary("==", v, std::move(c));
                // A comparison that fails counts as no match, and the search goes on.
                if (eq && truthy(*eq)) return Val(1.0);
            }
            return Val(0.0);
        }
        case Builtin::Within: {
            FC_READ(v, arg(args, 0));
            FC_READ(lo, arg(args, 1));
            FC_READ(hi, arg(args, 2));
            // v is needed again for the upper bound, so it is moved only in the second comparison.
            // Both bounds are included, and a failed comparison gives 0.
            auto above = binary(">=", v, std::move(lo));
            if (!above || !truthy(*above)) return Val(0.0);
            auto below = binary("<=", std::move(v), std::move(hi));
            return Val(below && truthy(*below) ? 1.0 : 0.0);
        }
        case Builtin::Ref:
            if (args.empty()) return Val();
            return eval(args[0]);
        default:
            return eval_text(args);
    }
}

Res<Val> Interp::eval_text(const Args& args) {
    FC_READ(source, arg_str(args, 0));
    // Charged before parsing, one unit per 16 bytes, so a long source is paid for before the work
    // on it starts.
    if (auto c = charge(source.size() / 16); !c) return std::unexpected(c.error());
    auto stmts = parser::parse(source);
    if (!stmts) return std::unexpected(stmts.error());
    auto r = block(*stmts);
    if (!r) return std::unexpected(r.error());
    // The value is the second part of what block returns; the first part is dropped here.
    return std::move(r->second);
}

Res<Val> Interp::unit_builtin(Builtin f, const Args& args) {
    using namespace builtin_detail;
    FC_READ(s, arg_str(args, 0));
    if (f == Builtin::UnitType) {
        std::string_view rest = unit_part(s);
        return Val(std::string(unit_of(rest).second));
    }
    std::string target;
    if (args.size() >= 2) {
        FC_READ(u, arg_str(args, 1));
        target = std::move(u);
    }
    const double v = value::parse_num(s).value_or(0);
    const std::string_view from = unit_part(s);
    // A missing or blank target keeps the measurement's own unit, so the number comes out
    // unconverted.
    const std::string_view to = xfa::model::trim_space(target).empty() ? from : std::string_view(target);
    // Goes through inches: 25.4 from mm to cm is 25.4 / 25.4 * 2.54 = 2.54.
    return Val(v / unit_of(from).first * unit_of(to).first);
}

Res<Val> Interp::picture_builtin(Builtin f, const Args& args) {
    using namespace builtin_detail;
    switch (f) {
        case Builtin::Str: {
            FC_READ(x, arg_num(args, 0));
            double w = 10, d = 0;
            if (args.size() >= 2) {
                FC_READ(width, arg_num(args, 1));
                w = width;
            }
            if (args.size() >= 3) {
                FC_READ(decimals, arg_num(args, 2));
                d = decimals;
            }
            const auto width = static_cast<std::size_t>(clamped(w, 0, 1000));
            std::string t = value::fixed(x, static_cast<unsigned>(clamped(d, 0, 20)));
            // A number that does not fit is shown as a row of asterisks, not cut: 12345 in width 3
            // gives "***". One that fits is aligned to the right.
            if (t.size() > width) return Val(std::string(width, '*'));
            t.insert(0, width - t.size(), ' ');
            return Val(std::move(t));
        }
        case Builtin::Format: {
            FC_READ(picture, arg_str(args, 0));
            FC_READ(v, arg(args, 1));
            // A year or day mark makes it a date picture. The value is read once and converted to
            // text or number only after this choice.
            if (upper_has(picture, "YY") || upper_has(picture, "DD")) return Val(format_date_value(to_str(v), picture));
            return Val(format_number(to_num(v), number_picture(picture)));
        }
        case Builtin::Parse: {
            FC_READ(picture, arg_str(args, 0));
            FC_READ(text, arg_str(args, 1));
            // Tests the year mark alone, unlike Format, so a picture with days but no year is read
            // as a number.
            if (upper_has(picture, "YY")) {
                const auto d = dates::parse_date(text, picture);
                return d ? Val(format_civil(*d, "YYYY-MM-DD")) : Val();
            }
            std::string kept;
            for (const char c : text)
                if ((c >= '0' && c <= '9') || c == '-' || c == '.') kept += c;
            const auto n = value::parse_num(kept);
            return n ? Val(*n) : Val();
        }
        default: {
            FC_READ(s, arg_str(args, 0));
            std::string e = "url";
            if (args.size() >= 2) {
                FC_READ(name, arg_str(args, 1));
                e = value::ascii_lower(name);
            }
            // A name other than these two, known or not, means percent encoding. The two differ
            // only in decoding, where html passes a different flag.
            const bool entities = e == "html" || e == "xml";
            if (f == Builtin::Encode) return Val(entities ? entity_encode(s) : percent_encode(s));
            return Val(entities ? words::decode_entities(s, e == "html") : words::decode_percent(s));
        }
    }
}

Res<Val> Interp::date_builtin(Builtin f, const Args& args) {
    using namespace builtin_detail;
    static constexpr std::int64_t kDayNs = 86400000000000LL;
    switch (f) {
        case Builtin::Date: {
            const std::int64_t ns = clock_ns();
            // The first day of 1970 has the number 25568, and whole UTC days are added to it. A
            // clock set before 1970 gives that same first day.
            return Val(static_cast<double>(ns < 0 ? 25568 : ns / kDayNs + 25568));
        }
        case Builtin::Time: {
            const std::int64_t ns = clock_ns();
            // Milliseconds since midnight UTC: whole days drop out through the remainder.
            return Val(static_cast<double>(ns < 0 ? 0 : (ns / 1000000) % 86400000));
        }
        case Builtin::Date2Num:
        case Builtin::IsoDate2Num: {
            FC_READ(text, arg_str(args, 0));
            // IsoDate2Num leaves a second argument unevaluated.
            if (f == Builtin::IsoDate2Num || args.size() < 2) return Val(date2num(text, "YYYY-MM-DD"));
            FC_READ(picture, arg_str(args, 1));
            return Val(date2num(text, picture));
        }
        case Builtin::DateFmt:
        case Builtin::LocalDateFmt: {
            static constexpr std::string_view kStyles[] = {"M/D/YY", "MMM D, YYYY", "MMMM D, YYYY",
                                                           "EEEE, MMMM D, YYYY"};
            if (args.empty()) return Val(std::string(kStyles[1]));
            FC_READ(n, arg_num(args, 0));
            const std::int64_t style = clamped(n, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max());
            // Styles run from 1 to 4, hence the minus 1; a number outside that range gets style 2,
            // as a call without arguments does.
            return Val(std::string(style >= 1 && style <= 4 ? kStyles[style - 1] : kStyles[1]));
        }
        case Builtin::TimeFmt:
        case Builtin::LocalTimeFmt:
            // The same picture for every style, so the argument is not evaluated.
            return Val(std::string("HH:MM:SS"));
        case Builtin::Num2Date: {
            FC_READ(n, arg_num(args, 0));
            std::string picture = "MMM D, YYYY";
            if (args.size() >= 2) {
                FC_READ(p, arg_str(args, 1));
                picture = std::move(p);
            }
            // The picture is read before this test, so an error in it is reported even when the
            // day number is out of range.
            if (!std::isfinite(n) || std::fabs(n) >= 1e8) return Val();
            return Val(format_civil(dates::civil_from_days(static_cast<std::int64_t>(std::trunc(n))), picture));
        }
        case Builtin::Num2Time:
        case Builtin::Num2GMTime: {
            FC_READ(n, arg_num(args, 0));
            if (!std::isfinite(n) || n < 0) return Val();
            // Both functions read n as milliseconds and apply no zone shift: 3661000 gives 3661
            // seconds and "01:01:01".
            return Val(clock_text(whole(n / 1000, 0)));
        }
        default: {  // Time2Num, IsoTime2Num
            FC_READ(text, arg_str(args, 0));
            return Val(time_to_ms(text));
        }
    }
}

#undef FC_READ

}  // namespace dovel_js::formcalc
