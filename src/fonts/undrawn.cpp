#include "fonts/undrawn.h"

#include "cos/utf8.h"

namespace dovel_fonts {

std::optional<char32_t> undrawn_mark(const dovel_cos::object::Dict& dict) {
    const auto* entry = dict.get("DVUndrawn");
    const auto* text = entry ? entry->as_string() : nullptr;
    if (!text) return std::nullopt;
    const std::string utf8 = text->to_text();
    if (utf8.empty()) return std::nullopt;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(utf8.data()),
                                     utf8.size());
    return dovel_cos::utf8::step(in).c;
}

}  // namespace dovel_fonts
