#include "trelk/winprint_gdi/windows.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace trelk_winprint_gdi::windows {

namespace {

constexpr std::string_view kNul = "a name contains a NUL character";

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One code point of UTF-8 from `s` at `i` (advanced); U+FFFD for a byte
// that starts no valid sequence.
char32_t next_utf8(std::string_view s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += n;
    return c;
}

}  // namespace

// The layer's Windows calls: none exist here.
Result<std::optional<DevMode>> properties(const std::string& printer, const std::optional<DevMode>&, const void*,
                                          bool) {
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
            auto defaults = properties(printer, std::nullopt, nullptr, false);
            if (!defaults) return std::unexpected(defaults.error());
            if (!*defaults) return std::unexpected(PrintError::Settings{"the printer refused its default settings"});
            block = (*defaults)->bytes();
        }
        auto forced = single_copy(std::move(block));
        if (!forced) return std::unexpected(forced.error());
        auto input = DevMode::from_bytes(std::move(*forced));
        if (!input) return std::unexpected(input.error());
        auto answer = properties(printer, *input, nullptr, false);
        if (!answer) return std::unexpected(answer.error());
        if (!*answer)
            return std::unexpected(refused_settings(printer));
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
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_utf8(text, i);
        if (c >= 0x10000) {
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
    std::size_t n = 0;
    while (n < kMaxWideUnits && text[n] != 0) ++n;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::vector<std::uint8_t> bytes_of(const void* buffer, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    return std::vector<std::uint8_t>(p, p + length);
}

PrintError last_error(std::string_view context) {
    const int code = errno;
    return PrintError::System{fmt::format("{} failed: {}", context, dovel_platform::SystemError::os(code).message())};
}

PrintError refused_settings(std::string_view printer) {
    return PrintError::Settings{
        fmt::format("printer \u201c{}\u201d refused these settings; choose Print Settings\u2026 again", printer)};
}

}  // namespace trelk_winprint_gdi::windows
