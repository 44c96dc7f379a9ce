#include "carbel/object_stream.h"

#include <tbb/parallel_for.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include <limits>

#include "carbel/log.h"
#include "carbel/parser.h"

namespace carbel::object_stream {
namespace {

using Error = carbel::error::Error;

using Member = Layout::Member;

// Streams of fewer members than this are parsed on the calling thread:
// starting the worker threads costs more processor time than parsing them.
constexpr std::size_t kParallelMembers = 4096;

bool member_white(std::uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

// Past a comment that starts at `at` ('%'): the index of its line end (CR or
// LF) or `n`. A comment separates tokens like white space.
std::size_t past_comment(std::span<const std::uint8_t> s, std::size_t at, std::size_t n) {
    while (at < n && s[at] != '\r' && s[at] != '\n') ++at;
    return at;
}

// The first UTF-8 failure of the header as its message, or nothing.
std::optional<std::string> utf8_failure(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c == 0xE0) need = 2, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
        else if (c == 0xED) need = 2, hi = 0x9F;
        else if (c == 0xF0) need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) need = 3;
        else if (c == 0xF4) need = 3, hi = 0x8F;
        else return fmt::format("invalid utf-8 sequence of {} bytes from index {}", 1, i);
        std::size_t j = 1;
        for (; j <= need; ++j) {
            if (i + j >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            const std::uint8_t b = s[i + j];
            if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF))
                return fmt::format("invalid utf-8 sequence of {} bytes from index {}", j, i);
        }
        i += need + 1;
    }
    return std::nullopt;
}

// Header tokens split at Unicode white space, each read as an unsigned
// 32-bit number (absent when it is not one).
std::vector<std::optional<std::uint32_t>> header_tokens(std::span<const std::uint8_t> h) {
    std::vector<std::optional<std::uint32_t>> tokens;
    std::size_t i = 0;
    const std::size_t n = h.size();
    const auto* p = reinterpret_cast<const char*>(h.data());
    auto white_at = [&](std::size_t at, std::size_t& len) {
        if (h[at] < 0x80) {
            len = 1;
            const std::uint8_t c = h[at];
            return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32;
        }
        std::int32_t k = static_cast<std::int32_t>(at);
        UChar32 cp;
        U8_NEXT(p, k, static_cast<std::int32_t>(n), cp);
        len = static_cast<std::size_t>(k) - at;
        return cp >= 0 && u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE);
    };
    while (i < n && tokens.size() < kHeaderTokenCap) {
        std::size_t len;
        if (h[i] == '%') {
            i = past_comment(h, i, n);
            continue;
        }
        if (white_at(i, len)) {
            i += len;
            continue;
        }
        const std::size_t start = i;
        while (i < n) {
            if (h[i] == '%' || white_at(i, len)) break;
            i += len;
        }
        std::size_t a = start;
        if (a < i && h[a] == '+') ++a;
        std::optional<std::uint32_t> v;
        if (a < i) {
            std::uint64_t x = 0;
            bool ok = true;
            for (std::size_t k = a; k < i && ok; ++k) {
                if (h[k] < '0' || h[k] > '9') ok = false;
                else {
                    x = x * 10 + (h[k] - '0');
                    if (x > UINT32_MAX) ok = false;
                }
            }
            if (ok) v = static_cast<std::uint32_t>(x);
        }
        tokens.push_back(v);
    }
    return tokens;
}

std::uint64_t reserve(std::atomic<std::uint64_t>& counter, std::uint64_t want) {
    std::uint64_t cur = counter.load();
    while (true) {
        const std::uint64_t r = std::min(want, cur);
        if (r == 0) return 0;
        if (counter.compare_exchange_weak(cur, cur - r)) return r;
    }
}

std::optional<Object> parse_member(std::span<const std::uint8_t> data, const Member& m,
                                   std::atomic<std::uint64_t>& counter, std::atomic<bool>& spent) {
    const std::uint64_t len = m.end - m.start;
    const std::uint64_t r = reserve(counter, std::min(len, kMemberReservationCap));
    if (r == 0) {
        spent = true;
        return std::nullopt;
    }
    std::uint64_t budget = r;
    parser::Parser p(data.subspan(m.start, m.end - m.start));
    Object out;
    const parser::Status st = p.direct_object(kMemberNesting, budget, out);
    counter.fetch_add(budget);
    if (st == parser::Status::Ok) return out;
    if (budget == 0) log::warnf("carbel::object_stream", "object stream: member {} exceeds the object budget and was skipped", m.number);
    return std::nullopt;
}

}  // namespace

