/*
 * Turns the JSON arguments of a field property change into typed settings and applies them as one
 * edit. form_set_props settles which fields are meant, asks Automation::field_props_arg for the
 * settings of each name, and passes a single edit or a batch to Automation::apply. field_props_arg
 * hands the format, validate, calculate and appearance values to the small readers above it. The
 * edits reach apply only after all names and arguments have been read without error. On a rename,
 * the fields are copied before apply and compared with those after it, to report which other
 * calculations changed.
 */
#include "automation/forms/props_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "automation/args.h"
#include "automation/forms/form_fill.h"
#include "automation/view.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "forms/af/script.h"
#include "forms/author.h"
#include "forms/values.h"

namespace dovel_automation::forms {

using Json = nlohmann::json;
using dovel_forms::quote;
using dovel_forms::author::FieldProps;
namespace look = dovel_forms::author::look;
namespace af = dovel_forms::af;

namespace {

// A null member counts as absent, so callers need a single test for "not given". The pointer
// refers into args and holds as long as args is neither changed nor destroyed.
const Json* props_member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(key));
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

// A JSON integer written without fraction, exponent or minus sign.
std::optional<std::uint64_t> plain_count(const Json* v) {
    // The library keeps the sign in the value's type: parsed text 2 is unsigned, while -2 and 2.0
    // are not and give nullopt. A JSON value built in C++ from a signed int is held as signed, so
    // it gives nullopt too, even when it is positive.
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<std::uint64_t>();
}

// One boolean of the "flags" argument and the bit of the field's /Ff entry it sets. inverted marks
// a key whose meaning is the opposite of the bit's: PDF has "do not scroll" and "do not spell
// check" bits, so true for such a key clears the bit.
struct FlagKey {
    std::string_view key;
    std::uint32_t mask;
    bool inverted;
};
// The masks are the PDF flag positions less one, so position 25 (comb) is 1 << 24.
// radios_in_unison and rich_text share a mask because PDF gives that bit one meaning for buttons
// and another for text fields. Nothing in this table ties a key to a field kind.
constexpr FlagKey kFlagKeys[] = {
    {"comb", 1u << 24, false},         {"commit_immediately", 1u << 26, false}, {"editable", 1u << 18, false},
    {"file_select", 1u << 20, false},  {"multi_select", 1u << 21, false},       {"password", 1u << 13, false},
    {"radios_in_unison", 1u << 25, false}, {"rich_text", 1u << 25, false},     {"scroll", 1u << 23, true},
    {"sort", 1u << 19, false},         {"spell_check", 1u << 22, true},
};

// Turns the caller's 1-based widget number into a 0-based index: 3 gives 2, and an absent argument
// gives 0, the first widget. Zero and negative numbers are refused before the subtraction, so the
// cast to unsigned can't wrap. The upper end isn't checked here, as the field isn't known at this
// point.
std::expected<std::uint64_t, ToolError> widget_index(const Json& args) {
    auto w = json::Args(args).opt_int("widget");
    if (!w) return std::unexpected(w.error());
    if (!*w) return 0;
    if (**w <= 0) return std::unexpected(bad("widget must be a positive 1-based index"));
    return static_cast<std::uint64_t>(**w - 1);
}

}  // namespace

