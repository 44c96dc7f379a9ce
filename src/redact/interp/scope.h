// The context of one walk of the redaction interpreter over a page's content:
// the page content, every form it draws and the other content walked for
// that page share one `Scope`. It holds what the walk removes against (the
// marks, or the visible area of the page), the allowances that bound the
// walk, the caches that belong to it, the decisions about hidden optional
// content, and the text found under the marks.
//
// C++ spellings: `Scope::new` is the constructor; `into_budget` consumes the
// scope (call it on an rvalue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/ops.h"
#include "content/pieces.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/object.h"
#include "fonts/pdf/metrics.h"
#include "redact/page.h"

namespace dovel_redact::interp {

// A form's decoded content, joined and tokenised.
struct ParsedForm {
    dovel_content::Pieces joined;
    dovel_content::Parsed parsed;
};
// Decoded forms up to this size keep their tokenised content for the walk.
inline constexpr std::size_t kMaxParsedFormBytes = 65'536;

using dovel_cos::budget::ImageBudget;

// What one redaction removed, counted by the walks of every page. The
// caller owns the record; each scope adds to it.
struct Tally {
    std::uint64_t glyphs_removed = 0;
    std::uint64_t images_removed = 0;
    std::uint64_t images_cleared = 0;
    std::uint64_t paths_removed = 0;
    std::uint64_t forms_rewritten = 0;
    std::uint64_t forms_removed = 0;
    std::uint64_t properties_cleaned = 0;
    std::uint64_t paths_clipped = 0;  // kept, clipped out of the marks they reach into
};

// The end point (page space) of the glyph last added to the current run,
// and that glyph's size.
struct GlyphEnd {
    double x = 0;
    double y = 0;
    double size = 0;
};

// The answer of a visibility expression.
enum class Visibility : std::uint8_t { Off, On, Undecided };

// Bytes of text the runs of one redaction may take in all.
inline constexpr std::uint64_t kTextBudget = 16'777'216;
// Runs one scope keeps at most.
inline constexpr std::size_t kMaxRuns = 100'000;
// Tolerance of the containment test on each side.
inline constexpr double kCoverTolerance = 0.01;
// Steps one evaluation of an optional-content expression may take.
inline constexpr std::uint32_t kExpressionSteps = 4096;
// Nesting of an expression past which it is not followed.
inline constexpr std::uint32_t kExpressionDepth = 64;
// Operands an /And or /Or may have, and the elements of its array.
inline constexpr std::size_t kMaxExpressionElements = 4097;

// Bytes of ended runs the form drawings being recorded may hold in all.
inline constexpr std::size_t kMaxMemoTextBytes = 1'048'576;

using RefSet = std::unordered_set<ObjRef>;
// Font metrics by the reference of their font dictionary.
using FontsByRef = std::unordered_map<ObjRef, std::shared_ptr<const dovel_fonts::pdf::Metrics>>;

class FormMemos;
class ClipFont;

class Scope {
public:
    Scope(std::span<const Rect> marks, bool count_only, Tally& tally, DecodeBudget budget,
          ImageBudget& image_budget);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The page's visible area; present only when text outside it is sought.
    std::optional<Rect> visible_area;
    std::optional<GlyphEnd> last_end;
    std::vector<std::string> runs;
    std::string run;
    std::span<const Rect> marks;
    bool count_only = false;
    Tally& tally;
    ImageBudget& image_budget;
    RefSet hidden_groups;
    RefSet kept_hidden_groups;
    std::unordered_map<ObjRef, bool> oc_cache;
    std::unordered_map<ObjRef, bool> xobject_oc_cache;
    // Small forms' content joined and tokenised on their first drawing, for
    // every later one (a form drawn many times is read once).
    std::unordered_map<ObjRef, std::shared_ptr<const ParsedForm>> parsed_forms;
    std::unordered_map<std::string, std::shared_ptr<const dovel_fonts::pdf::Metrics>> fonts;
    // Fonts named by reference, read once for the page.
    FontsByRef fonts_by_ref;
    // Glyph outlines of fonts shown in the clipping-only render mode, by
    // font object (none: the font has none), opened once for the page.
    std::unordered_map<ObjRef, std::shared_ptr<ClipFont>> clip_fonts;
    // Used instead of `fonts_by_ref` when a walk over many pages of a
    // document whose fonts don't change lends its own.
    FontsByRef* lent_fonts = nullptr;
    DecodeBudget budget;
    std::uint64_t hidden_count = 0;
    std::uint64_t text_budget = kTextBudget;
    std::uint64_t form_depth = 0;
    // The forms being walked, outermost first (one per level of
    // `form_depth`), each with the number kept for its rewritten copy once
    // a form inside it draws it again.
    struct Walking {
        ObjRef form;
        std::optional<ObjRef> copy;
    };
    std::vector<Walking> walking;
    // The outermost level of `walking` drawn again from inside itself since
    // the innermost drawing being recorded began (none: the largest value).
    std::size_t drawn_again_from = static_cast<std::size_t>(-1);
    bool drop_hidden_layers = false;
    // Whether the text of removed glyphs that draw nothing (render modes 3
    // and 7, as recognised text layers are drawn) is collected into `runs`
    // while hidden text is removed.
    bool collect_invisible = false;
    bool incomplete = false;
    // The resource names handed out on this page for rewritten forms.
    std::vector<std::string> fresh_names;
    // The same names, for lookups.
    std::unordered_set<std::string> fresh_lookup;
    // Drawings of forms kept for the same form drawn again (made on first use).
    std::shared_ptr<FormMemos> form_memos;
    // Form drawings being recorded, and the runs they ended, in order (while
    // they fit `kMaxMemoTextBytes`; `run_log_full` once they don't).
    std::uint32_t recording = 0;
    std::vector<std::string> run_log;
    std::size_t run_log_bytes = 0;
    bool run_log_full = false;
    // How each drawing being recorded met the run it started with: the run's
    // size then, whether a run ended since (and what had been appended to
    // the first one when it did), the furthest the run reached past its
    // start before that, and whether an append did not fit before that.
    struct RunFrame {
        std::size_t start = 0;
        bool flushed = false;
        std::string prefix;
        std::size_t reach = 0;
        bool capped = false;
    };
    std::vector<RunFrame> run_frames;

