// The built-in faces new text can be drawn with: the Regular and SemiBold
// Inter faces (Latin, Cyrillic and Greek), read from the installed
// fonts-inter files on first use, once per process, and shared by every
// thread; the script faces (Arabic, Hebrew, Thai, Devanagari) and the
// document faces (Japanese, then the Latin, Greek and Cyrillic letters Inter
// lacks, such as the modifier capitals, then Chinese and Korean), read the
// same way from the fonts folder the build
// was given (see fonts_dir). A build given no folder has none of them.
//
// A face whose file is missing or unreadable has an empty program: it covers
// nothing, has no glyphs and refuses to be embedded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_fonts::pdf {
class FtFace;
}

namespace dovel_fonts::trelk {

using Program = std::shared_ptr<const std::vector<std::uint8_t>>;

// Largest face file read (the size embedding accepts).
inline constexpr std::uint64_t kMaxFaceFileBytes = 16u << 20;

// A built-in face: family and style names, the OpenType script tags it
// serves, and where its program is installed.
struct TrelkFont {
    std::string_view family;
    std::string_view style;
    std::span<const std::string_view> scripts;
    std::string_view path;

    // The program bytes (empty when the file can't be read); read once.
    const Program& program() const;
    // Why the program is empty ("" when it was read).
    const std::string& load_error() const;

    friend bool operator==(const TrelkFont& a, const TrelkFont& b) {
        return a.family == b.family && a.style == b.style && a.path == b.path;
    }
};

inline constexpr std::string_view kInterScripts[] = {"Latn", "Cyrl", "Grek"};

inline constexpr TrelkFont INTER_REGULAR_FACE{"Inter", "Regular", kInterScripts,
                                              "/usr/share/fonts/opentype/inter/Inter-Regular.otf"};
inline constexpr TrelkFont INTER_SEMIBOLD_FACE{"Inter", "SemiBold", kInterScripts,
                                               "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"};

// The built-in full faces, in table order.
std::span<const TrelkFont> full_faces();

// The fonts folder the build reads its script and document faces from,
// laid out by script tag (Arab/, Hebr/, Thai/, Deva/, Jpan/, Latn/, Hans/); "" when the
// build was given none.
std::string_view fonts_dir();

// The build's face for a script tag ("Arab", "Hebr", "Thai" or "Deva"), or null when
// the build has none (no fonts folder, or no such file in it).
const TrelkFont* script_face(std::string_view tag);

// The build's own document face for a tag ("Jpan", "Latn" or "Hans"), as its fonts
// folder holds it (whatever set_document_faces put in place), or null.
const TrelkFont* own_document_face(std::string_view tag);

// The built-in document faces for fallback text of other scripts, in the
// order they are tried: the Japanese face, then the Noto Sans face for the
// Latin, Greek and Cyrillic letters Inter lacks, then the Chinese and Korean
// face (the first face of its collection); only those whose file is
// in the fonts folder. Empty without a fonts folder.
std::vector<TrelkFont> document_faces();

// Replaces the document faces with these (tests of a build without them
// pass an empty list); nullopt gives back the build's own.
void set_document_faces(std::optional<std::vector<TrelkFont>> faces);

// The built-in face whose program is exactly these bytes (the same buffer),
// or null.
const TrelkFont* face_of_program(std::span<const std::uint8_t> program);

// This thread's opened FreeType face of a built-in face; null when its
// program can't be read or opened.
const pdf::FtFace* opened(const TrelkFont& face);

// True when the face's character map has a glyph for the character.
bool face_has(const TrelkFont& face, char32_t c);

// The width of the text in Inter Regular at `size`: the sum of the glyphs'
// advances (a character without a glyph counts with the .notdef advance).
double inter_width(std::string_view text, double size);

// The text broken into rows no wider than `width` by Inter Regular's
// advances at `size`: at line ends first, then at spaces; a word wider than
// a row by itself is broken between characters.
std::vector<std::string> wrap(std::string_view text, double size, double width);

}  // namespace dovel_fonts::trelk
