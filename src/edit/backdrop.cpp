/*
 * Turns a run of content operations into one SHA-256 value by feeding the hasher a stream of
 * one-byte markers and length-prefixed records. The hashing entry point walks the operations, a
 * recursive helper spells out each operand, and numbers and text go through the small writers at
 * the top. Everything shares one hasher, so the order of the calls is part of the result: changing
 * a tag byte, a number's spelling or the order changes digests already recorded.
 */
#include "edit/backdrop.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "crypt/digest.h"

namespace dovel_edit::backdrop {

namespace {

using dovel_cos::object::Object;
using dovel_crypt::digest::Hasher;

void marker(Hasher& h, char m) { h.add(&m, 1); }

// Writes the tag, the length as eight little-endian bytes, then the bytes. The length keeps
// neighbours apart: without it "ab" then "c" would hash like "a" then "bc".
void tagged(Hasher& h, char tag, std::span<const std::uint8_t> bytes) {
    std::uint8_t head[9];
    head[0] = static_cast<std::uint8_t>(tag);
    std::uint64_t len = bytes.size();
    for (int i = 0; i < 8; ++i) head[1 + i] = static_cast<std::uint8_t>(len >> (8 * i));
    h.add(head, sizeof head);
    if (!bytes.empty()) h.add(bytes);
}

void tagged(Hasher& h, char tag, std::string_view text) {
    tagged(h, tag, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Trailing zeros go only when there is a point, so the integer 100 stays "100", while the integer
// 1 and the real 1.0 both hash as "1".
void number(Hasher& h, std::string text) {
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        while (!text.empty() && text.back() == '.') text.pop_back();
    }
    tagged(h, '#', text);
}

void canonical(Hasher& h, const Object& o, int depth) {
    // Content below the cut-off adds just this marker, so differences down there leave the digest
    // unchanged.
    if (depth > kMaxDigestDepth) {
        marker(h, '~');
        return;
    }
    using K = Object::Kind;
    switch (o.kind()) {
        case K::Null: marker(h, 'z'); return;
        case K::Boolean: marker(h, *o.as_bool() ? 'T' : 'F'); return;
        case K::Integer: number(h, fmt::format("{}", *o.as_int())); return;
        case K::Real: number(h, real_text(*o.as_f64())); return;
        case K::String: tagged(h, 's', o.as_string()->view()); return;
        case K::Name: tagged(h, '/', *o.as_name()); return;
        case K::Array:
            marker(h, '[');
            for (const Object& e : *o.as_array()) canonical(h, e, depth + 1);
            marker(h, ']');
            return;
        case K::Dictionary:
            marker(h, '<');
            for (const auto& [key, value] : *o.as_dict()) {
                tagged(h, '/', key);
                canonical(h, value, depth + 1);
            }
            marker(h, '>');
            return;
        // Any other kind adds the same single byte, whatever the object holds.
        default: marker(h, '?'); return;
    }
}

}  // namespace

std::string real_text(double value) {
    // Negative zero compares equal to 0 and so also gives "0".
    if (value == 0) return "0";
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{:.5f}", value);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        while (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

std::array<std::uint8_t, 32> ops_hash(std::span<const dovel_content::Op> ops, std::size_t count) {
    Hasher h;
    h.start(dovel_crypt::digest::Algo::Sha256);
    count = std::min(count, ops.size());
    for (std::size_t i = 0; i < count; ++i) {
        const dovel_content::Op& op = ops[i];
        for (const Object& operand : op.operands) canonical(h, operand, 0);
        if (op.image) {
            marker(h, '<');
            for (const auto& [key, value] : op.image->dict) {
                tagged(h, '/', key);
                // Starts at depth 1 because the image dictionary itself stands at depth 0, as a
                // dictionary operand would.
                canonical(h, value, 1);
            }
            marker(h, '>');
            tagged(h, 'i', op.image->data);
        }
        tagged(h, 'k', op.operator_);
    }
    std::array<std::uint8_t, 32> out{};
    h.finish(out.data());
    return out;
}

std::optional<Scanned> no_backdrop(const dovel_cos::document::Document&, const dovel_model::Page&,
                                   std::optional<Replacement>) {
    return std::nullopt;
}

}  // namespace dovel_edit::backdrop
