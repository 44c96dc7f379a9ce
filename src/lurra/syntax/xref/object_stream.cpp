/*
 * Turns the number pairs at the head of a decoded object stream into a member table, then finds
 * and reads members by their position in it. A view is built either from the stream's dictionary,
 * which parses the table, or around a table already at hand. Reads by position go through locate,
 * which checks the position and places the reader. The view does not own the decoded bytes, so
 * they must outlive it.
 */
#include "lurra/syntax/xref/object_stream.h"

namespace lurra_syntax::xref {

// One unreadable pair fails the whole table; n of 0 gives an empty one.
std::optional<MemberTable> read_object_stream_index(std::size_t n, std::size_t first, Bytes data) {
    MemberTable table;
    Reader r(data);
    const reader::ReaderContext none;
    for (std::size_t k = 0; k < n; ++k) {
        r.skip_white_spaces_and_comments();
        auto num = reader::read<std::uint32_t>(r, none);
        if (!num) return std::nullopt;
        r.skip_white_spaces_and_comments();
        auto offset = reader::read<std::uint64_t>(r, none);
        if (!offset) return std::nullopt;
        // Offsets count from /First: with first 20, the pair "7 15" puts object 7 at byte 35. The
        // test keeps that sum from wrapping.
        if (*offset > SIZE_MAX - first) return std::nullopt;
        table.emplace_back(*num, first + static_cast<std::size_t>(*offset));
    }
    return table;
}

ObjectStream ObjectStream::with_offsets(Bytes data, reader::ReaderContext context, SharedMemberTable offsets) {
    ObjectStream s;
    s.context_ = std::move(context);
    if (s.context_.is_shared()) s.context_.make_mut().in_object_stream = true;
    s.data_ = data;
    s.offsets_ = std::move(offsets);
    return s;
}

std::optional<ObjectStream> ObjectStream::make(const object::Stream& stream, Bytes data,
                                               const reader::ReaderContext& context) {
    auto n = stream.dict.get<std::uint64_t>("N");
    if (!n) return std::nullopt;
    auto first = stream.dict.get<std::uint64_t>("First");
    if (!first) return std::nullopt;
    auto table = read_object_stream_index(*n, *first, data);
    if (!table) return std::nullopt;
    return with_offsets(data, context, std::make_shared<const MemberTable>(std::move(*table)));
}

std::optional<Reader> ObjectStream::locate(std::uint32_t i) const {
    if (!offsets_ || i >= offsets_->size()) return std::nullopt;
    Reader r(data_);
    const std::size_t at = (*offsets_)[i].second;
    // An offset past the data gives a reader at its end, so the read that follows finds nothing
    // there.
    r.pos = at < data_.size() ? at : data_.size();
    r.skip_white_spaces_and_comments();
    return r;
}

std::optional<ObjRef> ObjectStream::reference(std::uint32_t i) const {
    auto r = locate(i);
    if (!r) return std::nullopt;
    return ObjRef::read(*r);
}

std::optional<object::Dict> ObjectStream::read_again(std::uint32_t i, const object::Dict& earlier) const {
    auto r = locate(i);
    if (!r) return std::nullopt;
    return object::Dict::read_again(earlier, *r, context_);
}

bool ObjectStream::read_with(std::uint32_t i, const BodyReader& body) const {
    auto r = locate(i);
    if (!r) return false;
    return body.read(*r, context_, body.out);
}

}  // namespace lurra_syntax::xref
