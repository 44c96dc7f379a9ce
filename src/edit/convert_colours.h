// Converting what pages draw in colour into one device colour space.
//
// `rewrite` replaces the colour operators of one content stream by the
// target's device operators, following the fill and stroke spaces through
// "q"/"Q"; `convert_colours` walks the chosen pages, the Form XObjects they
// draw at any depth (32 levels) and, on request, their annotation
// appearances, and hands image XObjects to a converter the caller supplies.
// A Form or image that an unchosen page also draws is converted as a copy.
// Inline images, shadings, patterns, Type 3 glyphs, soft masks and other
// graphics-state dictionaries are left as they are.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/budget.h"
#include "cos/object.h"
#include "edit/colour.h"
#include "edit/error.h"

namespace dovel_edit::convert_colours {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using Bytes = std::vector<std::uint8_t>;

enum class ColourTarget : std::uint8_t { Gray = 0, Rgb = 1, Cmyk = 2 };

// Spaces "q" may save; a stream nested deeper is left as it is.
inline constexpr std::size_t kMaxSavedSpaces = 512;
// Levels of Form nesting converted; deeper Forms are left as they are.
inline constexpr std::uint64_t kMaxColourFormDepth = 32;
// Decoded bytes of one Form stream.
inline constexpr std::uint64_t kColourStreamLimit = 268'435'456;
// Decoding work of one call over all its Forms and lookup tables; past it
// the remaining streams keep their bytes and the result says so.
inline constexpr std::uint64_t kColourCallAllowance = 1ULL << 30;
// Components below this on every channel count as black.
inline constexpr double kNearBlack = 0.02;

struct ColourOptions {
    bool preserve_black = true;  // pure black stays 100% K or gray 0
    bool images = true;          // image XObjects go to the converter
    bool annotations = false;    // comment and field appearances too
    ColourTarget target = ColourTarget::Gray;
};

struct ColourCounts {
    std::uint64_t colours = 0;      // colour operators replaced
    std::uint64_t images = 0;       // images the converter replaced
    std::uint64_t images_left = 0;  // declined images not in the target family
    std::uint64_t pages = 0;        // listed pages where colours or images grew
    bool truncated = false;         // the call's decoding allowance ran out
    std::uint64_t too_deep = 0;     // streams left because "q" nested past the saved spaces
};

// The fill and stroke spaces one page's streams (or one Form) have in force.
struct State {
    using Pair = std::pair<std::optional<colour::Space>, std::optional<colour::Space>>;
    std::vector<Pair> saved;
    std::optional<colour::Space> fill;
    std::optional<colour::Space> stroke;
    // "q" nested past the saved spaces: what follows would restore wrong
    // spaces, so the rest of the page is left as it is.
    bool lost = false;
};

struct Rewrite {
    std::optional<Bytes> bytes;  // none when nothing was replaced
    std::uint64_t replaced = 0;
};

// One decoded content stream rewritten for `target`.
Rewrite rewrite(std::span<const std::uint8_t> content, State& state, const Document& doc, const Dict& cs_resources,
                bool preserve_black, ColourTarget target, dovel_cos::budget::DecodeBudget* budget = nullptr);

// An RGB colour (each 0 to 1) as components of the target space.
std::vector<double> components(ColourTarget target, double r, double g, double b, bool preserve_black);

// The object, resolved, is /DeviceCMYK or /CMYK, or an array of just one of those.
bool device_cmyk(const Document& doc, const dovel_cos::object::Object& object);

// (document, image stream, target) → a replacement image, or none to keep it.
using ImageConverter = std::function<std::optional<Stream>(const Document&, const Stream&, ColourTarget)>;

// The converter that keeps every image.
std::optional<Stream> keep_images(const Document&, const Stream&, ColourTarget);

struct Run {
    std::unordered_map<ObjRef, ObjRef> memo;
    std::unordered_set<ObjRef> drawn_elsewhere;
    dovel_cos::budget::DecodeBudget budget{kColourCallAllowance, dovel_cos::budget::kUnbounded};
};

// Whether a declined image is counted as left in another space.
bool needs_converting(const Document& doc, const Dict& image, ColourTarget target);

// A copy of the resources' "ColorSpace" dictionary, or an empty one.
Dict cs_resources(const Document& doc, const std::optional<Dict>& resources);

// Every XObject reachable from the pages not listed, through any depth of Forms.
std::unordered_set<ObjRef> drawn_elsewhere(const Document& doc, std::span<const std::uint64_t> pages);

// The object stored for `ref`: in place, or as a new object when other
// pages draw `ref`. Gives the reference it now lives under.
ObjRef put(Document& doc, Run& run, ObjRef ref, dovel_cos::object::Object object);

// Converts the XObjects of a resource dictionary; the new XObject
// dictionary when an entry must point at a converted copy.
std::optional<Dict> convert_xobjects(Document& doc, const std::optional<Dict>& resources, const ColourOptions& options,
                                     const ImageConverter& converter, Run& run, ColourCounts& counts, bool top,
                                     std::uint64_t depth = 0);

// Converts the listed pages (0-based, in order; repeats processed again).
std::expected<ColourCounts, EditError> convert_colours(Document& doc, std::span<const std::uint64_t> pages,
                                                       const ColourOptions& options, const ImageConverter& converter);

}  // namespace dovel_edit::convert_colours