Result<Layout> ObjectStream::layout(const object::Stream& stream, std::optional<std::size_t> decode_limit) {
    auto decoded = stream.decoded_data(decode_limit);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    Layout out;
    out.data = std::move(*decoded);
    const object::SharedBytes& data = out.data;
    if (data.empty()) return out;

    auto first_obj = stream.dictionary.get("First");
    if (!first_obj) return std::unexpected(std::move(first_obj.error()));
    auto first_i = (*first_obj)->as_integer();
    if (!first_i) return std::unexpected(std::move(first_i.error()));
    if (*first_i < 0) return std::unexpected(Error::text(Error::Kind::NumericCast, "number too small to fit in target type"));
    if (static_cast<std::uint64_t>(*first_i) > data.size())
        return std::unexpected(Error::number(Error::Kind::InvalidOffset, static_cast<std::uint64_t>(*first_i)));
    const std::size_t first = static_cast<std::size_t>(*first_i);
    const std::span<const std::uint8_t> header(data.data(), first);
    if (auto bad = utf8_failure(header)) return std::unexpected(Error::text(Error::Kind::InvalidObjectStream, *bad));
    const auto tokens = header_tokens(header);

    auto n_obj = stream.dictionary.get("N");
    if (!n_obj) return std::unexpected(std::move(n_obj.error()));
    auto n = (*n_obj)->as_integer();
    if (!n) return std::unexpected(std::move(n.error()));
    std::int64_t twice;
    if (__builtin_mul_overflow(*n, std::int64_t{2}, &twice) || static_cast<std::uint64_t>(twice) != tokens.size() || twice < 0)
        log::warn("carbel::object_stream", "object stream: the object stream dictionary specifies a wrong number of objects");
    if (*n > kMemberCountWarning)
        log::warnf("carbel::object_stream", "object stream: /N {} exceeds {}; later members are ignored", *n, kMemberCountWarning);

    // Offset table: absolute start -> (pair index, end).
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> table;
    const std::size_t pairs = tokens.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (!tokens[2 * i] || !tokens[2 * i + 1]) continue;
        const std::size_t start = first + *tokens[2 * i + 1];
        if (start < data.size()) table.try_emplace(start, std::pair{i, data.size()});
    }
    std::size_t next_start = data.size();
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        it->second.second = next_start;
        next_start = it->first;
    }
    std::vector<Member>& members = out.members;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (!tokens[2 * i] || !tokens[2 * i + 1]) continue;
        const std::uint32_t number = *tokens[2 * i];
        std::size_t start = first + *tokens[2 * i + 1];
        if (start >= data.size()) {
            log::warn("carbel::object_stream", "out-of-bounds offset in object stream");
            continue;
        }
        const auto& entry = table.at(start);
        if (entry.first != i) {
            log::warn("carbel::object_stream", "duplicate offset in object stream");
            continue;
        }
        const std::size_t end = entry.second;
        while (start < end) {
            if (member_white(data[start])) ++start;
            else if (data[start] == '%') start = past_comment(data, start, end);
            else break;
        }
        members.push_back(Member{number, start, std::max(start, end)});
    }
    return out;
}

Result<ObjectStream> ObjectStream::new_members_within(const object::Stream& stream,
                                                      std::optional<std::size_t> decode_limit,
                                                      std::atomic<std::uint64_t>& budget, const Wanted& wanted) {
    auto l = layout(stream, decode_limit);
    if (!l) return std::unexpected(std::move(l.error()));
    return members_within(*l, budget, wanted);
}

ObjectStream ObjectStream::members_within(const Layout& layout, std::atomic<std::uint64_t>& budget, const Wanted& wanted) {
    const std::span<const std::uint8_t> data = layout.data;
    ObjectStream result;
    std::vector<Member> members;
    for (const Member& m : layout.members) {
        if (!wanted(m.number)) continue;
        if (m.start >= m.end) {
            log::warn("carbel::object_stream", "only whitespace after offset in object stream");
            continue;
        }
        members.push_back(m);
    }

    std::uint64_t need = 0;
    for (const Member& m : members) {
        const std::uint64_t part = std::min<std::uint64_t>(m.end - m.start, kMemberReservationCap);
        if (__builtin_add_overflow(need, part, &need)) need = std::numeric_limits<std::uint64_t>::max();
    }
    std::atomic<bool> spent{false};
    std::vector<std::optional<Object>> parsed(members.size());
    const std::uint64_t taken = reserve(budget, need);
    if (taken == need) {
        std::atomic<std::uint64_t> mine{taken};
        auto parse = [&](std::size_t i) { parsed[i] = parse_member(data, members[i], mine, spent); };
        if (members.size() < kParallelMembers) {
            for (std::size_t i = 0; i < members.size(); ++i) parse(i);
        } else {
            tbb::parallel_for(std::size_t{0}, members.size(), parse);
        }
        budget.fetch_add(mine.load());
    } else {
        budget.fetch_add(taken);
        for (std::size_t i = 0; i < members.size(); ++i) parsed[i] = parse_member(data, members[i], budget, spent);
    }
    for (std::size_t i = 0; i < members.size(); ++i)
        if (parsed[i]) result.objects.insert_or_assign(ObjectId{members[i].number, 0}, std::move(*parsed[i]));
    if (spent) log::warn("carbel::object_stream", "object stream: the object budget is spent; remaining members were skipped");
    return result;
}

}  // namespace carbel::object_stream
