/*
 * Keeps a word list as UTF-8 text with one lowercased word per line. Both the parser and the
 * update pass every entry through `word`, so stored and newly given words are compared in the same
 * form, and a sorted set drops duplicates and fixes the output order. The file functions carry raw
 * text under the same size limit and leave checking of the words to the parser. Failures come back
 * as message texts, and the first one ends the operation.
 */
#include "engine/ocr/dictionary.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>

#include "cos/utf8.h"
#include "ocr/lines.h"
#include "ocr/text.h"
#include "platform/input.h"
#include "platform/staging.h"

namespace dovel_engine::ocr::dictionary {
namespace {

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool valid_utf8(std::string_view text) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        const auto s = dovel_cos::utf8::step(in);
        // The decoder's U+FFFD marks malformed input, but the text may also hold a real U+FFFD.
        // Only the three bytes EF BF BD are accepted as the real one.
        if (s.c == 0xFFFD && !(s.used == 3 && in[0] == 0xEF && in[1] == 0xBF && in[2] == 0xBD)) return false;
        in = in.subspan(s.used);
    }
    return true;
}

std::string lowered(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // would turn "I" into a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::expected<std::string, std::string> word(std::string_view text) {
    if (!valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
    const std::string_view trimmed = dovel_ocr::text::trim(text);
    if (trimmed.empty() || trimmed.size() > kMaxWordBytes) return std::unexpected(std::string(kBadWord));
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(trimmed.data()), trimmed.size());
    while (!in.empty()) {
        const auto s = dovel_cos::utf8::step(in);
        // A line break inside a word would split it in two when the list is read back. Inner
        // spaces are allowed.
        if (control(s.c)) return std::unexpected(std::string(kBadWord));
        in = in.subspan(s.used);
    }
    std::string out = lowered(trimmed);
    // Lowercasing can lengthen a word: "İ" takes two bytes, its lowercase form three. The limit is
    // therefore tested again.
    if (out.size() > kMaxWordBytes) return std::unexpected(std::string(kLongLowered));
    return out;
}

std::expected<std::set<std::string>, std::string> words(std::string_view text) {
    if (text.size() > kMaxTextBytes) return std::unexpected(std::string(kTooLarge));
    std::set<std::string> out;
    std::optional<std::string> failure;
    dovel_ocr::text::for_each_line(text, [&](std::string_view line) {
        // Blank lines are skipped, but a malformed one still goes to `word` for its error.
        if (dovel_ocr::text::trim(line).empty() && valid_utf8(line)) return true;
        auto w = word(line);
        if (!w) {
            failure = std::move(w.error());
            return false;
        }
        out.insert(std::move(*w));
        // Tested after the insert, so repeated words don't use up the limit.
        if (out.size() > kMaxWords) {
            failure = std::string(kTooManyWords);
            return false;
        }
        return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

// Removals come before additions: a full list can swap words, and a word in both lists ends up
// present. Removing an absent word changes nothing.
std::expected<std::string, std::string> update(std::string_view current, const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove) {
    if (add.size() > kMaxWords || remove.size() > kMaxWords) return std::unexpected(std::string(kTooManyWords));
    auto set = words(current);
    if (!set) return std::unexpected(std::move(set.error()));
    for (const auto& r : remove) {
        auto w = word(r);
        if (!w) return std::unexpected(std::move(w.error()));
        set->erase(*w);
    }
    for (const auto& a : add) {
        auto w = word(a);
        if (!w) return std::unexpected(std::move(w.error()));
        set->insert(std::move(*w));
        if (set->size() > kMaxWords) return std::unexpected(std::string(kTooManyWords));
    }
    std::string out;
    for (const auto& w : *set) {
        // The 1 leaves room for the newline. If the limit were 10, 4 bytes plus a 5-byte word
        // would just fit.
        if (out.size() + w.size() > kMaxTextBytes - 1) return std::unexpected(std::string(kTooLarge));
        out += w;
        out += '\n';
    }
    return out;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file reads as an empty list. The link itself is tested, so a dangling link goes on
    // to the read instead of passing as missing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::string();
    auto read = dovel_platform::input::read_input_bytes(path, kMaxTextBytes);
    if (!read) {
        if (read.error().kind == dovel_platform::input::InputError::Kind::TooLarge)
            return std::unexpected(std::string(kTooLarge));
        return std::unexpected(read.error().message());
    }
    return std::string(read->begin(), read->end());
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view text) {
    // Matches the limit in `read_file`, so a list written here is not refused for its size later.
    if (text.size() > kMaxTextBytes) return std::unexpected(std::string(kTooLarge));
    auto written = dovel_platform::staging::write_atomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(written.error().message());
    return {};
}

}  // namespace dovel_engine::ocr::dictionary
