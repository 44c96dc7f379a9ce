// Colour spaces and colours: the eleven kinds read from names and arrays
// under a nesting limit, their initial colours and Decode arrays, conversion
// of single colours and runs of components to sRGB (device CMYK through one
// built-in profile, ICC-based spaces through lcms2, the calibrated and Lab
// spaces by formula), the page's Default colour spaces and the per-thread
// colour-fallback flag.
//
// Mapping of names: `X::new` is `X::make`; `ColorSpaceType::new_from_name`
// and `new_inner` keep their names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/function.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::color {

namespace icc {
class ICCProfile;
}

using lurra_syntax::object::Object;
using lurra_syntax::object::array::F32Pair;
using Components = lurra_syntax::util::SmallVec<float, 4>;

// Colour spaces nest at most this many levels (0 to 31).
inline constexpr int COLOR_SPACE_DEPTH_LIMIT = 32;
// DeviceN spaces have at most this many colourants.
inline constexpr std::size_t DEVICE_N_COLORANT_LIMIT = 255;

enum class ColorSpaceKind : std::uint8_t {
    DeviceCMYK = 0,
    DeviceGray = 1,
    DeviceRGB = 2,
    Pattern = 3,
    Indexed = 4,
    ICCBased = 5,
    CalGray = 6,
    CalRGB = 7,
    Lab = 8,
    Separation = 9,
    DeviceN = 10,
};

class ColorSpaceType;

// A shared, immutable colour space.
class ColorSpace {
public:
    static ColorSpace device_gray();
    static ColorSpace device_rgb();
    static ColorSpace device_cmyk();
    // A Pattern space over DeviceGray.
    static ColorSpace pattern();
    static std::optional<ColorSpace> new_from_name(std::string_view name);
    // Builds from a name or array at a nesting depth; nothing at depth 32
    // and beyond.
    static std::optional<ColorSpace> within(const Object& object, cache::Cache* cache, int depth);
    // As `within` at depth 0, an Indexed space without a usable table
    // allowed.
    static std::optional<ColorSpace> new_allowing_tableless(const Object& object, cache::Cache* cache);
    // The space of an image whose samples are never read (a device that
    // takes only its place): as `new_allowing_tableless`, except that an ICC
    // profile whose refusal could not make the space Indexed is decoded (so
    // that the same objects are read) but not parsed, and the space is
    // absent: nothing then tells it from the space built in full.
    static std::optional<ColorSpace> for_unread_samples(const Object& object, cache::Cache* cache);

    explicit ColorSpace(std::shared_ptr<const ColorSpaceType> t) : type_(std::move(t)) {}

    const ColorSpaceType& type() const { return *type_; }
    ColorSpaceKind kind() const;
    // This space, or the first space below a chain of Pattern spaces.
    const ColorSpace& working() const;
    std::size_t num_components() const;
    Components initial_color() const;
    std::vector<F32Pair> default_decode_arr(float bits_per_component) const;
    std::vector<F32Pair> inverted_default_decode_arr(float bits_per_component) const;

    // r, g, b, a in 0 to 1; opaque black when the conversion fails.
    std::array<float, 4> to_rgba(std::span<const float> components, float opacity,
                                 bool normalised) const;
    // RGB bytes from 8-bit components (DeviceGray, DeviceRGB, DeviceCMYK,
    // ICCBased, and Pattern over one of them); `picture` as
    // `ICCProfile::convert_u8` takes it.
    bool convert_u8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                    std::uint64_t picture = 0) const;
    // RGB bytes from float components, every kind.
    bool convert_f32(std::span<const float> in, std::span<std::uint8_t> out, bool normalised) const;

    friend bool operator==(const ColorSpace& a, const ColorSpace& b) { return a.type_ == b.type_; }

private:
    std::shared_ptr<const ColorSpaceType> type_;
};

struct CalGray {
    std::array<float, 3> white_point{1, 1, 1};
    std::array<float, 3> black_point{0, 0, 0};
    float gamma = 1;
    static CalGray make(const lurra_syntax::object::Dict& dict);
};

struct CalRgb {
    std::array<float, 3> white_point{1, 1, 1};
    std::array<float, 3> black_point{0, 0, 0};
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<float, 3> gamma{1, 1, 1};
    static CalRgb make(const lurra_syntax::object::Dict& dict);
};

