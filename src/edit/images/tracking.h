// The state an image's drawing depends on, for moving that drawing to
// another place in the page's painting order.
//
// `extract_scope_state` collects the clips and the colour and state
// operators between the start of an image's scope and its "Do";
// `sequence_end` finds where a "q" ... "Q" or marked-content sequence ends.
// Two trackers follow the state while the content is walked: the extended
// graphics state set through "gs" (`ExtendedGStateTracker`, compared with
// `visually_differs`) and the operator-set drawing state (colours, line and
// text parameters: `DrawingStateTracker`), which
// `compute_inherited_drawing_ops` re-creates at a destination. Saved states
// share their parts: pushing on "q" copies pointers only.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "content/matrix.h"
#include "content/ops.h"
#include "cos/object.h"
#include "edit/error.h"

namespace dovel_cos::document {
class Document;
}

namespace dovel_edit::images {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::document::Document;

// States one tracker or scope extraction keeps saved at once.
inline constexpr std::size_t kMaxTrackedStates = 4096;
// Distinct graphics-state names the "gs" list records.
inline constexpr std::size_t kMaxRecordedGs = 128;

inline constexpr const char* kTooDeep = "the image graphics state is too deeply nested";

// ---- scope extraction ----

struct ExtractedScopeState {
    std::vector<Op> clip_ops;   // path, "W"/"W*", "n" of each clip, default user space
    std::vector<Op> state_ops;  // colour and state operators, in content order
    Op image_op;                // the "Do"
};

// The state between `scope_start` and the image at `image`, given the CTM at
// the scope start; nothing when it can't be carried cleanly; refuses only a
// "q" met while kMaxTrackedStates are open.
std::expected<std::optional<ExtractedScopeState>, EditError> extract_scope_state(
    std::span<const Op> ops, std::size_t scope_start, std::size_t image, const Matrix& ctm);

// One past the operation closing the sequence opened at `start`, or `limit`.
std::size_t sequence_end(std::span<const Op> ops, std::size_t start, std::size_t limit,
                         std::span<const std::string_view> openers, std::string_view closer);

// A colour slot: the operations establishing one side's colour, or null.
using OpList = std::shared_ptr<const std::vector<Op>>;

// Records a colour-value operation ("SC"/"SCN" or "sc"/"scn") in the slot,
// keeping a leading colour-space ("CS"/"cs", given) or device-colour one.
void set_color(OpList& slot, const Op& op, std::string_view space_op);

// ---- the extended graphics state ----

// The soft mask in force: the /SMask value of the graphics state that set
// it (none: that state has no /SMask) and the CTM at its "gs".
struct MaskIdentity {
    std::optional<dovel_cos::object::Object> smask;
    Matrix ctm;
    friend bool operator==(const MaskIdentity& a, const MaskIdentity& b);
};

struct EffectiveGState {
    std::optional<double> fill_alpha, stroke_alpha;
    std::optional<std::string> blend_mode, rendering_intent;
    std::optional<MaskIdentity> soft_mask;
    std::map<std::string, dovel_cos::object::Object> printing;  // TR, OP, BG, HT ...
};

// One recorded "gs": its name, the operation and the CTM it ran under.
struct RecordedGs {
    std::string name;
    Op op;
    Matrix ctm;
};
using GsList = std::shared_ptr<const std::vector<RecordedGs>>;

// Merges one graphics state dictionary (or stream) into the state.
void merge_shared(EffectiveGState& state, const dovel_cos::object::Object& gs, const Document& doc,
                  const Matrix& ctm);
bool visually_differs(const EffectiveGState& a, const EffectiveGState& b);

class ExtendedGStateTracker {
public:
    std::expected<void, EditError> step(const Op& op, const dovel_cos::object::Dict& ext_gstates,
                                        const Document& doc, const Matrix& ctm);
    const EffectiveGState& state() const { return state_; }
    const std::vector<RecordedGs>& recorded() const;
    GsList recorded_list() const { return gs_; }
    // The dictionary a name resolved to, once looked up.
    const dovel_cos::object::Object* cached(std::string_view name) const;

private:
    EffectiveGState state_;
    GsList gs_;
    std::vector<std::pair<EffectiveGState, GsList>> saved_;
    std::map<std::string, dovel_cos::object::Object, std::less<>> cache_;
};

// ---- the operator-set drawing state ----

// Slots in this order: w J j M d ri i Tc Tw Tz TL Tr Ts Tf.
inline constexpr std::size_t kSlots = 14;
inline constexpr std::string_view kSlotNames[kSlots] = {"w",  "J",  "j",  "M",  "d",  "ri", "i",
                                                        "Tc", "Tw", "Tz", "TL", "Tr", "Ts", "Tf"};

struct DrawingState {
    std::shared_ptr<const Op> slots[kSlots];
    OpList fill, stroke;
};

class DrawingStateTracker {
public:
    std::expected<void, EditError> step(const Op& op);
    const DrawingState& state() const { return state_; }
    void clear_font() { state_.slots[kSlots - 1].reset(); }

private:
    DrawingState state_;
    std::vector<DrawingState> saved_;
};

// The operations that give a drawing moved from where `at_image` held to
// where `at_destination` holds the state it had, leaving out what the
// scope's own `state_ops` set.
std::vector<Op> compute_inherited_drawing_ops(const DrawingState& at_image, const DrawingState& at_destination,
                                              std::span<const Op> state_ops);

}  // namespace dovel_edit::images
