#include "lurra/interpret/interpret/settings.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <span>

#include "lurra/interpret/cmap_bundle/bundle.h"
#include "lurra/syntax/filter/jbig2.h"
#include "platform/input.h"

namespace lurra_interpret::interpret {

using font::FontData;
using font::StandardFont;

namespace {

// Where fonts-urw-base35 installs its OpenType files.
constexpr std::string_view URW_DIR = "/usr/share/fonts/opentype/urw-base35/";
// A standard face's file is far below this.
constexpr std::uint64_t FONT_FILE_LIMIT = 16 * 1024 * 1024;

constexpr std::array<std::string_view, font::STANDARD_FONT_COUNT> FILES = {
    "NimbusSans-Regular.otf", "NimbusSans-Bold.otf", "NimbusSans-Italic.otf", "NimbusSans-BoldItalic.otf",
    "NimbusMonoPS-Regular.otf", "NimbusMonoPS-Bold.otf", "NimbusMonoPS-Italic.otf",
    "NimbusMonoPS-BoldItalic.otf", "NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf",
    "NimbusRoman-Italic.otf", "NimbusRoman-BoldItalic.otf", "D050000L.otf", "StandardSymbolsPS.otf",
};

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Where the 'CFF ' table lies in an OpenType file, or nothing.
std::optional<std::span<const std::uint8_t>> cff_table(std::span<const std::uint8_t> otf) {
    if (otf.size() < 12) return std::nullopt;
    const std::size_t tables = (std::size_t{otf[4]} << 8) | otf[5];
    if (12 + tables * 16 > otf.size()) return std::nullopt;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t rec = 12 + i * 16;
        if (otf[rec] != 'C' || otf[rec + 1] != 'F' || otf[rec + 2] != 'F' || otf[rec + 3] != ' ') continue;
        const std::uint64_t off = be32(otf, rec + 8), len = be32(otf, rec + 12);
        if (off + len > otf.size() || len == 0) return std::nullopt;
        return otf.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
    }
    return std::nullopt;
}

// Each face's program is read on its first request (a page usually needs
// one or two of the fourteen), once per process: the 'CFF ' table, read
// where it lies in the file's bytes, and the file, which the standard face
// opens whole.
struct BuiltinFonts {
    std::array<std::once_flag, font::STANDARD_FONT_COUNT> once;
    std::array<FontData, font::STANDARD_FONT_COUNT> programs;
};

const FontData& builtin_program(std::size_t i) {
    static BuiltinFonts fonts;
    std::call_once(fonts.once[i], [i] {
        // Mapped, not read: only the pages FreeType reads are brought in,
        // from the file's cached pages, without a zeroed copy of the file.
        const std::string path = std::string(URW_DIR) + std::string(FILES[i]);
        auto file = dovel_platform::input::map_data_file(
            path, fmt::format("the standard font file {} changed while it was read\n", path), FONT_FILE_LIMIT);
        if (!file) return;
        if (auto cff = cff_table(file->bytes))
            fonts.programs[i] = FontData{font::ProgramData(file->owner, *cff, file->mapped), 0,
                                         font::ProgramData(file->owner, file->bytes, file->mapped)};
    });
    return fonts.programs[i];
}

}  // namespace

std::string_view standard_font_file(StandardFont face) { return FILES[static_cast<std::size_t>(face)]; }

StandardFont builtin_fallback_face(const font::FallbackFontQuery& q) { return q.standard_face(); }

std::optional<FontData> builtin_font(const font::FontQuery& query) {
    const StandardFont face = std::holds_alternative<StandardFont>(query)
                                  ? std::get<StandardFont>(query)
                                  : builtin_fallback_face(std::get<font::FallbackFontQuery>(query));
    const FontData& program = builtin_program(static_cast<std::size_t>(face));
    if (!program.bytes) return std::nullopt;
    return program;
}

InterpreterSettings::InterpreterSettings()
    : font_resolver(std::make_shared<const FontResolver>(&builtin_font)),
      cmap_resolver(std::make_shared<const CMapResolver>(&cmap_bundle::load)),
      warning_sink(std::make_shared<const WarningSink>([](InterpreterWarning) {})),
      layer_overrides(std::make_shared<const std::vector<LayerOverride>>()) {}

PageJbig2Work::~PageJbig2Work() {
    lurra_syntax::filter::jbig2::set_page_jbig2_work(lurra_syntax::filter::jbig2::UNLIMITED_WORK);
}

}  // namespace lurra_interpret::interpret