// Accepts the string "none" or an object with a type. Unlike validate_arg and calculate_arg it
// doesn't refuse unknown keys, and a member of the wrong JSON type falls back to its default; the
// mask text is the exception, since it has no default.
std::expected<af::Format, ToolError> format_arg(const Json& value) {
    if (value.is_string() && value.get_ref<const std::string&>() == "none") return af::Format(af::Format::None{});
    if (!value.is_object()) {
        return std::unexpected(bad("format must be an object such as {\"type\": \"number\", \"decimals\": 2}, or \"none\""));
    }
    std::string type;
    // A missing or non-string type leaves the text empty, which matches no branch and ends in the
    // unknown type error at the bottom.
    if (auto it = value.find("type"); it != value.end() && it->is_string()) type = it->get<std::string>();
    // Limits the number before narrowing it to 8 bits. With a top of 255, decimals 300 becomes
    // 255; a bare cast would give 44. The fallback is used when the key is missing or isn't a
    // plain count.
    auto count = [&](std::string_view key, std::uint64_t fallback, std::uint64_t top) -> std::uint8_t {
        auto it = value.find(std::string(key));
        auto n = plain_count(it == value.end() ? nullptr : &*it);
        return static_cast<std::uint8_t>(n ? std::min(*n, top) : fallback);
    };
    auto text = [&](std::string_view key, std::string fallback) {
        auto it = value.find(std::string(key));
        return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    if (type == "none") return af::Format(af::Format::None{});
    if (type == "number") {
        af::Format::Number n;
        n.decimals = count("decimals", 2, 255);
        n.separator = count("separator", 0, 4);
        n.negative = count("negative", 0, 3);
        n.currency = text("currency", "");
        // The argument says whether the currency follows the number, but the setting says whether
        // it precedes it, hence the negation. Without the argument the currency goes in front.
        bool after = false;
        if (auto it = value.find("currency_after"); it != value.end() && it->is_boolean()) after = it->get<bool>();
        n.prepend = !after;
        return af::Format(std::move(n));
    }
    if (type == "percent") {
        af::Format::Percent p;
        p.decimals = count("decimals", 2, 255);
        p.separator = count("separator", 0, 4);
        return af::Format(p);
    }
    if (type == "date") return af::Format(af::Format::Date{text("pattern", "mm/dd/yyyy")});
    if (type == "time") return af::Format(af::Format::Time{text("pattern", "HH:MM")});
    // The position in this list is the stored code, so the order matters: zip is 0, zip4 is 1,
    // phone is 2 and ssn is 3, as Acrobat's AFSpecial functions number them.
    static constexpr std::string_view kSpecial[] = {"zip", "zip4", "phone", "ssn"};
    for (std::size_t k = 0; k < std::size(kSpecial); ++k) {
        if (type == kSpecial[k]) return af::Format(af::Format::Special{static_cast<std::uint8_t>(k)});
    }
    if (type == "mask") {
        auto it = value.find("mask");
        if (it == value.end() || !it->is_string()) return std::unexpected(bad("mask needs \"mask\""));
        return af::Format(af::Format::Mask{it->get<std::string>()});
    }
    return std::unexpected(bad(fmt::format(
        "unknown format type {} (none, number, percent, date, time, zip, zip4, phone, ssn, mask)", quote(type))));
}

// The result has two layers: the outer one carries an error, the inner one is empty when the
// caller asked for "none". field_props_arg turns that empty value into an explicit removal.
std::expected<std::optional<af::Validate>, ToolError> validate_arg(const Json& value) {
    if (value.is_string() && value.get_ref<const std::string&>() == "none") return std::optional<af::Validate>();
    if (!value.is_object()) {
        return std::unexpected(bad("validate must be {\"min\": \u2026, \"max\": \u2026} or \"none\""));
    }
    // Unknown keys are refused so that a misspelt bound, such as "mx", is reported and not
    // silently dropped beside a valid "min".
    for (const auto& [key, v] : value.items()) {
        if (key != "min" && key != "max") {
            return std::unexpected(bad(fmt::format("unknown key {} in validate (min, max)", quote(key))));
        }
    }
    af::Validate::Range range;
    for (std::string_view key : {"min", "max"}) {
        auto it = value.find(std::string(key));
        // A null bound means no bound on that side: {"min": 0, "max": null} gives a range with
        // just a lower limit. If both sides end up open, the check after the loop refuses the
        // range.
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_number()) return std::unexpected(bad(fmt::format("validate {} must be a number", key)));
        (key == "min" ? range.lower : range.upper) = it->get<double>();
    }
    if (!range.lower && !range.upper) return std::unexpected(bad("validate needs min, max or both"));
    return std::optional<af::Validate>(af::Validate(range));
}

