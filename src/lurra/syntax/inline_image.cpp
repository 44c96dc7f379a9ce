// The exact end of an unfiltered inline image whose size is fully given.
#include <cstring>

#include "lurra/syntax/content.h"

namespace lurra_syntax::content {

using byte_reader::is_regular;
using byte_reader::is_white_space;
using object::Array;
using object::Dict;
using object::Name;
using object::Number;

namespace {

bool is_empty_array(const Object& o) {
    const Array* a = o.as<Array>();
    return a && a->size() == 0;
}

// The value of the full key, else of its abbreviation.
std::optional<Object> either(const Dict& d, const char* full, const char* abbreviation) {
    // Where both keys are present, pairs_agree has already found their values equal, so the order
    // of lookup cannot change the result.
    if (auto v = d.get(full)) return v;
    return d.get(abbreviation);
}

// A positive integer Number (not a real) that fits 32 bits.
std::optional<std::int64_t> positive_int(const std::optional<Object>& o) {
    const Number* n = o ? o->as<Number>() : nullptr;
    // The cap also keeps the row computation in range: a width below 2^31 times at most 4
    // components of 16 bits stays below 2^37.
    if (!n || !n->is_integer || n->integer <= 0 || n->integer > INT32_MAX) return std::nullopt;
    return n->integer;
}

struct Layout {
    std::int64_t components = 0;
    std::int64_t bits = 0;
};

// Gives nothing for a colour space whose component count is not settled here, such as a name other
// than the device ones. An Indexed space has one component, the index, of at most 8 bits.
std::optional<Layout> colour_layout(const Dict& d, std::optional<std::int64_t> bpc) {
    auto cs = either(d, "ColorSpace", "CS");
    if (!cs) return std::nullopt;
    std::int64_t components = 0, max_bits = 16;
    if (const Name* n = cs->as<Name>()) {
        if (n->is("G") || n->is("DeviceGray")) components = 1;
        else if (n->is("RGB") || n->is("DeviceRGB")) components = 3;
        else if (n->is("CMYK") || n->is("DeviceCMYK")) components = 4;
    } else if (const Array* a = cs->as<Array>()) {
        auto elements = a->elements();
        const Name* first =
            elements.empty() || elements[0].is_ref ? nullptr : elements[0].value->as<Name>();
        if (elements.size() == 4 && first && (first->is("I") || first->is("Indexed")))
            components = 1, max_bits = 8;
    }
    if (components == 0 || !bpc) return std::nullopt;
    std::int64_t b = *bpc;
    if (b > max_bits || (b != 1 && b != 2 && b != 4 && b != 8 && b != 16)) return std::nullopt;
    return Layout{components, b};
}

std::optional<Layout> image_layout(const Dict& d) {
    auto mask = either(d, "ImageMask", "IM");
    bool image_mask = false;
    if (mask && !mask->is<object::Null>()) {
        const bool* b = mask->as<bool>();
        if (!b) return std::nullopt;
        image_mask = *b;
    }
    std::optional<std::int64_t> bpc;
    auto bpc_value = either(d, "BitsPerComponent", "BPC");
    if (bpc_value && !bpc_value->is<object::Null>()) {
        const Number* n = bpc_value->as<Number>();
        // Zero and negative depths pass here and are refused later, by the mask's test for 1 or by
        // the list of depths in colour_layout.
        if (!n || !n->is_integer || n->integer < INT32_MIN || n->integer > INT32_MAX)
            return std::nullopt;
        bpc = n->integer;
    }
    if (image_mask) {
        if (bpc && *bpc != 1) return std::nullopt;
        return Layout{1, 1};
    }
    return colour_layout(d, bpc);
}

// Each key is tested by itself, not through either, so a filter under one key counts even when the
// other is null or empty.
bool unfiltered(const Dict& d) {
    auto filter = d.get("Filter");
    if (filter && !filter->is<object::Null>() && !is_empty_array(*filter)) return false;
    auto f = d.get("F");
    return !f || f->is<object::Null>() || is_empty_array(*f);
}

bool pairs_agree(const Dict& d) {
    static const char* const kPairs[5][2] = {{"Width", "W"},
                                             {"Height", "H"},
                                             {"ColorSpace", "CS"},
                                             {"BitsPerComponent", "BPC"},
                                             {"ImageMask", "IM"}};
    for (const auto& p : kPairs)
        if (d.contains_key(p[0]) && d.contains_key(p[1]) && d.get(p[0]) != d.get(p[1]))
            return false;
    return true;
}

}  // namespace

// short_data may be null. It is only ever set to true, when the data stops too early to settle the
// end, so a value from before the call otherwise stays.
std::optional<ImageEnd> unfiltered_image_end(Bytes data, const Dict& dict, bool* short_data) {
    if (!unfiltered(dict) || !pairs_agree(dict)) return std::nullopt;
    auto width = positive_int(either(dict, "Width", "W"));
    auto height = positive_int(either(dict, "Height", "H"));
    if (!width || !height) return std::nullopt;
    auto layout = image_layout(dict);
    if (!layout) return std::nullopt;
    // Each row is padded to whole bytes: 10 pixels of 1 component at 1 bit take (10 + 7) / 8 = 2
    // bytes.
    const std::uint64_t row =
        (static_cast<std::uint64_t>(*width) * layout->bits * layout->components + 7) / 8;
    std::uint64_t size;
    // The largest row, about 2^34 bytes, times a height near 2^31 passes 64 bits.
    if (__builtin_mul_overflow(row, static_cast<std::uint64_t>(*height), &size)) return std::nullopt;
    auto cut = [&] {
        if (short_data) *short_data = true;
        return std::nullopt;
    };
    if (size >= data.size()) return cut();
    if (!is_white_space(data[size])) return std::nullopt;
    std::size_t q = size;
    while (q < data.size() && is_white_space(data[q])) ++q;
    if (q + 2 > data.size()) return cut();
    if (data[q] != 'E' || data[q + 1] != 'I') return std::nullopt;
    // EI as the last two bytes is accepted but still noted as short, since a further byte could
    // make it a longer word.
    if (q + 2 == data.size()) cut();
    if (q + 2 < data.size() && is_regular(data[q + 2])) return std::nullopt;
    // For 6 bytes of samples, a newline and EI, size is 6, q is 7 and the end is 9.
    return ImageEnd{size, q + 2};
}

}  // namespace lurra_syntax::content
