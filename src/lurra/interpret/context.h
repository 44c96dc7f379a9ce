// The mutable state of one interpretation (`Context`): the graphics-state
// stack with its save limits, the path under construction, root transforms
// and clip boxes, optional-content visibility, settings and caches; and the
// per-thread page allowances (content bytes, nested paints, forms being
// drawn, colour fallback, mesh triangles) that every context of a page
// shares.
//
// Mapping of names: `Context::new` is `Context::new_page` (it starts the
// page's allowances on the calling thread, which a constructor would hide).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/device.h"
#include "lurra/interpret/interpret/settings.h"
#include "lurra/interpret/interpret/state.h"
#include "lurra/interpret/ocg.h"
#include "lurra/interpret/types.h"
#include "lurra/interpret/util.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/object/ref.h"

namespace lurra_syntax::xref {
class XRef;
}

namespace lurra_interpret::context {

using interpret::InterpreterSettings;
using interpret::state::ClipType;
using interpret::state::State;
using types::Affine;
using types::FillRule;
using types::Path;
using types::Point;
using types::Rect;
using ObjectIdentifier = lurra_syntax::object::ObjectIdentifier;

// Save limits: states on the stack (the first included) and bytes charged
// for saved states.
inline constexpr std::size_t MAX_STATES = 4096;
inline constexpr std::uint64_t MAX_SAVED_STATE_BYTES = 67'108'864;
// Cost of a saved state: fixed part, per dash entry, per clip entry, per
// byte of the text clip accumulator's elements.
inline constexpr std::uint64_t STATE_BASE_BYTES = 656;
inline constexpr std::uint64_t STATE_DASH_ENTRY_BYTES = 4;
inline constexpr std::uint64_t STATE_CLIP_ENTRY_BYTES = 1;
// Nesting: levels of nested content, nested paints per page.
inline constexpr std::uint32_t MAX_NESTING_DEPTH = 50;
inline constexpr std::uint32_t MAX_NESTED_PAINTS = 50'000;
// Decoded content streams of at most this size are kept for the rest of the
// page (a few of them), so a form drawn again is not inflated again.
inline constexpr std::uint64_t KEPT_DECODED_CONTENT_MAX = 1'048'576;
inline constexpr std::size_t KEPT_DECODED_CONTENTS = 4;
// Page allowances.
inline constexpr std::uint64_t CONTENT_ALLOWANCE = 536'870'912;
inline constexpr std::uint64_t MESH_TRIANGLE_ALLOWANCE = 33'554'432;
// Pixel tests the meshes of one page may make in all, per pixel of the
// page's canvas (each triangle's own credit of tests added as it comes):
// however many meshes a page holds, sampling them costs at most what one
// mesh over the whole canvas may.
inline constexpr std::uint64_t MESH_TESTS_PER_PAGE_PIXEL = 8;
// Content one page may yield in all (forms, patterns, glyph procedures),
// charged at each yield and never given back, so the work of running a form
// again and again is bounded: 256 MiB, the decode budget of one page.
inline constexpr std::uint64_t PAGE_DECODED_CONTENT_LIMIT = 268'435'456;
// A clip rectangle covering the clip box within this is no clip.
inline constexpr double CLIP_COVER_TOLERANCE = 1.0 / 256.0;

// The page allowances of one thread, reset by `Context::new_page`.
struct PageBudgets {
    std::uint32_t nested_paints = 0;
    std::uint64_t content_left = CONTENT_ALLOWANCE;
    bool content_truncated = false;
    std::vector<ObjectIdentifier> forms_drawing;
    bool color_fallback = false;
    std::uint64_t mesh_triangles_left = MESH_TRIANGLE_ALLOWANCE;
    // Pixel tests the page's meshes may still make (no bound before a page
    // starts).
    std::uint64_t mesh_tests_left = std::numeric_limits<std::uint64_t>::max();
    // Everything `decode_content` yielded this page.
    std::uint64_t content_decoded = 0;
    // Counts pages started on this thread.
    std::uint64_t page_number = 0;
};
extern thread_local PageBudgets PAGE_BUDGETS;

// Content bytes held from the allowance; given back when dropped.
class HeldContent {
public:
    explicit HeldContent(std::uint64_t bytes) : bytes_(bytes) {}
    HeldContent(HeldContent&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
    HeldContent& operator=(HeldContent&& o) noexcept;
    ~HeldContent();
    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
};

// The decoded bytes of a content stream and what they were charged.
class DecodedContent {
public:
    DecodedContent(std::shared_ptr<const std::vector<std::uint8_t>> owned, std::span<const std::uint8_t> bytes,
                   std::uint64_t charge)
        : owned_(std::move(owned)), bytes_(bytes), charge_(charge) {}
    DecodedContent(DecodedContent&& o) noexcept
        : owned_(std::move(o.owned_)), bytes_(o.bytes_), charge_(std::exchange(o.charge_, 0)) {}
    DecodedContent& operator=(DecodedContent&& o) noexcept;
    ~DecodedContent();
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::uint64_t charge() const { return charge_; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> owned_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t charge_ = 0;
};

std::optional<HeldContent> hold_content(std::uint64_t length);
void charge_content(std::uint64_t bytes);
std::optional<DecodedContent> decode_content(const lurra_syntax::object::Stream& stream);
bool take_nested_paint(std::uint32_t depth);
bool content_was_truncated();
void note_content_truncated();
// Colour fallback flag: set, and read-and-clear.
void note_color_fallback();
bool take_color_fallback();
// Takes n mesh triangles; on failure nothing is left.
bool take_mesh_triangles(std::uint64_t n);
// The page's mesh pixel tests: one more test when any is left; a
// triangle's credit given.
bool take_mesh_test();
void give_mesh_tests(std::uint64_t n);
// The mesh pixel tests of a page whose canvas is `bbox` (in pixels).
std::uint64_t mesh_tests_for(const Rect& bbox);
// The cost of saving a state.
std::uint64_t state_bytes(const State& state);

class Context {
public:
    // Starts a page: resets this thread's allowances, then builds the
    // context with the default state at nesting depth 0.
    static Context new_page(const Affine& transform, const Rect& bbox, InterpreterCache cache,
                            const lurra_syntax::xref::XRef* xref, InterpreterSettings settings);
    // A context for nested content of the same page; no allowance is touched.
    static Context new_with(const Affine& transform, const Rect& bbox, InterpreterCache cache,
                            const lurra_syntax::xref::XRef* xref, InterpreterSettings settings,
                            State initial, std::uint32_t nesting_depth);

