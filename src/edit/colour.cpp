/*
 * Reads PDF colour spaces into a Space value and turns colour components in such a space into RGB
 * from 0 to 1. Reading starts in space_of, which handles names and hands arrays to cs_family; that
 * calls back into space_of for base and alternate spaces, one level deeper each time. Conversion
 * in rgb follows the same nesting down to a device space or Lab. Damaged input does not raise an
 * error: a space that cannot be read becomes grey or its family's default, and missing components
 * count as 0.
 */
#include "edit/colour.h"

#include <algorithm>
#include <cmath>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/images/common.h"
#include "edit/tint.h"

namespace dovel_edit::colour {

namespace {

using dovel_cos::object::Array;
using dovel_edit::images::detail::dict_of;
using dovel_edit::images::detail::is_number;

Space cs_gray() { return Space{Gray{}}; }

// x clamped to 0 to 1; infinite or not a number gives 0.
double cs_unit(double x) {
    if (!std::isfinite(x)) return 0;
    return std::clamp(x, 0.0, 1.0);
}

// Lets rgb take a component list that is too short for its space.
double cs_at(const std::vector<double>& c, std::size_t i) { return i < c.size() ? c[i] : 0.0; }

// No value means that the name is not built in, so that space_of goes on to look it up in the
// resources.
std::optional<Space> cs_device(std::string_view name) {
    if (name == "DeviceGray" || name == "CalGray" || name == "G") return cs_gray();
    if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") return Space{Rgb{}};
    if (name == "DeviceCMYK" || name == "CMYK") return Space{Cmyk{}};
    if (name == "Pattern") return Space{Pattern{}};
    return std::nullopt;
}

// A direct integer, or a direct real with an integral value.
std::optional<double> cs_whole(const Object* o) {
    if (!o) return std::nullopt;
    if (o->kind() == Object::Kind::Integer) return *o->as_f64();
    if (o->kind() == Object::Kind::Real) {
        const double v = *o->as_f64();
        if (std::isfinite(v) && v == std::trunc(v)) return v;
    }
    return std::nullopt;
}

bool cs_is_none(const Document& doc, const Object& o) {
    auto r = doc.resolve(o);
    return r && r->is_name("None");
}

// The array must not be empty, since its first element is read unchecked; space_of sees to that.
Space cs_family(const Document& doc, const Array& a, const Dict& resources, std::uint8_t depth,
                dovel_cos::budget::DecodeBudget* budget) {
    auto first = doc.resolve(a[0]);
    auto family = first ? first->as_name() : std::nullopt;
    if (!family) return cs_gray();
    const std::string_view f = *family;
    // Passed to each nested read, so a space that refers to itself ends at the depth limit as
    // grey.
    const std::uint8_t next = depth + 1;
    const Object* e1 = a.size() > 1 ? &a[1] : nullptr;
    if (f == "DeviceGray" || f == "CalGray") return cs_gray();
    if (f == "DeviceRGB" || f == "CalRGB" || f == "RGB") return Space{Rgb{}};
    if (f == "DeviceCMYK" || f == "CMYK") return Space{Cmyk{}};
    if (f == "Pattern") return Space{Pattern{}};
    if (f == "ICCBased") {
        auto s = e1 ? doc.resolve(*e1) : nullptr;
        const auto* stream = s ? s->as_stream() : nullptr;
        if (!stream) return Space{Rgb{}};
        // An alternate space wins over the component count, which is looked at only when there is
        // none.
        if (const Object* alt = stream->dict.get("Alternate")) return space_of(doc, *alt, resources, next, budget);
        const auto n = cs_whole(stream->dict.get("N"));
        if (n && *n == 1) return cs_gray();
        if (n && *n == 4) return Space{Cmyk{}};
        return Space{Rgb{}};
    }
    if (f == "Lab") {
        Lab lab;
        if (auto d = e1 ? dict_of(doc, e1) : std::nullopt) {
            // Taken over only when complete; otherwise the values that Lab starts with stay.
            if (auto w = nums(doc, d->get("WhitePoint")); w.size() == 3) lab.white = {w[0], w[1], w[2]};
            if (auto r = nums(doc, d->get("Range")); r.size() == 4) {
                lab.a = {r[0], r[1]};
                lab.b = {r[2], r[3]};
            }
        }
        return Space{std::move(lab)};
    }
    if (f == "Indexed" || f == "I") {
        Indexed ix;
        if (!e1) {
            ix.base = Nested(Space{Rgb{}});
            return Space{std::move(ix)};
        }
        ix.base = Nested(space_of(doc, *e1, resources, next, budget));
        double hival = 0;
        if (a.size() > 2) {
            auto h = doc.resolve(a[2]);
            if (h && is_number(*h)) hival = *h->as_f64();
        }
        if (!(hival >= 0)) hival = 0;  // NaN too
        // Limited before the cast, because converting a double too large for the integer type is
        // undefined.
        ix.hival = static_cast<std::uint64_t>(std::min(hival, static_cast<double>(kMaxHival)));
        // A table for indexes 0 to 255 over an RGB base takes 256 * 3 = 768 bytes. Anything longer
        // is cut off, and a shorter table stays short, with rgb reading the rest as 0.
        const std::uint64_t wanted = (ix.hival + 1) * ix.base.get().components();
        if (a.size() > 3) {
            auto t = doc.resolve(a[3]);
            if (const auto* str = t ? t->as_string() : nullptr) {
                const auto& bytes = str->bytes;
                ix.lookup.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min<std::size_t>(bytes.size(), wanted)));
            } else if (const auto* st = t ? t->as_stream() : nullptr) {
                const auto view = doc.decoding_view(*st);
                // With a budget the decoding goes through it; without one only the lookup limit
                // applies. A failed decode leaves the table empty.
                auto d = budget ? budget->decode_within(view, kLookupLimit) : view.decoded_within(kLookupLimit);
                if (d) {
                    if (d->size() > wanted) d->resize(wanted);
                    ix.lookup = std::move(*d);
                }
            }
        }
        return Space{std::move(ix)};
    }
    if (f == "Separation" || f == "DeviceN") {
        auto names = e1 ? doc.resolve(*e1) : nullptr;
        const Array* list = names ? names->as_array() : nullptr;
        // A colourant named None, or a list holding nothing else, becomes the Pattern variant,
        // which has one component and gives black in rgb.
        if (names && names->is_name("None")) return Space{Pattern{}};
        // The check for an empty list is needed because all_of is true when there are no elements.
        if (list && !list->empty() &&
            std::all_of(list->begin(), list->end(), [&](const Object& o) { return cs_is_none(doc, o); }))
            return Space{Pattern{}};
        Separation sep;
        if (f == "DeviceN" && list && !list->empty()) sep.colourants = list->size();
        sep.alternate = a.size() > 2 ? Nested(space_of(doc, a[2], resources, next, budget)) : Nested(cs_gray());
        if (auto fn = a.size() > 3 ? dict_of(doc, &a[3]) : std::nullopt) {
            const Object* type = fn->get("FunctionType");
            const bool two = type && is_number(*type) && *type->as_f64() == 2.0;
            if (two) {
                Exponential e;
                // An absent C0 or C1 stands for 0 or 1. One that is present but unreadable gives
                // an empty list instead, and then the tint yields no components.
                e.c0 = fn->get("C0") ? nums(doc, fn->get("C0")) : std::vector<double>{0.0};
                e.c1 = fn->get("C1") ? nums(doc, fn->get("C1")) : std::vector<double>{1.0};
                if (const Object* n = fn->get("N")) {
                    auto v = doc.resolve(*n);
                    if (v && is_number(*v)) e.n = *v->as_f64();
                }
                sep.tint = std::move(e);
            }
        }
        // Only reached when the exponential form was not taken, so at most one of tint and
        // function is set. The fallback in rgb relies on that.
        if (!sep.tint && a.size() > 3) sep.function = tint::read(doc, a[3], budget);
        return Space{std::move(sep)};
    }
    return cs_gray();
}

