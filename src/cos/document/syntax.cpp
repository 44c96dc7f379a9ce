#include "cos/document/syntax.h"

#include <algorithm>

#include "cos/document/document.h"
#include "cos/document/lent_decodes.h"
#include "cos/document/reader.h"
#include "cos/stream_decode.h"

namespace dovel_cos::document::syntax {

std::shared_ptr<EndstreamList> new_endstream_list() { return std::make_shared<EndstreamList>(); }

std::expected<std::pair<object::ObjRef, object::Object>, CosError> parse_indirect(
    const Document& doc, std::uint64_t pos, const LengthOf& length_of) {
    parser::LengthOf lengths;
    if (length_of) {
        lengths = [&length_of](std::uint32_t n, std::uint16_t g) -> std::optional<std::uint64_t> {
            std::optional<std::int64_t> l = length_of(n, g);
            if (!l || *l < 0) return std::nullopt;
            return static_cast<std::uint64_t>(*l);
        };
    }
    // The parser clamps the position itself and reports the requested one.
    return parser::parse_indirect_in(doc.bytes().first(doc.read_end(pos)), doc.file,
                                     static_cast<std::size_t>(pos), lengths, doc.endstreams.get());
}

std::optional<std::size_t> revision_end_from(std::span<const std::uint8_t> file,
                                             std::uint64_t start) {
    constexpr std::string_view kStartxref = "startxref";
    constexpr std::uint64_t kNearEnding = 1024;
    const std::uint64_t size = file.size();
    auto line_ends = [&](std::size_t at) {
        for (int i = 0; i < 2 && at < size && (file[at] == '\r' || file[at] == '\n'); ++i) ++at;
        return at;
    };
    const auto own = reader::find(file, kStartxref, start, size);
    if (!own) {
        auto eof = reader::find(file, "%%EOF", start, size);
        if (!eof) return std::nullopt;
        return line_ends(static_cast<std::size_t>(*eof) + 5);
    }
    const std::uint64_t after = *own + kStartxref.size();
    // The %%EOF that ends the revision lies just past its startxref in most
    // files: looked for there first, so that finding it never reads on
    // through the objects of the revisions that follow for their startxref.
    // It is the revision's ending unless another startxref starts before it
    // ends; further off, the next startxref bounds the search.
    if (auto eof = reader::find(file, "%%EOF", after, after + kNearEnding)) {
        const std::uint64_t eof_end = *eof + 5;
        if (!reader::find(file, kStartxref, after, eof_end - 1 + kStartxref.size()))
            return line_ends(static_cast<std::size_t>(eof_end));
    } else {
        const auto next = reader::find(file, kStartxref, after, size);
        if (auto far = reader::find(file, "%%EOF", after, next.value_or(size)))
            return line_ends(static_cast<std::size_t>(*far) + 5);
    }
    std::size_t at = static_cast<std::size_t>(after);
    while (at < size && reader::is_whitespace(file[at])) ++at;
    while (at < size && reader::is_digit(file[at])) ++at;
    return line_ends(at);
}

std::expected<std::pair<object::ObjRef, object::Object>, CosError> parse_indirect_plain(
    std::span<const std::uint8_t> data, std::uint64_t pos) {
    return parser::parse_indirect_in(data, nullptr, static_cast<std::size_t>(pos), {}, nullptr);
}

std::expected<object::Object, CosError> parse_object(std::span<const std::uint8_t> data,
                                                     std::uint64_t pos) {
    parser::Lexer lx(data, pos > data.size() ? data.size() : static_cast<std::size_t>(pos));
    return lx.object();
}

std::expected<std::pair<object::Object, std::uint64_t>, CosError> parse_object_at(
    std::span<const std::uint8_t> data, std::uint64_t pos) {
    parser::Lexer lx(data, pos > data.size() ? data.size() : static_cast<std::size_t>(pos));
    auto r = lx.object();
    if (!r) return std::unexpected(r.error());
    return std::pair{std::move(*r), std::uint64_t{lx.pos}};
}

namespace {
thread_local DecodeRecord* current_record = nullptr;
}  // namespace

DecodeRecord::DecodeRecord() : outer_(std::exchange(current_record, this)) {}

DecodeRecord::~DecodeRecord() {
    current_record = outer_;
    if (outer_) outer_->note(decodes_.largest, decodes_.failed);
}

void DecodeRecord::note(std::uint64_t size, bool failed) {
    decodes_.largest = std::max(decodes_.largest, size);
    decodes_.failed = decodes_.failed || failed;
}

namespace {

// The bytes another reader of the file already inflated `stream`'s data to
// (see LendDecodes), for a stream of the one filter FlateDecode without
// parameters whose decoding fits `limit`; else null.
const bytes::Buffer* lent_flate(const object::Stream& stream, std::uint64_t limit) {
    const object::Object* filter = stream.dict.get("Filter");
    if (!filter || filter->as_name() != std::optional<std::string_view>("FlateDecode")) return nullptr;
    if (stream.dict.get("DecodeParms") || stream.dict.get("DP")) return nullptr;
    const bytes::Buffer* lent = LendDecodes::find(stream.data.view());
    if (!lent || (*lent)->size() >= std::min(limit, object::kMaxDecoded)) return nullptr;
    return lent;
}

}  // namespace

std::expected<bytes::Buffer, CosError> decoded_within(const object::Stream& stream,
                                                      std::uint64_t limit) {
    if (const bytes::Buffer* lent = lent_flate(stream, limit)) {
        if (current_record) current_record->note((*lent)->size(), false);
        return *lent;
    }
    auto decoded = stream.decoded_within(limit);
    if (current_record) current_record->note(decoded ? decoded->size() : 0, !decoded);
    if (!decoded) return std::unexpected(decoded.error());
    // Cached object streams are charged by capacity: drop a large slack only.
    if (decoded->capacity() - decoded->size() > decoded->size() / 4) decoded->shrink_to_fit();
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*decoded));
}

}  // namespace dovel_cos::document::syntax