    const State& get() const { return states.back(); }
    State& get_mut() { return states.back(); }
    // The save depth: states plus refused saves.
    std::size_t depth() const { return states.size() + refused_saves.size(); }

    void save_state();
    template <device::Device D>
    void restore_state(D& device);
    template <device::Device D>
    void push_clip_path(const Path& clip, FillRule rule, D& device);
    void push_bbox(const Rect& r);
    void pre_concat_affine(const Affine& m) { get_mut().pre_concat(m); }
    void push_root_transform() { root_transforms.push_back(get().ctm); }
    Affine root_transform() const {
        return root_transforms.empty() ? Affine::identity() : root_transforms.back();
    }
    types::StrokeProps stroke_props() const;
    bool begin_nested_interpretation();
    bool enter_form(std::optional<ObjectIdentifier> id);
    void leave_form(std::optional<ObjectIdentifier> id);
    // Whether optional content lets the current content draw.
    bool visible() const { return ocg_state.visible(); }
    // Tf and the ExtGState /Font: the font slot a font dictionary gives,
    // through the thread's font cache (defined with the fonts).
    interpret::state::FontSlot resolve_font(const lurra_syntax::object::Dict& font_dict);

    std::vector<State> states;
    Path path;
    Point current_point;
    Point subpath_start;
    std::vector<Affine> root_transforms;
    std::vector<Rect> bboxes;
    ocg::OcgState ocg_state;
    std::vector<std::size_t> refused_saves;
    InterpreterCache cache;
    InterpreterSettings settings;
    const lurra_syntax::xref::XRef* xref = nullptr;
    std::uint64_t saved_state_bytes = 0;
    std::size_t restore_floor = 0;
    std::uint32_t nesting_depth = 0;
    std::optional<FillRule> pending_clip;
    bool cmyk_luminosity = false;

private:
    Context(const Affine& transform, const Rect& bbox, InterpreterCache cache,
            const lurra_syntax::xref::XRef* xref, InterpreterSettings settings, State initial,
            std::uint32_t nesting_depth);
    template <device::Device D>
    void pop_clips_to(std::size_t count, D& device);
};

template <device::Device D>
void Context::pop_clips_to(std::size_t count, D& device) {
    auto& clips = get_mut().clips;
    while (clips.size() > count) {
        const ClipType c = clips.back();
        clips.pop_back();
        if (c == ClipType::Device) {
            device.pop_clip_path();
            if (!bboxes.empty()) bboxes.pop_back();
        }
    }
}

template <device::Device D>
void Context::restore_state(D& device) {
    if (!refused_saves.empty()) {
        const std::size_t c = refused_saves.back();
        refused_saves.pop_back();
        pop_clips_to(c, device);
        return;
    }
    const std::size_t below = states.size() >= 2 ? states[states.size() - 2].clips.size() : get().clips.size();
    pop_clips_to(below, device);
    if (states.size() >= 2) {
        states.pop_back();
        const std::uint64_t cost = state_bytes(get());
        saved_state_bytes = saved_state_bytes > cost ? saved_state_bytes - cost : 0;
    }
    device.set_soft_mask(get().graphics_state.soft_mask);
}

template <device::Device D>
void Context::push_clip_path(const Path& clip, FillRule rule, D& device) {
    const Rect b = bboxes.empty() ? Rect{0, 0, 1, 1} : bboxes.back();
    if (auto r = util::path_as_rect(clip)) {
        const double tol = CLIP_COVER_TOLERANCE;
        if ((b.x0 > r->x0 || r->x0 - b.x0 <= tol) && (b.y0 > r->y0 || r->y0 - b.y0 <= tol) &&
            (b.x1 < r->x1 || b.x1 - r->x1 <= tol) && (b.y1 < r->y1 || b.y1 - r->y1 <= tol)) {
            get_mut().clips.push_back(ClipType::NoEffect);
            return;
        }
    }
    device.push_clip_path(clip, rule);
    bboxes.push_back(util::intersect_boxes(types::exact_bounds(clip), b));
    get_mut().clips.push_back(ClipType::Device);
}

}  // namespace lurra_interpret::context
