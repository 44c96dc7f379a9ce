// Hairline fixing for print: strokes that come out thinner than a threshold
// on the page (after every transformation, in Forms at any scale, and on
// request in Type 3 glyph procedures and tiling patterns) are given a wider
// line width, set just before their path begins and put back after the
// painting operator. Fills, text and ExtGState dictionaries stay as they
// are; a Form that something outside the chosen pages draws is copied, never
// changed in place.
//
// `rewrite` handles one content stream, `fix_context` one drawing context
// (a page's streams, or one Form drawn at one scale) with the Forms it
// draws, and `fix_hairlines` the chosen pages of a document.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "edit/error.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::hairlines {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;
using Bytes = std::vector<std::uint8_t>;
// A transformation matrix [a b c d e f] in PDF order.
using Six = std::array<double, 6>;

// The largest threshold and width, in points.
inline constexpr double kMaxHairlineWidth = 10;
// Form processings in one call.
inline constexpr std::uint64_t kFormProcessings = 4096;
// Levels of Form nesting processed.
inline constexpr std::uint64_t kMaxFormDepth = 32;
// Decoded bytes of one stream.
inline constexpr std::uint64_t kHairlineStreamLimit = 268'435'456;
// Decoding work of one call over all its Forms, glyphs and patterns; past
// it the rest keep their bytes and the result says it was cut short.
inline constexpr std::uint64_t kHairlineCallAllowance = 1ULL << 30;
// Graphics states "q" saves before the oldest is dropped.
inline constexpr std::size_t kMaxSavedStrokeStates = 512;

struct Hairlines {
    double narrower_than = 0.216;  // points on the page; 0 fixes only widths of 0 or less
    double width = 0.72;           // points on the page a fixed stroke gets
    bool type3 = false;            // also Type 3 glyph procedures
    bool patterns = false;         // also tiling patterns

    // 0 ≤ narrower_than ≤ 10 and 0 < width ≤ 10; NaN fails.
    static bool in_range(const Hairlines& h);
};

// What one call fixed.
struct HairlineCounts {
    std::uint64_t fixed = 0;      // strokes fixed
    std::uint64_t pages = 0;      // entries of the page list with a fixed stroke
    std::uint64_t elsewhere = 0;  // changed glyph procedures and patterns also drawn elsewhere
    bool truncated = false;       // the call's decoding allowance ran out
};

// The part of the graphics state hairline fixing follows.
struct StrokeState {
    std::vector<std::pair<Six, double>> saved;  // (ctm, line width) saved by "q", newest last
    Six ctm{1, 0, 0, 1, 0, 0};
    double line_width = 1.0;
    bool path_open = false;
};

// One drawing of a Form XObject.
struct Drawn {
    std::string name;  // the "Do" operand, without the slash
    ObjRef form;
    Six ctm{1, 0, 0, 1, 0, 0};
    double line_width = 1.0;
};

// (scale, line width) where a Form is drawn, compared bit for bit: the
// scale is the square root of the matrix's absolute determinant.
using ScaleKey = std::pair<std::uint64_t, std::uint64_t>;
ScaleKey scale_key(const Six& ctm, double line_width);
// (XObject name, scale key) → the name a drawing uses instead.
using RenameMap = std::map<std::pair<std::string, ScaleKey>, std::string>;

struct Rewritten {
    std::optional<Bytes> bytes;  // none when nothing changed
    std::uint64_t fixed = 0;
};

// One content stream: every hairline stroke wrapped between two line-width
// operators; Forms drawn are appended to `drawn`, "Do" operands renamed by
// `renames`. `state` holds the state after the last operation afterwards.
Rewritten rewrite(std::span<const std::uint8_t> bytes, StrokeState& state, double narrower_than, double width,
                  const Dict* resources, const Document& doc, std::vector<Drawn>& drawn, const RenameMap& renames);

// What one call shares across its pages and Forms.
struct Run {
    std::map<std::pair<ObjRef, ScaleKey>, ObjRef> memo;
    std::unordered_set<ObjRef> drawn_elsewhere;
    std::unordered_map<ObjRef, bool> rewritten;
    std::unordered_map<ObjRef, Stream> sources;
    std::uint64_t budget = kFormProcessings;
    std::uint64_t allowance = kHairlineCallAllowance;
    bool truncated = false;
};

struct ContextResult {
    std::vector<std::optional<Bytes>> changed;  // per stream of the context
    std::uint64_t fixed = 0;
    std::optional<Dict> xobjects;  // the context's new XObject dictionary
};

// One drawing context and the Forms it draws, recursively (32 levels, the
// run's budget). `state` is the state at the context's start (unchanged).
ContextResult fix_context(Document& doc, Run& run, double narrower_than, double width,
                          const std::vector<Bytes>& streams, const StrokeState& state, const Dict* resources,
                          std::uint64_t depth);

// The objects drawn outside the chosen pages: other pages' XObjects,
// patterns and glyph procedures, and every annotation appearance, with
// everything they draw.
std::unordered_set<ObjRef> drawn_elsewhere(const Document& doc, std::span<const std::uint64_t> pages);

// A copy of the stream at `ref` (dictionary copied, data shared); none when
// it is not a stream or does not load.
std::optional<Stream> stream_of(const Document& doc, ObjRef ref);

// Fixes the hairlines of the listed pages (0-based, in order; repeats are
// processed again). Fails with "page {} does not exist" or "the hairline
// widths must be numbers of points, above 0 and at most 10" before anything
// changes.
std::expected<HairlineCounts, EditError> fix_hairlines(Document& doc, std::span<const std::uint64_t> pages,
                                                       const Hairlines& settings);

}  // namespace dovel_edit::hairlines
