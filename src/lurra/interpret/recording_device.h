// A device that records what it is asked to draw: every call up to a limit
// (the calls past it are counted and folded into the digest only), a digest
// of every call with its arguments, and the balance of clips and groups.
// Used by tests, the corpus sweep and the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lurra/interpret/device.h"
#include "platform/siphash.h"

namespace lurra_interpret::device {

// Calls kept in full by default.
inline constexpr std::size_t RECORDED_CALL_LIMIT = 100'000;

struct RecordedCall {
    enum class Op : std::uint8_t {
        SetSoftMask, SetBlendMode, PushClip, PopClip, PushGroup, PopGroup, MarkKnockout,
        DrawPath, DrawRect, DrawGlyph, DrawImage, BeginMarked, EndMarked, ActualText,
        KnockoutImage, BeginShapePass, EndShapePass, BeginKnockoutPass, EndKnockoutPass, NoteNonCmykBlending,
        OfferCmykGroup,
    } op;
    Path path;             // DrawPath, PushClip
    Rect rect;             // DrawRect; OfferCmykGroup: the group's device bounds
    Affine transform;      // DrawPath, DrawRect, DrawGlyph, DrawImage
    PathDrawMode mode;     // DrawPath, DrawRect
    Paint paint;           // DrawPath, DrawRect, DrawGlyph
    FillRule rule = FillRule::NonZero;  // PushClip
    BlendMode blend = BlendMode::Normal;
    float opacity = 1;     // PushGroup
    bool has_mask = false;
    std::string text;      // marked-content tag, ActualText
    std::optional<std::int32_t> mcid;
    // DrawGlyph: the current transform, how it is drawn, the glyph's code,
    // id, kind and text.
    Affine ctm;
    GlyphDrawMode::Kind glyph_mode = GlyphDrawMode::Kind::Fill;
    std::uint32_t glyph_code = 0;
    std::uint32_t glyph_id = 0;
    bool type3_glyph = false;
    std::optional<std::u32string> glyph_text;
    // DrawImage, KnockoutImage: the image's size and whether it is a stencil.
    std::uint32_t image_width = 0, image_height = 0;
    bool stencil = false;
};

class RecordingDevice : public DeviceDefaults<RecordingDevice> {
public:
    explicit RecordingDevice(std::size_t limit = RECORDED_CALL_LIMIT) : limit_(limit) {}

    void set_soft_mask(SoftMaskRef m);
    void set_blend_mode(BlendMode b);
    void push_clip_path(const Path& p, FillRule r);
    void pop_clip_path();
    void push_transparency_group(float opacity, SoftMaskRef m, BlendMode b);
    void pop_transparency_group();
    void mark_knockout_group();
    bool in_knockout_group() { return !groups_.empty() && groups_.back(); }
    void draw_path(const Path& p, const Affine& t, const Paint& paint, const PathDrawMode& mode);
    void draw_rect(const Rect& r, const Affine& t, const Paint& paint, const PathDrawMode& mode);
    void draw_glyph(const font::Glyph& g, const Affine& t, const Affine& gt, const Paint& paint,
                    const GlyphDrawMode& mode);
    void draw_image(const x_object::DeviceImage& image, const Affine& t);
    // Knockout groups: passes note the blend modes that paints other than
    // the pass's ask for, as a compositing device would.
    void knockout_image(const x_object::DeviceImage& image, const Affine& t);
    bool in_shape_pass() { return shape_pass_ > 0; }
    void begin_shape_pass();
    void end_shape_pass();
    void begin_knockout_pass(BlendMode b);
    std::vector<BlendMode> end_knockout_pass();
    void note_non_cmyk_blending();
    // CMYK groups are recorded and declined (drawn as ordinary content).
    bool draw_isolated_cmyk_group(CmykGroupRef group);
    void begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid);
    void end_marked_content();
    void actual_text(std::span<const std::uint8_t> text);

    const std::vector<RecordedCall>& calls() const { return calls_; }
    // Every call, kept or not.
    std::uint64_t call_count() const { return count_; }
    std::uint64_t digest() const { return hash_.finish(); }
    // Clips pushed and not popped; groups open; pops without a push.
    std::int64_t open_clips() const { return open_clips_; }
    std::size_t open_groups() const { return groups_.size(); }
    std::uint64_t unmatched_pops() const { return unmatched_pops_; }
    // Only the paints: fills and strokes of paths and rectangles.
    std::vector<RecordedCall> paints() const;

private:
    RecordedCall& record(RecordedCall::Op op);
    void hash_path(const Path& p);
    void hash_affine(const Affine& t);
    void hash_mode(const PathDrawMode& m);
    void hash_paint(const Paint& p);
    void hash_f64(double v);

    std::size_t limit_;
    std::vector<RecordedCall> calls_;
    RecordedCall scratch_{};
    std::uint64_t count_ = 0;
    dovel_platform::siphash::Sip13 hash_;
    std::int64_t open_clips_ = 0;
    std::vector<bool> groups_;  // knockout flag per open group
    void note_paint_blend();
    int shape_pass_ = 0;
    BlendMode blend_ = BlendMode::Normal;
    struct Pass {
        std::size_t group = 0;  // depth of the pass's group
        BlendMode mode = BlendMode::Normal;
        std::vector<BlendMode> found;
    };
    std::vector<Pass> passes_;
    std::uint64_t unmatched_pops_ = 0;
};

static_assert(Device<RecordingDevice>);

}  // namespace lurra_interpret::device
