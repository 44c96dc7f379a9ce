/*
 * Builds the script objects that stand for form fields and carries out their reads and writes on
 * the host's snapshots. make binds every accessor and method to a small buffer naming the field,
 * and one shared native per kind uses its Duktape magic number to tell which property or method
 * was called. A read works on a copy of the snapshot. A write first converts and checks the
 * script's value, then changes the snapshot through host::write or write_checked, so a bad value
 * leaves the field as it was. make_parent builds the object for a name that only groups fields,
 * and forwards to their own objects.
 */
#include "js/document/field.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "js/document.h"
#include "js/globals.h"
#include "js/icons.h"
#include "js/run.h"
#include "js/source.h"

namespace dovel_js::document::field {
namespace {

// A hidden symbol is a key that script code cannot form, so scripts can neither read nor replace
// the field reference.
constexpr const char* kRefKey = DUK_HIDDEN_SYMBOL("field");
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// ---- the triple each native carries ----

void push_ref(duk_context* ctx, const host::FieldRef& ref) {
    // Layout: byte 0 tells whether there is an identity, bytes 1 to 8 hold it, bytes 9 to 16 hold
    // the stamp, and the name fills the rest. The name "a.b" makes 20 bytes. current_ref reads the
    // same layout, so the two must change together.
    auto* p = static_cast<unsigned char*>(duk_push_fixed_buffer(ctx, 17 + ref.name.size()));
    p[0] = ref.identity ? 1 : 0;
    const std::uint64_t id = ref.identity.value_or(0);
    std::memcpy(p + 1, &id, 8);
    std::memcpy(p + 9, &ref.stamp, 8);
    if (!ref.name.empty()) std::memcpy(p + 17, ref.name.data(), ref.name.size());
}

// The reference comes from the running function and not from `this`, so a method taken off its
// object still works on its own field.
host::FieldRef current_ref(duk_context* ctx) {
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kRefKey);
    duk_size_t size = 0;
    const auto* p = static_cast<const unsigned char*>(duk_get_buffer(ctx, -1, &size));
    host::FieldRef ref;
    // Without a complete 17-byte head the reference stays empty, and looking it up is left to the
    // caller.
    if (p && size >= 17) {
        std::uint64_t id = 0;
        std::memcpy(&id, p + 1, 8);
        if (p[0]) ref.identity = id;
        std::memcpy(&ref.stamp, p + 9, 8);
        ref.name.assign(reinterpret_cast<const char*>(p + 17), size - 17);
    }
    // Popped only after the name has been copied, because `p` points into the buffer on the stack.
    duk_pop_2(ctx);
    return ref;
}

// Gives the caller its own copy of the snapshot. Later conversions can run script code that
// changes the field without disturbing the values in hand.
model::FieldState read_or_throw(duk_context* ctx, const host::FieldRef& ref) {
    auto f = host::read(ctx, ref);
    if (!f) host::raise(ctx, f.error());
    return std::move(*f);
}

void check(duk_context* ctx, const std::expected<void, host::Error>& r) {
    if (!r) host::raise(ctx, r.error());
}

double number_arg(duk_context* ctx, duk_idx_t idx) {
    // A missing argument gives NaN, just as an explicit undefined does. item_index then turns it
    // into 0, so leaving an index out means the first item.
    if (duk_get_top(ctx) <= idx) return std::numeric_limits<double>::quiet_NaN();
    return duk_to_number(ctx, idx);
}


void push_text(duk_context* ctx, const std::string& s) { duk_push_lstring(ctx, s.data(), s.size()); }

void push_texts(duk_context* ctx, const std::vector<std::string>& list) {
    duk_push_array(ctx);
    for (std::size_t i = 0; i < list.size(); ++i) {
        push_text(ctx, list[i]);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
}

// ---- Unicode white space at the ends of a UTF-8 text ----

bool is_space(char32_t c) {
    // The byte order mark U+FEFF is not in the set, so it is kept as text although JavaScript's
    // own trim removes it.
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length (a stray byte counts as one
// non-space character).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a continuation byte or a byte that cannot begin a
    // sequence.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Also covers a sequence cut off by the end of the text, so the loop below does not read past
    // it. A length of 1 keeps the callers moving forward.
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds six bits. For E3 80 80 the lead gives 3, then 0xC0, then 0x3000, the
    // ideographic space.
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [c, n] = decode_at(s, begin);
        if (!is_space(c)) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // UTF-8 has to be walked backwards to find the last character: continuation bytes are
        // skipped until the lead byte is reached.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [c, n] = decode_at(s, start);
        // The decoded character must end exactly at `end`. Otherwise the tail is stray bytes,
        // which count as text and stop the trimming.
        if (start + n != end || !is_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// An optional "-", digits with at most one point (one side may be empty),
// an optional exponent.
bool plain_decimal(std::string_view t) {
    // Accepts "5.", ".5" and "-1e3"; refuses "-", ".", "1e", "1.2.3" and "0x10". It runs before
    // from_chars, which on its own would also accept words such as "inf" and "nan".
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9')
            ++digits;
        else if (t[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // At least one digit is needed on either side of the point, and the exponent below needs
    // digits of its own.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == exp_start) return false;
    }
    return i == t.size();
}

// ---- the text budget of values and colours ----

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kTop - b ? kTop : a + b; }

// Swaps the cost of the replaced texts for that of the added ones in the running total over
// fields. With a total of 100, replacing 30 by 50 gives 120. The total is stored only when it fits
// the allowance, so a refusal changes nothing.
std::optional<host::Error> charge(host::Host& h, const std::vector<std::string>& replaced,
                                  const std::vector<std::string>& added) {
    const std::uint64_t old = text_size(replaced);
    // Held at 0, since an unsigned subtraction would wrap to a huge total when the replaced texts
    // cost more than was counted.
    std::uint64_t total = h.field_text_total > old ? h.field_text_total - old : 0;
    total = sat_add(total, text_size(added));
    if (total > host::kFieldTextAllowance)
        return host::error(fmt::format(fmt::runtime(kBudget), host::kFieldTextAllowance));
    h.field_text_total = total;
    return std::nullopt;
}

// A colour can be absent in two ways, an empty optional or a null list, and both cost nothing.
std::vector<std::string> colour_texts(const std::optional<model::ColourList>& c) {
    if (!c || !*c) return {};
    return **c;
}

// ---- properties ----

enum Prop : int {
    // The numbers index kPropNames and kHasSetter and are stored as the natives' magic, so the
    // three must keep the same order. Names ending in P keep clear of the message constants such
    // as kTextSize.
    kValue, kValueAsString, kDefaultValue, kType, kName, kReadonly, kRequired, kDisplay, kHidden, kNumItems,
    kCharLimit, kExportValues, kCurrentValueIndices, kTextColor, kFillColor, kTextSizeP, kLineWidthP, kBorderStyleP,
    kUserNameP, kStrokeColor, kRect, kPropCount
};
constexpr const char* kPropNames[kPropCount] = {
    "value", "valueAsString", "defaultValue", "type", "name", "readonly", "required", "display", "hidden",
    "numItems", "charLimit", "exportValues", "currentValueIndices", "textColor", "fillColor", "textSize",
    "lineWidth", "borderStyle", "userName", "strokeColor", "rect"};
// A false entry gets a getter alone, so a script's assignment does not reach the snapshot.
constexpr bool kHasSetter[kPropCount] = {true,  false, false, false, false, true, true,
                                         true,  true,  false, false, false, false, true,
                                         true,  true,  true,  true,  true,  true,  true};
// Indexed by the field's kind, so the order must follow the kind numbers of the model.
constexpr const char* kTypeNames[] = {"text", "checkbox", "radiobutton", "combobox", "listbox", "button",
                                      "signature"};

bool is_box(const model::FieldState& f) { return f.kind == model::kCheckbox || f.kind == model::kRadiobutton; }

// Decides the script type of value. Check boxes and radio buttons give their state as text, so a
// state "1" is not turned into a number. A list box with two or more selections gives an array.
// Otherwise the first value is a number when read_number accepts it: "12" gives 12, while "007"
// stays text.
void push_value(duk_context* ctx, const model::FieldState& f) {
    if (is_box(f)) {
        push_text(ctx, f.values.empty() ? std::string("Off") : f.values.front());
        return;
    }
    if (f.kind == model::kListbox && f.values.size() >= 2) {
        push_texts(ctx, f.values);
        return;
    }
    const std::string first = f.values.empty() ? std::string() : f.values.front();
    const Reading r = read_number(first);
    if (r.number)
        duk_push_number(ctx, r.n);
    else
        push_text(ctx, first);
}

duk_ret_t getter(duk_context* ctx) {
    // The magic set by push_bound tells this one native which property is being read.
    const int prop = duk_get_current_magic(ctx);
    const host::FieldRef ref = current_ref(ctx);
    const model::FieldState f = read_or_throw(ctx, ref);
    switch (prop) {
        case kValue: push_value(ctx, f); break;
        // Does no number reading, so "12" stays text. Several values are joined with commas: "a"
        // and "b" give "a,b".
        case kValueAsString: {
            if (is_box(f)) {
                push_text(ctx, f.values.empty() ? std::string("Off") : f.values.front());
            } else {
                std::string joined;
                for (std::size_t i = 0; i < f.values.size(); ++i) {
                    if (i) joined += ',';
                    joined += f.values[i];
                }
                push_text(ctx, joined);
            }
            break;
        }
        // Only the first default is given, even when the field has several.
        case kDefaultValue: push_text(ctx, f.defaults.empty() ? std::string() : f.defaults.front()); break;
        case kType: duk_push_string(ctx, f.kind < 7 ? kTypeNames[f.kind] : "text"); break;
        case kName: push_text(ctx, f.name); break;
        case kReadonly: duk_push_boolean(ctx, f.read_only); break;
        case kRequired: duk_push_boolean(ctx, f.required); break;
        case kDisplay: duk_push_number(ctx, f.display); break;
        // hidden is a view of display and has no storage of its own: it is true for display 1 and
        // false for 0, 2 and 3.
        case kHidden: duk_push_boolean(ctx, f.display == 1); break;
        case kNumItems: duk_push_number(ctx, static_cast<double>(f.items.size())); break;
        // A field without a limit reads as 0.
        case kCharLimit: duk_push_number(ctx, static_cast<double>(f.char_limit.value_or(0))); break;
        case kExportValues: {
            duk_push_array(ctx);
            for (std::size_t i = 0; i < f.items.size(); ++i) {
                // In an item, `first` is the export value and `second` the text shown.
                push_text(ctx, f.items[i].first);
                duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
            }
            break;
        }
        case kCurrentValueIndices: {
            std::vector<std::size_t> hits;
            if (!f.items.empty() && !f.values.empty()) {
                for (std::size_t i = 0; i < f.items.size(); ++i)
                    for (const auto& v : f.values)
                        if (f.items[i].first == v) {
                            hits.push_back(i);
                            // One matching value is enough, so an item's index is listed once even
                            // when the values repeat.
                            break;
                        }
            }
            // A single selection gives a plain number; none or several give an array. With items
            // a, b, c, the value c gives 2, the values a and c give [0, 2], and no value gives an
            // empty array.
            if (hits.size() == 1 && !f.items.empty() && !f.values.empty()) {
                duk_push_number(ctx, static_cast<double>(hits[0]));
            } else {
                duk_push_array(ctx);
                for (std::size_t i = 0; i < hits.size(); ++i) {
                    duk_push_number(ctx, static_cast<double>(hits[i]));
                    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
                }
            }
            break;
        }
        case kTextColor: host::colour(ctx, f.text_color); break;
        case kFillColor: host::colour(ctx, f.fill_color); break;
        case kStrokeColor: host::colour(ctx, f.stroke_color); break;
        case kTextSizeP: duk_push_number(ctx, f.text_size); break;
        case kLineWidthP: duk_push_number(ctx, f.line_width); break;
        case kBorderStyleP: push_text(ctx, f.border_style); break;
        case kUserNameP: push_text(ctx, f.user_name); break;
        case kRect: {
            // A field without a known rectangle gives undefined, not four zeros.
            if (!f.rect) {
                duk_push_undefined(ctx);
                break;
            }
            duk_push_array(ctx);
            for (duk_uarridx_t i = 0; i < 4; ++i) {
                duk_push_number(ctx, (*f.rect)[i]);
                duk_put_prop_index(ctx, -2, i);
            }
            break;
        }
        default: duk_push_undefined(ctx);
    }
    return 1;
}

// The field's kind is read first because value_for shapes the texts by it. That borrow ends before
// host::strings converts the argument, which can run script code. write_checked then looks the
// field up again, so a field that vanished in between gives an error.
void set_value(duk_context* ctx, const host::FieldRef& ref) {
    auto index = host::field_index(ctx, ref);
    if (!index) host::raise(ctx, index.error());
    std::uint8_t kind = model::kText;
    {
        auto h = host::host(ctx);
        if (!h) host::raise(ctx, h.error());
        if (*index < (*h)->fields->size()) kind = (*(*h)->fields)[*index].kind;
    }
    auto texts = host::strings(ctx, 0);
    if (!texts) host::raise(ctx, texts.error());
    std::vector<std::string> kept = host::value_for(kind, *texts);
    check(ctx, write_checked(ctx, ref, [&](host::Host& h, model::FieldState& f) -> std::optional<host::Error> {
        // The cost is settled before the old values are replaced, while both lists are still at
        // hand.
        if (auto refused = charge(h, f.values, kept)) return refused;
        f.values = std::move(kept);
        return std::nullopt;
    }));
}

// The member pointer lets the three colour properties share this code. The texts are stored as the
// script gave them, and count toward the same budget as values.
void set_colour(duk_context* ctx, const host::FieldRef& ref, std::optional<model::ColourList> model::FieldState::*member) {
    auto texts = host::strings(ctx, 0);
    if (!texts) host::raise(ctx, texts.error());
    check(ctx, write_checked(ctx, ref, [&](host::Host& h, model::FieldState& f) -> std::optional<host::Error> {
        if (auto refused = charge(h, colour_texts(f.*member), *texts)) return refused;
        // The list is constant behind a shared pointer, so copies of the snapshot share it and a
        // new colour replaces the whole list.
        f.*member = std::make_shared<const std::vector<std::string>>(std::move(*texts));
        return std::nullopt;
    }));
}

void set_rect(duk_context* ctx, const host::FieldRef& ref) {
    if (!duk_is_object(ctx, 0)) host::raise(ctx, host::error(kRectArray));
    if (!duk_is_array(ctx, 0)) host::raise(ctx, host::error(kNotArray));
    duk_get_prop_string(ctx, 0, "length");
    // The length goes through a number conversion and must be exactly 4, so three or five entries
    // are refused.
    const double len = duk_to_number(ctx, -1);
    duk_pop(ctx);
    if (len != 4) host::raise(ctx, host::error(kRectFour));
    model::Box box{};
    for (duk_uarridx_t i = 0; i < 4; ++i) {
        duk_get_prop_index(ctx, 0, i);
        const double v = duk_to_number(ctx, -1);
        duk_pop(ctx);
        // The finite test is needed because NaN would pass the size comparison, and a missing or
        // non-numeric entry converts to NaN.
        if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) host::raise(ctx, host::error(kRectRange));
        box[i] = v;
    }
    // The order is left, top, right, bottom with y growing upwards: [10, 50, 60, 20] is accepted,
    // while [10, 20, 60, 50] is refused because its bottom lies above its top. Zero width or
    // height is allowed.
    if (box[0] > box[2] || box[3] > box[1]) host::raise(ctx, host::error(kRectOrder));
    check(ctx, host::write(ctx, ref, [&](model::FieldState& f) { f.rect = box; }));
}

duk_ret_t setter(duk_context* ctx) {
    const int prop = duk_get_current_magic(ctx);
    if (duk_get_top(ctx) == 0) duk_push_undefined(ctx);
    // Index 0 is now the value and the only stack entry, which the cases below and their helpers
    // count on.
    duk_set_top(ctx, 1);
    const host::FieldRef ref = current_ref(ctx);
    switch (prop) {
        case kValue: set_value(ctx, ref); break;
        case kReadonly:
        case kRequired: {
            // Converted before the write, as in the other cases, so no script code runs inside the
            // change function.
            const bool on = duk_to_boolean(ctx, 0);
            check(ctx, host::write(ctx, ref, [&](model::FieldState& f) {
                (prop == kReadonly ? f.read_only : f.required) = on;
            }));
            break;
        }
        case kDisplay: {
            const double n = duk_to_number(ctx, 0);
            std::int64_t v = 0;
            // The clamp comes before the cast, because casting a double outside the integer range
            // is undefined; infinities are caught by it too. NaN keeps the 0 set above.
            if (!std::isnan(n)) v = static_cast<std::int64_t>(std::trunc(std::clamp(n, -2147483648.0, 2147483647.0)));
            // Out-of-range values are adjusted and not refused: -5 gives 0, 2.9 gives 2 and 7
            // gives 3.
            const auto d = static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 3));
            check(ctx, host::write(ctx, ref, [&](model::FieldState& f) { f.display = d; }));
            break;
        }
        case kHidden: {
            const bool on = duk_to_boolean(ctx, 0);
            // Setting hidden overwrites display completely: false turns a display of 2 or 3 into 0
            // as well.
            check(ctx, host::write(ctx, ref, [&](model::FieldState& f) { f.display = on ? 1 : 0; }));
            break;
        }
        case kTextColor: set_colour(ctx, ref, &model::FieldState::text_color); break;
        case kFillColor: set_colour(ctx, ref, &model::FieldState::fill_color); break;
        case kStrokeColor: set_colour(ctx, ref, &model::FieldState::stroke_color); break;
        case kTextSizeP:
        case kLineWidthP: {
            const double n = duk_to_number(ctx, 0);
            const double top = prop == kTextSizeP ? kMaxTextSize : kMaxLineWidth;
            // Sizes and widths outside 0 to the limit are errors, unlike display, which is
            // clamped. Zero is accepted.
            if (!std::isfinite(n) || n < 0 || n > top)
                host::raise(ctx, host::error(prop == kTextSizeP ? kTextSize : kLineWidth));
            check(ctx, host::write(ctx, ref, [&](model::FieldState& f) {
                (prop == kTextSizeP ? f.text_size : f.line_width) = n;
            }));
            break;
        }
        case kBorderStyleP: {
            std::string style = host::text(ctx, 0);
            // Compared exactly, so "Solid" is refused.
            static constexpr std::string_view kStyles[] = {"solid", "dashed", "beveled", "inset", "underline"};
            if (std::find(std::begin(kStyles), std::end(kStyles), style) == std::end(kStyles))
                host::raise(ctx, host::error(kBorderStyle));
            check(ctx, host::write(ctx, ref, [&](model::FieldState& f) { f.border_style = std::move(style); }));
            break;
        }
        case kUserNameP: {
            std::string name = host::text(ctx, 0);
            // The limit counts UTF-8 bytes, so a name with accented letters reaches it with fewer
            // characters.
            if (name.size() > kMaxUserName) host::raise(ctx, host::error(kUserName));
            check(ctx, host::write(ctx, ref, [&](model::FieldState& f) { f.user_name = std::move(name); }));
            break;
        }
        case kRect: set_rect(ctx, ref); break;
        default: break;
    }
    return 0;
}

// ---- methods ----

std::uint64_t item_index(double n) { return index_of(n); }

// The face argument is exactly 0 (−0 included).
bool face_zero(duk_context* ctx, duk_idx_t idx) { return duk_to_number(ctx, idx) == 0; }

duk_ret_t get_item_at(duk_context* ctx, const host::FieldRef& ref) {
    const model::FieldState f = read_or_throw(ctx, ref);
    const double n = number_arg(ctx, 0);
    // Leaving the second argument out means the export value, whereas an explicit undefined
    // converts to false and gives the shown text.
    const bool want_export = duk_get_top(ctx) >= 2 ? static_cast<bool>(duk_to_boolean(ctx, 1)) : true;
    // Any negative index means the last item: with 3 items, -1 and -5 both give index 2. NaN is
    // not below 0 and becomes 0. An empty list gives 0, which the next check turns into an error.
    std::uint64_t i = n < 0 ? (f.items.empty() ? 0 : f.items.size() - 1) : item_index(n);
    if (i >= f.items.size()) host::raise(ctx, host::error(fmt::format(fmt::runtime(kNoItem), f.name, i)));
    push_text(ctx, want_export ? f.items[i].first : f.items[i].second);
    return 1;
}

duk_ret_t is_box_checked(duk_context* ctx, const host::FieldRef& ref) {
    const model::FieldState f = read_or_throw(ctx, ref);
    const std::uint64_t i = item_index(number_arg(ctx, 0));
    // An index past the end is answered with false, where checkThisBox raises an error. The box
    // counts as checked when the field's first value equals the item's export value.
    duk_push_boolean(ctx, i < f.items.size() && !f.values.empty() && f.values.front() == f.items[i].first);
    return 1;
}

duk_ret_t check_this_box(duk_context* ctx, const host::FieldRef& ref) {
    const model::FieldState f = read_or_throw(ctx, ref);
    const std::uint64_t i = item_index(number_arg(ctx, 0));
    const bool on = duk_get_top(ctx) >= 2 ? static_cast<bool>(duk_to_boolean(ctx, 1)) : true;
    if (i >= f.items.size()) host::raise(ctx, host::error(fmt::format(fmt::runtime(kNoWidget), f.name, i)));
    const std::string state = f.items[i].first;
    check(ctx, write_checked(ctx, ref, [&](host::Host&, model::FieldState& g) -> std::optional<host::Error> {
        // Checking replaces the whole value, which unchecks the other boxes of the field.
        // Unchecking acts only on the box that is on: with items A and B and value A, unchecking
        // index 1 changes nothing and unchecking index 0 clears the value.
        if (on)
            g.values = {state};
        else if (!g.values.empty() && g.values.front() == state)
            g.values.clear();
        return std::nullopt;
    }));
    return 0;
}

duk_ret_t set_focus(duk_context* ctx, const host::FieldRef& ref) {
    // Reading the snapshot first makes a vanished field an error before any request is recorded.
    const model::FieldState f = read_or_throw(ctx, ref);
    auto h = host::host_mut(ctx);
    if (!h) host::raise(ctx, h.error());
    // The identity is preferred since it names one field even where names repeat; the name goes
    // along with it. A field without identity can be named by its name alone.
    if (f.identity)
        (*h)->request({model::Request::FocusField{*f.identity, f.name}});
    else
        (*h)->request({model::Request::Focus{f.name}});
    return 0;
}

duk_ret_t set_action(duk_context* ctx, const host::FieldRef& ref) {
    // Cuts or pads the call to two arguments, so both indexes below exist.
    duk_set_top(ctx, 2);
    std::string trigger = host::text(ctx, 0);
    if (std::find_if(std::begin(kTriggers), std::end(kTriggers), [&](const char* t) { return trigger == t; }) ==
        std::end(kTriggers)) {
        // The message lists the accepted triggers, built from kTriggers so that it follows the
        // table.
        std::string all;
        for (const char* t : kTriggers) {
            if (!all.empty()) all += ", ";
            all += t;
        }
        host::raise(ctx, host::error(fmt::format(fmt::runtime(kUnknownTrigger), source::quote(trigger), all)));
    }
    std::string script = host::text(ctx, 1);
    // The script is checked when it is set, so the error reaches the script that supplied it and a
    // refused text is not stored.
    if (auto why = run::refuse(script))
        host::raise(ctx, host::error(fmt::format(fmt::runtime(kActionRefused), *why)));
    check(ctx, write_checked(ctx, ref, [&](host::Host&, model::FieldState& f) -> std::optional<host::Error> {
        // The old action for this trigger is removed first, so setting replaces it and does not
        // add a second one. The new action goes to the end of the list.
        std::erase_if(f.actions, [&](const auto& a) { return a.first == trigger; });
        f.actions.emplace_back(std::move(trigger), std::move(script));
        return std::nullopt;
    }));
    return 0;
}

duk_ret_t set_items(duk_context* ctx, const host::FieldRef& ref) {
    const model::FieldState f = read_or_throw(ctx, ref);
    if (f.kind != model::kCombobox && f.kind != model::kListbox)
        host::raise(ctx, host::error(fmt::format(fmt::runtime(kItemsKind), f.name)));
    if (duk_get_top(ctx) == 0 || !duk_is_array(ctx, 0)) host::raise(ctx, host::error(kItemsArray));
    duk_get_prop_string(ctx, 0, "length");
    const double len = duk_to_number(ctx, -1);
    duk_pop(ctx);
    // The count is limited before reserve, so a huge array length cannot ask for a huge block of
    // memory.
    if (len > static_cast<double>(kMaxItems))
        host::raise(ctx, host::error(fmt::format(fmt::runtime(kItemsCount), kMaxItems)));
    // NaN and negative lengths fail the comparison and give 0 items; a fraction is cut off.
    const auto n = static_cast<std::uint64_t>(len > 0 ? std::trunc(len) : 0);
    std::vector<std::pair<std::string, std::string>> items;
    items.reserve(n);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, 0, static_cast<duk_uarridx_t>(i));
        std::string display, exported;
        // An entry may be a pair of shown text and export value, or one text serving as both.
        // ["One", "1"] is stored as export "1" with display "One", the reverse of the script's
        // order. A pair without a second part exports its shown text.
        if (duk_is_array(ctx, -1)) {
            duk_get_prop_index(ctx, -1, 0);
            display = host::text(ctx, -1);
            duk_pop(ctx);
            duk_get_prop_index(ctx, -1, 1);
            exported = duk_is_undefined(ctx, -1) ? display : host::text(ctx, -1);
            duk_pop(ctx);
        } else {
            display = host::text(ctx, -1);
            exported = display;
        }
        duk_pop(ctx);
        total = sat_add(total, sat_add(display.size(), exported.size()));
        // Tested inside the loop, so an oversized list stops at the entry that crosses the limit
        // instead of being collected in full.
        if (total > kMaxItemBytes) host::raise(ctx, host::error(kItemsLong));
        items.emplace_back(std::move(exported), std::move(display));
    }
    check(ctx, host::write(ctx, ref, [&](model::FieldState& g) {
        // Selected values that the new items still export are kept. If none survive, the first
        // item is selected: value "b" with new items "a" and "c" becomes "a". An empty item list
        // leaves no value.
        std::vector<std::string> kept;
        for (const auto& v : g.values)
            for (const auto& it : items)
                if (it.first == v) {
                    kept.push_back(v);
                    break;
                }
        if (kept.empty() && !items.empty()) kept.push_back(items.front().first);
        g.values = std::move(kept);
        // Comes last, because the comparisons above still read `items` before it is moved away.
        g.items = std::move(items);
    }));
    return 0;
}

