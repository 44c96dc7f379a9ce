// Shaping with the built-in script faces (at most one each for Arabic,
// Hebrew, Thai and Devanagari, and the document faces: the Japanese face,
// the Noto Sans face for the Latin, Greek and Cyrillic letters Inter lacks,
// and the Chinese and Korean face) and
// the outlines of their glyphs. The faces are the build's own (from its
// fonts folder, see trelk::script_face), read on first use; a build without
// one reads as absent for that script, so its `*_has` test answers false
// and `shape_script` fails with code 0. Tests may install other faces.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/script.h"
#include "fonts/source_shaping.h"

namespace dovel_fonts::pdf {
class FtFace;
}

namespace dovel_fonts::shaping {

// The faces' scripts: Japanese, Latin and Chinese stand for the document
// faces, which draw, character by character, what the standard fonts and the
// other faces can't (the Japanese face first, the Chinese and Korean face
// for the Han and Hangul it lacks); Devanagari is shaped by runs, as Thai.
enum class ShapedScript : std::uint8_t {
    Arabic = 0,
    Hebrew = 1,
    Thai = 2,
    Japanese = 3,
    Latin = 4,
    Devanagari = 5,
    Chinese = 6
};
inline constexpr std::size_t kShapedScripts = 7;

// Whether text of the script runs right to left (Arabic and Hebrew).
constexpr bool right_to_left(ShapedScript s) { return s == ShapedScript::Arabic || s == ShapedScript::Hebrew; }

// A built-in script face: its script, its complete font program and the
// program made ready for shaping once for all callers.
struct Face {
    ShapedScript script = ShapedScript::Arabic;
    std::shared_ptr<const std::vector<std::uint8_t>> program;
    std::shared_ptr<const source_shaping::Shaper> shaper;
};

// The built-in face of a script, or null when the build has none; a face is
// read the first time its script is asked for.
std::shared_ptr<const Face> face(ShapedScript script);
// Puts a face in the table (or, with null, takes it out); the table is
// shared by all threads.
void set_face(ShapedScript script, std::shared_ptr<const std::vector<std::uint8_t>> program);
// Puts the build's own faces back in the table.
void reset_faces();
// The table's version: it changes whenever a face is put in or taken out,
// and tells which faces `face` gives without loading any of them.
std::uint64_t faces_version();

// One glyph of a cluster: its id and its offsets (em) from the cluster's
// origin, the advances of the glyphs before it included.
struct ClusterGlyph {
    std::uint32_t glyph = 0;
    double dx = 0;
    double dy = 0;
    friend bool operator==(const ClusterGlyph&, const ClusterGlyph&) = default;
};

// One shaped cluster: its script, the text it covers, its glyphs and its
// advance (em).
struct ShapedCluster {
    ShapedScript script = ShapedScript::Arabic;
    std::string text;
    std::vector<ClusterGlyph> glyphs;
    double advance = 0;
    friend bool operator==(const ShapedCluster&, const ShapedCluster&) = default;
};

// Failure codes of shape_script.
inline constexpr int kNoFace = 0;
inline constexpr int kFaceLacksCharacter = 1;
inline constexpr int kTooComplex = 2;
// Most glyphs one call shapes; more is too complex.
inline constexpr std::size_t kMaxScriptGlyphs = 65'536;
// Largest advance of a usable glyph, in em.
inline constexpr double kMaxShapedAdvance = 8.0;

// Texts of at most this many bytes are remembered once shaped, per thread
// and face, up to so many texts and bytes (then forgotten all at once).
inline constexpr std::size_t kMaxRememberedText = 1'024;
inline constexpr std::size_t kMaxRememberedTexts = 4'096;
inline constexpr std::size_t kMaxRememberedBytes = 4'194'304;

// The text of one group of one script shaped with that script's face, its
// clusters in visual order; or a failure code. Gives the same whether the
// text was shaped before or not.
std::expected<std::vector<ShapedCluster>, int> shape_script(std::string_view text, bool right_to_left,
                                                            ShapedScript script);

// What shape_script gives for a text, read where this thread keeps it (the
// clusters are not copied) or, for a text too long to be kept, held here.
// Valid until this thread shapes again.
class ShapedView {
public:
    const std::expected<std::vector<ShapedCluster>, int>& operator*() const {
        return remembered_ ? *remembered_ : fresh_;
    }
    const std::expected<std::vector<ShapedCluster>, int>* operator->() const { return &**this; }

private:
    friend ShapedView shape_in_place(std::string_view text, bool right_to_left, ShapedScript script);
    const std::expected<std::vector<ShapedCluster>, int>* remembered_ = nullptr;
    std::expected<std::vector<ShapedCluster>, int> fresh_;
};

// The outcome of shape_script for the text, without a copy where it is kept.
ShapedView shape_in_place(std::string_view text, bool right_to_left, ShapedScript script);

// The outcome of shape_script for the text, shared with where this thread
// keeps it (not copied) and valid for as long as it is held, whatever is
// shaped meanwhile.
std::shared_ptr<const std::expected<std::vector<ShapedCluster>, int>> shape_shared(std::string_view text,
                                                                                  bool right_to_left,
                                                                                  ShapedScript script);

bool arabic_has(char32_t c);
bool hebrew_has(char32_t c);
bool thai_has(char32_t c);
// Whether the script's face maps the character to a glyph.
bool face_has(ShapedScript script, char32_t c);

// Failure kinds of glyph.
inline constexpr int kGlyphOutside = 1;
inline constexpr int kGlyphTooComplex = 2;

// The outline and advance of a glyph of a face: kind 1 when the id is past
// the face or its advance is not within 0 to 8 em, kind 2 when the outline
// is too complex to use.
std::expected<script::GlyphOutline, int> glyph(const Face& face, std::uint32_t id);

// The same for many glyphs of one face, its program opened once. Not for
// use from several threads at once.
class GlyphReader {
public:
    explicit GlyphReader(const Face& face);
    ~GlyphReader();
    GlyphReader(const GlyphReader&) = delete;
    GlyphReader& operator=(const GlyphReader&) = delete;
    std::expected<script::GlyphOutline, int> glyph(std::uint32_t id) const;

private:
    std::unique_ptr<pdf::FtFace> ft_;
};

// How many times this thread has opened a face's program to read glyphs.
std::uint64_t glyph_program_opens();

// While one lives on a thread, the thread's remembered glyph readers share
// one opened program per face: a face's program is opened for the first
// glyph not read yet and kept open until the outermost scope ends, so that
// the words of a drawing, each shaped on its own, open it once. Scopes nest;
// each is ended on the thread that began it.
class GlyphProgramScope {
public:
    GlyphProgramScope();
    ~GlyphProgramScope();
    GlyphProgramScope(const GlyphProgramScope&) = delete;
    GlyphProgramScope& operator=(const GlyphProgramScope&) = delete;
};

// Glyphs of one face whose outlines each thread keeps once read, up to so
// many glyphs and points (then forgotten all at once).
inline constexpr std::size_t kMaxRememberedGlyphs = 8'192;
inline constexpr std::size_t kMaxRememberedPoints = 1'048'576;

// Reads the glyphs of one face through what this thread has read of it
// before: each glyph's outline is read once per thread and face, and the
// face's program is opened only for a glyph not read yet, and only while
// this reader lives (nothing of the program is kept past it) or, within a
// GlyphProgramScope, while the scope lives. Gives what GlyphReader gives.
class RememberedGlyphs {
public:
    explicit RememberedGlyphs(std::shared_ptr<const Face> face);
    ~RememberedGlyphs();
    RememberedGlyphs(const RememberedGlyphs&) = delete;
    RememberedGlyphs& operator=(const RememberedGlyphs&) = delete;
    std::expected<std::shared_ptr<const script::GlyphOutline>, int> glyph(std::uint32_t id);

private:
    const GlyphReader& reader();
    std::shared_ptr<const Face> face_;
    std::unique_ptr<GlyphReader> reader_;
};

// Whether the text shapes with its script's face, as shape_script would
// answer: none when it does, else the failure code.
std::optional<int> shape_failure(std::string_view text, bool right_to_left, ShapedScript script);

}  // namespace dovel_fonts::shaping
