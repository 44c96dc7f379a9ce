// Where a signature dictionary's own /Contents string lies in the file, so
// that a byte range is accepted only when its gap is exactly that string
// and it ends in the revision that holds the dictionary: a range copied
// from another signature signs someone else's bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cos/parser.h"
#include "sign/pdf/validate/internal.h"

namespace dovel_sign::pdf::validate::internal {

namespace {

using dovel_cos::parser::Lexer;

// Reads the header "n g obj" of object `number` at `at`; the position after
// it, or none.
std::optional<std::size_t> after_header(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                        std::uint32_t number) {
    if (at >= bytes.size()) return std::nullopt;
    Lexer lx(bytes, static_cast<std::size_t>(at));
    lx.skip_ws();
    auto num = lx.plain_number_object();
    if (!num || !num->as_int() || *num->as_int() != static_cast<std::int64_t>(number))
        return std::nullopt;
    lx.skip_ws();
    auto gen = lx.plain_number_object();
    if (!gen || !gen->as_int()) return std::nullopt;
    if (!lx.eat_keyword("obj")) return std::nullopt;
    return lx.pos;
}

// The span of the value under `key` of the dictionary that starts at `at`
// (after white space), read at the top level of that dictionary only.
std::optional<ContentsSpan> value_span(std::span<const std::uint8_t> bytes, std::size_t at,
                                       std::string_view key) {
    Lexer lx(bytes, at);
    lx.skip_ws();
    if (lx.pos + 1 >= bytes.size() || bytes[lx.pos] != '<' || bytes[lx.pos + 1] != '<')
        return std::nullopt;
    lx.pos += 2;
    for (std::size_t entries = 0; entries < kMaxDictionaryEntries; ++entries) {
        lx.skip_ws();
        if (lx.at_end() || bytes[lx.pos] != '/') return std::nullopt;
        ++lx.pos;
        const dovel_cos::object::Name name = lx.name_body();
        lx.skip_ws();
        const std::size_t start = lx.pos;
        lx.count = 0;
        if (!lx.object_depth(1)) return std::nullopt;
        if (name.bytes == key) return ContentsSpan{start, lx.pos};
    }
    return std::nullopt;
}

}  // namespace

std::optional<ContentsSpan> own_contents(const Document& doc, std::span<const std::uint8_t> bytes,
                                         const SigPlace& place) {
    if (!place.holder) return std::nullopt;
    const auto entry = doc.xref_entry(place.holder->num);
    const auto* in_use = entry ? entry->as_in_use() : nullptr;
    if (!in_use) return std::nullopt;
    std::optional<std::size_t> body = after_header(bytes, in_use->offset, place.holder->num);
    std::uint64_t object_at = in_use->offset;
    if (!body && doc.header_offset != 0) {
        object_at = in_use->offset + doc.header_offset;
        body = after_header(bytes, object_at, place.holder->num);
    }
    if (!body) return std::nullopt;
    std::size_t dictionary_at = *body;
    if (place.under_v) {
        auto v = value_span(bytes, dictionary_at, "V");
        if (!v) return std::nullopt;
        dictionary_at = static_cast<std::size_t>(v->start);
    }
    auto contents = value_span(bytes, dictionary_at, "Contents");
    if (!contents) return std::nullopt;
    contents->object = object_at;
    return contents;
}

}  // namespace dovel_sign::pdf::validate::internal
