/*
 * Turns filter names into enum values, works out how much output a step may give, and decodes the
 * hex, base-85 and run-length encodings. Each decoder walks its input once and appends to a vector
 * it returns. Nothing returned means the data was refused, while an empty vector is a valid
 * result. Reaching the output limit is no failure: the base-85 and run-length decoders then return
 * what they have. The functions share no state, so they can be called in any order.
 */
#include "lurra/syntax/filter.h"

#include <algorithm>

namespace lurra_syntax::filter {

using byte_reader::is_white_space;

// Moves the vector out when it is owned, so the object should not be read afterwards. Borrowed
// bytes are copied, and the data they point into must still be alive.
std::vector<std::uint8_t> RawData::into_vec() && {
    if (is_owned_) return std::move(owned_);
    return {view_.begin(), view_.end()};
}

std::optional<Filter> from_name(std::string_view name) {
    struct Entry {
        std::string_view name;
        Filter filter;
    };
    // Long and short spellings map to one value; JBIG2Decode, JPXDecode and Crypt have a single
    // spelling. The comparison is exact, so case matters.
    static constexpr Entry kNames[] = {
        {"ASCIIHexDecode", Filter::AsciiHexDecode}, {"AHx", Filter::AsciiHexDecode},
        {"ASCII85Decode", Filter::Ascii85Decode},   {"A85", Filter::Ascii85Decode},
        {"LZWDecode", Filter::LzwDecode},           {"LZW", Filter::LzwDecode},
        {"FlateDecode", Filter::FlateDecode},       {"Fl", Filter::FlateDecode},
        {"RunLengthDecode", Filter::RunLengthDecode}, {"RL", Filter::RunLengthDecode},
        {"CCITTFaxDecode", Filter::CcittFaxDecode}, {"CCF", Filter::CcittFaxDecode},
        {"JBIG2Decode", Filter::Jbig2Decode},       {"DCTDecode", Filter::DctDecode},
        {"DCT", Filter::DctDecode},                 {"JPXDecode", Filter::JpxDecode},
        {"Crypt", Filter::Crypt},
    };
    for (const auto& e : kNames)
        if (e.name == name) return e.filter;
    return std::nullopt;
}

std::uint64_t step_limit(bool last, const ImageHints& hints, std::uint64_t caller_limit) {
    std::uint64_t limit = STEP_OUTPUT_LIMIT;
    // Only the last step yields the image's samples, so only there can the geometry replace the
    // general limit, which may lower or raise it.
    if (last && hints.width != 0 && hints.height != 0 && hints.bits_per_component &&
        hints.component_count) {
        // Rows are padded to whole bytes and the total is doubled for slack: 100 pixels of 3
        // components at 1 bit make 300 bits, so 38 bytes a row; 10 rows make 380, and the limit is
        // 760.
        std::uint64_t bits = 0, image = 0;
        const bool overflow =
            __builtin_mul_overflow(static_cast<std::uint64_t>(hints.width),
                                   static_cast<std::uint64_t>(*hints.bits_per_component) *
                                       *hints.component_count,
                                   &bits) ||
            __builtin_mul_overflow((bits + 7) / 8, static_cast<std::uint64_t>(hints.height), &image) ||
            __builtin_mul_overflow(image, std::uint64_t{2}, &image);
        // A product too big for 64 bits gets the ceiling instead of a small wrapped number.
        limit = overflow ? IMAGE_OUTPUT_LIMIT : std::min(image, IMAGE_OUTPUT_LIMIT);
    }
    return std::min(limit, caller_limit);
}

namespace {
int hex_value(std::uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> decode_ascii_hex(Bytes input) {
    // Without a `>` the whole input is taken as digits; bytes after the first `>` are not looked
    // at.
    const auto end = std::find(input.begin(), input.end(), '>');
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(end - input.begin()) / 2 + 1);
    // Holds the first digit of a pair, or -1 when none is waiting. White space may therefore fall
    // between the two digits.
    int high = -1;
    for (auto it = input.begin(); it != end; ++it) {
        if (is_white_space(*it)) continue;
        const int v = hex_value(*it);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // An odd last digit counts as if followed by 0, so `4>` gives 0x40.
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_ascii_85(Bytes input, std::uint64_t limit) {
    std::vector<std::uint8_t> out;
    if (limit == 0) return out;
    std::uint8_t group[5];
    std::size_t n = 0;
    auto append = [&](const std::uint8_t* bytes, std::size_t count) {
        // Cannot wrap below zero, because `out` never grows past `limit`: each append is cut to
        // the room left.
        const std::uint64_t room = limit - out.size();
        out.insert(out.end(), bytes, bytes + std::min<std::uint64_t>(count, room));
    };
    auto flush = [&]() -> bool {
        if (n == 0) return true;
        // One character carries less than a byte, so a group of one is refused.
        if (n == 1) return false;
        std::uint64_t v = 0;
        // A short group is filled up with 84, the highest digit, and gives n - 1 bytes. `5l` is 20
        // and 75, which makes 1090685999, whose top byte is 65, the letter A.
        for (std::size_t k = 0; k < 5; ++k) v = v * 85 + (k < n ? group[k] : 84);
        // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, hence the 64-bit sum
        // and this check.
        if (v > UINT32_MAX) return false;
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24),
                                       static_cast<std::uint8_t>(v >> 16),
                                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        append(bytes, n - 1);
        n = 0;
        return true;
    };
    for (std::uint8_t b : input) {
        if (is_white_space(b)) continue;
        if (b >= '!' && b <= 'u') {
            group[n++] = static_cast<std::uint8_t>(b - '!');
            if (n == 5 && !flush()) return std::nullopt;
        } else if (b == 'z') {
            // Does nothing between groups; a group still open is closed as a short one before the
            // four zero bytes are added.
            if (!flush()) return std::nullopt;
            static constexpr std::uint8_t zeros[4] = {0, 0, 0, 0};
            append(zeros, 4);
        } else if (b == '~') {
            // The `~` alone ends the data; what follows it is not checked.
            if (!flush()) return std::nullopt;
            return out;
        } else {
            return std::nullopt;
        }
        if (out.size() >= limit) return out;
    }
    if (!flush()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_run_length(Bytes input, std::uint64_t limit,
                                                           std::uint64_t row_bytes) {
    std::vector<std::uint8_t> out;
    if (limit == 0) return out;
    // The data ran out before its end-of-data byte.
    auto cut_off = [&]() -> std::optional<std::vector<std::uint8_t>> {
        // Applies only when the caller gave a row size and at least one row is complete. With 4
        // bytes a row, 10 decoded bytes are cut to 8.
        if (row_bytes == 0 || out.size() < row_bytes) return std::nullopt;
        out.resize(static_cast<std::size_t>(out.size() / row_bytes * row_bytes));
        return std::move(out);
    };
    std::size_t k = 0;
    while (out.size() < limit) {
        if (k >= input.size()) return cut_off();
        // The length byte chooses the case: 2 copies the next 3 bytes, 254 repeats the next byte
        // 257 - 254 = 3 times, and 128 ends the data.
        const std::uint8_t n = input[k++];
        if (n == 128) return out;
        // At least 1 here, thanks to the loop condition. Both cases cut their output to it, so a
        // long run cannot pass the limit.
        const std::uint64_t room = limit - out.size();
        if (n < 128) {
            const std::size_t count = n + 1u;
            if (input.size() - k < count) return out;
            out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(k),
                       input.begin() + static_cast<std::ptrdiff_t>(k + std::min<std::uint64_t>(count, room)));
            k += count;
        } else {
            if (k >= input.size()) return cut_off();
            const std::uint8_t b = input[k++];
            out.insert(out.end(), std::min<std::uint64_t>(257u - n, room), b);
        }
    }
    return out;
}

}  // namespace lurra_syntax::filter
