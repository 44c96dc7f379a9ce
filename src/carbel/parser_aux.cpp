/*
 * Decodes cross-reference streams: the packed rows become a table of entries, and the stream's
 * dictionary becomes the trailer. The stream is unpacked first, then Size, Index and W are
 * checked, and the number of rows is held against the data before a row is read. That order
 * matters because the row reader does no bounds checks of its own.
 */
#include "carbel/parser_aux.h"

#include <algorithm>

namespace carbel::parser_aux {
namespace {
using Error = carbel::error::Error;
using carbel::error::ParseErrorKind;

Error invalid_xref() { return Error::parse(ParseErrorKind::InvalidXref); }
}  // namespace

Result<std::vector<std::int64_t>> parse_integer_array(const object::Object& obj) {
    const auto* a = obj.get_if<object::Array>();
    if (!a) return std::unexpected(Error::object_type("Array", obj.type_name()));
    std::vector<std::int64_t> out;
    out.reserve(a->size());
    for (const object::Object& e : *a) {
        const auto* i = e.get_if<std::int64_t>();
        if (!i) return std::unexpected(Error::object_type("Integer", e.type_name()));
        out.push_back(*i);
    }
    return out;
}

Result<std::pair<xref::Xref, object::Dictionary>> decode_xref_stream_with_limit(object::Stream stream,
                                                                                std::optional<std::size_t> limit) {
    if (stream.dictionary.has("Filter")) {
        auto r = limit ? stream.decompress_with_limit(*limit) : stream.decompress();
        if (!r) return std::unexpected(std::move(r.error()));
    }
    const object::Dictionary& d = stream.dictionary;
    const object::Object* size_obj = d.find("Size");
    const auto* size = size_obj ? size_obj->get_if<std::int64_t>() : nullptr;
    if (!size) return std::unexpected(invalid_xref());
    xref::Xref table;
    table.size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*size));
    table.form = xref::XrefForm::Stream;

    std::vector<std::pair<std::int64_t, std::int64_t>> index;
    std::optional<std::vector<std::int64_t>> idx;
    // An Index that is missing or is not an array of integers leaves `idx` unset, so one range
    // from 0 to Size is used. In [0 3 10 2 7] the pairs are 0..2 and 10..11, and the odd 7 is
    // dropped.
    if (const object::Object* io = d.find("Index"))
        if (auto v = parse_integer_array(*io)) idx = std::move(*v);
    if (idx) {
        for (std::size_t i = 0; i + 1 < idx->size(); i += 2) index.emplace_back((*idx)[i], (*idx)[i + 1]);
    } else {
        index.emplace_back(0, *size);
    }
    const object::Object* wo = d.find("W");
    if (!wo) return std::unexpected(invalid_xref());
    auto w = parse_integer_array(*wo);
    if (!w || w->size() < 3) return std::unexpected(invalid_xref());
    std::size_t widths[3];
    std::size_t width = 0;
    for (int i = 0; i < 3; ++i) {
        // Eight bytes is the most that `field` can gather in its 64-bit value. A width of zero is
        // allowed, but three zero widths are refused because the rows would then take no data.
        if ((*w)[i] < 0 || (*w)[i] > 8) return std::unexpected(invalid_xref());
        widths[i] = static_cast<std::size_t>((*w)[i]);
        width += widths[i];
    }
    if (width == 0) return std::unexpected(invalid_xref());
    std::uint64_t total = 0;
    for (const auto& [first, count] : index) {
        if (count < 0) return std::unexpected(invalid_xref());
        if (__builtin_add_overflow(total, static_cast<std::uint64_t>(count), &total)) return std::unexpected(invalid_xref());
    }
    const std::span<const std::uint8_t> data = stream.content.span();
    // Keeps `field` inside the data: with W [1 2 1] a row takes 4 bytes, so 20 bytes allow at most
    // 5 rows. Rows narrower than 3 bytes are counted as 3.
    if (total > data.size() / std::max<std::size_t>(width, 3)) return std::unexpected(invalid_xref());
    if (total > kMaxXrefStreamEntries) return std::unexpected(invalid_xref());
    std::size_t pos = 0;
    auto field = [&](std::size_t n) {
        // Big-endian: the bytes 01 2C give 300. Of a field wider than four bytes the low 32 bits
        // are kept.
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) v = v << 8 | data[pos + k];
        pos += n;
        return static_cast<std::uint32_t>(v);
    };
    for (const auto& [first, count] : index) {
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint32_t number = static_cast<std::uint32_t>(static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(i));
            // A type column of width zero means type 1. The other two fields are read before the
            // type is looked at, so a row of an unknown type still moves `pos` to the next row.
            const std::uint32_t type = widths[0] == 0 ? 1 : field(widths[0]);
            const std::uint32_t f2 = field(widths[1]);
            const std::uint32_t f3 = field(widths[2]);
            if (type == 1) table.insert(number, xref::InUse{f2, static_cast<std::uint16_t>(f3)});
            else if (type == 2) table.insert(number, xref::Compressed{f2, static_cast<std::uint16_t>(f3)});
            else if (type == 0) table.freed.push_back(number);
        }
    }
    xref::settle_freed(table);
    // `d` refers to this dictionary and must not be read after the move.
    object::Dictionary trailer = std::move(stream.dictionary);
    trailer.remove("Length");
    trailer.remove("W");
    trailer.remove("Index");
    return std::pair{std::move(table), std::move(trailer)};
}

}  // namespace carbel::parser_aux
