// The redaction content interpreter: one walk over all content streams of a
// page (or of one form) that keeps the graphics and text state, decides
// glyph by glyph and path by path what lies under the redaction marks, and
// rewrites only the streams that change. Removed glyphs leave a TJ
// adjustment so that kept glyphs stay exactly where they were drawn; paths
// and inline images under a mark are dropped; shadings are clipped out of
// the marks. The same walk counts what is still under the marks (a
// count-only scope), removes invisible or off-page text and hidden optional
// content (the sanitiser), clears the alternate texts of marked content that
// lost something, and collects the removed text into the scope.
//
// Do: a form XObject that draws under a mark is walked with its own walk
// and replaced by a rewritten copy under a fresh name (the original stays
// for its other users); an image under a mark goes whole when one mark
// covers it, else its pixels under the marks are cleared into a new image;
// an XObject of a hidden optional-content group goes when hidden layers are
// being removed.
//
// C++ spellings: the walk's record of patterns painted is `Output::used_patterns`
// (the names resource-less Type 3 text may paint with are appended there
// too); its count of items found is `Output::found`; the flag of Type 3 text
// without resources is `Output::type3_text`. `Gs::type3_unscoped` is the flag
// of the current font being such a Type 3 font. `Output::ops` and
// `Output::changed` are the operations and the changed flag of the stream
// being walked, which the walk operations push onto and set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "content/pieces.h"
#include "cos/document/document.h"
#include "cos/error.h"
#include "cos/object.h"
#include "fonts/pdf/metrics.h"
#include "redact/interp/clip_font.h"
#include "redact/interp/scope.h"
#include "redact/page.h"

namespace dovel_redact::interp {

using dovel_content::Matrix;
using dovel_content::Op;
using MetricsPtr = std::shared_ptr<const dovel_fonts::pdf::Metrics>;

// Bytes one collected run may hold.
inline constexpr std::size_t kMaxRunBytes = 65'536;
// Glyph boxes narrower or lower than this are placed by their origin.
inline constexpr double kTinyGlyph = 0.01;
// Shading clips keep marks within this square...
inline constexpr double kClipClamp = 1'000'000;
// ...and exclude them from this larger one.
inline constexpr double kClipSquare = 1'000'010;

// The clip that keeps what is drawn next out of every usable mark, given in
// the user space of `ctm`: per mark (clamped to kClipClamp) an even-odd clip
// of the kClipSquare square less the mark, "W* n" each. None when the
// matrix can't be inverted safely or no mark is usable.
std::vector<Op> exclusion_clip(const Matrix& ctm, std::span<const Rect> marks);

// How the hidden-text walk treats glyphs of render mode 7 (clipping only)
// in the text object being walked: outside a text object (or in one that
// never ends, whose clip never applies) they go as hidden text; in a text
// object whose clipping glyphs all have outlines they go and their outlines
// clip after its end instead; otherwise (a font without outlines, glyphs of
// modes 4 to 6 clipping with them, the state changed inside) they stay.
enum class TextClip : std::uint8_t { Outside, Outlines, Kept };
// Outline pieces the clipping paths written into one content may hold.
inline constexpr std::size_t kMaxClipSegments = 500'000;
inline constexpr const char* kClipTooComplex =
    "text used as a clipping path holds more than 500000 outline pieces, so its clip can't be kept as a path";

// The walk's graphics state. Copies share the font.
struct Gs {
    std::optional<std::string> fill_pattern;
    std::optional<std::string> stroke_pattern;
    MetricsPtr font;
    // The font object the font was read from, when it is named by reference.
    std::optional<ObjRef> font_ref;
    Matrix ctm;
    double font_size = 0;
    double char_spacing = 0;
    double word_spacing = 0;
    std::int64_t render_mode = 0;
    double horizontal_scaling = 1;
    double leading = 0;
    double rise = 0;
    double line_width = 1;
    double miter_limit = 10;
    std::int64_t line_join = 0;
    std::int64_t line_cap = 0;
    bool vertical_font = false;
    bool type3_unscoped = false;

    // The state a walk starts from, with the given font (the fallback).
    static Gs initial(MetricsPtr fallback);
};

// A form drawn before and its rewritten copy, with the marked-content ids
// whose content the rewrite changed and those that paint nothing any more,
// for the structure tree's clean-up.
struct RewrittenForm {
    ObjRef old_form;
    ObjRef new_form;
    std::set<std::int64_t> changed_mcids;
    std::set<std::int64_t> unpainted_mcids;
};

// The result of one walk.
struct Output {
    // One entry per input stream: its new bytes, or none when it is unchanged.
    std::vector<std::optional<std::vector<std::uint8_t>>> streams;
    std::vector<std::pair<std::string, ObjRef>> new_xobjects;
    std::vector<std::string> replaced_names;
    std::vector<ObjRef> doomed_xobjects;
    std::vector<std::string> selected_patterns;
    std::vector<std::string> used_patterns;
    std::vector<Object> retired_properties;
    std::vector<RewrittenForm> rewritten_forms;
    std::optional<dovel_cos::CosError> error;
    std::uint64_t found = 0;
    bool type3_text = false;
    bool vertical_text = false;
    bool inline_image_damage = false;
    bool syntax_damage = false;

