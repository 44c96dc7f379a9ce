#include "render/system_font.h"

namespace dovel_render::system_font {

std::shared_ptr<const lurra_interpret::interpret::FontResolver> resolver(
    std::shared_ptr<const lurra_interpret::interpret::FontResolver> builtin, bool system_fonts) {
    using lurra_interpret::font::FontData;
    using lurra_interpret::font::FontQuery;
    return std::make_shared<const lurra_interpret::interpret::FontResolver>(
        [builtin = std::move(builtin), system_fonts](const FontQuery& query) -> std::optional<FontData> {
            (void)system_fonts;  // no installed fonts are searched
            if (builtin && *builtin) return (*builtin)(query);
            return std::nullopt;
        });
}

}  // namespace dovel_render::system_font
