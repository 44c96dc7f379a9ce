/*
 * Follows the graphics state through a run of content operations, so that an image can be drawn at
 * another place with the state it had. Both trackers take one operation at a time, in content
 * order; "q" saves their state and "Q" brings it back. Colour and "gs" lists are replaced, not
 * edited, because saved states point at the same ones. extract_scope_state makes its own pass from
 * the scope start to the image and gives no result when a clip can't be repeated as written.
 * compute_inherited_drawing_ops works from two DrawingState snapshots and the scope's own state
 * operators.
 */
#include "edit/images/common.h"
#include "edit/images/tracking.h"

#include <algorithm>
#include <cmath>

#include "cos/document/document.h"

namespace dovel_edit::images {

namespace {

using detail::one_of;
using detail::is_identity;

using dovel_cos::object::Dict;
using dovel_cos::object::Object;


// "W", "W*" and "n" are in none of these three lists: extract_scope_state handles them itself, as
// they decide whether a path becomes a clip.
bool is_path_construction(std::string_view o) { return one_of(o, {"m", "l", "c", "v", "y", "h", "re"}); }
bool is_fill_or_stroke(std::string_view o) { return one_of(o, {"B", "B*", "b", "b*", "f", "F", "f*", "S", "s"}); }
bool is_scope_state(std::string_view o) {
    return one_of(o, {"G", "g", "K", "k", "RG", "rg", "CS", "cs", "SC", "sc", "SCN", "scn", "gs", "ri", "i"});
}

const Dict* dict_in(const Object& o) {
    if (const Dict* d = o.as_dict()) return d;
    if (const auto* s = o.as_stream()) return &s->dict;
    return nullptr;
}


}  // namespace

// ---- scope extraction ----

std::expected<std::optional<ExtractedScopeState>, EditError> extract_scope_state(std::span<const Op> ops,
                                                                                std::size_t scope_start,
                                                                                std::size_t image,
                                                                                const Matrix& start_ctm) {
    using Out = std::optional<ExtractedScopeState>;
    // Indexes that don't fit give no result rather than an error; the error is kept for nesting
    // that is too deep.
    if (image >= ops.size() || image < scope_start) return Out();
    ExtractedScopeState out;
    out.image_op = ops[image];
    if (scope_start == image) return Out(std::move(out));
    // The scope's own "q" is stepped over and not counted, so a "Q" met at depth 0 closes more
    // than was opened here and ends the search without a result.
    std::size_t i = ops[scope_start].operator_ == "q" ? scope_start + 1 : scope_start;
    std::size_t depth = 0;
    std::vector<Op> path;
    bool clip_pending = false, building = false;
    Matrix ctm = start_ctm;
    std::optional<Matrix> first_clip;
    for (; i < image; ++i) {
        const Op& op = ops[i];
        const std::string_view o = op.operator_;
        if (o == "q") {
            if (depth >= kMaxTrackedStates) return std::unexpected(EditError::message(kTooDeep));
            ++depth;
            continue;
        }
        if (o == "Q") {
            if (depth == 0) return Out();
            --depth;
            continue;
        }
        // What a nested "q" ... "Q" sets is undone before the image, so it is skipped. If the
        // nested "q" is still open at the image, the depth check after the loop gives no result.
        if (depth > 0) continue;
        if (is_fill_or_stroke(o)) {
            // "W" before a painting operator clips and paints at once; that clip could not be
            // repeated without painting again.
            if (clip_pending) return Out();
            path.clear();
            building = false;
        } else if (o == "n") {
            if (clip_pending) {
                // The clips are copied without the "cm" operators between them, so they can stand
                // together only if they share one CTM.
                if (!first_clip) first_clip = ctm;
                else if (!(*first_clip == ctm)) return Out();
                for (Op& p : path) out.clip_ops.push_back(std::move(p));
                out.clip_ops.push_back(op);
            }
            path.clear();
            clip_pending = building = false;
        } else if (o == "W" || o == "W*") {
            if (!building) return Out();
            // Stored with the path itself, so that clip_ops gets the order path, "W", "n".
            path.push_back(op);
            clip_pending = true;
        } else if (is_path_construction(o)) {
            path.push_back(op);
            building = true;
        } else if (o == "cm") {
            if (building) return Out();
            // Only the last six operands count; with fewer, from_operands gets an empty span. The
            // CTM changes only when a matrix comes back.
            if (auto m = Matrix::from_operands(op.operands.size() >= 6
                                                   ? std::span(op.operands).subspan(op.operands.size() - 6)
                                                   : std::span<const Object>()))
                ctm = m->then(ctm);
        } else if (is_scope_state(o)) {
            out.state_ops.push_back(op);
        } else if (o == "BT") {
            return Out();
        }
    }
    if (depth != 0 || clip_pending || building) return Out();
    // The copied coordinates mean the same elsewhere only if the CTM was the identity at the clip.
    // From an identity start, "10 10 50 50 re", "W", "n", "50 0 0 50 10 10 cm" passes, with re, W,
    // n as clip_ops; with that "cm" first there is no result.
    if (!out.clip_ops.empty() && !(first_clip && is_identity(*first_clip))) return Out();
    return Out(std::move(out));
}

// For q q Q Q with start 0 the depth runs 1, 2, 1 and the last "Q" returns 4. The operation at
// start counts as the opener without being looked at.
std::size_t sequence_end(std::span<const Op> ops, std::size_t start, std::size_t limit,
                         std::span<const std::string_view> openers, std::string_view closer) {
    limit = std::min(limit, ops.size());
    std::size_t depth = 1;
    for (std::size_t i = start + 1; i < limit; ++i) {
        const std::string_view o = ops[i].operator_;
        if (std::find(openers.begin(), openers.end(), o) != openers.end()) {
            ++depth;
        } else if (o == closer) {
            if (depth == 1) return i + 1;
            --depth;
        }
    }
    return limit;
}

// The list stays at most two long: "cs", "scn" and a second "scn" leave "cs" and the second "scn".
// If the list begins with a bare colour value, the new operation replaces it all. A new vector is
// built each time, since a saved state may still hold the old one.
void set_color(OpList& slot, const Op& op, std::string_view space_op) {
    if (slot && !slot->empty()) {
        const std::string_view first = slot->front().operator_;
        if (one_of(first, {"G", "g", "K", "k", "RG", "rg"}) || first == space_op) {
            slot = std::make_shared<const std::vector<Op>>(std::vector<Op>{slot->front(), op});
            return;
        }
    }
    slot = std::make_shared<const std::vector<Op>>(std::vector<Op>{op});
}

// ---- the extended graphics state ----

bool operator==(const MaskIdentity& a, const MaskIdentity& b) {
    // NaN compares unequal with itself, as the numbers must be exactly equal.
    return a.ctm == b.ctm && a.smask == b.smask;
}

// Only keys present in the dictionary change the state; the rest keep what earlier "gs" operators
// set.
void merge_shared(EffectiveGState& state, const Object& gs, const Document& doc, const Matrix& ctm) {
    const Dict* d = dict_in(gs);
    if (!d) return;
    // These values are kept as written, without resolving references, and are later compared in
    // that form.
    for (std::string_view key : {"TR", "TR2", "OP", "op", "OPM", "BG", "BG2", "UCR", "UCR2", "HT"})
        if (const Object* v = d->get(key)) state.printing.insert_or_assign(std::string(key), *v);
    auto resolved = [&](std::string_view key) -> std::shared_ptr<const Object> {
        const Object* v = d->get(key);
        return v ? doc.resolve(*v) : nullptr;
    };
    if (auto ri = resolved("RI"))
        if (auto n = ri->as_name()) state.rendering_intent = std::string(*n);
    auto alpha = [&](std::string_view key, std::optional<double>& into) {
        if (auto v = resolved(key))
            if (v->kind() == Object::Kind::Integer || v->kind() == Object::Kind::Real) into = *v->as_f64();
    };
    alpha("ca", state.fill_alpha);
    alpha("CA", state.stroke_alpha);
    if (auto bm = resolved("BM")) {
        if (auto n = bm->as_name()) {
            state.blend_mode = std::string(*n);
        } else if (const auto* a = bm->as_array(); a && !a->empty()) {
            if (auto first = doc.resolve(a->front()))
                if (auto n = first->as_name()) state.blend_mode = std::string(*n);
        }
    }
    if (const Object* sm = d->get("SMask")) {
        auto r = doc.resolve(*sm);
        if (r && r->is_name("None")) state.soft_mask.reset();
        else state.soft_mask = MaskIdentity{*sm, ctm};
    }
}

// Unset values count as their defaults, alpha 1 and blend mode Normal, so setting "ca" to 1 makes
// no difference. The alpha tests are negated so that a NaN counts as a difference.
bool visually_differs(const EffectiveGState& a, const EffectiveGState& b) {
    if (!(std::fabs(a.fill_alpha.value_or(1) - b.fill_alpha.value_or(1)) <= 1e-4)) return true;
    if (!(std::fabs(a.stroke_alpha.value_or(1) - b.stroke_alpha.value_or(1)) <= 1e-4)) return true;
    if (a.blend_mode.value_or("Normal") != b.blend_mode.value_or("Normal")) return true;
    if (a.soft_mask.has_value() != b.soft_mask.has_value()) return true;
    // Reached only when both masks are set or both unset, so testing one is enough to read both.
    if (a.soft_mask && !(*a.soft_mask == *b.soft_mask)) return true;
    return a.printing != b.printing;
}

const std::vector<RecordedGs>& ExtendedGStateTracker::recorded() const {
    static const std::vector<RecordedGs> kNone;
    return gs_ ? *gs_ : kNone;
}

// Null also for a name that was looked up without success, as only found dictionaries are stored.
const Object* ExtendedGStateTracker::cached(std::string_view name) const {
    auto it = cache_.find(name);
    return it == cache_.end() ? nullptr : &it->second;
}

std::expected<void, EditError> ExtendedGStateTracker::step(const Op& op, const Dict& ext_gstates, const Document& doc,
                                                           const Matrix& ctm) {
    const std::string_view o = op.operator_;
    if (o == "q") {
        if (saved_.size() >= kMaxTrackedStates) return std::unexpected(EditError::message(kTooDeep));
        saved_.emplace_back(state_, gs_);
    } else if (o == "Q") {
        // A "Q" without a matching "q" is ignored and leaves the state as it is.
        if (!saved_.empty()) {
            std::tie(state_, gs_) = std::move(saved_.back());
            saved_.pop_back();
        }
    } else if (o == "ri") {
        auto n = op.operands.empty() ? std::nullopt : op.operands.front().as_name();
        if (n) state_.rendering_intent = std::string(*n);
        else state_.rendering_intent.reset();
    } else if (o == "gs" && !op.operands.empty() && op.operands.front().as_name()) {
        const std::string name(*op.operands.front().as_name());
        // The first successful lookup settles a name for this tracker, and "Q" does not undo it.
        // Later calls with another ext_gstates would still get the first dictionary.
        const Object* dict = cached(name);
        if (!dict) {
            const Object* entry = ext_gstates.get(name);
            auto r = entry ? doc.resolve(*entry) : nullptr;
            const Dict* d = r ? dict_in(*r) : nullptr;
            if (!d) return {};
            dict = &cache_.insert_or_assign(name, Object(*d)).first->second;
        }
        merge_shared(state_, *dict, doc, ctm);
        std::vector<RecordedGs> list = gs_ ? *gs_ : std::vector<RecordedGs>{};
        // A repeated name moves to the end with its newest operation and CTM, so the list is in
        // order of last use. Erasing first also leaves room for it in a full list; a new name is
        // then dropped.
        std::erase_if(list, [&](const RecordedGs& g) { return g.name == name; });
        if (list.size() < kMaxRecordedGs) list.push_back({name, op, ctm});
        gs_ = std::make_shared<const std::vector<RecordedGs>>(std::move(list));
    }
    return {};
}

// ---- the drawing state ----

std::expected<void, EditError> DrawingStateTracker::step(const Op& op) {
    const std::string_view o = op.operator_;
    auto alone = [&](OpList& slot) { slot = std::make_shared<const std::vector<Op>>(std::vector<Op>{op}); };
    if (o == "q") {
        if (saved_.size() >= kMaxTrackedStates) return std::unexpected(EditError::message(kTooDeep));
        saved_.push_back(state_);
    } else if (o == "Q") {
        if (!saved_.empty()) {
            state_ = std::move(saved_.back());
            saved_.pop_back();
        }
    } else if (one_of(o, {"CS", "RG", "G", "K"})) {
        // These operators set colour space and value together, so nothing earlier in the slot
        // matters.
        alone(state_.stroke);
    } else if (o == "SC" || o == "SCN") {
        set_color(state_.stroke, op, "CS");
    } else if (one_of(o, {"cs", "rg", "g", "k"})) {
        alone(state_.fill);
    } else if (o == "sc" || o == "scn") {
        set_color(state_.fill, op, "cs");
    } else {
        for (std::size_t k = 0; k < kSlots; ++k)
            if (o == kSlotNames[k]) state_.slots[k] = std::make_shared<const Op>(op);
    }
    return {};
}

std::vector<Op> compute_inherited_drawing_ops(const DrawingState& at_image, const DrawingState& at_destination,
                                              std::span<const Op> state_ops) {
    // "sc" and "scn" are not in the sets asked for below: alone they need the inherited colour
    // space, so the inherited colour is still written.
    auto scope_has = [&](std::initializer_list<std::string_view> set) {
        return std::any_of(state_ops.begin(), state_ops.end(), [&](const Op& op) { return one_of(op.operator_, set); });
    };
    std::vector<Op> out, text;
    auto colour = [&](const OpList& image, const OpList& dest, std::string_view reset) {
        if (image) out.insert(out.end(), image->begin(), image->end());
        else if (dest) out.push_back(Op(reset, {Object::integer(0)}));
    };
    if (!scope_has({"rg", "cs", "g", "k"})) colour(at_image.fill, at_destination.fill, "g");
    if (!scope_has({"RG", "CS", "G", "K"})) colour(at_image.stroke, at_destination.stroke, "G");
    // With "w" at 3 at the image, "3 w" is written; with it set only at the destination, "1 w"
    // restores the default; with neither, nothing. "i" and "Tf" get no reset.
    for (std::size_t k = 0; k < kSlots; ++k) {
        const std::string_view name = kSlotNames[k];
        if (scope_has({name})) continue;
        // Index 7 is "Tc", the first text parameter in kSlotNames; reordering that list would
        // break this split.
        const bool is_text = k >= 7;
        std::vector<Op>& into = is_text ? text : out;
        if (at_image.slots[k]) {
            into.push_back(*at_image.slots[k]);
        } else if (at_destination.slots[k]) {
            if (name == "w") into.push_back(Op(name, {Object::integer(1)}));
            else if (name == "M") into.push_back(Op(name, {Object::integer(10)}));
            else if (name == "Tz") into.push_back(Op(name, {Object::integer(100)}));
            else if (name == "d") into.push_back(Op(name, {Object(dovel_cos::object::Array{}), Object::integer(0)}));
            else if (name == "ri") into.push_back(Op(name, {Object::name("RelativeColorimetric")}));
            else if (name != "i" && name != "Tf") into.push_back(Op(name, {Object::integer(0)}));
        }
    }
    if (!text.empty()) {
        out.push_back(Op("BT", {}));
        for (Op& op : text) out.push_back(std::move(op));
        out.push_back(Op("ET", {}));
    }
    return out;
}

}  // namespace dovel_edit::images