duk_ret_t button_get_caption(duk_context* ctx, const host::FieldRef& ref) {
    const model::FieldState f = read_or_throw(ctx, ref);
    if (f.kind != model::kButton) host::raise(ctx, host::error(fmt::format(fmt::runtime(kCaptionKind), f.name)));
    // The face may be left out, but when given it must convert to 0.
    if (duk_get_top(ctx) >= 1 && !face_zero(ctx, 0)) host::raise(ctx, host::error(kCaptionFace));
    // A button without a caption gives an empty text and not undefined.
    push_text(ctx, f.caption.value_or(std::string()));
    return 1;
}

duk_ret_t button_set_caption(duk_context* ctx, const host::FieldRef& ref) {
    const model::FieldState f = read_or_throw(ctx, ref);
    if (f.kind != model::kButton) host::raise(ctx, host::error(kSetCaptionKind));
    const duk_idx_t n = duk_get_top(ctx);
    if (n == 0) host::raise(ctx, host::error(kSetCaptionNone));
    std::string caption = host::text_line(ctx, 0);
    if (n >= 2 && !face_zero(ctx, 1)) host::raise(ctx, host::error(kCaptionFace));
    {
        auto h = host::host(ctx);
        if (!h) host::raise(ctx, h.error());
        // A caption cannot be set while a Format event runs. The block ends this borrow before
        // host::write does its own work on the host.
        if ((*h)->event_name == "Format") host::raise(ctx, host::error(kSetCaptionFormat));
    }
    check(ctx, host::write(ctx, ref, [&](model::FieldState& g) {
        g.caption = std::move(caption);
        // Marks the caption as set by a script, which the text alone could not show when the new
        // caption equals the old one.
        g.caption_set = true;
    }));
    return 0;
}

