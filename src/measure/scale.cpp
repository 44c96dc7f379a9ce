/*
 * Builds measurement scales, checks them, and converts them to and from rectilinear Measure
 * dictionaries. from_ratio goes through calibrate and calibrate through make, so the builders
 * share one path to the finished scale. Reading takes each number format through read_format,
 * which resolves references on the way, and the first failure is handed up as a MeasureError. The
 * builders, the reader and the writer all run validate, so the limits are held in one place.
 * Labels and ratios are treated as UTF-8 and walked character by character with next_char.
 */
#include "measure/scale.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace dovel_measure {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// Both tables are indexed by PageUnit::Value, and from_label turns a table position back into a
// Value, so the order must stay that of the enum. A millimetre is 72 / 25.4, about 2.835 points.
constexpr double kPointsPerUnit[] = {1, 72, 72 / 25.4, 72 / 2.54};
constexpr std::string_view kUnitLabels[] = {"pt", "in", "mm", "cm"};

// The next code point of UTF-8 text; an invalid sequence gives U+FFFD and
// one byte.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A
    // continuation byte matches none and gives 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text counts as invalid too. One byte is still consumed,
    // so the loops of the callers end.
    if (n == 0 || i + n > s.size()) {
        ++i;
        return b < 0x80 ? b : 0xFFFD;
    }
    // The mask keeps the payload of the first byte: for C3 A9 it is 0x1F, leaving 3, and 3 << 6
    // joined with 0x29 gives U+00E9.
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            // Just the first byte is passed over, so the byte that broke the sequence is read
            // afresh by the next call.
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (t & 0x3F);
    }
    i += n;
    return c;
}

bool white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

// Empty text passes, which lets a scale have no ratio text; good_label refuses blank text by
// itself.
bool all_printable(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!printable(next_char(s, i))) return false;
    return true;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
    return n;
}

// The limit counts characters of the untrimmed text, so 24 letters of two bytes each still fit.
bool good_label(std::string_view s, std::size_t most) {
    return char_count(s) <= most && !trim_white(s).empty() && all_printable(s);
}

bool good_factor(double v) { return std::isfinite(v) && v >= kMinFactor && v <= kMaxFactor; }

std::uint32_t power_of_ten(std::uint8_t precision) {
    std::uint32_t v = 1;
    for (std::uint8_t i = 0; i < precision; ++i) v *= 10;
    return v;
}

Dict number_format(std::string_view label, double factor, std::uint8_t precision) {
    Dict d;
    d.set("Type", Object::name("NumberFormat"));
    d.set("U", Object(PdfString::text(label)));
    d.set("C", Object::real(factor));
    d.set("F", Object::name(precision == 0 ? "R" : "D"));
    // D is the power of ten, 100 for two places. Whole numbers use F /R without D, which
    // read_format reads back as precision 0.
    if (precision != 0) d.set("D", Object::integer(power_of_ten(precision)));
    d.set("FD", Object::boolean(true));
    d.set("SS", Object(PdfString::text("")));
    return d;
}

Object one_of(Dict d) {
    Array a;
    a.push_back(Object(std::move(d)));
    return Object(std::move(a));
}

std::optional<double> number(const dovel_cos::document::Document& doc, const Object* value) {
    if (!value) return std::nullopt;
    const auto r = doc.resolve(*value);
    if (!r || (r->kind() != Object::Kind::Integer && r->kind() != Object::Kind::Real)) return std::nullopt;
    return r->as_f64();
}

struct Format {
    std::string label;
    double factor = 0;
    std::uint8_t precision = 2;
};

std::expected<std::uint8_t, MeasureError> decimal_places(const dovel_cos::document::Document& doc,
                                                         const Dict& nf) {
    const Object* entry = nf.get("D");
    if (!entry) return 2;
    const auto r = doc.resolve(*entry);
    // 100 stands in for a D that isn't a number or has no integer value, such as 1000.5, and gives
    // two places like a missing D.
    std::int64_t d = 100;
    if (r && r->kind() == Object::Kind::Integer) {
        d = *r->as_int();
    } else if (r && r->kind() == Object::Kind::Real) {
        d = r->as_int().value_or(100);
    }
    // D 1000 equals p when places is 3. A value that isn't a power of ten from 1 to 1,000,000,
    // such as 50 or 0, falls through to the refusal.
    std::int64_t p = 1;
    for (std::uint8_t places = 0; places <= kMaxPrecision; ++places, p *= 10)
        if (d == p) return places;
    return std::unexpected(invalid("unsupported measurement precision"));
}