// Goes from Lab through XYZ to linear RGB and then applies the sRGB curve.
RgbColour cs_lab(const Lab& lab, double l, double a, double b) {
    const auto within = [](double x, const std::array<double, 2>& r) {
        // The bounds are sorted because clamp requires the lower one first, and a file may give
        // them reversed.
        const double lo = std::min(r[0], r[1]), hi = std::max(r[0], r[1]);
        if (std::isnan(lo) || std::isnan(hi)) return std::isnan(x) ? 0.0 : x;
        return std::isnan(x) ? lo : std::clamp(x, lo, hi);
    };
    l = std::isnan(l) ? 0.0 : std::clamp(l, 0.0, 100.0);
    a = within(a, lab.a);
    b = within(b, lab.b);
    const double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const auto inv = [](double t) {
        // Below the threshold a straight line replaces the cube. The two meet there, both giving
        // about 0.00886, so there is no jump in dark colours.
        return t >= 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
    };
    const double x = 0.9505 * inv(fx), y = inv(fy), z = 1.089 * inv(fz);
    const double lr = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double lg = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double lb = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    // Strong Lab colours can fall outside sRGB, with channels below 0 or above 1, so each one is
    // cut to the range before the curve. L 100 with a and b at 0 comes out as white.
    const auto encode = [](double v) {
        if (!std::isfinite(v)) return 0.0;
        v = std::max(0.0, v);
        if (v > 1) return 1.0;
        if (v <= 0.0031308) return 12.92 * v;
        return 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    return {encode(lr), encode(lg), encode(lb)};
}

}  // namespace

