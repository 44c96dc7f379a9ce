// The font resolver of rendering: the built-in resolver, with the switch
// that lets installed CJK fonts stand in for missing Chinese, Japanese and
// Korean fonts.
//
// For a fallback query whose character collection is Japanese, Simplified
// Chinese, Traditional Chinese or Korean, with the switch on and
// DOVEL_SYSTEM_FONTS not "0", the installed candidate files are tried in
// order (the Noto CJK collections, WenQuanYi Micro Hei, Droid Sans
// Fallback) and the best face of the first file that maps the script's
// probe character answers. Everything else goes to the built-in resolver.
// The program's own Japanese document face answers Japanese queries first.
// Chosen faces and read files stay cached for the life of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lurra/interpret/interpret/settings.h"

namespace dovel_fonts::trelk {
struct TrelkFont;
}

namespace dovel_render::system_font {

// Font files larger than this are refused.
inline constexpr std::uint64_t MAX_FONT_FILE_BYTES = 100'663'296;
// Faces of a collection examined.
inline constexpr std::uint32_t MAX_FACES = 32;

enum class Script : std::uint8_t { Japanese, SimplifiedChinese, TraditionalChinese, Korean };
enum class ChineseFamily : std::uint8_t { Default, Song, Hei, Kai, FangSong };

// The family of a lowercased font name.
ChineseFamily chinese_family_of(std::string_view lowered);
// The name without a six-capital-letter subset tag, ASCII-lowercased.
std::string family_name(std::string_view name);
// The script of a character collection's ordering, if CJK.
std::optional<Script> script_of(const lurra_interpret::font::CharacterCollection& collection);

using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// A font file's bytes, or none when it is not a regular file (a link
// included), is larger than the limit or cannot be read. Not cached.
FontBytes read_font_file(const std::string& path);
// The best face (0 to 31) of a font file for a script and boldness: one
// that maps the script's probe character, scored by the script's words in
// its family names and by its boldness; none when no face counts.
std::optional<std::uint32_t> pick_face(const std::vector<std::uint8_t>& bytes, Script script, bool bold);

// A built-in face's program, its file mapped read-only once per process (or
// read whole where it can't be mapped): only the tables a page reads are
// brought in. A face file shortened while mapped ends the process with a
// one-line message when a read reaches past its end; one that can't be read
// gives no bytes.
lurra_interpret::font::FontData mapped_face(const dovel_fonts::trelk::TrelkFont& face);

// The installed candidate files, in the order they are tried.
const std::vector<std::string>& candidate_files();

// A resolver holding `builtin` and the switch.
std::shared_ptr<const lurra_interpret::interpret::FontResolver> resolver(
    std::shared_ptr<const lurra_interpret::interpret::FontResolver> builtin, bool system_fonts);

}  // namespace dovel_render::system_font
