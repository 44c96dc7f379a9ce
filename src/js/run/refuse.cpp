#include <fmt/format.h>

#include "js/nesting.h"
#include "js/run.h"
#include "js/run/preflight.h"

namespace dovel_js::run {

std::string too_long_text(std::size_t bytes) {
    return fmt::format("the script is too long ({} KiB; the limit is {} KiB)", bytes / 1024, kMaxScriptBytes / 1024);
}

namespace {

// The text with every character of its "#!" first line replaced by a space.
std::string blank_hashbang(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') break;
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            break;
        std::size_t len = 1;
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // A character's continuation bytes belong to it; stray ones stand alone.
        std::size_t j = 1;
        while (j < len && i + j < text.size() && (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80) ++j;
        i += j;
        out += ' ';
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace

bool no_code(std::string_view text) {
    if (text.size() > kMaxScriptBytes) return false;
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // To the line's end; a character past ASCII might end the line.
            i += 2;
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
                if (!ascii(text[i])) return false;
                ++i;
            }
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) return false;
            for (std::size_t k = i + 2; k < end; ++k)
                if (!ascii(text[k])) return false;
            i = end + 2;
        } else {
            return false;
        }
    }
    // The pre-check reads comments in every plausible way: what it refuses
    // stays its refusal.
    return !refuse(text);
}

std::optional<std::string> refuse(std::string_view text) {
    if (text.size() > kMaxScriptBytes) return too_long_text(text.size());
    if (!nesting::scan(text)) return std::string(kTooDeep);
    if (text.size() >= 2 && text[0] == '#' && text[1] == '!') return preflight::refuse(blank_hashbang(text));
    return preflight::refuse(text);
}

}  // namespace dovel_js::run