// Without a given space it holds grey, so there is always an object to refer to.
Nested::Nested() : p_(std::make_unique<Space>(Space{Gray{}})) {}
Nested::Nested(Space s) : p_(std::make_unique<Space>(std::move(s))) {}
// Copies the whole nested space, so two copies never share one.
Nested::Nested(const Nested& other) : p_(std::make_unique<Space>(*other.p_)) {}
Nested& Nested::operator=(const Nested& other) {
    if (this != &other) p_ = std::make_unique<Space>(*other.p_);
    return *this;
}
Nested::~Nested() = default;

// How many numbers make up one colour. An indexed space takes a single index, whatever its base
// needs; rgb asks the base itself when it steps through the table.
std::uint64_t Space::components() const {
    if (is<Rgb>() || is<Lab>()) return 3;
    if (is<Cmyk>()) return 4;
    if (const auto* s = std::get_if<Separation>(&v)) return s->colourants;
    return 1;
}

// Elements that are not numbers are left out, so [0 /X 1] gives two values. Callers that need a
// fixed count must check the size.
std::vector<double> nums(const Document& doc, const Object* object) {
    std::vector<double> out;
    if (!object) return out;
    auto r = doc.resolve(*object);
    const Array* a = r ? r->as_array() : nullptr;
    if (!a) return out;
    for (const Object& e : *a) {
        auto v = doc.resolve(e);
        if (v && is_number(*v)) out.push_back(*v->as_f64());
    }
    return out;
}

Space space_of(const Document& doc, const Object& object, const Dict& resources, std::uint8_t depth,
               dovel_cos::budget::DecodeBudget* budget) {
    if (depth >= kMaxSpaceDepth) return cs_gray();
    auto r = doc.resolve(object);
    if (!r) return cs_gray();
    if (auto name = r->as_name()) {
        if (auto d = cs_device(*name)) return std::move(*d);
        // The value is read with empty resources, so a name that leads to another custom name ends
        // as grey instead of being followed further.
        if (const Object* value = resources.get(*name)) return space_of(doc, *value, Dict{}, depth + 1, budget);
        return cs_gray();
    }
    if (const Array* a = r->as_array()) {
        if (a->empty()) return cs_gray();
        return cs_family(doc, *a, resources, depth, budget);
    }
    return cs_gray();
}