// Reads one of two exclusive forms: a notation text, or an op with a list of field names. The
// names are taken as given; whether such fields exist isn't looked up here.
std::expected<af::Calculate, ToolError> calculate_arg(const Json& value) {
    if (value.is_string() && value.get_ref<const std::string&>() == "none") return af::Calculate(af::Calculate::None{});
    if (!value.is_object()) {
        return std::unexpected(bad(
            "calculate must be {\"op\": \u2026, \"fields\": [\u2026]}, {\"notation\": \u2026} or \"none\""));
    }
    // Tested before the loop over unknown keys, so that the caller is pointed to the other tool
    // and doesn't get the general message. contains also matches a null, so "script": null is
    // refused as well.
    if (value.contains("script")) {
        return std::unexpected(bad("a custom calculate script is set with form_set_script (event: calculate)"));
    }
    for (const auto& [key, v] : value.items()) {
        if (key != "op" && key != "fields" && key != "notation") {
            return std::unexpected(
                bad(fmt::format("unknown key {} in calculate (op and fields, or notation)", quote(key))));
        }
    }
    // Null members count as absent, so {"notation": "A * B", "op": null} is read as a notation and
    // isn't a conflict.
    auto present = [&](std::string_view key) -> const Json* { return props_member(value, key); };
    if (const Json* notation = present("notation")) {
        if (present("op") || present("fields")) {
            return std::unexpected(bad("calculate takes a notation, or op and fields, not both"));
        }
        if (!notation->is_string()) return std::unexpected(bad("notation must be a string such as \"Price * Qty\""));
        const auto& text = notation->get_ref<const std::string&>();
        // A text that can't be stored as written is refused here and not altered, so a notation
        // that gets through is kept character for character.
        if (!af::script::notation_storable(text)) {
            return std::unexpected(bad(
                "the notation can't be stored as written: it is empty, or holds EVCALC or */, or ends in a lone \\"));
        }
        return af::Calculate(af::Calculate::Notation{text});
    }
    const Json* op = present("op");
    if (!op) return std::unexpected(bad("calculate needs op and fields, or a notation"));
    if (!op->is_string()) return std::unexpected(bad("op must be one of sum, product, average, min, max"));
    const auto& o = op->get_ref<const std::string&>();
    // Left without a value because each branch below either assigns it or returns an error.
    af::CalcOp which;
    if (o == "sum") which = af::CalcOp::Sum;
    else if (o == "product") which = af::CalcOp::Product;
    else if (o == "average") which = af::CalcOp::Average;
    else if (o == "min" || o == "minimum") which = af::CalcOp::Minimum;
    else if (o == "max" || o == "maximum") which = af::CalcOp::Maximum;
    else return std::unexpected(bad(fmt::format("unknown op {} (sum, product, average, min, max)", quote(o))));
    const Json* fields = present("fields");
    if (!fields || !fields->is_array()) return std::unexpected(bad("calculate fields must be a list of field names"));
    af::Calculate::Simple simple;
    simple.op = which;
    // Order and repeats are kept: ["A", "A"] names the field twice. One element that isn't a
    // string refuses the whole list.
    for (const auto& f : *fields) {
        if (!f.is_string()) return std::unexpected(bad("calculate fields must be field names (strings)"));
        simple.names.push_back(f.get<std::string>());
    }
    if (simple.names.empty()) return std::unexpected(bad("calculate needs fields"));
    return af::Calculate(std::move(simple));
}

