// Indirect objects and the extent of their stream data.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "cos/parser.h"
#include "platform/byte_runs.h"

namespace dovel_cos::parser {

using object::Dict;
using object::Object;
using object::ObjRef;
using object::Stream;

namespace {

constexpr std::string_view kEndstream = "endstream";

std::unexpected<CosError> fail(std::string message, std::size_t pos) {
    return std::unexpected(CosError::syntax(std::move(message), pos));
}

// An unsigned decimal header number: an optional single '+', digits only,
// fitting in 64 bits.
std::optional<std::uint64_t> header_number(ByteView t) {
    if (!t.empty() && t[0] == '+') t = t.subspan(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto first = reinterpret_cast<const char*>(t.data());
    auto last = first + t.size();
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last) return std::nullopt;
    return v;
}

// Where the data of a stream starts, given the offset just after `stream`.
std::size_t data_start(ByteView data, std::size_t s0) {
    std::size_t i = s0;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
    if (i >= data.size()) return s0;
    if (data[i] == '\r') return (i + 1 < data.size() && data[i + 1] == '\n') ? i + 2 : i + 1;
    if (data[i] == '\n') return i + 1;
    return s0;
}

// The declared /Length, when there is a usable one.
std::optional<std::uint64_t> declared_length(const Dict& dict, const LengthOf& length_of) {
    auto p = dict.position("Length");
    if (!p) return std::nullopt;
    const Object& v = dict.iter()[*p].second;
    std::int64_t l;
    if (auto i = v.kind() == Object::Kind::Integer ? v.as_int() : std::nullopt) {
        l = *i;
    } else if (auto r = v.as_ref()) {
        if (!length_of) return std::nullopt;
        auto answer = length_of(r->num, r->generation);
        if (!answer) return std::nullopt;
        l = static_cast<std::int64_t>(*answer);
    } else {
        return std::nullopt;
    }
    if (l < 0) return std::nullopt;
    return static_cast<std::uint64_t>(l);
}

// The first offset at or after `from` where endstream_at holds.
std::optional<std::size_t> scan_endstream(ByteView data, std::size_t from) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (from + kEndstream.size() <= n) {
        const void* hit = std::memchr(p + from, 'e', n - from - kEndstream.size() + 1);
        if (!hit) return std::nullopt;
        std::size_t i = static_cast<const std::uint8_t*>(hit) - p;
        if (endstream_at(data, i)) return i;
        from = i + 1;
    }
    return std::nullopt;
}

// The bytes a list of endstream offsets is built over: the whole buffer when
// there is one. `data` may end before it (an object read as if the file
// ended with its revision), so the list stays that of the whole buffer.
ByteView whole_buffer(ByteView data, const bytes::Buffer* source) {
    if (source && *source && (*source)->size() >= data.size()) return ByteView(**source);
    return data;
}

std::optional<std::size_t> search_endstream(ByteView data, std::size_t s, EndstreamList* list,
                                            const bytes::Buffer* source) {
    if (list) {
        const auto& offsets = list->get(whole_buffer(data, source));
        auto it = std::lower_bound(offsets.begin(), offsets.end(), s);
        // A keyword that does not lie wholly inside `data` is not there.
        if (it == offsets.end() || data.size() < kEndstream.size() ||
            *it > data.size() - kEndstream.size())
            return std::nullopt;
        return *it;
    }
    return scan_endstream(data, s);
}

// As search_endstream, for nested streams: a scan without a list is
// answered from the last one whenever it covers `s`.
std::optional<std::size_t> nested_endstream(ByteView data, std::size_t s, NestedStreams& ctx) {
    if (ctx.endstreams) return search_endstream(data, s, ctx.endstreams, ctx.source);
    if (ctx.scanned_from <= s && (!ctx.scan_hit || s <= *ctx.scan_hit)) return ctx.scan_hit;
    ctx.scanned_from = s;
    ctx.scan_hit = scan_endstream(data, s);
    return ctx.scan_hit;
}

template <typename Search>
std::expected<std::size_t, CosError> extent_with(ByteView data, std::size_t s, const Dict& dict,
                                                 const LengthOf& length_of, Search&& search) {
    auto l = declared_length(dict, length_of);
    bool fits = l && *l <= data.size() - s;
    StreamEnd confirmed = fits ? stream_end(data.subspan(s + *l)) : StreamEnd::None;
    if (confirmed == StreamEnd::Keyword) return static_cast<std::size_t>(*l);
    if (auto e = search(s)) {
        std::size_t end = *e;
        if (end > s && data[end - 1] == '\n') --end;
        if (end > s && data[end - 1] == '\r') --end;
        // Also where the declared length is confirmed only by the blank tail
        // of the file (padding, say): it runs over the endstream found here,
        // which ends the data, so the objects after it stay objects.
        return end - s;
    }
    if (fits) return static_cast<std::size_t>(*l);
    return fail("stream without endstream", s);
}

std::expected<std::size_t, CosError> stream_extent(ByteView data, std::size_t s, const Dict& dict,
                                                   const LengthOf& length_of,
                                                   EndstreamList* endstreams,
                                                   const bytes::Buffer* source) {
    return extent_with(data, s, dict, length_of, [&](std::size_t from) {
        return search_endstream(data, from, endstreams, source);
    });
}

// The stream of dictionary `dict` whose data is [s, t) of `data`, as a range
// of `source` when given, else a copy; /Length set to the extent.
std::expected<Object, CosError> make_stream(ByteView data, const bytes::Buffer* source, std::size_t s,
                                            std::size_t t, Dict dict) {
    Stream stream;
    if (source && *source) {
        if (s > t || t > (*source)->size()) return fail("stream data past the end of the file", s);
        stream.data = bytes::Bytes(*source, s, t);
    } else {
        if (s > t || t > data.size()) return fail("stream data past the end of the file", s);
        stream.data = bytes::Bytes(std::vector<std::uint8_t>(data.begin() + s, data.begin() + t));
    }
    dict.set("Length", Object(static_cast<std::int64_t>(t - s)));
    stream.dict = std::move(dict);
    return Object(std::move(stream));
}

}  // namespace

