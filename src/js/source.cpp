/*
 * Turns a script value into source text for the `toSource` method that `install` puts on the
 * standard object prototype. `to_source` starts a fresh `Writer` for each call; its `value`
 * handles one value and recurses through `array` and `object`, which call back into it for their
 * contents. The writer's budgets for parts and bytes and its list of open containers are shared by
 * the whole walk. A refusal travels up as an error value and becomes a script error only in
 * `to_source`. `install` must have filled the heap stash before a value is written, since `plain`
 * compares against what it put there.
 */
#include "js/source.h"

#include <fmt/format.h>

namespace dovel_js::source {
namespace {

constexpr const char* kObjectPrototype = "dovel_object_prototype";
constexpr const char* kObjectToString = "dovel_object_to_string";

host::Error refusal(const char* what) { return host::error(fmt::format("toSource: {}", what)); }

// Pushes a stash entry.
void push_stashed(duk_context* ctx, const char* key) {
    // The stash itself is removed again, so the net effect is one pushed value.
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, key);
    duk_remove(ctx, -2);
}

// Whether the object at idx has an ordinary object's data and the standard
// object prototype or none.
bool plain(duk_context* ctx, duk_idx_t idx) {
    // Needs a normalized idx: the pushes below would shift a relative one. An object without a
    // prototype gives undefined here and passes this first test.
    duk_get_prototype(ctx, idx);
    bool ok = duk_is_null_or_undefined(ctx, -1);
    if (!ok) {
        push_stashed(ctx, kObjectPrototype);
        ok = duk_get_heapptr(ctx, -1) == duk_get_heapptr(ctx, -2);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    if (!ok) return false;
    // The prototype alone does not settle it: a Date whose prototype was set to null gets this
    // far, but its tag is "[object Date]". The stashed function is used so that a script replacing
    // `toString` can't change the answer.
    push_stashed(ctx, kObjectToString);
    duk_dup(ctx, idx);
    duk_call_method(ctx, 0);
    const char* tag = duk_get_string(ctx, -1);
    ok = tag && std::string_view(tag) == "[object Object]";
    duk_pop(ctx);
    return ok;
}

}  // namespace

std::string quote(std::string_view t) {
    std::string out;
    out.reserve(t.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(t[i + 1]) <= 0x9F) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(t[i + 1]));
            ++i;
        } else if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(t[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::expected<void, host::Error> Writer::charge(std::uint64_t bytes) {
    // Compared before subtracting, because the unsigned budget would wrap around.
    if (bytes_left < bytes) return std::unexpected(refusal("the result would be too long"));
    bytes_left -= bytes;
    return {};
}

std::expected<std::string, host::Error> Writer::value(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    duk_require_stack(ctx, 8);
    if (parts_left == 0) return std::unexpected(refusal("the value has too many parts"));
    --parts_left;
    std::string text;
    if (duk_is_string(ctx, idx) && !duk_is_symbol(ctx, idx)) {
        text = quote(engine::utf8_of(ctx, idx));
    } else if (duk_is_object(ctx, idx)) {
        if (duk_is_callable(ctx, idx)) return std::unexpected(refusal("functions can't be written"));
        void* self = duk_get_heapptr(ctx, idx);
        // `seen` holds only the containers now being written, from the outermost inwards. A cycle
        // is refused, while one object appearing twice side by side is written twice.
        for (void* s : seen)
            if (s == self) return std::unexpected(refusal("the value refers to itself"));
        if (seen.size() >= kMaxNesting) return std::unexpected(refusal("the value is nested too deeply"));
        std::expected<std::string, host::Error> inner;
        if (duk_is_array(ctx, idx)) {
            seen.push_back(self);
            inner = array(ctx, idx);
            seen.pop_back();
        } else if (plain(ctx, idx)) {
            seen.push_back(self);
            inner = object(ctx, idx);
            seen.pop_back();
        } else {
            return std::unexpected(refusal(
                "only plain objects, arrays, strings, numbers, booleans, null and undefined can be written"));
        }
        if (!inner) return inner;
        text = std::move(*inner);
    } else if (duk_is_null(ctx, idx)) {
        text = "null";
    } else if (duk_is_undefined(ctx, idx)) {
        text = "undefined";
    } else {
        text = host::text(ctx, idx);
    }
    // A container's text includes its contents, so nested text is charged again at each level: for
    // ["x"] the string costs 3 bytes and the array 5, 8 in all.
    if (auto c = charge(text.size()); !c) return std::unexpected(c.error());
    return text;
}

std::expected<std::string, host::Error> Writer::array(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    duk_get_prop_string(ctx, idx, "length");
    const double len = duk_to_number(ctx, -1);
    duk_pop(ctx);
    const double n = len > 0 ? len : 0;
    // Each element uses up at least one part, so a huge sparse array is refused here, before the
    // loop. A hole reads as undefined and is written as such.
    if (!(n <= static_cast<double>(parts_left))) return std::unexpected(refusal("the array is too long"));
    std::string out = "[";
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(n); ++i) {
        duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
        auto v = value(ctx, -1);
        duk_pop(ctx);
        if (!v) return v;
        if (i > 0) out += ", ";
        out += *v;
    }
    out += ']';
    return out;
}

std::expected<std::string, host::Error> Writer::object(duk_context* ctx, duk_idx_t idx) {
    idx = duk_normalize_index(ctx, idx);
    // Non-enumerable own properties are included, and array-index keys come in ascending order.
    duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE | DUK_ENUM_SORT_ARRAY_INDICES);
    const duk_idx_t e = duk_get_top_index(ctx);
    // The parentheses make the text an expression when evaluated; a leading brace would open a
    // block. {a: "x"} gives ({"a":"x"}).
    std::string out = "({";
    bool first = true;
    while (duk_next(ctx, e, 0)) {
        if (duk_is_symbol(ctx, -1)) {
            duk_pop(ctx);
            continue;
        }
        const std::string key = engine::utf8_of(ctx, -1);
        // In an object literal this key would set the prototype instead of creating a property.
        if (key == "__proto__") return std::unexpected(refusal("a property named __proto__ can't be written"));
        if (auto c = charge(key.size()); !c) return std::unexpected(c.error());
        duk_get_prop(ctx, idx);  // consumes the key
        auto v = value(ctx, -1);
        duk_pop(ctx);
        if (!v) return v;
        if (!first) out += ", ";
        first = false;
        out += quote(key);
        out += ':';
        out += *v;
    }
    duk_pop(ctx);  // the enumerator
    out += "})";
    return out;
}

duk_ret_t to_source(duk_context* ctx) {
    duk_push_this(ctx);
    Writer w;
    auto text = w.value(ctx, -1);
    // The refusal is thrown into the calling script here.
    if (!text) host::raise(ctx, text.error());
    duk_push_lstring(ctx, text->data(), text->size());
    return 1;
}

void install(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    duk_push_global_object(ctx);
    duk_get_prop_string(ctx, -1, "Object");
    duk_get_prop_string(ctx, -1, "prototype");  // [stash global Object proto]
    duk_dup(ctx, -1);
    // With the copy on top, index -5 is the stash; the same holds for `toString` below.
    duk_put_prop_string(ctx, -5, kObjectPrototype);
    duk_get_prop_string(ctx, -1, "toString");
    duk_put_prop_string(ctx, -5, kObjectToString);
    duk_push_string(ctx, "toSource");
    duk_push_c_function(ctx, to_source, DUK_VARARGS);
    // Non-enumerable, so that `for...in` loops over ordinary objects don't list it.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_SET_CONFIGURABLE);
    duk_pop_n(ctx, 4);
}

}  // namespace dovel_js::source