// Builds a patch in which a property that wasn't named stays unset. Null doesn't count as absent
// here, unlike in field_props_arg: {"fill": null} is an error, and "none" is the way to remove a
// colour. An empty object gives an empty patch without an error.
std::expected<look::LookPatch, ToolError> look_arg(const Json& value) {
    if (!value.is_object()) return std::unexpected(bad("appearance must be an object"));
    static constexpr std::string_view kKeys[] = {"border", "fill", "font", "style", "text_color", "width"};
    for (const auto& [key, v] : value.items()) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
            return std::unexpected(bad(fmt::format("unknown appearance property {}", quote(key))));
        }
    }
    look::LookPatch patch;
    // Tells three cases apart: the outer optional is empty when the key is absent, the inner one
    // is empty for "none", and otherwise the inner one holds the colour. The callers need the
    // difference between leaving a colour alone and removing it.
    auto colour = [&](std::string_view key) -> std::expected<std::optional<std::optional<look::Rgb>>, ToolError> {
        auto it = value.find(std::string(key));
        if (it == value.end()) return std::optional<std::optional<look::Rgb>>();
        if (!it->is_string()) return std::unexpected(bad(fmt::format("{} must be a colour or \"none\"", key)));
        const auto& text = it->get_ref<const std::string&>();
        if (text == "none") return std::optional<std::optional<look::Rgb>>(std::optional<look::Rgb>());
        auto c = json::parse_color(text);
        if (!c) return std::unexpected(c.error());
        return std::optional<std::optional<look::Rgb>>(look::Rgb{(*c)[0], (*c)[1], (*c)[2]});
    };
    for (std::string_view key : {"border", "fill"}) {
        auto c = colour(key);
        if (!c) return std::unexpected(c.error());
        // The first star unwraps the expected, so this asks whether the key was given. **c then
        // asks whether a colour was given, and ***c is that colour.
        if (!*c) continue;
        auto change = **c ? look::ColorChange::set(***c) : look::ColorChange::remove();
        (key == "border" ? patch.border_color : patch.background_color) = change;
    }
    {
        auto c = colour("text_color");
        if (!c) return std::unexpected(c.error());
        // Text has no removed state in the patch, so "none" gives black here, while for border and
        // fill it removes the colour.
        if (*c) patch.text_color = **c ? ***c : look::Rgb{0, 0, 0};
    }
    if (auto it = value.find("width"); it != value.end()) {
        const double w = it->is_number() ? it->get<double>() : -1;
        if (!it->is_number() || !(w >= 0 && w <= 12)) {
            return std::unexpected(bad("appearance.width must be between 0 and 12 points"));
        }
        // Negative zero passes the range test and equals 0, so this line stores it as plain 0.0.
        patch.border_width = w == 0 ? 0.0 : w;
    }
    if (auto it = value.find("style"); it != value.end()) {
        if (!it->is_string()) return std::unexpected(bad("appearance.style must be a string"));
        // The position found is cast to look::BorderStyle, so this list must keep the order of
        // that enum: "beveled" becomes 2. The match is exact, including case.
        static constexpr std::string_view kStyles[] = {"solid", "dashed", "beveled", "inset", "underline"};
        const auto& s = it->get_ref<const std::string&>();
        auto at = std::find(std::begin(kStyles), std::end(kStyles), s);
        if (at == std::end(kStyles)) return std::unexpected(bad(fmt::format("unknown style {}", quote(s))));
        patch.border_style = static_cast<look::BorderStyle>(at - std::begin(kStyles));
    }
    if (auto it = value.find("font"); it != value.end()) {
        if (!it->is_string()) return std::unexpected(bad("appearance.font must be a string"));
        // Cast by position like the styles: "times" becomes look::LookFont 1. A name added here
        // needs its enum value at the same place.
        static constexpr std::string_view kFonts[] = {"helvetica", "times", "courier"};
        const auto& s = it->get_ref<const std::string&>();
        auto at = std::find(std::begin(kFonts), std::end(kFonts), s);
        if (at == std::end(kFonts)) {
            return std::unexpected(bad(fmt::format("unknown font {} (helvetica, times, courier)", quote(s))));
        }
        patch.font = static_cast<look::LookFont>(at - std::begin(kFonts));
    }
    return patch;
}

}  // namespace dovel_automation::forms