bool endstream_at(ByteView data, std::size_t i) {
    if (i > data.size() || data.size() - i < kEndstream.size()) return false;
    if (std::memcmp(data.data() + i, kEndstream.data(), kEndstream.size()) != 0) return false;
    std::size_t after = i + kEndstream.size();
    return after == data.size() || !is_regular(data[after]);
}

std::vector<std::size_t> find_endstream(ByteView data) {
    std::vector<std::size_t> out;
    std::size_t from = 0;
    while (auto i = scan_endstream(data, from)) {
        out.push_back(*i);
        from = *i + 1;
    }
    return out;
}

const std::vector<std::size_t>& EndstreamList::get(ByteView data) {
    std::call_once(once_, [&] {
        offsets_ = find_endstream(data);
        built_.store(true, std::memory_order_release);
    });
    return offsets_;
}

namespace {

// Past a leading run of whitespace, a run of one byte (padding of spaces or
// zeros) passed whole: what the lexer's own skip would pass over first, at a
// fraction of the work for a long run.
std::size_t past_blank_run(ByteView tail) {
    std::size_t i = 0;
    const std::size_t n = tail.size();
    while (i < n && kByteClasses[tail[i]] == kSpaceByte) i = dovel_platform::byte_runs::past_repeats(tail.data(), n, i);
    return i;
}

}  // namespace

