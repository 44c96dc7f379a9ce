/*
 * Turns a field's look into its stored form and back: text settings live in the default appearance
 * string (DA), colours in a widget's MK dictionary, border width and style in its BS dictionary.
 * patch_da edits an existing DA token by token and patch_widget_look changes MK and BS, so a patch
 * that touches both text and border needs both calls. look goes the other way and reads the DA and
 * the first widget into a Look. The code here changes entries only; appearance streams stay as
 * they were until the widgets are redrawn.
 */
#include "forms/author/look_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "forms/appearance/toolkit.h"
#include "forms/read/lookups.h"
#include "forms/values/objects.h"

namespace dovel_forms::author::look {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Helvetica leaves the switch and shares the final return with values outside the enum. There is
// no default label, so compilers that check enum switches can point out an enumerator added later.
std::string_view resource_name(LookFont font) {
    switch (font) {
        case LookFont::Times: return "TiRo";
        case LookFont::Courier: return "Cour";
        case LookFont::Helvetica: break;
    }
    return "Helv";
}

std::string_view style_letter(BorderStyle style) {
    switch (style) {
        case BorderStyle::Dashed: return "D";
        case BorderStyle::Beveled: return "B";
        case BorderStyle::Inset: return "I";
        case BorderStyle::Underline: return "U";
        case BorderStyle::Solid: break;
    }
    return "S";
}

std::string da_string(LookFont font, double size, const Rgb& color) {
    // NaN is tested first because std::clamp would pass it through. It becomes 0, which in a DA
    // asks for automatic text size; 140 becomes 100 and -3 becomes 0.
    const double s = std::isnan(size) ? 0 : std::clamp(size, 0.0, kMaxLookSize);
    return fmt::format("/{} {} Tf {} {} {} rg", resource_name(font), appearance::n(s), appearance::n(color[0]),
                       appearance::n(color[1]), appearance::n(color[2]));
}

namespace {

// Splits at white space only, so a name keeps its slash: "/Helv 12 Tf 0 g" gives five tokens. The
// operands of an operator are then simply the tokens before it, which patch_da and da_colour rely
// on.
std::vector<std::string> da_tokens(std::string_view da) {
    std::vector<std::string> out;
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; };
    while (i < da.size()) {
        while (i < da.size() && space(da[i])) ++i;
        const std::size_t start = i;
        while (i < da.size() && !space(da[i])) ++i;
        // Trailing white space leaves i equal to start, and no empty token is added for it.
        if (i > start) out.emplace_back(da.substr(start, i - start));
    }
    return out;
}

bool is_float(const std::string& token) {
    if (token.empty()) return false;
    char* end = nullptr;
    errno = 0;
    (void)std::strtod(token.c_str(), &end);
    // The whole token has to be consumed, so "0.5" passes and "0.5x" does not.
    return end == token.c_str() + token.size();
}

}  // namespace

std::string patch_da(std::string_view da, std::optional<double> size, const LookPatch& patch) {
    // The text is returned before it is split, because joining the tokens again would turn each
    // run of white space into one space. A patch of borders or background alone takes this way
    // out.
    if (!patch.font && !patch.text_color && !size) return std::string(da);
    auto tokens = da_tokens(da);
    if (patch.font || size) {
        const auto parsed = appearance::parse_da(da);
        // Whichever of font and size is not given is taken from the old DA, since both are written
        // again together.
        const std::string font = patch.font ? std::string(resource_name(*patch.font)) : parsed.font;
        double s = size ? *size : parsed.size;
        s = std::isnan(s) ? 0 : std::clamp(s, 0.0, appearance::kMaxDaSize);
        bool placed = false;
        // Searches from the end, as the last Tf is the one in force. The index stops at 2, so the
        // two operands before it exist; in "/Helv 12 Tf 0 g" the Tf is token 2, tokens 0 and 1 are
        // replaced and "0 g" stays.
        for (std::size_t k = tokens.size(); k-- > 2;) {
            if (tokens[k] == "Tf") {
                tokens[k - 2] = "/" + font;
                tokens[k - 1] = appearance::n(s);
                placed = true;
                break;
            }
        }
        if (!placed) {
            tokens.push_back("/" + font);
            tokens.push_back(appearance::n(s));
            tokens.emplace_back("Tf");
        }
    }
    if (patch.text_color) {
        const auto& c = *patch.text_color;
        const std::vector<std::string> fresh = {appearance::n(c[0]), appearance::n(c[1]), appearance::n(c[2]), "rg"};
        bool replaced = false;
        // Finds the last fill-colour operator with a full set of numeric operands, whatever its
        // colour space. One with too few or non-numeric operands is passed over and the search
        // goes on towards the start.
        for (std::size_t k = tokens.size(); k-- > 0;) {
            std::size_t operands = 0;
            if (tokens[k] == "rg") operands = 3;
            else if (tokens[k] == "g") operands = 1;
            else if (tokens[k] == "k") operands = 4;
            else continue;
            if (k < operands) continue;
            bool numbers = true;
            for (std::size_t j = k - operands; j < k; ++j) numbers = numbers && is_float(tokens[j]);
            if (!numbers) continue;
            // The range ends at k + 1 so that the operator goes with its operands. In "/Helv 12 Tf
            // 0 g", k is 4 with one operand: tokens 3 and 4 are erased and the four new ones go in
            // at 3.
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(k - operands),
                         tokens.begin() + static_cast<std::ptrdiff_t>(k + 1));
            tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(k - operands), fresh.begin(), fresh.end());
            replaced = true;
            break;
        }
        // With no usable colour operator in the DA, the new one goes at the end, where nothing
        // after it can override it.
        if (!replaced) tokens.insert(tokens.end(), fresh.begin(), fresh.end());
    }
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