// The numbers index kMethods and serve as magic, so an entry added here needs its row at the same
// place in the table.
enum Method : int {
    kGetItemAt, kIsBoxChecked, kCheckThisBox, kSetFocus, kSetAction, kSetItems, kButtonGetIcon, kButtonSetIcon,
    kButtonGetCaption, kButtonSetCaption, kMethodCount
};
// `required`: the arguments a call needs, fewer being a TypeError (the
// methods that check their argument themselves give their own message).
struct MethodEntry {
    const char* name;
    // What a script sees as the function's length; it does not limit the call.
    int length;
    int required;
    duk_ret_t (*fn)(duk_context*, const host::FieldRef&);
};
constexpr MethodEntry kMethods[kMethodCount] = {
    {"getItemAt", 2, 1, get_item_at},
    {"isBoxChecked", 1, 1, is_box_checked},
    {"checkThisBox", 2, 1, check_this_box},
    {"setFocus", 0, 0, set_focus},
    {"setAction", 2, 2, set_action},
    {"setItems", 1, 0, set_items},
    {"buttonGetIcon", 1, 0, icons::button_get_icon},
    {"buttonSetIcon", 2, 0, icons::button_set_icon},
    {"buttonGetCaption", 1, 0, button_get_caption},
    {"buttonSetCaption", 2, 0, button_set_caption},
};