    // The stream being walked: replacement operations and its changed flag.
    std::vector<Op> ops;
    bool changed = false;
};

// One saved graphics state with the text matrices.
struct Saved {
    Gs gs;
    Matrix text_matrix;
    Matrix line_matrix;
};

// A path operation waiting for its painting operation (one of the parsed
// operations of the walk), with the stream it came from.
struct PendingOp {
    const Op* op = nullptr;
    std::size_t stream = 0;
};

class Walk {
public:
    std::optional<Rect> path_box;
    std::vector<Saved> saved_states;
    Dict fonts;
    Dict ext_g_states;
    Dict xobjects;
    std::vector<std::string> pattern_names;
    std::vector<PendingOp> pending_path;
    std::vector<PendingOp> pending_state_ops;
    Output output;
    Gs gs;
    MetricsPtr fallback_font;
    // Start offsets of operations kept whose drawing changed.
    std::unordered_set<std::size_t> touched_ops;
    Matrix text_matrix;
    Matrix line_matrix;
    bool clip_pending = false;
    // Pattern names resource-less Type 3 glyphs may paint with.
    std::vector<std::string> type3_patterns;
    // The clipping glyphs of the text object being walked (hidden-text
    // walk): how they are treated, the path operations of the outlines of
    // those removed (user space) and the pieces written.
    TextClip text_clip = TextClip::Outside;
    std::vector<Op> clip_ops;
    std::size_t clip_segments = 0;
    // Whether a removed glyph's outline was read (an empty one too).
    bool clip_outlined = false;

    // Applies q, Q, cm, w, J, j, M, d, gs and Tf to the state; never fails
    // and never changes the operation.
    void graphics_state(const Document& doc, Scope& scope, const Op& op);
    // One Tj, TJ, ' or " operation: whether the operation is kept, or false
    // when the replacement is on `out.ops`.
    bool show_text(Scope& scope, const Op& op, Output& out);
    // Adds the outline of a removed clipping glyph, placed by `trm` (glyph
    // space to user space), to `clip_ops`.
    void add_clip_outline(Scope& scope, std::uint32_t code, const Matrix& trm, Output& out);
    // One sh operation: whether the operation is kept, or false when the
    // clipped replacement is on `out.ops` (`exclusion_clip` around it).
    static bool shading(const Gs& gs, std::span<const Rect> marks, std::unordered_set<std::size_t>& touched,
                        const Op& op, Output& out);
    // One Do operation drawn with the content's `resources`: whether the
    // operation is kept, or false when its replacement (or nothing) is on
    // `out.ops`.
    bool draw_xobject(Document& doc, Scope& scope, const Dict& resources, const Op& op, Output& out);

private:
    bool draw_form(Document& doc, Scope& scope, const Dict& resources, const std::string& name, ObjRef ref,
                   const dovel_cos::object::Stream& form, Output& out);
    bool draw_image(Document& doc, Scope& scope, const std::string& name, ObjRef ref,
                    const dovel_cos::object::Stream& image, Output& out);
    // Replaces the Do by one of a fresh name for the new object `made`.
    void replace(Scope& scope, const std::string& name, ObjRef old, ObjRef made, Output& out);
};

// Form XObjects walked inside each other at most.
inline constexpr std::uint64_t kMaxFormDepth = 50;
inline constexpr const char* kFormMatrixUnreadable =
    "a form XObject's /Matrix isn't six numbers given directly or through one reference, so where it draws can't be "
    "told";

// A resource name "DVRedacted{n}" that is neither a key of `dict` nor handed
// out on the page before; n starts past the count of names handed out.
std::string fresh_name(Scope& scope, const Dict& dict);
// The object resolved: a copy of a dictionary, or of a stream's dictionary;
// none for anything else.
std::optional<Dict> resolved_dict(const Document& doc, const Object& object);

// The state a page's walk starts from.
Gs initial_state();

// Walks `pieces` (decoded content streams in drawing order) with resources
// `resources` from the initial state.
void process(Output& out, Document& doc, Scope& scope, std::span<const std::vector<std::uint8_t>> pieces,
             const Dict& resources);
// The same from the given state.
void process_from(Output& out, Document& doc, Scope& scope, std::span<const std::vector<std::uint8_t>> pieces,
                  const Dict& resources, Gs gs);

// The same over content already joined and tokenised.
void process_parsed(Output& out, Document& doc, Scope& scope, const dovel_content::Pieces& joined,
                    const dovel_content::Parsed& parsed, const Dict& resources, Gs gs);

// A copy of the resource sub-dictionary under `key` (a stream gives its
// dictionary); empty when missing or of another kind.
Dict res_dict(const Document& doc, const Dict& resources, std::string_view key);
// Whether a font dictionary writes vertically.
bool is_vertical(const Document& doc, const Dict& font);
// Whether a font dictionary is a Type 3 font without resources of its own.
bool type3_without_resources(const Document& doc, const Dict& font);
// Records the fill and/or stroke pattern of the state as painted.
void uses_patterns(Output& out, const Gs& gs, bool fill, bool stroke);

// Whether an operator name is the given one (compared at the literal's
// own length, so that short names compare without a library call).
template <std::size_t N>
constexpr bool op_is(std::string_view name, const char (&literal)[N]) {
    return name.size() == N - 1 && std::char_traits<char>::compare(name.data(), literal, N - 1) == 0;
}

// An Integer or Real operand as a float; none for anything else.
inline std::optional<double> number(const Object& o) {
    if (o.kind() != Object::Kind::Integer && o.kind() != Object::Kind::Real) return std::nullopt;
    return o.as_f64();
}

// A number truncated toward zero, saturated at the ends of the signed 64-bit
// range; NaN gives 0.
std::int64_t saturating_int(double v);

// Whether a collected run ends in white space.
bool ends_in_white_space(const std::string& run);

// Whether two rectangles overlap with positive width and height.
bool overlaps(const Rect& a, const Rect& b);

}  // namespace dovel_redact::interp
