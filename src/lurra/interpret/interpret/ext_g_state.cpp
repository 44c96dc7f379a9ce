/*
 * Applies an ExtGState dictionary to the current graphics state by walking its keys in dictionary
 * order and handling each one on its own, so one bad value doesn't stop the rest. Helpers turn the
 * compound values into state: blend modes by table lookup, transfer functions as one or four
 * shared functions, fonts through the font resolver. The stored transfer function is evaluated
 * later, per colour, by its apply method. Keys outside the list are passed over.
 */
#include "lurra/interpret/interpret/ext_g_state.h"

#include <cmath>

#include "lurra/interpret/font/resolve.h"
#include "lurra/interpret/function.h"
#include "lurra/interpret/soft_mask.h"

namespace lurra_interpret::interpret::state {

using lurra_syntax::object::Array;
using lurra_syntax::object::Dict;
using lurra_syntax::object::Name;
using lurra_syntax::object::Number;
using lurra_syntax::object::Object;

namespace {

// The position in this table is cast straight to types::BlendMode, so the order has to match the
// enumerators. Inserting or moving a name here alone would silently select other modes.
constexpr std::string_view BLEND_NAMES[] = {
    "Normal",    "Multiply",  "Screen",     "Overlay", "Darken",     "Lighten",
    "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
    "Hue",       "Saturation", "Color",     "Luminosity",
};

// A single name that isn't known gives Normal. An array is a list of preferences: the first known
// name wins, so [/Foo /Multiply] gives Multiply. Every path returns a value, which the BM case in
// handle_gs relies on when it dereferences the result.
std::optional<types::BlendMode> blend_mode_of(const Dict& dict) {
    if (auto name = dict.get<Name>("BM")) return convert_blend_mode(name->view()).value_or(types::BlendMode::Normal);
    if (auto array = dict.get<Array>("BM")) {
        auto it = array->iter<Name>();
        while (auto n = it.next())
            if (auto mode = convert_blend_mode(n->view())) return mode;
    }
    return types::BlendMode::Normal;
}

FunctionRef shared(function::Function f) { return std::make_shared<const function::Function>(std::move(f)); }

// The transfer function a TR or TR2 value gives: nothing when the value
// leaves it unchanged, an empty optional inside when it removes it.
std::optional<std::optional<ActiveTransferFunction>> transfer_of(const Object& value,
                                                                 cache::Cache* cache) {
    // Any name counts as removal, whichever name it is; it isn't looked up.
    if (value.is<Name>()) return std::optional<ActiveTransferFunction>();
    if (const Array* array = value.as<Array>()) {
        ActiveTransferFunction four;
        four.kind = ActiveTransferFunction::Kind::Four;
        auto it = array->flex_iter();
        // All four slots must be filled. An array that is too short or has one unusable function
        // returns early and leaves the old transfer function in place; elements after the fourth
        // are not read.
        for (auto& slot : four.functions) {
            auto element = it.next<Object>();
            if (!element) return std::nullopt;
            auto f = function::Function::make(*element, cache);
            if (!f) return std::nullopt;
            slot = shared(std::move(*f));
        }
        return std::optional<ActiveTransferFunction>(four);
    }
    auto f = function::Function::make(value, cache);
    if (!f) return std::nullopt;
    // The kind isn't set here: a lone function relies on the default kind of the type, and apply
    // then uses slot 0 for red, green and blue.
    ActiveTransferFunction single;
    single.functions[0] = shared(std::move(*f));
    return std::optional<ActiveTransferFunction>(single);
}

}  // namespace

// Linear search whose index is the enum value: "Screen" is found at index 2 and becomes the
// enumerator with value 2. Case matters, and an unknown name gives nothing so that callers can
// choose their own default.
std::optional<types::BlendMode> convert_blend_mode(std::string_view name) {
    for (std::size_t k = 0; k < std::size(BLEND_NAMES); ++k)
        if (BLEND_NAMES[k] == name) return static_cast<types::BlendMode>(k);
    return std::nullopt;
}

namespace {

// /Font [dictionary size]: both or nothing.
void set_font(const Dict& dict, context::Context& context) {
    auto a = dict.get<lurra_syntax::object::Array>("Font");
    if (!a) return;
    std::optional<lurra_syntax::object::Object> first, second;
    auto it = a->raw_iter();
    // Elements are read raw and references resolved by hand with the array's own context. An array
    // with fewer than two elements returns before anything is changed.
    for (auto* slot : {&first, &second}) {
        auto e = it.next();
        if (!e) return;
        if (e->is_ref) *slot = lurra_syntax::reader::resolve<lurra_syntax::object::Object>(e->ref.id(), a->context);
        else *slot = std::move(e->value);
    }
    const Dict* font_dict = first ? first->as<Dict>() : nullptr;
    const Number* size = second ? second->as<Number>() : nullptr;
    if (!font_dict || !size) return;
    // The font is resolved before the text state is fetched, since the resolver gets the whole
    // context. Font and size are then written together.
    auto slot = font::resolve_font(context, *font_dict);
    auto& ts = context.get_mut().text_state;
    ts.font = std::move(slot);
    ts.font_size = font::cid::to_f32(size->as_f64());
}

}  // namespace

void handle_gs(const Dict& dict, context::Context& context, const lurra_syntax::page::Resources& resources) {
    GraphicsState& gs = context.get_mut().graphics_state;
    cache::Cache* cache = context.cache.resources.get();
    bool transfer_done = false;
    for (const Name& key_name : dict.keys()) {
        const std::string_view key = key_name.as_str();
        if (key == "LW") {
            // Zero, negative, infinite and NaN widths all become 0, so -2 is stored as 0 and 1.5
            // as 1.5.
            if (auto v = dict.get<float>(key)) gs.line_width = std::isfinite(*v) && *v > 0 ? *v : 0.0f;
        } else if (key == "LC") {
            if (auto v = dict.get<Number>(key)) {
                const auto c = v->as_i64();
                gs.line_cap = c == 1 ? types::LineCap::Round : c == 2 ? types::LineCap::Square : types::LineCap::Butt;
            }
        } else if (key == "LJ") {
            if (auto v = dict.get<Number>(key)) {
                const auto j = v->as_i64();
                gs.line_join = j == 1 ? types::LineJoin::Round : j == 2 ? types::LineJoin::Bevel : types::LineJoin::Miter;
            }
        } else if (key == "ML") {
            if (auto v = dict.get<float>(key)) gs.miter_limit = *v;
        } else if (key == "D") {
            // The value has the form [[3 2] 0]: a dash array, then a phase. The phase is read only
            // if the array was found, and the dash is left alone unless both are there.
            if (auto d = dict.get<Array>(key)) {
                auto it = d->flex_iter();
                auto dashes = it.next<Array>();
                auto phase = dashes ? it.next<float>() : std::nullopt;
                if (dashes && phase) {
                    std::vector<float> values;
                    auto numbers = dashes->iter<float>();
                    while (auto v = numbers.next()) values.push_back(*v);
                    gs.set_dash(values, *phase);
                }
            }
        } else if (key == "CA") {
            if (auto v = dict.get<float>(key)) gs.stroke_alpha = *v;
        } else if (key == "ca") {
            if (auto v = dict.get<float>(key)) gs.fill_alpha = *v;
        } else if (key == "BM") {
            gs.blend_mode = *blend_mode_of(dict);
        } else if (key == "TR" || key == "TR2") {
            // TR and TR2 are handled once, at whichever key comes first. TR2 is preferred when
            // both exist, so the result doesn't depend on the key order.
            if (transfer_done) continue;
            transfer_done = true;
            auto value = dict.get<Object>(dict.contains_key("TR2") ? "TR2" : "TR");
            if (!value) continue;
            // The outer optional says whether to change anything. The inner one is what gets
            // stored, and an empty inner one clears the current function.
            if (auto t = transfer_of(*value, cache)) gs.transfer_function = *t;
        } else if (key == "SMask") {
            // A name other than None leaves the current mask alone, while a value that is neither
            // a name nor a dictionary clears it.
            if (auto name = dict.get<Name>(key)) {
                if (name->is("None")) gs.soft_mask.reset();
            } else if (auto smask = dict.get<Dict>(key)) {
                // An unusable dictionary removes the soft mask too.
                auto m = soft_mask::SoftMask::make(*smask, context, resources);
                gs.soft_mask = m ? std::make_shared<const soft_mask::SoftMask>(std::move(*m)) : nullptr;
            } else {
                gs.soft_mask.reset();
            }
        } else if (key == "Font") {
            set_font(dict, context);
        }
    }
}

// Only the first three components are mapped; alpha at index 3 passes through. A component keeps
// its input when its slot is null, the evaluation fails or the output is empty. With Kind::Four
// the fourth function isn't used here.
std::array<float, 4> ActiveTransferFunction::apply(std::array<float, 4> rgba) const {
    for (int c = 0; c < 3; ++c) {
        const FunctionRef& f = kind == Kind::Single ? functions[0] : functions[c];
        if (!f) continue;
        const float in = rgba[c];
        if (auto out = f->eval({&in, 1}); out && !out->empty()) rgba[c] = (*out)[0];
    }
    return rgba;
}

}  // namespace lurra_interpret::interpret::state