duk_ret_t method(duk_context* ctx) {
    const int m = duk_get_current_magic(ctx);
    // Runs before the method, so a call with too few arguments fails without touching the field.
    // buttonSetCaption is listed with 0 and reports the missing caption itself.
    globals::need_arguments(ctx, kMethods[m].required, kMethods[m].name);
    const host::FieldRef ref = current_ref(ctx);
    return kMethods[m].fn(ctx, ref);
}

// Pushes a native bound to the triple at `ref_idx`.
void push_bound(duk_context* ctx, duk_c_function fn, int magic, duk_idx_t ref_idx, int length, const char* name) {
    // `ref_idx` must be an absolute index, since the function is pushed before the buffer is
    // duplicated. All natives of one object share that one buffer. Variable arguments let a method
    // see how many were really passed.
    duk_push_c_function(ctx, fn, DUK_VARARGS);
    duk_set_magic(ctx, -1, magic);
    duk_dup(ctx, ref_idx);
    duk_put_prop_string(ctx, -2, kRefKey);
    // Accessor functions pass 0 and null and skip this step. Methods get length and name as
    // read-only, configurable properties, as JavaScript's built-in functions have them.
    if (length != 0 || name) {
        duk_push_string(ctx, "length");
        duk_push_int(ctx, length);
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_CLEAR_WRITABLE |
                                  DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    }
    if (name) {
        duk_push_string(ctx, "name");
        duk_push_string(ctx, name);
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE | DUK_DEFPROP_CLEAR_WRITABLE |
                                  DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    }
}

}  // namespace