namespace {

// The components are written as given, without clamping to 0..1.
Object color_array(const Rgb& c) {
    return Object(Array{Object::real(c[0]), Object::real(c[1]), Object::real(c[2])});
}

// The dictionary under `key` changed by `f`: an indirect one replaced under
// its own number, a direct one set on the widget read afresh.
template <class F>
std::expected<void, FormError> patch_entry(Document& doc, ObjRef widget, std::string_view key, F&& f) {
    std::optional<ObjRef> indirect;
    // Stays empty when the key is absent or its value is not a dictionary, so `f` then builds the
    // entry from nothing.
    Dict entry;
    {
        const Dict w = values::objects::dict_or_empty(doc, widget);
        indirect = w.reference(key);
        if (w.contains(key)) {
            auto resolved = read::resolved(doc, w, key);
            // Copied, because the resolved value ends with this block and the document is only
            // changed after it.
            if (const Dict* d = read::dict_of(resolved.get())) entry = *d;
        }
    }
    f(entry);
    if (indirect) {
        // Keeping the number means the widget's reference stays valid, and whatever else refers to
        // the same object takes on the change too.
        doc.set(indirect->num, indirect->generation, Object(std::move(entry)));
        return {};
    }
    return values::objects::change(doc, widget, [&](Dict& d) { d.set(key, Object(std::move(entry))); });
}

}  // namespace

std::expected<void, FormError> patch_widget_look(Document& doc, ObjRef widget, const LookPatch& patch) {
    using State = ColorChange::State;
    // Font and text colour do not count here: a patch with only those returns without touching the
    // document, as they belong to the DA.
    const bool colors = patch.border_color.state != State::Keep || patch.background_color.state != State::Keep;
    if (!patch.border_width && !patch.border_style && !colors) return {};
    {
        // Checked before either entry is written, so a refused widget leaves the document
        // unchanged.
        auto o = doc.get(widget.num, widget.generation);
        if (!o->as_dict() && !o->as_stream()) return std::unexpected(FormError::invalid("the widget is not a dictionary"));
    }
    // Keep matches neither branch and leaves the key alone. Removing a colour from a widget
    // without an MK still gives it an empty one, because patch_entry stores the entry in any case.
    auto apply = [](Dict& mk, std::string_view key, const ColorChange& change) {
        if (change.state == State::Remove) mk.remove(key);
        else if (change.state == State::Set) mk.set(key, color_array(change.color));
    };
    if (colors) {
        auto r = patch_entry(doc, widget, "MK", [&](Dict& mk) {
            apply(mk, "BC", patch.border_color);
            apply(mk, "BG", patch.background_color);
        });
        if (!r) return r;
    }
    if (patch.border_width || patch.border_style) {
        auto r = patch_entry(doc, widget, "BS", [&](Dict& bs) {
            if (patch.border_width) bs.set("W", Object::real(*patch.border_width));
            if (patch.border_style) {
                bs.set("S", Object::name(style_letter(*patch.border_style)));
                // A dash pattern already present is kept. Other styles do not remove D, so going
                // from dashed to solid and back restores the old pattern.
                if (*patch.border_style == BorderStyle::Dashed && !bs.contains("D")) {
                    bs.set("D", Object(Array{Object::integer(3)}));
                }
            }
        });
        if (!r) return r;
    }
    return {};
}