std::expected<Format, MeasureError> read_format(const dovel_cos::document::Document& doc, const Dict& measure,
                                                std::string_view key) {
    const Object* entry = measure.get(key);
    if (!entry) return std::unexpected(invalid("measurement scale lacks a number format"));
    const auto arr = doc.resolve(*entry);
    const Array* list = arr ? arr->as_array() : nullptr;
    if (!list) return std::unexpected(invalid("invalid measurement number format"));
    // An empty array is refused here as well, before the first element is read.
    if (list->size() != 1) return std::unexpected(invalid("compound measurement units are not supported yet"));
    const auto nf = dict_of(doc, (*list)[0]);
    if (!nf) return std::unexpected(invalid("invalid number format dictionary"));
    Format out;
    bool decimal = true;
    // Only a name decides the format: a string such as (T) leaves it decimal. With R the entry D
    // isn't looked at, so an unsupported D 50 is accepted there.
    if (const Object* f = nf->get("F")) {
        const auto r = doc.resolve(*f);
        if (auto name = r ? r->as_name() : std::nullopt) {
            if (*name == "R") {
                decimal = false;
                out.precision = 0;
            } else if (*name != "D") {
                return std::unexpected(invalid("fractional measurement formats are not supported yet"));
            }
        }
    }
    if (decimal) {
        auto places = decimal_places(doc, *nf);
        if (!places) return std::unexpected(places.error());
        out.precision = *places;
    }
    // A missing or non-string U gives an empty label, which validate refuses for X and A; the
    // range of the factor is left to validate too.
    out.label = text(doc, *nf, "U");
    auto factor = number(doc, nf->get("C"));
    if (!factor) return std::unexpected(invalid("missing conversion factor"));
    out.factor = *factor;
    return out;
}

}  // namespace

MeasureError invalid(std::string_view message) { return MeasureError(std::string(message)); }

bool usable_coordinate(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }
bool usable_point(const Point& p) { return usable_coordinate(p[0]) && usable_coordinate(p[1]); }

std::optional<Dict> dict_of(const dovel_cos::document::Document& doc, const Object& value) {
    const auto r = doc.resolve(value);
    if (!r) return std::nullopt;
    if (const auto* d = r->as_dict()) return *d;
    if (const auto* s = r->as_stream()) return s->dict;
    return std::nullopt;
}