// Says whether a field's text is a number to scripts. Surrounding white space is ignored, but "+5"
// and "007" stay text, so codes with leading zeros are not shortened.
Reading read_number(const std::string& text) {
    const std::string_view t = trim(text);
    if (t.empty() || t.front() == '+') return {};
    // A lone "0" and "0.5" pass. Any other text that begins with 0 is refused, "0e5" included.
    if (t.size() > 1 && t.front() == '0' && t.substr(0, 2) != "0.") return {};
    if (!plain_decimal(t)) return {};
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up, and a number too large for a double, such as "1e999", is
    // refused and stays text.
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return {};
    return {true, v};
}

// Each text costs its bytes plus the fixed kTextCost, so a long list of empty texts is charged
// too. Sums stop at the 64-bit maximum instead of wrapping to a small one.
std::uint64_t text_size(const std::vector<std::string>& texts) {
    std::uint64_t total = 0;
    for (const auto& t : texts) total = sat_add(total, sat_add(t.size(), kTextCost));
    return total;
}

// Changes one field under a single write borrow. `change` works on a copy, and its error drops
// that copy, so a refused change leaves the snapshot and changed_fields untouched. Since the
// borrow is held while `change` runs, it must not call back into the script engine.
std::expected<void, host::Error> write_checked(
    duk_context* ctx, const host::FieldRef& ref,
    const std::function<std::optional<host::Error>(host::Host&, model::FieldState&)>& change) {
    auto i = host::field_index(ctx, ref);
    if (!i) return std::unexpected(i.error());
    auto h = host::host_mut(ctx);
    if (!h) return std::unexpected(h.error());
    auto& list = (*h)->own_fields();
    if (*i >= list.size()) return std::unexpected(host::error(host::kFieldGone));
    model::FieldState changed = list[*i];
    if (auto refused = change(**h, changed)) return std::unexpected(std::move(*refused));
    list[*i] = std::move(changed);
    (*h)->changed_fields.insert(*i);
    return {};
}

