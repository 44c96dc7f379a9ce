// One entry of the graphics-state stack (`State`) and its parts: the
// graphics parameters (`GraphicsState`) and the text parameters
// (`TextState`), with the setters' normalisations and the text-matrix
// arithmetic. A save copies a whole `State`; fonts, colour spaces, patterns,
// soft masks and functions are shared handles, the small lists are copied.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lurra/interpret/types.h"

namespace lurra_interpret::font {
class Font;
}
namespace lurra_interpret::function {
class Function;
}
namespace lurra_interpret::soft_mask {
class SoftMask;
}

namespace lurra_interpret::interpret::state {

using types::Affine;
using types::BlendMode;
using types::ColorSpaceRef;
using types::Components;
using types::DashArray;
using types::LineCap;
using types::LineJoin;
using types::Path;
using types::PatternRef;

using FunctionRef = std::shared_ptr<const function::Function>;
using SoftMaskRef = std::shared_ptr<const soft_mask::SoftMask>;

// The transfer function in force: one function for every colour component,
// or one per component (the fourth is held, not applied).
struct ActiveTransferFunction {
    enum class Kind : std::uint8_t { Single, Four } kind = Kind::Single;
    std::array<FunctionRef, 4> functions{};  // Single: functions[0]

    // Red, green and blue through their functions (defined with handle_gs).
    std::array<float, 4> apply(std::array<float, 4> rgba) const;
};

// What a restore must undo of one clip: a clip that had no effect, or a clip
// given to the device (and to the context's bounding boxes).
enum class ClipType : std::uint8_t { NoEffect = 0, Device = 1 };

// The font of the text state: none, a resolved font, or a standard-14
// replacement marked as such. `vertical` is set by the font module for a
// Type 0 font in vertical writing.
struct FontSlot {
    std::shared_ptr<const font::Font> font;
    bool replacement = false;
    bool vertical = false;

    bool has_font() const { return font != nullptr; }
};

struct GraphicsState {
    float line_width = 1;
    float miter_limit = 10;
    LineCap line_cap = LineCap::Butt;
    LineJoin line_join = LineJoin::Miter;
    DashArray dash_array;
    float dash_offset = 0;
    // A null space is DeviceGray (or the device space of the components'
    // count) until the colour module sets real spaces.
    ColorSpaceRef stroke_color_space;
    ColorSpaceRef fill_color_space;
    Components stroke_color{0.0f};
    Components fill_color{0.0f};
    PatternRef stroke_pattern;
    PatternRef fill_pattern;
    float stroke_alpha = 1;
    float fill_alpha = 1;
    BlendMode blend_mode = BlendMode::Normal;
    SoftMaskRef soft_mask;
    std::optional<ActiveTransferFunction> transfer_function;

    // The setters of w, J, j and d.
    void set_line_width(double w);
    void set_line_cap(double v);
    void set_line_join(double v);
    // The dash rule over values already read (reading stops at the first
    // element that is not a number).
    void set_dash(std::span<const float> values, float phase);
};

// The dash array that the dash rule makes of `values`: empty for a negative,
// infinite or NaN entry or when every entry is zero; zeros become 0.01.
DashArray convert_dash_array(std::span<const float> values);

// A PDF number operand as an integer: reals truncated toward zero, NaN 0,
// saturating at the 64-bit range.
std::int64_t operand_to_int(double v);

struct TextState {
    FontSlot font;
    float font_size = 1;
    Affine text_matrix;
    Affine text_line_matrix;
    float char_spacing = 0;
    float word_spacing = 0;
    float horizontal_scaling = 100;
    float leading = 0;
    float rise = 0;
    std::uint8_t render_mode = 0;
    // Outlines of glyphs shown in render modes 4 to 7, user space; becomes a
    // clip at ET.
    Path text_clip;

    void set_render_mode(double v);
    // One number of a TJ array.
    void apply_adjustment(float adj);
    // The advance after a shown code whose width (thousandths of text
    // space) is `width`; `vertical` picks the direction, `one_byte_space`
    // says the code was the one-byte code 32.
    void apply_advance(float width, bool vertical, bool one_byte_space);
    // The advance after a shown code of `length` bytes, by the font's width
    // and direction of the code (defined with text showing).
    void apply_code_advance(std::uint32_t code, std::uint32_t length);
    // Whether TJ numbers and advances move along y.
    bool vertical() const { return !font.has_font() || font.vertical; }
};

// A matrix moved by (tx, ty) in its own space.
Affine translate_in_place(const Affine& m, double tx, double ty);

struct State {
    TextState text_state;
    Affine ctm;
    GraphicsState graphics_state;
    std::vector<ClipType> clips;

    explicit State(const Affine& transform) : ctm(transform) {}

    // cm: ctm := m x ctm (m applied first).
    void pre_concat(const Affine& m) { ctm = ctm * m; }
};

}  // namespace lurra_interpret::interpret::state