namespace dovel_automation {

using Json = nlohmann::json;
using dovel_forms::author::FieldProps;
using forms::bad;
namespace look = dovel_forms::author::look;

// Reads the property arguments into a FieldProps for the named field without changing the
// document. A member whose argument is absent stays unset, which is how "leave alone" is told
// apart from "remove". The first error ends the reading. The result may be wholly unset;
// form_set_props tests for that.
std::expected<dovel_forms::author::FieldProps, ToolError> Automation::field_props_arg(const Json& args,
                                                                                   const std::string& name) const {
    auto doc = this->doc(args);
    if (!doc) return std::unexpected(doc.error());
    const dovel_forms::Field* field = nullptr;
    // A document without a list of fields falls through to the same "no field named" error. When
    // several fields share a name, the first one is used.
    if ((*doc)->fields) {
        for (const auto& f : *(*doc)->fields) {
            if (f.name == name) {
                field = &f;
                break;
            }
        }
    }
    if (!field) {
        return std::unexpected(
            error::failed(fmt::format("there is no field named {} (see form_fields)", dovel_forms::quote(name))));
    }
    const json::Args given_args(args);
    auto member = [&](std::string_view key) { return forms::props_member(args, key); };
    FieldProps props;
    // The rectangle comes in view coordinates and is stored in the page's user space. It applies
    // to the field's first widget, whose page supplies the conversion.
    if (const Json* rect = member("rect")) {
        std::vector<double> numbers;
        if (rect->is_array()) {
            for (const auto& e : *rect)
                if (e.is_number()) numbers.push_back(e.get<double>());
        }
        if (!rect->is_array() || numbers.size() != 4) return std::unexpected(bad("rect must be 4 numbers"));
        const auto page = field->widgets.empty() ? std::nullopt : field->widgets[0].page;
        if (!page) return std::unexpected(error::failed(fmt::format("{} is not on a page", name)));
        const auto& pages = (*doc)->info().pages;
        // Checked before indexing, as a widget can name a page that isn't in the list. The index
        // is 0-based and the message adds one: index 4 is reported as page 5.
        if (*page >= pages.size()) {
            return std::unexpected(
                error::failed(fmt::format("{} is on page {}, which could not be read", name, *page + 1)));
        }
        const auto& view = pages[*page];
        const auto p0 = dispatch::view_to_user(view, static_cast<float>(numbers[0]), static_cast<float>(numbers[1]));
        const auto p1 = dispatch::view_to_user(view, static_cast<float>(numbers[2]), static_cast<float>(numbers[3]));
        // Converting to user space can swap the corners, for instance because PDF's y axis points
        // up. Corners that come out as (100, 700) and (200, 650) are stored as 100, 650, 200, 700,
        // lower left first. The leading 0 is the widget index.
        props.rect.emplace(0, std::array<double, 4>{std::min(p0[0], p1[0]), std::min(p0[1], p1[1]),
                                                    std::max(p0[0], p1[0]), std::max(p0[1], p1[1])});
    }
    if (const Json* ev = member("export_value")) {
        if (!ev->is_string()) return std::unexpected(json::Args::wrong("export_value", "a string"));
        // The widget argument is read just where it has a use, here and for the caption. If both
        // are given, both go to the same widget.
        auto w = forms::widget_index(args);
        if (!w) return std::unexpected(w.error());
        props.export_value.emplace(*w, ev->get<std::string>());
    }
    if (const Json* n = member("name")) {
        if (!n->is_string()) return std::unexpected(json::Args::wrong("name", "a string"));
        props.name = n->get<std::string>();
    }
    auto tooltip = given_args.opt_str("tooltip");
    if (!tooltip) return std::unexpected(tooltip.error());
    if (*tooltip) props.tooltip = std::string(**tooltip);
    auto caption = given_args.opt_str("caption");
    if (!caption) return std::unexpected(caption.error());
    if (*caption) {
        auto w = forms::widget_index(args);
        if (!w) return std::unexpected(w.error());
        props.caption.emplace(*w, std::string(**caption));
    }
    using BoolSlot = std::optional<bool> FieldProps::*;
    // Pairs argument names with pointers to the FieldProps members, so one loop reads all three.
    // An absent argument yields an empty optional, which leaves the member unset.
    const std::pair<std::string_view, BoolSlot> bool_slots[] = {
        {"read_only", &FieldProps::read_only}, {"required", &FieldProps::required}, {"multiline", &FieldProps::multiline}};
    for (auto [key, slot] : bool_slots) {
        auto b = given_args.opt_bool(key);
        if (!b) return std::unexpected(b.error());
        props.*slot = *b;
    }
    auto max_length = given_args.opt_int("max_length");
    if (!max_length) return std::unexpected(max_length.error());
    if (*max_length) {
        if (**max_length < 0) return std::unexpected(bad("max_length must be 0 (no limit) or more"));
        // An argument of 0 is passed on as an empty value, "no limit", and isn't kept as a limit
        // of zero characters. An absent argument doesn't get here and leaves the current limit
        // alone.
        props.max_length = **max_length == 0 ? std::optional<std::uint64_t>()
                                             : std::optional<std::uint64_t>(static_cast<std::uint64_t>(**max_length));
    }
    if (member("options")) {
        auto o = given_args.strs("options");
        if (!o) return std::unexpected(o.error());
        props.options = std::vector<std::string>(o->begin(), o->end());
    }
    auto font_size = given_args.opt_num("font_size");
    if (!font_size) return std::unexpected(font_size.error());
    props.font_size = *font_size;
    if (const Json* v = member("appearance")) {
        auto p = forms::look_arg(*v);
        if (!p) return std::unexpected(p.error());
        // An empty patch isn't stored, so "appearance": {} alone leaves the properties unset and
        // form_set_props answers "nothing to change".
        if (!p->empty()) props.look_patch = *p;
    }
    if (const Json* v = member("format")) {
        auto f = forms::format_arg(*v);
        if (!f) return std::unexpected(f.error());
        props.format = std::move(*f);
    }
    if (const Json* v = member("validate")) {
        auto f = forms::validate_arg(*v);
        if (!f) return std::unexpected(f.error());
        // Removal has to be an explicit None setting, because an unset member means the range
        // check stays as it is.
        props.validate = *f ? **f : dovel_forms::af::Validate(dovel_forms::af::Validate::None{});
    }
    if (const Json* v = member("calculate")) {
        auto f = forms::calculate_arg(*v);
        if (!f) return std::unexpected(f.error());
        props.calculate = std::move(*f);
    }
    auto align = given_args.opt_str("align");
    if (!align) return std::unexpected(align.error());
    if (*align) {
        const std::string_view a = **align;
        // The numbers are the PDF quadding codes of the /Q entry: 0 left, 1 centred, 2 right.
        if (a == "left") props.align = 0;
        else if (a == "center" || a == "centre") props.align = 1;
        else if (a == "right") props.align = 2;
        else return std::unexpected(bad(fmt::format("unknown alignment {} (left, center, right)", dovel_forms::quote(a))));
    }
    auto dv = given_args.opt_str("default");
    if (!dv) return std::unexpected(dv.error());
    // An empty string removes the default value. The tooltip above differs: there an empty string
    // is passed on as the new text.
    if (*dv) props.default_ = (*dv)->empty() ? std::optional<std::string>() : std::optional<std::string>(std::string(**dv));
    auto locked = given_args.opt_bool("locked");
    if (!locked) return std::unexpected(locked.error());
    props.locked = *locked;
    if (const Json* flags = member("flags")) {
        if (!flags->is_object()) return std::unexpected(bad("flags must be an object of booleans"));
        for (const auto& [key, v] : flags->items()) {
            if (!v.is_boolean()) return std::unexpected(bad(fmt::format("flags.{} must be true or false", key)));
            const forms::FlagKey* known = nullptr;
            for (const auto& f : forms::kFlagKeys)
                if (f.key == key) known = &f;
            if (!known) return std::unexpected(bad(fmt::format("unknown flag {}", dovel_forms::quote(key))));
            // Stores the mask and the state the bit is to take, after inversion: "scroll": true
            // gives mask 1 << 23 with false, and "sort": true gives 1 << 19 with true. Bits that
            // aren't named don't appear in the list, so they aren't asked to change.
            props.flags.emplace_back(known->mask, known->inverted ? !v.get<bool>() : v.get<bool>());
        }
    }
    auto rotation = given_args.opt_int("rotation");
    if (!rotation) return std::unexpected(rotation.error());
    if (*rotation) {
        const auto r = **rotation;
        // Quarter turns are accepted in this one form; 360 and -90 are refused and not reduced to
        // 0 and 270.
        if (r != 0 && r != 90 && r != 180 && r != 270) {
            return std::unexpected(bad(fmt::format("rotation must be 0, 90, 180 or 270, not {}", r)));
        }
        props.rotation.emplace(0, r);
    }
    auto style = given_args.opt_str("check_style");
    if (!style) return std::unexpected(style.error());
    if (*style) {
        std::string lower(**style);
        // Folds ASCII letters, so "Star" and "STAR" both match. The error message quotes the
        // caller's own spelling, not the folded one.
        for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        static constexpr std::string_view kStyles[] = {"check", "circle", "cross", "diamond", "square", "star"};
        auto at = std::find(std::begin(kStyles), std::end(kStyles), lower);
        if (at == std::end(kStyles)) {
            return std::unexpected(bad(fmt::format(
                "unknown check style {} (check, circle, cross, diamond, square, star)", dovel_forms::quote(**style))));
        }
        props.check_style = static_cast<look::CheckStyle>(at - std::begin(kStyles));
    }
    return props;
}

}  // namespace dovel_automation