namespace {

// Hidden like kRefKey, so a script reaches the kids only through the natives below.
constexpr const char* kKidsKey = DUK_HIDDEN_SYMBOL("kids");

// The document a field belongs to: the global object (scripts have no
// separate document object).
void define_doc(duk_context* ctx, duk_idx_t obj) {
    // `obj` must be absolute, as two values are pushed before it is used. Not being enumerable
    // keeps doc, which refers to the global object, out of a script's for-in loop over a field.
    duk_push_string(ctx, "doc");
    duk_push_global_object(ctx);
    duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                               DUK_DEFPROP_SET_CONFIGURABLE);
}

// Pushes the terminal fields' array of the parent object `this`.
void push_kids(duk_context* ctx) {
    // Parent natives find their kids through `this`, unlike field natives, which carry their
    // reference. Called on another object, such a native raises the field-gone error.
    duk_push_this(ctx);
    duk_get_prop_string(ctx, -1, kKidsKey);
    duk_remove(ctx, -2);
    if (!duk_is_array(ctx, -1)) host::raise(ctx, host::error(host::kFieldGone));
}

duk_ret_t parent_getter(duk_context* ctx) {
    push_kids(ctx);
    // A parent answers with its first field's value, read through that field's own getter; the
    // others are not compared.
    duk_get_prop_index(ctx, -1, 0);
    if (!duk_is_object(ctx, -1)) return 0;
    duk_get_prop_string(ctx, -1, kPropNames[duk_get_current_magic(ctx)]);
    return 1;
}

