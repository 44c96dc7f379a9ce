/*
 * Works backwards from the end, decoding one UTF-8 character at a time and cutting it off while it
 * is white space.
 */
#include "engine/white_space.h"

#include <cstdint>
#include <span>

#include "cos/utf8.h"

namespace dovel_engine::white_space {

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t begin = text.size() - 1;
        // A UTF-8 character has at most four bytes, so its first byte is at most three before the
        // last.
        const std::size_t floor = text.size() >= 4 ? text.size() - 4 : 0;
        while (begin > floor && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        const std::span<const std::uint8_t> last(reinterpret_cast<const std::uint8_t*>(text.data()) + begin,
                                                 text.size() - begin);
        const auto step = dovel_cos::utf8::step(last);
        if (!step.ok || step.used != last.size() || !is_white(step.c)) break;
        text.remove_suffix(last.size());
    }
    return text;
}

}  // namespace dovel_engine::white_space