namespace {

// Colour components as RGB: one gray, three RGB or four CMYK numbers; none
// for any other count.
std::optional<Rgb> rgb_of(const std::vector<double>& c) {
    // Clamping alone would let NaN through; infinities also become 0 here rather than an end of
    // the range.
    const auto unit = [](double x) { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; };
    if (c.size() == 1) return Rgb{unit(c[0]), unit(c[0]), unit(c[0])};
    if (c.size() == 3) return Rgb{unit(c[0]), unit(c[1]), unit(c[2])};
    if (c.size() == 4) {
        const double k = unit(c[3]);
        // Each ink and black darken by multiplication: CMYK 0, 0.5, 1, 0.2 gives RGB 0.8, 0.4, 0.
        return Rgb{(1 - unit(c[0])) * (1 - k), (1 - unit(c[1])) * (1 - k), (1 - unit(c[2])) * (1 - k)};
    }
    return std::nullopt;
}

// Null for `mk` means no colour, so look can pass on a missing MK unchecked. One element that is
// not a number voids the whole colour, and an empty array gives none through rgb_of.
std::optional<Rgb> mk_colour(const Document& doc, const Dict* mk, std::string_view key) {
    if (!mk) return std::nullopt;
    auto value = read::resolved(doc, *mk, key);
    const auto* array = value ? value->as_array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<double> nums;
    for (const auto& e : *array) {
        auto r = doc.resolve(e);
        auto x = r ? r->as_f64() : std::nullopt;
        if (!x) return std::nullopt;
        nums.push_back(*x);
    }
    return rgb_of(nums);
}

// The colour of the DA's last fill-colour operation ("g", "rg" or "k").
Rgb da_colour(std::string_view da) {
    const auto tokens = da_tokens(da);
    // Black is the result when no complete colour operation is found.
    Rgb out{0, 0, 0};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::size_t n = tokens[i] == "g" ? 1 : tokens[i] == "rg" ? 3 : tokens[i] == "k" ? 4 : 0;
        // Later operations overwrite earlier ones: "0 g 1 0 0 rg" gives black at token 1 and then
        // red at token 5, from tokens 2 to 4.
        if (n == 0 || i < n) continue;
        std::vector<double> c;
        for (std::size_t j = i - n; j < i; ++j) {
            char* end = nullptr;
            const double x = std::strtod(tokens[j].c_str(), &end);
            // Stopping early leaves fewer than n components, so the size test below drops the
            // operation and the colour found before it stands.
            if (end == tokens[j].c_str() || *end != '\0') break;
            c.push_back(x);
        }
        if (c.size() == n)
            if (auto rgb = rgb_of(c)) out = *rgb;
    }
    return out;
}

}  // namespace

Look look(const Document& doc, const Field& field) {
    Look out;
    // Set before the early returns, so a field without a usable widget still reports its own text
    // colour.
    out.text_color = da_colour(field.da);
    if (field.widgets.empty()) return out;
    // `widget` points into the held object, as `mk` and `bs` point into their resolved values;
    // each holder has to outlive its pointer.
    auto held = doc.get(field.widgets.front().reference.num, field.widgets.front().reference.generation);
    const Dict* widget = read::dict_of(held.get());
    if (!widget) return out;
    auto mk_value = read::resolved(doc, *widget, "MK");
    const Dict* mk = read::dict_of(mk_value.get());
    out.border_color = mk_colour(doc, mk, "BC");
    out.background_color = mk_colour(doc, mk, "BG");
    out.border_width = appearance::line_width(doc, *widget);
    auto bs_value = read::resolved(doc, *widget, "BS");
    if (const Dict* bs = read::dict_of(bs_value.get())) {
        // A missing or unknown style name matches no branch and leaves the default, solid.
        const auto s = bs->name("S");
        if (s == std::optional<std::string_view>("D")) out.border_style = BorderStyle::Dashed;
        else if (s == std::optional<std::string_view>("B")) out.border_style = BorderStyle::Beveled;
        else if (s == std::optional<std::string_view>("I")) out.border_style = BorderStyle::Inset;
        else if (s == std::optional<std::string_view>("U")) out.border_style = BorderStyle::Underline;
    }
    return out;
}

}  // namespace dovel_forms::author::look