duk_ret_t parent_setter(duk_context* ctx) {
    // [value]
    push_kids(ctx);
    const duk_size_t n = duk_get_length(ctx, -1);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
        // Each field gets a fresh copy of the value through its own setter, so its own checks
        // apply. An error stops the loop, and the fields before it keep the new value.
        duk_dup(ctx, 0);
        duk_put_prop_string(ctx, -2, kPropNames[duk_get_current_magic(ctx)]);
        duk_pop(ctx);
    }
    return 0;
}

duk_ret_t parent_get_array(duk_context* ctx) {
    push_kids(ctx);
    // A new array is given, so a script that sorts or empties it does not change the parent's own
    // list. The elements are the same Field objects.
    duk_push_array(ctx);
    const duk_size_t n = duk_get_length(ctx, -2);
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    return 1;
}

}  // namespace

// Replaces the array of kids at the stack top with a parent object that keeps it under a hidden
// key. It has the same property names as a single field, so scripts can treat both alike, but
// getArray is its only method.
void make_parent(duk_context* ctx, std::string_view name) {
    // [kids]
    duk_push_object(ctx);
    const duk_idx_t obj = duk_get_top_index(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, obj, kKidsKey);
    for (int p = 0; p < kPropCount; ++p) {
        duk_push_string(ctx, kPropNames[p]);
        duk_uint_t flags = DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
        // The name is the parent's own and is stored as a fixed value; the first field's getter
        // would give that field's longer full name.
        if (p == kName) {
            duk_push_lstring(ctx, name.data(), name.size());
            flags |= DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_CLEAR_WRITABLE;
        } else {
            duk_push_c_function(ctx, parent_getter, 0);
            duk_set_magic(ctx, -1, p);
            flags |= DUK_DEFPROP_HAVE_GETTER;
            if (kHasSetter[p]) {
                // Takes exactly one argument, so the value is at index 0 even when the call passes
                // none.
                duk_push_c_function(ctx, parent_setter, 1);
                duk_set_magic(ctx, -1, p);
                flags |= DUK_DEFPROP_HAVE_SETTER;
            }
        }
        duk_def_prop(ctx, obj, flags);
    }
    duk_push_string(ctx, "getArray");
    duk_push_c_function(ctx, parent_get_array, 0);
    duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                               DUK_DEFPROP_SET_CONFIGURABLE);
    define_doc(ctx, obj);
    duk_remove(ctx, -2);  // the kids
}