RgbColour rgb(const Space& space, const std::vector<double>& c) {
    return std::visit(
        [&](const auto& s) -> RgbColour {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, Gray>) {
                const double g = cs_unit(cs_at(c, 0));
                return {g, g, g};
            } else if constexpr (std::is_same_v<T, Rgb>) {
                return {cs_unit(cs_at(c, 0)), cs_unit(cs_at(c, 1)), cs_unit(cs_at(c, 2))};
            } else if constexpr (std::is_same_v<T, Cmyk>) {
                // Black scales what the other inks leave: cyan 0.2 with black 0.5 gives red 0.8 *
                // 0.5 = 0.4.
                const double k = 1 - cs_unit(cs_at(c, 3));
                return {(1 - cs_unit(cs_at(c, 0))) * k, (1 - cs_unit(cs_at(c, 1))) * k, (1 - cs_unit(cs_at(c, 2))) * k};
            } else if constexpr (std::is_same_v<T, Lab>) {
                return cs_lab(s, cs_at(c, 0), cs_at(c, 1), cs_at(c, 2));
            } else if constexpr (std::is_same_v<T, Indexed>) {
                double i = cs_at(c, 0);
                // NaN and negative indexes become 0, fractions round to the nearest entry, and the
                // next step holds the result at the highest index before the cast.
                i = std::isnan(i) ? 0.0 : std::round(std::max(i, 0.0));
                const std::uint64_t index = std::min(i, static_cast<double>(s.hival)) >= 0
                                                ? static_cast<std::uint64_t>(std::min(i, static_cast<double>(s.hival)))
                                                : 0;
                const Space& base = s.base.get();
                const std::uint64_t n = base.components();
                std::vector<double> entry(n);
                for (std::uint64_t j = 0; j < n; ++j) {
                    // With an RGB base, index 2 reads bytes 6, 7 and 8.
                    const std::uint64_t at = index * n + j;
                    entry[j] = at < s.lookup.size() ? s.lookup[at] / 255.0 : 0.0;
                }
                // Table bytes run from 0 to 1 after division, but Lab needs its own ranges: L is
                // scaled to 100, and a and b are spread over their range. With a range of -100 to
                // 100, a byte of 255 gives 100.
                if (const auto* lab = std::get_if<Lab>(&base.v)) {
                    const double lo_a = lab->a[0], hi_a = lab->a[1], lo_b = lab->b[0], hi_b = lab->b[1];
                    return cs_lab(*lab, entry[0] * 100, lo_a + (hi_a - lo_a) * entry[1],
                                  lo_b + (hi_b - lo_b) * entry[2]);
                }
                return rgb(base, entry);
            } else if constexpr (std::is_same_v<T, Separation>) {
                if (s.function) {
                    std::vector<double> in(s.colourants);
                    for (std::size_t i = 0; i < in.size(); ++i) in[i] = cs_unit(cs_at(c, i));
                    // If the function cannot be evaluated, control falls through to the grey
                    // estimate below, because tint is then empty.
                    if (auto out = s.function->eval(in)) return rgb(s.alternate.get(), *out);
                }
                // With no usable function the strongest ink sets the darkness: 0.2 and 0.7 give a
                // grey of 0.3.
                if (!s.tint) {
                    double m = 0;
                    const std::size_t n = std::min<std::uint64_t>(s.colourants, c.size());
                    for (std::size_t i = 0; i < n; ++i)
                        if (!std::isnan(c[i])) m = std::max(m, c[i]);
                    const double g = 1 - cs_unit(m);
                    return {g, g, g};
                }
                double t = cs_unit(cs_at(c, 0));
                if (s.tint->n != 1) t = std::pow(t, s.tint->n);
                // Uses the shorter of the two lists so that neither is read past its end.
                // Components the alternate space still lacks are then read as 0.
                const std::size_t k = std::min(s.tint->c0.size(), s.tint->c1.size());
                std::vector<double> alt(k);
                for (std::size_t i = 0; i < k; ++i) alt[i] = s.tint->c0[i] + t * (s.tint->c1[i] - s.tint->c0[i]);
                return rgb(s.alternate.get(), alt);
            } else {
                return {0, 0, 0};
            }
        },
        space.v);
}

}  // namespace dovel_edit::colour