std::string_view trim_white(std::string_view s) {
    while (!s.empty()) {
        std::size_t i = 0;
        if (!white(next_char(s, i))) break;
        s.remove_prefix(i);
    }
    while (!s.empty()) {
        // Step back to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
        std::size_t i = start;
        const char32_t c = next_char(s, i);
        // Trimming stops when the decoded bytes don't reach the end. For E2 80 83 start goes back
        // two bytes, next_char gives U+2003 and takes all three, so they are removed together.
        if (i != s.size() || !white(c)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string_view PageUnit::label() const { return kUnitLabels[v_]; }
double PageUnit::points() const { return kPointsPerUnit[v_]; }

std::optional<PageUnit> PageUnit::from_label(std::string_view text) {
    const std::string_view t = trim_white(text);
    for (std::uint8_t i = 0; i < 4; ++i)
        if (t == kUnitLabels[i]) return PageUnit(static_cast<Value>(i));
    return std::nullopt;
}

std::string shortest_form(double value) {
    // Fixed notation of the smallest doubles takes over 320 characters, hence the large buffer.
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// to_chars writes a sign and at least two exponent digits: 1e-07 becomes 1e-7 and 1e+30 becomes
// 1e30.
std::string exponent_form(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return "0";
    const std::string_view t(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = t.find('e');
    if (e == std::string_view::npos) return std::string(t);
    std::string out(t.substr(0, e + 1));
    std::string_view exp = t.substr(e + 1);
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        if (exp[0] == '-') out += '-';
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
    out += exp;
    return out;
}

std::string ratio_number(double value) {
    std::string s = fmt::format("{:.6f}", value);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        while (!s.empty() && s.back() == '.') s.pop_back();
    }
    // 0.0000001 prints as 0.000000 and is trimmed to 0, so the exponent form keeps it visible as
    // 1e-7; 1e25 has 26 digits and is shortened.
    if (s == "0" || s.size() > 24) return exponent_form(value);
    return s;
}

std::string text(const dovel_cos::document::Document& doc, const Dict& dict, std::string_view key) {
    const Object* entry = dict.get(key);
    if (!entry) return {};
    const auto r = doc.resolve(*entry);
    const PdfString* s = r ? r->as_string() : nullptr;
    return s ? s->to_text() : std::string();
}

// The order of the checks decides which message a scale that breaks several rules gets.
std::expected<void, MeasureError> Scale::validate() const {
    for (const double f : {x, y, distance_factor, area_factor})
        if (!good_factor(f)) return std::unexpected(invalid("scale factors must be finite and between 1e-12 and 1e12"));
    if (precision > kMaxPrecision) return std::unexpected(invalid("precision must be between 0 and 6 decimal places"));
    if (!good_label(unit, kMaxLabelChars) || !good_label(area_unit, kMaxAreaLabelChars))
        return std::unexpected(invalid("unit labels must be 1 to 24 printable characters"));
    if (ratio.size() > kMaxRatioBytes || !all_printable(ratio)) return std::unexpected(invalid("invalid scale ratio"));
    return {};
}

std::expected<Scale, MeasureError> Scale::make(double factor, std::string_view unit, std::uint8_t precision) {
    Scale s;
    s.x = s.y = factor;
    s.unit = std::string(unit);
    s.area_unit = s.unit + "^2";
    s.precision = precision;
    // The text is built before the factor is checked, but validate looks at the factors first, so
    // a bad factor is reported and not an overlong ratio.
    s.ratio = fmt::format("1 pt = {} {}", shortest_form(factor), unit);
    if (auto ok = s.validate(); !ok) return std::unexpected(ok.error());
    return s;
}

std::expected<Scale, MeasureError> Scale::calibrate(const Point& a, const Point& b, double distance,
                                                    std::string_view unit, std::uint8_t precision) {
    if (!usable_point(a) || !usable_point(b)) return std::unexpected(invalid(kGeometryMessage));
    if (!std::isfinite(distance) || !(distance > 0))
        return std::unexpected(invalid("calibration distance must be finite and positive"));
    const double g = std::hypot(b[0] - a[0], b[1] - a[1]);
    if (g < kSamePoint) return std::unexpected(invalid("calibration needs two distinct points"));
    // A segment from (0,0) to (3,4) is 5 long, so a distance of 10 gives the factor 2. The check
    // above keeps the divisor away from zero.
    return make(distance / g, unit, precision);
}

std::expected<Scale, MeasureError> Scale::from_ratio(const Point& a, const Point& b, double page_value,
                                                     PageUnit page_unit, double real_value, std::string_view unit,
                                                     std::uint8_t precision) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    if (!positive(page_value) || !positive(real_value))
        return std::unexpected(invalid("both sides of a scale ratio must be finite and positive"));
    // For 1 in = 10 ft and points 1 apart the factor is 10 / 72, about 0.139 ft per user unit;
    // points 0.5 apart double it.
    auto s = calibrate(a, b, real_value / (page_unit.points() * page_value), unit, precision);
    if (!s) return s;
    // Replaces the 1 pt text that make wrote, so the scale is validated once more.
    s->ratio = fmt::format("{} {} = {} {}", ratio_number(page_value), page_unit.label(), ratio_number(real_value), unit);
    if (auto ok = s->validate(); !ok) return std::unexpected(ok.error());
    return s;
}

std::expected<Dict, MeasureError> Scale::dictionary() const {
    // The fields are public and may have changed since the scale was built.
    if (auto ok = validate(); !ok) return std::unexpected(ok.error());
    Dict d;
    d.set("Type", Object::name("Measure"));
    d.set("Subtype", Object::name("RL"));
    d.set("R", Object(PdfString::text(ratio)));
    d.set("X", one_of(number_format(unit, x, precision)));
    // Y is left out when equal, and read then copies X. CYX is 1 because y is already in the unit
    // of x.
    if (y != x) {
        d.set("Y", one_of(number_format(unit, y, precision)));
        d.set("CYX", Object::real(1.0));
    }
    d.set("D", one_of(number_format(unit, distance_factor, precision)));
    d.set("A", one_of(number_format(area_unit, area_factor, precision)));
    return d;
}

std::expected<Scale, MeasureError> Scale::read(const dovel_cos::document::Document& doc, const Object& measure) {
    const auto m = dict_of(doc, measure);
    if (!m) return std::unexpected(invalid("invalid measure dictionary"));
    if (const Object* subtype = m->get("Subtype")) {
        const auto r = doc.resolve(*subtype);
        // A missing, null or unresolvable Subtype is taken as rectilinear.
        if (r && !r->is_null() && !r->is_name("RL"))
            return std::unexpected(invalid("only rectilinear measurement scales are supported"));
    }
    auto xf = read_format(doc, *m, "X");
    if (!xf) return std::unexpected(xf.error());
    Scale s;
    s.unit = xf->label;
    s.x = s.y = xf->factor;
    if (m->contains("Y")) {
        auto yf = read_format(doc, *m, "Y");
        if (!yf) return std::unexpected(yf.error());
        auto cyx = number(doc, m->get("CYX"));
        if (!cyx) return std::unexpected(invalid("Y scale requires CYX for lengths and areas"));
        // CYX converts y units to x units: a Y factor 2 with CYX 3 gives 6 per user unit. A
        // product of zero or below is refused by validate.
        s.y = yf->factor * *cyx;
    }
    auto df = read_format(doc, *m, "D");
    if (!df) return std::unexpected(df.error());
    s.distance_factor = df->factor;
    // Readings take their precision from D alone; that of X and A is dropped, though an
    // unsupported one there still refuses the scale.
    s.precision = df->precision;
    if (df->label != xf->label)
        return std::unexpected(invalid("different coordinate and distance units are not supported yet"));
    auto af = read_format(doc, *m, "A");
    if (!af) return std::unexpected(af.error());
    s.area_unit = af->label;
    s.area_factor = af->factor;
    s.ratio = text(doc, *m, "R");
    if (auto ok = s.validate(); !ok) return std::unexpected(ok.error());
    return s;
}

}  // namespace dovel_measure