    // Ends the current run: stores it when it is not blank and within the
    // run count and the text budget; otherwise drops it (setting
    // `incomplete` when a limit dropped it).
    void flush();
    // Stores an ended run that is not blank when it fits the run count and
    // the text budget; otherwise sets `incomplete`.
    void store_run(std::string text);
    // Notes an ended run for the drawings being recorded.
    void log_run(const std::string& text);
    // Notes for the drawings being recorded an append that takes the run to
    // `size` bytes, and whether it fits.
    void note_append(std::size_t size, bool fits);
    // Notes for the drawings being recorded that the run ends now.
    void note_flush();

    // Whether a text is empty or white space only.
    static bool blank(std::string_view text);

    // Whether one of the marks contains the rectangle, each side within
    // kCoverTolerance. NaN is never covered.
    static bool covered(std::span<const Rect> marks, const Rect& rect);

    // Ends the scope and hands back its decode budget.
    DecodeBudget into_budget() &&;

    // Whether the content an /OC value (a reference or a direct dictionary)
    // governs is hidden and to be removed; always false unless
    // `drop_hidden_layers` is set.
    bool layer_hidden(const Document& doc, const Object& oc);

    Visibility visibility_expression(const Document& doc, const Object& expression, std::uint32_t depth,
                                     RefSet& stack, std::uint32_t& steps) const;
    // Whether the expression may refer to a hidden group; every doubt says yes.
    bool expression_mentions_hidden(const Document& doc, const Object& expression, std::uint32_t depth,
                                    RefSet& stack, std::uint32_t& steps) const;
    // Adds to `out` every group of `hidden` the expression names; false when
    // the expression could not be walked completely.
    static bool collect_hidden_expression_groups(const Document& doc, const Object& expression,
                                                 const RefSet& hidden, std::uint32_t depth, RefSet& stack,
                                                 std::uint32_t& steps, RefSet& out);
};

}  // namespace dovel_redact::interp