// Pushes one new Field object. The reference buffer stays at index `r` while the natives are bound
// to it and is popped at the end, leaving the object on top. No snapshot is read here, so this
// works for unknown names too.
void make(duk_context* ctx, const host::FieldRef& ref) {
    duk_push_object(ctx);
    const duk_idx_t obj = duk_get_top_index(ctx);
    push_ref(ctx, ref);
    const duk_idx_t r = duk_get_top_index(ctx);
    for (int p = 0; p < kPropCount; ++p) {
        duk_push_string(ctx, kPropNames[p]);
        push_bound(ctx, getter, p, r, 0, nullptr);
        duk_uint_t flags = DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE;
        if (kHasSetter[p]) {
            push_bound(ctx, setter, p, r, 0, nullptr);
            flags |= DUK_DEFPROP_HAVE_SETTER;
        }
        duk_def_prop(ctx, obj, flags);
    }
    for (int m = 0; m < kMethodCount; ++m) {
        duk_push_string(ctx, kMethods[m].name);
        push_bound(ctx, method, m, r, kMethods[m].length, kMethods[m].name);
        // Methods are writable but not enumerable, so a for-in loop over a field lists its
        // properties and not its methods.
        duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                                   DUK_DEFPROP_SET_CONFIGURABLE);
    }
    define_doc(ctx, obj);
    duk_pop(ctx);  // the triple
}

}  // namespace dovel_js::document::field
