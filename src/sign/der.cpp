#include "sign/der.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "sign/text.h"

namespace dovel_sign::der {
namespace {

constexpr std::uint8_t kConstructed = 0x20;

std::string hex_tag(std::uint8_t tag) {
    return fmt::format("0x{:02x}", tag);
}

Bytes concat_wrap(std::uint8_t tag, std::span<const View> parts) {
    std::size_t total = 0;
    for (View p : parts) total += p.size();
    Bytes out;
    out.reserve(total + 6);
    out.push_back(tag);
    if (total < 0x80) {
        out.push_back(static_cast<std::uint8_t>(total));
    } else {
        std::uint8_t octets[8];
        int n = 0;
        for (std::size_t v = total; v != 0; v >>= 8) octets[n++] = static_cast<std::uint8_t>(v);
        out.push_back(static_cast<std::uint8_t>(0x80 + n));
        while (n > 0) out.push_back(octets[--n]);
    }
    for (View p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes sorted_set(std::vector<View> parts) {
    std::sort(parts.begin(), parts.end(), [](View a, View b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    });
    return concat_wrap(0x31, parts);
}

void append_base128(Bytes& out, std::uint64_t v) {
    std::uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

// An unsigned decimal arc: a non-empty run of ASCII digits within 64 bits.
std::optional<std::uint64_t> decimal_arc(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Splits at the first "." (the whole text when there is none).
std::pair<std::string_view, std::optional<std::string_view>> split_arc(std::string_view s) {
    const auto dot = s.find('.');
    if (dot == std::string_view::npos) return {s, std::nullopt};
    return {s.substr(0, dot), s.substr(dot + 1)};
}

Result<std::uint64_t> small_number(const Tlv& t) {
    const View c = t.contents;
    if (c.empty() || c.size() > 9 || c[0] >= 0x80 || (c.size() == 9 && c[0] != 0))
        return std::unexpected(bad("expected a small non-negative INTEGER"));
    std::uint64_t v = 0;
    for (std::uint8_t b : c) v = v << 8 | b;
    return v;
}

}  // namespace

SignError bad(std::string_view message) {
    return SignError::malformed(std::string(message));
}

Result<Tlv> Tlv::read(View data, bool ber, std::size_t depth) {
    if (data.empty()) return std::unexpected(bad("truncated DER"));
    const std::uint8_t tag = data[0];
    if ((tag & 0x1F) == 0x1F) return std::unexpected(bad("multi-byte DER tags are not supported"));
    if (data.size() < 2) return std::unexpected(bad("truncated DER length"));
    const std::uint8_t first = data[1];
    std::size_t header = 2;
    std::size_t length = 0;
    std::size_t trailer = 0;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        if (!ber) return std::unexpected(bad("indefinite lengths are not allowed in DER"));
        if ((tag & kConstructed) == 0)
            return std::unexpected(bad("an indefinite length needs a constructed element"));
        auto len = contents_len(data.subspan(2), depth);
        if (!len) return std::unexpected(std::move(len.error()));
        length = *len;
        trailer = 2;
    } else {
        const std::size_t n = first & 0x7F;
        if (n > kMaxLengthOctets || data.size() - 2 < n)
            return std::unexpected(bad("unsupported DER length"));
        for (std::size_t k = 0; k < n; ++k) length = length << 8 | data[2 + k];
        header += n;
    }
    if (length > std::numeric_limits<std::size_t>::max() - header - trailer)
        return std::unexpected(bad("DER length overflows"));
    if (data.size() - header < length + trailer)
        return std::unexpected(bad("DER element runs past the end"));
    Tlv t;
    t.tag = tag;
    t.contents = data.subspan(header, length);
    t.raw = data.first(header + length + trailer);
    t.rest = data.subspan(header + length + trailer);
    t.ber = ber;
    return t;
}

Result<std::size_t> contents_len(View data, std::size_t depth) {
    if (depth >= kMaxIndefiniteDepth) return std::unexpected(bad("BER elements nested too deeply"));
    std::size_t walked = 0;
    for (;;) {
        const View left = data.subspan(walked);
        if (left.empty())
            return std::unexpected(bad("an indefinite length with no end-of-contents"));
        if (left.size() >= 2 && left[0] == 0 && left[1] == 0) return walked;
        auto next = Tlv::read(left, true, depth + 1);
        if (!next) return std::unexpected(std::move(next.error()));
        walked += next->raw.size();
    }
}

Result<Tlv> Tlv::only(View data, bool ber) {
    auto t = read(data, ber, 0);
    if (t && !t->rest.empty()) return std::unexpected(bad("trailing bytes after DER element"));
    return t;
}

Result<std::vector<Tlv>> Tlv::children() const {
    std::vector<Tlv> out;
    View left = contents;
    while (!left.empty()) {
        auto t = read(left, ber, 0);
        if (!t) return std::unexpected(std::move(t.error()));
        left = t->rest;
        out.push_back(*t);
    }
    return out;
}

Result<Tlv> Tlv::expect(std::uint8_t want, std::string_view label) const {
    if (tag != want)
        return std::unexpected(
            bad(fmt::format("{}: expected tag {}, found {}", label, hex_tag(want), hex_tag(tag))));
    return *this;
}

Result<Octets> Tlv::join(std::string_view label, std::size_t depth) const {
    if (tag == 0x04) return Octets(contents);
    if (tag != 0x24 || !ber)
        return std::unexpected(
            bad(fmt::format("{}: expected an OCTET STRING, found tag {}", label, hex_tag(tag))));
    if (depth >= kMaxJoinDepth)
        return std::unexpected(
            bad(fmt::format("{}: OCTET STRING segments nested too deeply", label)));
    dovel_crypt::SecureBytes out;
    out.reserve(contents.size());
    auto parts = children();
    if (!parts) return std::unexpected(std::move(parts.error()));
    for (const Tlv& part : *parts) {
        auto piece = part.join(label, depth + 1);
        if (!piece) return std::unexpected(std::move(piece.error()));
        const View v = piece->view();
        out.insert(out.end(), v.begin(), v.end());
    }
    return Octets(std::move(out));
}

Result<std::string> Tlv::oid() const {
    if (tag != 0x06) return std::unexpected(bad("expected an OID"));
    std::string out;
    std::uint64_t value = 0;
    bool first = true;
    bool open = false;
    for (std::uint8_t b : contents) {
        value = value << 7 | (b & 0x7F);
        if (b & 0x80) {
            if (value >= (std::uint64_t{1} << 57)) return std::unexpected(bad("OID arc too large"));
            open = true;
            continue;
        }
        open = false;
        if (first) {
            const std::uint64_t a = std::min<std::uint64_t>(value / 40, 2);
            fmt::format_to(std::back_inserter(out), "{}.{}", a, value - 40 * a);
            first = false;
        } else {
            fmt::format_to(std::back_inserter(out), ".{}", value);
        }
        value = 0;
    }
    if (open) return std::unexpected(bad("truncated OID"));
    return out;
}

Result<std::uint64_t> Tlv::u64() const {
    if (tag != 0x02) return std::unexpected(bad("expected a small non-negative INTEGER"));
    return small_number(*this);
}

Result<std::uint64_t> Tlv::enumerated() const {
    if (tag != 0x0A) return std::unexpected(bad("expected an ENUMERATED"));
    return small_number(*this);
}

Result<View> Tlv::bits() const {
    if (tag != 0x03 || contents.empty() || contents[0] != 0)
        return std::unexpected(bad("expected a whole-byte BIT STRING"));
    return contents.subspan(1);
}

std::optional<std::string> Tlv::text() const {
    switch (tag) {
        case 0x0C:
        case 0x13:
        case 0x16:
            return text::utf8_lossy(contents);
        case 0x14:
            return text::latin1(contents);
        case 0x1E:
            return text::utf16be_lossy(contents);
        default:
            return std::nullopt;
    }
}

Bytes tlv(std::uint8_t tag, View contents) {
    const View parts[] = {contents};
    return concat_wrap(tag, parts);
}

Bytes seq(std::initializer_list<View> parts) {
    return concat_wrap(0x30, std::span(parts.begin(), parts.size()));
}

Bytes seq(std::span<const Bytes> parts) {
    std::vector<View> views(parts.begin(), parts.end());
    return concat_wrap(0x30, views);
}

Bytes set_of(std::initializer_list<View> parts) {
    return sorted_set(std::vector<View>(parts));
}

Bytes set_of(std::span<const Bytes> parts) {
    return sorted_set(std::vector<View>(parts.begin(), parts.end()));
}

Bytes oid(std::string_view dotted) {
    // The system's own constants always have two valid arcs or more.
    auto [a_text, tail] = split_arc(dotted);
    auto [b_text, more] = split_arc(tail.value_or(""));
    Bytes body;
    append_base128(body, 40 * decimal_arc(a_text).value_or(0) + decimal_arc(b_text).value_or(0));
    while (more) {
        auto [arc, next] = split_arc(*more);
        append_base128(body, decimal_arc(arc).value_or(0));
        more = next;
    }
    return tlv(0x06, body);
}

Result<Bytes> try_oid(std::string_view dotted) {
    auto [a_text, tail] = split_arc(dotted);
    const auto a = decimal_arc(a_text);
    if (!a) return std::unexpected(bad("invalid OID arc"));
    if (!tail) return std::unexpected(bad("OID needs two arcs"));
    auto [b_text, more] = split_arc(*tail);
    const auto b = decimal_arc(b_text);
    if (!b) return std::unexpected(bad("invalid OID arc"));
    if (*a > 2 || (*a < 2 && *b >= 40) || *b > std::numeric_limits<std::uint64_t>::max() - 40 * *a)
        return std::unexpected(bad("invalid OID prefix"));
    Bytes body;
    append_base128(body, 40 * *a + *b);
    while (more) {
        auto [arc_text, next] = split_arc(*more);
        const auto arc = decimal_arc(arc_text);
        if (!arc) return std::unexpected(bad("invalid OID arc"));
        append_base128(body, *arc);
        more = next;
    }
    return tlv(0x06, body);
}

Bytes uint(View magnitude) {
    std::size_t skip = 0;
    while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
    const View m = magnitude.subspan(skip);
    if (m.empty()) {
        const std::uint8_t zero[] = {0};
        return tlv(0x02, zero);
    }
    if (m[0] < 0x80) return tlv(0x02, m);
    const std::uint8_t sign[] = {0};
    const View parts[] = {View(sign), m};
    return concat_wrap(0x02, parts);
}

Bytes null() {
    return {0x05, 0x00};
}

Bytes bit_string(View bytes) {
    const std::uint8_t unused[] = {0};
    const View parts[] = {View(unused), bytes};
    return concat_wrap(0x03, parts);
}

Bytes algorithm(std::string_view dotted, std::optional<View> parameters) {
    const Bytes id = oid(dotted);
    if (parameters) return seq({View(id), *parameters});
    return seq({View(id)});
}

}  // namespace dovel_sign::der
