// Text that may hold Thai, laid out with the built-in Thai face: pieces of
// plain text and shaped Thai clusters, their widths and vertical reach, the
// refusal when a line's Thai can't be drawn, the number writer of the
// content these pieces go into, and the Type 3 fonts in which each distinct
// shaped cluster (of any built-in face) is one glyph, with the content that
// draws them. Names: `ShapedFonts::new` is `ShapedFonts::make`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "fonts/script.h"
#include "fonts/shaping.h"

namespace dovel_fonts::shaped_text {

// Which scripts a text's shaped runs are taken from: Thai only; the shaped
// scripts (Arabic and Hebrew right to left, and Thai); or all of the
// built-in faces: those and the document faces, from which every other
// character that WinAnsiEncoding can't carry and one of them holds is drawn
// glyph by glyph (Noto Sans first below the CJK blocks, the Japanese face
// first from U+2E80 on).
enum class Scripts : std::uint8_t { Thai, Complex, All };

// The built-in face's script of a character, if it belongs to one of the
// scripts given.
std::optional<shaping::ShapedScript> script_of(char32_t c, Scripts scripts = Scripts::All);

// How far left of a right-to-left cluster each further character of it is
// placed when drawn (readable_rtl), in points.
inline constexpr double kFollowerStep = 0.01;

// The clusters of a right-to-left run (visual order) made readable by
// readers that take characters in drawing order and those that take them by
// position alike: a cluster of several characters (a ligature, a letter with
// its marks) keeps its glyphs for its first character, and each further
// character follows as a cluster of its own without glyphs or advance, left
// of it (so drawn after it in logical order). None when no cluster has more
// than one character.
std::optional<std::vector<shaping::ShapedCluster>> readable_rtl(std::span<const shaping::ShapedCluster> visual);

// The text's runs of each built-in face's script and of anything else (no
// script), in order, as the text layouts split them: a stretch of Han the
// Chinese face holds whole drawn from it, a combining mark with its letter,
// a joiner with its Devanagari.
std::vector<std::pair<std::optional<shaping::ShapedScript>, std::string>> script_runs(std::string_view text,
                                                                                     Scripts scripts);

// Whether the text holds a character of a script the given set shapes.
bool holds_shaped(std::string_view text, Scripts scripts);

// The built-in face's script that would draw a character the standard fonts
// can't, when this build lacks that face: Arabic, Hebrew, Thai and
// Devanagari by their blocks, kana and Han (the Japanese face, else the
// Chinese and Korean face), Hangul (the Chinese and Korean face), and the
// Greek, Cyrillic and Latin letters past WinAnsiEncoding (Noto Sans). None
// when the face is there or the character belongs to none of these.
std::optional<shaping::ShapedScript> missing_face(char32_t c);
// The face of a script as messages name it: "Dovel's Thai font (Noto Sans
// Thai)".
std::string face_name(shaping::ShapedScript script);

// The refusal for text of a built-in face's script that can't be drawn, by
// shape_script's failure code.
std::string script_message(shaping::ShapedScript script, int failure, std::string_view text);

// One piece of a line: plain text, or shaped clusters of one built-in face
// (advances in em, that is per unit of the font size).
// A piece of a right-to-left run lies in the line in visual order but is
// drawn (its clusters too) in logical order, so that readers that take text
// in drawing order read it as written: `rtl` says so, `order` is the piece's
// place in the line's logical order.
struct Piece {
    std::variant<std::string, std::vector<shaping::ShapedCluster>> value;
    bool rtl = false;
    std::uint64_t order = 0;
    bool shaped() const { return value.index() == 1; }
};

// The indices of a line's pieces (Piece or LinePiece) in the order they are
// drawn: the line's logical order.
template <class P>
std::vector<std::size_t> drawing_order(std::span<const P> pieces) {
    std::vector<std::size_t> out(pieces.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::stable_sort(out.begin(), out.end(),
                     [&](std::size_t a, std::size_t b) { return pieces[a].order < pieces[b].order; });
    return out;
}

// A number for content streams: "0" below 0.0005 in magnitude, else three
// decimals with trailing zeros and a trailing point dropped.
std::string n(double x);

// The refusal for Thai that can't be drawn, by shape_script's failure code.
std::string thai_message(int failure, std::string_view text);

// The text split into runs of Thai (U+0E00-U+0E7F) and runs of anything
// else, each Thai run shaped with the Thai face; none when a run can't be.
// With Scripts::Complex, Arabic and Hebrew runs (spaces between two words
// of one of them included) are shaped right to left too, and the pieces of
// a line whose first strong character is Arabic or Hebrew come right to
// left; Scripts::All adds the runs of each document face, left to right.
std::optional<std::vector<Piece>> thai_pieces(std::string_view text, Scripts scripts = Scripts::Thai);

// None when every line (split at CR and LF) holding Thai can be shaped,
// else the message for the first line that can't.
std::optional<std::string> thai_refusal(std::string_view text, Scripts scripts = Scripts::Thai);

// How far the shaped Thai glyph outlines reach below and above the baseline
// per em (lowest negative); none without Thai or when it can't be shaped.
std::optional<std::pair<double, double>> thai_reach(std::string_view text);

// The same for the runs of every script the set shapes, each shaped with
// its own face: none when the text holds none of them or a run can't be
// shaped.
std::optional<std::pair<double, double>> shaped_reach(std::string_view text, Scripts scripts);

// The width of a text at a size: the plain measure of the whole text when it
// holds no Thai or can't be shaped, else shaped advances × size plus the
// plain measure of the plain pieces.
double thai_width(std::string_view text, double size, const std::function<double(std::string_view)>& plain,
                  Scripts scripts = Scripts::Thai);
// The same with the Helvetica widths as the plain measure.
double thai_width(std::string_view text, double size, Scripts scripts = Scripts::Thai);

// The first character of one line that can't be drawn: Thai the face can't
// shape, any other character outside WinAnsiEncoding; or none.
std::optional<char32_t> first_undrawable_in_line(std::string_view line, Scripts scripts = Scripts::Thai);
// The same over every line of a text (split at CR and LF).
std::optional<char32_t> first_undrawable(std::string_view text, Scripts scripts = Scripts::Thai);

// The key under which equal clusters (same script, text, glyphs with their
// offsets and advance) share one Type 3 glyph.
std::string cluster_key(const shaping::ShapedCluster& cluster);

// Clusters one Type 3 font draws (codes 1 to 240; code 0 is never used).
inline constexpr std::size_t kClustersPerFont = 240;
// The resource names of the Type 3 fonts: this prefix and a running number.
inline constexpr std::string_view kFontPrefix = "DVTh";

// The outline and advance of every (script, glyph id) the clusters use.
using OutlineTable = std::map<std::pair<shaping::ShapedScript, std::uint32_t>, script::GlyphOutline>;

// Stores an object of a font and gives what stands in its place: a
// reference to a new object of the document, or the object itself where
// the font is put together before its document (streams held that way are
// later moved into objects by store_streams::walk_dict).
using StoreObject = std::function<dovel_cos::object::Object(dovel_cos::object::Object)>;

// A Type 3 font (family "Dovel Shaped Text") in which code j + 1 draws the
// j-th of the first `count` clusters (at most kClustersPerFont): glyph
// procedures filled from the outlines (a glyph missing from the table draws
// nothing), Widths, Encoding with Differences, FontDescriptor, CharProcs and
// a ToUnicode map to the clusters' characters. Glyph procedures, the
// descriptor and the map go through `store`.
dovel_cos::object::Dict type3_font(std::span<const shaping::ShapedCluster> clusters, std::size_t count,
                                   const OutlineTable& outlines, const StoreObject& store);

// The Type 3 fonts of the shaped pieces of some texts: their resource names
// in order and the index of each distinct cluster (cluster i is code
// (i mod 240) + 1 of font i div 240).
struct ShapedFonts {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> clusters;

    struct Made;
    // Builds the fonts of every distinct cluster of the texts' pieces, in
    // first-seen order: each font object goes through `add`, which stores it
    // in the document and gives its reference; its streams and descriptor
    // become new objects of the document. Names are "DVTh" and a running
    // number from 0, with "_" and a second number from 1 while the name is
    // in `used` or already made. Fails with the code thai_message takes:
    // 0 no face for a cluster's script, 1 a glyph the face can't show, 2 a
    // glyph too complex.
    static std::expected<Made, int> make(std::span<const std::vector<Piece>> texts,
                                         const std::set<std::string, std::less<>>& used,
                                         dovel_cos::document::Document& doc,
                                         const std::function<dovel_cos::object::ObjRef(dovel_cos::object::Object)>& add);

    // Appends the content drawing the run's clusters from x on the baseline
    // y: "/{} {} Tf " where a cluster's font differs from `font` (which then
    // records it), "1 0 0 1 {} {} Tm ", the one-byte code as a literal and
    // " Tj\n"; x advances by the advance × size plus the character spacing,
    // plus the word spacing after a single space. Clusters without a glyph
    // here are skipped. Gives the x after the run. With `rtl` the clusters
    // keep their places but are drawn last first (logical order).
    double show(std::string& content, std::span<const shaping::ShapedCluster> run, double x, double y, double size,
                double char_spacing, double word_spacing, std::optional<std::size_t>& font, bool rtl = false) const;
    // The same starting with no font chosen; `reselect` is set when a font
    // was selected, so the caller's own font must be selected again.
    double show(std::string& content, std::span<const shaping::ShapedCluster> run, double x, double y, double size,
                double char_spacing, double word_spacing, bool& reselect, bool rtl = false) const;
};

struct ShapedFonts::Made {
    ShapedFonts fonts;
    dovel_cos::object::Dict resources;  // name → reference, in the order made
};

// Shaped clusters shared with where the shaper keeps them (see
// shaping::shape_shared): read as a contiguous range, never copied.
class SharedClusters {
public:
    SharedClusters() = default;
    explicit SharedClusters(std::shared_ptr<const std::vector<shaping::ShapedCluster>> clusters)
        : clusters_(std::move(clusters)) {}
    const shaping::ShapedCluster* data() const { return clusters_ ? clusters_->data() : nullptr; }
    std::size_t size() const { return clusters_ ? clusters_->size() : 0; }
    bool empty() const { return size() == 0; }
    const shaping::ShapedCluster* begin() const { return data(); }
    const shaping::ShapedCluster* end() const { return data() + size(); }
    const shaping::ShapedCluster& operator[](std::size_t i) const { return (*clusters_)[i]; }

private:
    std::shared_ptr<const std::vector<shaping::ShapedCluster>> clusters_;
};

// One piece of a line of an appearance: plain text, or shaped clusters of
// one built-in face shared with the shaper (advances in em).
struct LinePiece {
    std::variant<std::string, SharedClusters> value;
    bool rtl = false;
    std::uint64_t order = 0;
    bool shaped() const { return value.index() == 1; }
};

// The lines of an appearance as pieces, and the fonts their shaped pieces use.
struct AppearanceLines {
    ShapedFonts fonts;
    std::vector<std::vector<LinePiece>> lines;
};

// Splits each of the first `count` lines into pieces: a line holding Thai
// that the Thai face shapes (and whose glyphs it can draw) into plain and
// shaped pieces, any other line (an empty one too) into one plain piece.
// The Type 3 fonts of the distinct clusters are put directly into `fonts`
// (their streams held inside them) under "DVTh" names as ShapedFonts::make
// chooses them, a name being taken when `fonts` holds it.
AppearanceLines appearance_lines(std::span<const std::string> lines, std::size_t count,
                                 dovel_cos::object::Dict& fonts, Scripts scripts = Scripts::Thai);

namespace store_streams {

// Deepest nesting of arrays and dictionaries walked.
inline constexpr int kMaxWalkDepth = 9;

// Moves every stream held in the dictionary's values (directly or inside
// arrays and dictionaries, down to kMaxWalkDepth levels) into a new object
// of the document and puts a reference to it in its place; streams inside a
// stream are stored before the stream itself. A Type 3 font held directly in
// a Font resource dictionary is stored as an object of its own as well (its
// streams first), as readers that clean fonts up by reference expect.
// References are left alone.
void walk_dict(dovel_cos::document::Document& doc, dovel_cos::object::Dict& dict, int depth);

}  // namespace store_streams

}  // namespace dovel_fonts::shaped_text
