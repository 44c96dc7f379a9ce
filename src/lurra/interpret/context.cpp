/*
 * Bounds what a page may cost and keeps the graphics-state stack balanced when a limit is hit.
 * `Context::new_page` refills the thread's `PAGE_BUDGETS`, and the functions here then draw on it
 * for every context of that page. Content bytes taken through a handle return to `content_left`
 * when the handle is destroyed, while `content_decoded` only grows until the next page. A save
 * beyond the limits is noted as refused instead of dropped, so each later restore still finds its
 * partner.
 */
#include "lurra/interpret/context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "lurra/syntax/filter/jbig2.h"

namespace lurra_interpret::context {

// A page has to be interpreted on the thread that called `new_page`. A content handle destroyed on
// another thread would credit that thread's allowance instead.
thread_local PageBudgets PAGE_BUDGETS;

namespace {

// Compares with the maximum less `b`, which cannot wrap, before adding: the maximum less 1, plus
// 3, gives the maximum and not 1.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The cap matters for a handle that outlives its page: the allowance has been refilled by then,
// and its bytes must not lift it above the full amount.
void give_back(std::uint64_t bytes) {
    PAGE_BUDGETS.content_left = std::min(sat_add(PAGE_BUDGETS.content_left, bytes), CONTENT_ALLOWANCE);
}

// Filtered content streams decoded on this page, by the address and length
// of their stored data (one object of the page's document each); a reuse is
// charged and counted exactly as a decode would be.
struct KeptContent {
    std::uint64_t page = 0;
    // Held, so that the stored data's address names one object while kept.
    lurra_syntax::xref::XRef store;
    // Compared as an address only; the bytes are not read through it.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Null marks an empty slot. Shared, so a `DecodedContent` viewing these bytes keeps them alive
    // after the slot is overwritten.
    std::shared_ptr<const std::vector<std::uint8_t>> decoded;
};
thread_local std::array<KeptContent, KEPT_DECODED_CONTENTS> KEPT;
// Slots are filled in turn: with four of them, the fifth stream kept on a page replaces the first.
thread_local std::size_t KEPT_NEXT = 0;

// Null when the stream's dictionary has no document behind it. Such a stream is neither looked up
// nor kept, since its data address could not be tied to a document.
const lurra_syntax::xref::XRef* store_of(const lurra_syntax::object::Stream& stream) {
    const auto* d = stream.dict.context().data();
    return d && !d->xref.empty() ? &d->xref : nullptr;
}

// The result points into `KEPT` and holds only until the next `keep` or `new_page`, so copy the
// shared pointer out before either can run.
const KeptContent* kept_for(const lurra_syntax::object::Stream& stream) {
    const auto* store = store_of(stream);
    if (!store) return nullptr;
    for (const auto& k : KEPT)
        if (k.decoded && k.page == PAGE_BUDGETS.page_number && k.data == stream.data.data() &&
            k.size == stream.data.size() && k.store == *store)
            return &k;
    return nullptr;
}

// Empty data is turned away because its address identifies nothing. A result of exactly
// `KEPT_DECODED_CONTENT_MAX` bytes is still kept.
void keep(const lurra_syntax::object::Stream& stream, std::shared_ptr<const std::vector<std::uint8_t>> decoded) {
    const auto* store = store_of(stream);
    if (!store || decoded->size() > KEPT_DECODED_CONTENT_MAX || stream.data.empty()) return;
    KEPT[KEPT_NEXT] =
        KeptContent{PAGE_BUDGETS.page_number, *store, stream.data.data(), stream.data.size(), std::move(decoded)};
    KEPT_NEXT = (KEPT_NEXT + 1) % KEPT.size();
}

}  // namespace

// Returns its own bytes before taking over those of `o`, which is left at 0 so that its destructor
// returns nothing. Without the self test, a self-move would give the bytes back here and again on
// destruction.
HeldContent& HeldContent::operator=(HeldContent&& o) noexcept {
    if (this != &o) {
        give_back(bytes_);
        bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
}

HeldContent::~HeldContent() { give_back(bytes_); }

// The view can be copied as it is: moving the shared pointer leaves the buffer at its address.
DecodedContent& DecodedContent::operator=(DecodedContent&& o) noexcept {
    if (this != &o) {
        give_back(charge_);
        owned_ = std::move(o.owned_);
        bytes_ = o.bytes_;
        charge_ = std::exchange(o.charge_, 0);
    }
    return *this;
}

DecodedContent::~DecodedContent() { give_back(charge_); }

// All or nothing: with 40 bytes left, a request for 41 takes none. Once the allowance is 0, even a
// request for 0 bytes is refused.
std::optional<HeldContent> hold_content(std::uint64_t length) {
    auto& b = PAGE_BUDGETS;
    if (b.content_left != 0 && b.content_left >= length) {
        b.content_left -= length;
        return HeldContent(length);
    }
    b.content_truncated = true;
    return std::nullopt;
}

// There is no handle for these bytes, so they do not come back on this page. Stops at 0 instead of
// wrapping.
void charge_content(std::uint64_t bytes) {
    auto& b = PAGE_BUDGETS;
    b.content_left = b.content_left > bytes ? b.content_left - bytes : 0;
}

std::optional<DecodedContent> decode_content(const lurra_syntax::object::Stream& stream) {
    auto& b = PAGE_BUDGETS;
    // What this page decoded in all is never given back: a form drawn again
    // and again is decoded again and again, so it is bounded here.
    if (b.content_left == 0 || b.content_decoded >= PAGE_DECODED_CONTENT_LIMIT) {
        b.content_truncated = true;
        return std::nullopt;
    }
    const std::uint64_t total_left = PAGE_DECODED_CONTENT_LIMIT - b.content_decoded;
    // With 512 MiB in `content_left` and 200 MiB of the 256 MiB page total used, `left` is 56 MiB.
    const std::uint64_t left = std::min(b.content_left, total_left);
    if (const KeptContent* k = kept_for(stream)) {
        const std::uint64_t n = k->decoded->size();
        if (n > left) {
            // The flag is set only when the page total is exceeded. Falling short of
            // `content_left` alone refuses without it; that amount can grow again as handles are
            // dropped.
            if (n > total_left) b.content_truncated = true;
            return std::nullopt;
        }
        b.content_left -= n;
        b.content_decoded = sat_add(b.content_decoded, n);
        const std::span<const std::uint8_t> view(*k->decoded);
        return DecodedContent(k->decoded, view, n);
    }
    auto raw = stream.raw_data();
    if (!raw) return std::nullopt;
    const bool filtered = !stream.filters_and_params().filters.empty();
    // One byte more than is left, so that an output that would pass it is
    // seen as such.
    auto decoded = stream.decode_raw_within(std::move(*raw), {}, left + 1);
    if (!decoded) return std::nullopt;
    lurra_syntax::filter::RawData& data = decoded->data;
    // With 100 bytes left the decoder may yield up to 101, so 100 means it fitted and 101 that it
    // did not.
    if (data.size() > left) {
        // Past the page's total: refused as when nothing is left.
        if (data.size() > total_left) b.content_truncated = true;
        return std::nullopt;
    }
    if (!filtered && data.is_borrowed()) {
        // Not charged (nothing was made), but counted in the page's total:
        // a stored form drawn again and again is read again and again.
        b.content_decoded = sat_add(b.content_decoded, data.size());
        // A null owner: the view points into the stream's stored data, which must outlive the
        // handle.
        return DecodedContent(nullptr, data.bytes(), 0);
    }
    // Unfiltered data that came back owned is also charged 0, yet still counts towards the page
    // total below.
    const std::uint64_t charge = filtered ? data.size() : 0;
    // Cannot wrap, as the charge is at most `left`, which is at most `content_left`.
    b.content_left -= charge;
    b.content_decoded = sat_add(b.content_decoded, data.size());
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(data).into_vec());
    if (filtered) keep(stream, owned);
    // Taken before `owned` is moved from in the return; afterwards the pointer would be null.
    const std::span<const std::uint8_t> view(*owned);
    return DecodedContent(std::move(owned), view, charge);
}

// Counts paints, not current depth: nothing is returned when a paint ends. Depths 0 and 1 are
// free.
bool take_nested_paint(std::uint32_t depth) {
    if (depth <= 1) return true;
    auto& b = PAGE_BUDGETS;
    if (b.nested_paints >= MAX_NESTED_PAINTS) return false;
    ++b.nested_paints;
    return true;
}

bool content_was_truncated() { return PAGE_BUDGETS.content_truncated; }
void note_content_truncated() { PAGE_BUDGETS.content_truncated = true; }
void note_color_fallback() { PAGE_BUDGETS.color_fallback = true; }
bool take_color_fallback() { return std::exchange(PAGE_BUDGETS.color_fallback, false); }

bool take_mesh_triangles(std::uint64_t n) {
    auto& b = PAGE_BUDGETS;
    if (b.mesh_triangles_left >= n) {
        b.mesh_triangles_left -= n;
        return true;
    }
    b.mesh_triangles_left = 0;
    return false;
}

bool take_mesh_test() {
    auto& left = PAGE_BUDGETS.mesh_tests_left;
    if (left == 0) return false;
    --left;
    return true;
}

// Saturates because the count stands at its maximum before a page starts, where a plain addition
// would wrap.
void give_mesh_tests(std::uint64_t n) { PAGE_BUDGETS.mesh_tests_left = sat_add(PAGE_BUDGETS.mesh_tests_left, n); }

// A 612 by 792 canvas has 484,704 pixels and so gets 3,877,632 tests. Fractional sides round up,
// and a negative side counts as 0.
std::uint64_t mesh_tests_for(const Rect& bbox) {
    auto side = [](double v) -> std::uint64_t {
        v = std::ceil(std::max(v, 0.0));
        // Written as a negation so that NaN lands here too; converting it, or a value too large,
        // to an integer would be undefined.
        if (!(v < 4294967296.0)) return std::uint64_t(1) << 32;
        return static_cast<std::uint64_t>(v);
    };
    const std::uint64_t pixels = side(bbox.x1 - bbox.x0) * side(bbox.y1 - bbox.y0);
    return pixels > std::numeric_limits<std::uint64_t>::max() / MESH_TESTS_PER_PAGE_PIXEL
               ? std::numeric_limits<std::uint64_t>::max()
               : pixels * MESH_TESTS_PER_PAGE_PIXEL;
}

// `save_state` adds this cost and `restore_state` subtracts it for the state it uncovers, so both
// must use the same formula. Four dash entries and two clips cost 656 + 16 + 2 = 674 bytes, plus
// any text clip.
std::uint64_t state_bytes(const State& state) {
    std::uint64_t cost = STATE_BASE_BYTES;
    cost = sat_add(cost, STATE_DASH_ENTRY_BYTES * state.graphics_state.dash_array.size());
    cost = sat_add(cost, STATE_CLIP_ENTRY_BYTES * state.clips.size());
    // The text clip accumulator is copied with the state: charged at its
    // stored size.
    cost = sat_add(cost, sizeof(types::PathEl) * state.text_state.text_clip.size());
    return cost;
}

// Members are initialised in the order the class declares them. `ocg_state` has to stay declared
// before `settings`, because it reads `settings_` before that is moved from.
Context::Context(const Affine& transform, const Rect& bbox, InterpreterCache cache_,
                 const lurra_syntax::xref::XRef* xref_, InterpreterSettings settings_, State initial,
                 std::uint32_t depth)
    : ocg_state(ocg::OcgSets::for_page(xref_, settings_)),
      cache(std::move(cache_)),
      settings(std::move(settings_)),
      xref(xref_),
      nesting_depth(depth) {
    // `get` returns the last state unchecked, so the stack must hold at least one from here on.
    states.push_back(std::move(initial));
    root_transforms.push_back(transform);
    bboxes.push_back(bbox);
}

Context Context::new_page(const Affine& transform, const Rect& bbox, InterpreterCache cache,
                          const lurra_syntax::xref::XRef* xref, InterpreterSettings settings) {
    auto& b = PAGE_BUDGETS;
    b.nested_paints = 0;
    b.content_left = CONTENT_ALLOWANCE;
    b.content_truncated = false;
    b.forms_drawing.clear();
    lurra_syntax::filter::jbig2::set_page_jbig2_work(settings.jbig2_page_work);
    b.color_fallback = false;
    b.mesh_triangles_left = MESH_TRIANGLE_ALLOWANCE;
    b.mesh_tests_left = mesh_tests_for(bbox);
    b.content_decoded = 0;
    ++b.page_number;
    KEPT.fill(KeptContent{});
    // Has to run before the constructor below, which asks `OcgSets` for this page's sets.
    ocg::OcgSets::reset_page();
    return Context(transform, bbox, std::move(cache), xref, std::move(settings), State(transform), 0);
}

Context Context::new_with(const Affine& transform, const Rect& bbox, InterpreterCache cache,
                          const lurra_syntax::xref::XRef* xref, InterpreterSettings settings, State initial,
                          std::uint32_t nesting_depth) {
    return Context(transform, bbox, std::move(cache), xref, std::move(settings), std::move(initial), nesting_depth);
}

void Context::save_state() {
    const State& cur = get();
    // While one save is refused, all later ones are too. Restores undo refused saves first, so a
    // state pushed on top of a refusal would be matched with the wrong restore.
    bool refused = !refused_saves.empty() || states.size() >= MAX_STATES;
    std::uint64_t sum = saved_state_bytes;
    if (!refused) {
        // The cost is checked before the copy, so an oversized state is never duplicated.
        sum = sat_add(saved_state_bytes, state_bytes(cur));
        refused = sum > MAX_SAVED_STATE_BYTES;
    }
    if (refused) {
        // The clip count is all that is noted: the matching restore removes clips added since,
        // while other changes to the state remain.
        refused_saves.push_back(cur.clips.size());
        return;
    }
    states.push_back(cur);
    saved_state_bytes = sum;
}

// Intersecting with the current box means a nested box can only shrink the area.
void Context::push_bbox(const Rect& r) {
    const Rect b = bboxes.empty() ? Rect{0, 0, 1, 1} : bboxes.back();
    bboxes.push_back(util::intersect_boxes(r, b));
}

types::StrokeProps Context::stroke_props() const {
    const auto& g = get().graphics_state;
    return {g.line_width, g.line_cap, g.line_join, g.miter_limit, g.dash_array, g.dash_offset};
}

// The step from 0 to 1 spends no nested paint; each deeper one does. At depth 50 the call is
// refused.
bool Context::begin_nested_interpretation() {
    if (nesting_depth > MAX_NESTING_DEPTH - 1) return false;
    if (nesting_depth == 0) {
        nesting_depth = 1;
        return true;
    }
    if (!take_nested_paint(nesting_depth + 1)) return false;
    ++nesting_depth;
    return true;
}

// An id already in the list means the form is drawing itself, directly or through other forms.
// Call `leave_form` only after a true result: after a refused direct recursion it would remove the
// outer call's entry. A form without an id is admitted untracked.
bool Context::enter_form(std::optional<ObjectIdentifier> id) {
    if (!id) return true;
    auto& forms = PAGE_BUDGETS.forms_drawing;
    if (std::find(forms.begin(), forms.end(), *id) != forms.end()) {
        PAGE_BUDGETS.content_truncated = true;
        return false;
    }
    forms.push_back(*id);
    return true;
}

void Context::leave_form(std::optional<ObjectIdentifier> id) {
    if (!id) return;
    auto& forms = PAGE_BUDGETS.forms_drawing;
    if (!forms.empty() && forms.back() == *id) forms.pop_back();
}

}  // namespace lurra_interpret::context
