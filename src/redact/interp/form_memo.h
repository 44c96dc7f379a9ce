// What drawing one form did during a page walk, kept so that the same form
// drawn again from the same state (depth, graphics state, resources, text
// being collected) is not walked and rewritten again: the later drawing
// charges the same allowances, counts and collects the same, and is
// replaced by the same rewritten copy. A form that draws itself many times
// is thus walked once per depth instead of once per drawing, while the
// page's limits run out exactly where they did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cos/object.h"
#include "redact/interp/scope.h"
#include "redact/interp/walk.h"

namespace dovel_redact::interp {

// Drawings kept per form, and in all, at most.
inline constexpr std::size_t kMaxMemosPerForm = 64;
inline constexpr std::size_t kMaxMemos = 4096;

// The state a drawing starts from.
struct FormStart {
    std::uint64_t depth = 0;
    Gs gs;
    // The caller's resources, for a form without its own.
    std::optional<Dict> inherited;
    // The forms being walked around the drawing, in a walk that rewrites
    // for marks and in the hidden-information walks (a form drawn inside
    // itself names its copy there, or is counted once); empty in the
    // verifying walk.
    std::vector<ObjRef> walking;
    // Of the run being collected, only what the drawing can tell of it
    // before it ends: whether it ends in white space and whether it is
    // blank (its size is checked against what the drawing appends).
    bool run_white_end = false;
    bool run_blank = true;
    std::size_t run_size = 0;  // compared only where an append did not fit
    std::optional<GlyphEnd> last_end;

    bool same(const FormStart& other) const;
};

// What a drawing did.
struct FormMemo {
    FormStart start;
    std::uint64_t items = 0;
    std::uint64_t bytes = 0;
    std::uint64_t image_bytes = 0;
    std::uint64_t slack_after = 0;
    Tally tally;
    bool sets_incomplete = false;
    // What was appended to the run it started with, up to where that run
    // ended (`flushed`), and the furthest the run reached past its start.
    std::string prefix;
    bool flushed = false;
    std::size_t reach = 0;
    bool capped = false;  // an append did not fit: kept for the same run size only
    std::vector<std::string> texts;  // runs ended after that one, in order
    std::string run_after;           // when it ended
    std::optional<GlyphEnd> last_end_after;
    std::uint64_t found = 0;
    // Hidden items the drawing counted (hidden text and layers).
    std::uint64_t hidden = 0;
    bool type3_text = false;
    bool vertical_text = false;
    bool inline_image_damage = false;
    bool syntax_damage = false;
    // The doomed XObjects, retired properties and rewritten forms the
    // drawing listed already reached the page's output with it; only the
    // patterns painted through a caller's resources are listed again.
    std::vector<std::string> used_patterns;
    // The rewritten copy drawn instead, or none when the form stays.
    std::optional<ObjRef> made;
};

class FormMemos {
public:
    // A kept drawing of `form` from `start` that the scope can replay now,
    // if any.
    const FormMemo* find(ObjRef form, const FormStart& start, const Scope& scope) const;
    // Keeps a drawing (within the limits; past the count kept for one form
    // it takes the place of the oldest).
    void keep(ObjRef form, FormMemo memo);

private:
    struct Kept {
        std::vector<FormMemo> memos;
        std::size_t next = 0;
    };
    std::unordered_map<ObjRef, Kept> by_form_;
    std::size_t count_ = 0;
    std::size_t text_bytes_ = 0;
};

// Records one drawing of a form from its start until `keep`; the scope's
// incomplete flag is the drawing's own meanwhile. Drawings recorded inside
// each other nest.
class FormRecording {
public:
    FormRecording(Scope& scope, FormStart start, const Output& out);
    FormRecording(const FormRecording&) = delete;
    FormRecording& operator=(const FormRecording&) = delete;
    ~FormRecording();

    // Keeps the drawing as done so far: `walked` is the form's own walk,
    // `out` the caller's output it added to.
    void keep(ObjRef form, const Output& walked, const Output& out, std::optional<ObjRef> made);

private:
    Scope& scope_;
    FormStart start_;
    bool was_incomplete_;
    bool entry_blank_;
    std::size_t log_from_;
    std::uint64_t items_, bytes_, refused_, image_bytes_, image_refused_, hidden_;
    Tally tally_;
    std::size_t patterns_;
    std::size_t drawn_again_;
};

// Whether the allowances left hold what a kept drawing charged (more than
// it charged, so that every check it passed passes again), and the run
// being collected what it appended.
bool replayable(const Scope& scope, const FormMemo& memo);
// Does again what a kept drawing did to the scope and to `out` (replayable).
void replay(Scope& scope, const FormMemo& memo, Output& out);

}  // namespace dovel_redact::interp