StreamEnd stream_end(ByteView tail) {
    Lexer lx(tail, past_blank_run(tail));
    if (lx.eat_keyword("endstream")) return StreamEnd::Keyword;
    bool truncated = lx.eat_keyword("endstrea");
    bool endobj = lx.eat_keyword("endobj");
    lx.skip_ws();
    if (lx.at_end()) return truncated || endobj ? StreamEnd::Keyword : StreamEnd::BlankTail;
    if (!truncated && !endobj) return StreamEnd::None;
    std::size_t here = lx.pos;
    for (std::string_view kw : {"xref", "trailer", "startxref"}) {
        lx.pos = here;
        if (lx.eat_keyword(kw)) return StreamEnd::Keyword;
    }
    lx.pos = here;
    auto digits = [](ByteView t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](std::uint8_t b) { return b >= '0' && b <= '9'; });
    };
    if (!digits(lx.token())) return StreamEnd::None;
    lx.skip_ws();
    if (!digits(lx.token())) return StreamEnd::None;
    return lx.eat_keyword("obj") ? StreamEnd::Keyword : StreamEnd::None;
}

bool at_stream_end(ByteView tail) { return stream_end(tail) != StreamEnd::None; }

std::expected<std::pair<ObjRef, Object>, CosError> parse_indirect_in(ByteView data,
                                                                     const bytes::Buffer& source,
                                                                     std::size_t pos,
                                                                     const LengthOf& length_of,
                                                                     EndstreamList* endstreams) {
    Lexer lx(data, pos);
    NestedStreams nested;
    nested.source = &source;
    nested.length_of = &length_of;
    nested.endstreams = endstreams;
    lx.nested = &nested;
    lx.skip_ws();
    auto num = header_number(lx.token());
    lx.skip_ws();
    auto gen = header_number(lx.token());
    if (!num || !gen) return fail("expected object header", pos);
    if (!lx.eat_keyword("obj")) return fail("expected 'obj'", lx.pos);
    ObjRef ref{static_cast<std::uint32_t>(std::min<std::uint64_t>(*num, 0xFFFFFFFFu)),
               static_cast<std::uint16_t>(std::min<std::uint64_t>(*gen, 0xFFFFu))};

    auto value = lx.object();
    if (!value) {
        if (lx.eat_keyword("endobj")) return std::pair{ref, Object()};
        return std::unexpected(std::move(value.error()));
    }
    lx.skip_ws();
    if (value->kind() != Object::Kind::Dictionary || !lx.eat_keyword("stream")) {
        return std::pair{ref, std::move(*value)};
    }

    std::size_t s = data_start(data, lx.pos);
    Dict& dict = *value->as_dict_mut();
    auto extent = stream_extent(data, s, dict, length_of, endstreams, &source);
    if (!extent) return std::unexpected(std::move(extent.error()));
    auto stream = make_stream(data, &source, s, s + *extent, std::move(dict));
    if (!stream) return std::unexpected(std::move(stream.error()));
    return std::pair{ref, std::move(*stream)};
}

void take_nested_stream(Lexer& lx, Object& value) {
    if (!lx.nested || value.kind() != Object::Kind::Dictionary) return;
    NestedStreams& ctx = *lx.nested;
    const std::size_t before = lx.pos;
    if (!lx.eat_keyword("stream")) {
        lx.pos = before;
        return;
    }
    ByteView data = lx.data;
    const std::size_t s = data_start(data, lx.pos);
    static const LengthOf kNone;
    auto extent = extent_with(data, s, *value.as_dict(), ctx.length_of ? *ctx.length_of : kNone,
                              [&](std::size_t from) { return nested_endstream(data, from, ctx); });
    if (!extent) {
        lx.pos = before;
        return;
    }
    auto stream = make_stream(data, ctx.source, s, s + *extent, *value.as_dict());
    if (!stream) {
        lx.pos = before;
        return;
    }
    value = std::move(*stream);
    lx.pos = s + *extent;
    const std::size_t after = lx.pos;
    if (!lx.eat_keyword("endstream")) lx.pos = after;
}

}  // namespace dovel_cos::parser