namespace dovel_automation::forms {

// Changes one field, or up to kMaxPropsFields fields with the same settings. The answer is what
// apply returned, with the field name or names added and, after a rename, the list of other fields
// whose calculations changed.
Output form_set_props(Automation& a, std::string_view, const Json& args) {
    auto given = [&](std::string_view key) { return props_member(args, key) != nullptr; };
    // A widget number has an effect on the caption and the export value alone, so without either
    // of them it is refused and not ignored.
    if (given("widget") && !given("caption") && !given("export_value")) {
        return std::unexpected(bad("widget requires caption or export_value"));
    }
    if (const Json* f = props_member(args, "field"); f && !f->is_string()) {
        return std::unexpected(json::Args::wrong("field", "a string"));
    }
    // Equal answers mean that both were given or neither was, and one message covers the two
    // cases.
    if (given("field") == given("fields")) return std::unexpected(bad("give either field or fields, not both"));
    std::vector<std::string> names;
    const bool bulk = given("fields");
    if (bulk) {
        const Json& list = *props_member(args, "fields");
        if (!list.is_array()) return std::unexpected(bad("fields must be an array of field names"));
        if (list.empty() || list.size() > kMaxPropsFields) {
            return std::unexpected(bad("fields must contain between 1 and 1000 names"));
        }
        auto read = json::Args(args).strs("fields");
        if (!read) return std::unexpected(read.error());
        // The set spots repeats without copying the names. It lives inside this block, while names
        // keeps its own strings for the later steps.
        std::unordered_set<std::string_view> seen;
        for (auto n : *read) {
            if (!seen.insert(n).second) {
                return std::unexpected(bad(fmt::format("field {} is listed more than once", dovel_forms::quote(n))));
            }
            names.emplace_back(n);
        }
        // These settings belong to a single field or widget; the same name or rectangle for many
        // fields would make them collide.
        for (std::string_view key : {"name", "rect", "rotation", "caption", "export_value", "widget"}) {
            if (given(key)) return std::unexpected(bad(fmt::format("{} applies to one field; use field instead of fields", key)));
        }
    } else {
        names.push_back(props_member(args, "field")->get<std::string>());
    }
    std::vector<dovel_engine::edit::Edit> edits;
    edits.reserve(names.size());
    std::optional<std::string> new_name;
    for (const auto& n : names) {
        // The arguments are read again for each name, since field_props_arg also looks the field
        // up. One unknown name therefore stops the whole call before anything is applied.
        auto props = a.field_props_arg(args, n);
        if (!props) return std::unexpected(props.error());
        if (*props == FieldProps{}) return std::unexpected(bad("nothing to change"));
        // Has to come before the props are moved into the shared pointer below. Bulk calls refuse
        // "name", so this is set for a single field only.
        if (props->name) new_name = *props->name;
        dovel_engine::edit::SetFieldProperties change;
        change.name = n;
        change.props = std::make_shared<const FieldProps>(std::move(*props));
        edits.emplace_back(std::move(change));
    }
    // A copy by value, taken before apply changes the document, because the comparison afterwards
    // needs the old fields.
    std::vector<dovel_forms::Field> before;
    if (new_name) {
        auto doc = a.doc(args);
        if (!doc) return std::unexpected(doc.error());
        if ((*doc)->fields) before = *(*doc)->fields;
    }
    // A bulk change goes to apply as one batch under one title, even when the list holds a single
    // name.
    std::expected<Json, ToolError> applied =
        bulk ? a.apply(args, dovel_engine::edit::Edit(dovel_engine::edit::Batch{"Change field properties", std::move(edits)}))
             : a.apply(args, std::move(edits.front()));
    if (!applied) return std::unexpected(applied.error());
    if (bulk) {
        (*applied)["fields"] = names;
    } else {
        (*applied)["field"] = new_name ? *new_name : names.front();
    }
    if (new_name) {
        Json updated = Json::array();
        auto doc = a.doc(args);
        if (doc && (*doc)->fields) {
            const auto& after = *(*doc)->fields;
            // The name has just changed, so the field is followed by its object reference: found
            // under the old name in the copy, then by the same reference among the fields after
            // the change.
            std::optional<dovel_cos::object::ObjRef> ref;
            for (const auto& f : before) {
                if (f.name == names.front()) {
                    ref = f.reference;
                    break;
                }
            }
            std::optional<std::string> renamed;
            if (ref) {
                for (const auto& f : after) {
                    if (f.reference == *ref) {
                        renamed = f.name;
                        break;
                    }
                }
            }
            for (auto& n : dovel_forms::values::calculations_changed(before, after)) {
                // The renamed field's own calculation isn't reported. If its reference no longer
                // turns up after the change, renamed stays empty and nothing is left out.
                if (renamed && n == *renamed) continue;
                updated.push_back(std::move(n));
            }
        }
        (*applied)["formulas_updated"] = std::move(updated);
    }
    return one(std::move(*applied));
}

}  // namespace dovel_automation::forms
