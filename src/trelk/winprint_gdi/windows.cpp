/*
 * Converts text between UTF-8 and UTF-16, builds the layer's error values, and answers the printer
 * calls on a system without them. Both properties and Dc::create pass the printer name through
 * wide first, so a name with a NUL gets its own error before NotWindows. Dc::create also sends
 * settings through the block checks of gdi.h and through properties before it gives its final
 * answer.
 */
#include "trelk/winprint_gdi/windows.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "cos/utf8.h"
#include "platform/error.h"

namespace trelk_winprint_gdi::windows {

namespace {

constexpr std::string_view kNul = "a name contains a NUL character";

}  // namespace

// The layer's Windows calls: none exist here.
Result<std::optional<DevMode>> properties(const std::string& printer, const std::optional<DevMode>&, const void*,
                                          bool) {
    // The converted name is dropped; only a refusal matters here.
    if (auto w = wide(printer); !w) return std::unexpected(w.error());
    return std::unexpected(PrintError::NotWindows{});
}

Result<Dc> Dc::create(const std::string& printer, const std::optional<DevMode>& settings, bool single_copy_) {
    if (auto w = wide(printer); !w) return std::unexpected(w.error());
    if (single_copy_) {
        std::vector<std::uint8_t> block;
        if (settings) {
            block = settings->bytes();
        } else {
            // Without given settings the driver's defaults become the block to edit, so
            // single-copy output can be forced in either case.
            auto defaults = properties(printer, std::nullopt, nullptr, false);
            if (!defaults) return std::unexpected(defaults.error());
            if (!*defaults) return std::unexpected(PrintError::Settings{"the printer refused its default settings"});
            block = (*defaults)->bytes();
        }
        auto forced = single_copy(std::move(block));
        if (!forced) return std::unexpected(forced.error());
        // single_copy returns plain bytes and accepts blocks from 102 bytes up, so from_bytes must
        // check them again before properties can take them.
        auto input = DevMode::from_bytes(std::move(*forced));
        if (!input) return std::unexpected(input.error());
        auto answer = properties(printer, *input, nullptr, false);
        if (!answer) return std::unexpected(answer.error());
        if (!*answer)
            return std::unexpected(refused_settings(printer));
        // The driver may alter what it was given, so its answer is checked, not the block sent to
        // it.
        if (auto kept = check_single_copy((*answer)->bytes()); !kept) return std::unexpected(kept.error());
    } else if (settings) {
        auto answer = properties(printer, *settings, nullptr, false);
        if (!answer) return std::unexpected(answer.error());
        if (!*answer)
            return std::unexpected(refused_settings(printer));
    }
    return std::unexpected(PrintError::NotWindows{});
}

Result<PageMetrics> Dc::page() const { return std::unexpected(PrintError::NotWindows{}); }

std::optional<std::string> default_printer() { return std::nullopt; }

Result<std::vector<char16_t>> wide(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::unexpected(PrintError::Settings{std::string(kNul)});
    std::vector<char16_t> out;
    // A UTF-8 sequence has at least as many bytes as its character has UTF-16 units, so this
    // leaves room for the text and the terminator.
    out.reserve(text.size() + 1);
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // Ends only because each step uses up some of the input; a step of zero bytes would loop
    // forever.
    while (!in.empty()) {
        const auto step = dovel_cos::utf8::step(in);
        in = in.subspan(step.used);
        const char32_t c = step.c;
        if (c >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // whose upper bits give 0xD83D and whose low ten bits give 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    out.push_back(0);
    return out;
}

std::string read_wide(const char16_t* text) {
    std::string out;
    if (!text) return out;
    // The limit is tested before the unit is read, so a buffer of kMaxWideUnits units needs no
    // terminator.
    std::size_t n = 0;
    while (n < kMaxWideUnits && text[n] != 0) ++n;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = text[i];
        // i + 1 < n keeps the look-ahead inside the counted units, so a pair cut by the limit is
        // treated as unpaired.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            dovel_cos::utf8::append(0x10000 + ((char32_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
            // Skips the low half, which would otherwise be seen again as an unpaired surrogate.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            dovel_cos::utf8::append(dovel_cos::utf8::kReplacement, out);
        } else {
            dovel_cos::utf8::append(u, out);
        }
    }
    return out;
}

// The caller must supply at least `length` readable bytes; nothing here can check that.
std::vector<std::uint8_t> bytes_of(const void* buffer, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    return std::vector<std::uint8_t>(p, p + length);
}

PrintError last_error(std::string_view context) {
    // Saved first, because the formatting below could change errno.
    const int code = errno;
    return PrintError::System{fmt::format("{} failed: {}", context, dovel_platform::SystemError::os(code).message())};
}

PrintError refused_settings(std::string_view printer) {
    return PrintError::Settings{
        fmt::format("printer \u201c{}\u201d refused these settings; choose Print Settings\u2026 again", printer)};
}

}  // namespace trelk_winprint_gdi::windows
