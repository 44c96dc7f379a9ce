// The coarse colour model of colour conversion: a PDF colour space read into
// a small self-contained value, and colour components in such a space turned
// into RGB. Calibrated and ICC-based spaces count as their device family,
// Lab goes through a fixed formula, Indexed spaces are looked up, and
// exponential, one-input sampled and calculator tint functions are
// evaluated. Nothing here fails: whatever cannot be read is gray.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "cos/object.h"

namespace dovel_cos::document {
class Document;
}
namespace dovel_cos::budget {
class DecodeBudget;
}

namespace dovel_edit::colour {

namespace tint {
class Function;
}

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Levels of nested spaces read; deeper ones are gray.
inline constexpr std::uint8_t kMaxSpaceDepth = 5;
// Decoded bytes of an Indexed lookup stream.
inline constexpr std::uint64_t kLookupLimit = 268'435'456;
// The largest hival.
inline constexpr std::uint64_t kMaxHival = 255;

struct Space;

// An owned nested space; copying copies it.
class Nested {
  public:
    Nested();
    explicit Nested(Space s);
    Nested(const Nested& other);
    Nested(Nested&&) noexcept = default;
    Nested& operator=(const Nested& other);
    Nested& operator=(Nested&&) noexcept = default;
    ~Nested();
    const Space& get() const { return *p_; }

  private:
    std::unique_ptr<Space> p_;
};

struct Gray {};
struct Rgb {};
struct Cmyk {};
struct Pattern {};
struct Lab {
    std::array<double, 2> a{-100, 100};
    std::array<double, 2> b{-100, 100};
    std::array<double, 3> white{0.9505, 1.0, 1.089};
};
// A type 2 (exponential interpolation) tint function.
struct Exponential {
    std::vector<double> c0;
    std::vector<double> c1;
    double n = 1.0;
};
struct Indexed {
    // Only the entries up to hival are kept: no index reads past them.
    std::vector<std::uint8_t> lookup;
    Nested base;
    std::uint64_t hival = 0;
};
// Separation and DeviceN. A tint transform that is neither exponential nor
// `function` leaves the colour as gray, darker for a stronger tint.
struct Separation {
    std::optional<Exponential> tint;
    // A sampled or calculator tint transform; shared, never changed.
    std::shared_ptr<const tint::Function> function;
    Nested alternate;
    std::uint64_t colourants = 1;
};

struct Space {
    std::variant<Gray, Rgb, Cmyk, Lab, Indexed, Separation, Pattern> v;
    template <class T>
    bool is() const { return std::holds_alternative<T>(v); }
    // Components a colour in this space has (and an Indexed entry reads).
    std::uint64_t components() const;
};

using RgbColour = std::array<double, 3>;

// `object` read as a colour space with the "ColorSpace" resources in force.
// Decodes of lookup streams are charged to `budget` when one is given.
Space space_of(const Document& doc, const Object& object, const Dict& resources, std::uint8_t depth,
               dovel_cos::budget::DecodeBudget* budget = nullptr);

// The colour as RGB, each channel 0 to 1; missing components count as 0.
RgbColour rgb(const Space& space, const std::vector<double>& components);

// The integers and reals among an array's resolved elements.
std::vector<double> nums(const Document& doc, const Object* object);

}  // namespace dovel_edit::colour