struct Lab {
    std::array<float, 4> range{-100, 100, -100, 100};
    std::array<float, 3> white_point{1, 1, 1};
    static Lab make(const lurra_syntax::object::Dict& dict);
};

struct Indexed {
    // hival + 1 entries of the base's components, 0 to 1, one after another.
    std::vector<float> palette;
    ColorSpace base;
    std::uint32_t backed = 0;  // entries that came from the lookup data (K)
    std::uint8_t hival = 0;
    bool short_table = false;
    bool tableless = false;
};

struct Separation {
    std::optional<function::Function> tint;
    ColorSpace alternate;
    bool none = false;
    bool all = false;
};

struct DeviceN {
    std::optional<function::Function> tint;
    ColorSpace alternate;
    std::uint8_t colorants = 1;
    bool all_none = false;
};

class ColorSpaceType {
public:
    using Payload = std::variant<std::monostate, ColorSpace, Indexed,
                                 std::shared_ptr<const icc::ICCProfile>, CalGray, CalRgb, Lab,
                                 Separation, DeviceN>;

    static std::optional<ColorSpaceType> new_from_name(std::string_view name);
    static std::optional<ColorSpaceType> new_inner(const Object& object, cache::Cache* cache,
                                                   int depth, bool allow_tableless = false);

    ColorSpaceType(ColorSpaceKind k, Payload p = {}) : kind(k), payload(std::move(p)) {}

    ColorSpaceKind kind;
    Payload payload;
};

// Indexed::new over the array's elements after the family name.
std::optional<Indexed> make_indexed(const lurra_syntax::object::Array& array, cache::Cache* cache,
                                    int depth, bool allow_tableless);

// True for an Indexed array whose hival is missing, not a number, not
// finite or negative after truncation.
bool has_unusable_hival(const Object& object);

enum class DeviceFamily : std::uint8_t { Gray, RGB, CMYK };
std::optional<DeviceFamily> device_family_of_name(std::string_view name);
std::optional<DeviceFamily> device_family_of_object(const Object& object);

// The page's DefaultGray, DefaultRGB and DefaultCMYK, resolved on first use.
class DefaultColorSpaces {
public:
    DefaultColorSpaces(cache::Cache* cache, const lurra_syntax::page::Resources* resources)
        : cache_(cache), resources_(resources) {}
    struct Entry {
        ColorSpace space;
        cache::Key128 key;
    };
    std::optional<Entry> get(DeviceFamily family);
    ColorSpace device(DeviceFamily family);

private:
    cache::Cache* cache_;
    const lurra_syntax::page::Resources* resources_;
    std::array<std::optional<std::optional<Entry>>, 3> slots_;
};

struct Color {
    ColorSpace space = ColorSpace::device_gray();
    Components components{0.0f};
    float opacity = 1;

    std::array<float, 4> to_rgba() const { return space.to_rgba(components.span(), opacity, false); }
    static Color from_rgba(float r, float g, float b, float a);
    // cyan, magenta, yellow, black and opacity, for DeviceGray and DeviceCMYK.
    std::optional<std::array<float, 5>> ink_tints() const;
};

// CMYK bytes to RGB bytes through the built-in profile; the output must be
// exactly 3 bytes per 4 input bytes.
bool cmyk_to_srgb8(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// The tint function's outputs, or the alternate's initial colour (the
// fallback flag raised) when there is no function or it fails.
Components eval_tint_transform(const std::optional<function::Function>& tint,
                               const ColorSpace& alternate, std::span<const float> inputs);

// The page's colour-fallback flag (kept with the page allowances): set, and
// read-and-clear.
void note_color_fallback();
bool take_color_fallback();

// byte = trunc(clamp(v * 255 + 0.5, 0, 255)); NaN gives 0.
// Inline: it runs per pixel and per component.
inline std::uint8_t to_byte(float v) {
    if (!(v > 0)) return 0;
    const float s = v * 255.0f + 0.5f;
    return s >= 255.0f ? 255 : static_cast<std::uint8_t>(s);
}

}  // namespace lurra_interpret::color
