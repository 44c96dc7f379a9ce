/*
 * Records device calls and folds them, with selected arguments, into a running hash. Each entry
 * point goes through `record`, which counts the call, hashes its op and hands back an entry for
 * the caller to fill; the caller then hashes its own arguments in a fixed order. Beside the calls,
 * the device tracks open clips, a stack of open groups and a stack of knockout passes. A pass
 * remembers how deep the group stack was when it began, so group pushes and pops decide which
 * paints count towards it.
 */
#include "lurra/interpret/recording_device.h"

#include <algorithm>
#include <bit>

#include "lurra/interpret/cmyk_group.h"
#include "lurra/interpret/font/font.h"
#include "lurra/interpret/x_object.h"

namespace lurra_interpret::device {

using Op = RecordedCall::Op;

// The entry returned is the newest element of `calls_`, or `scratch_` once `limit_` is reached.
// With a limit of 2, the third call gets `scratch_`, and the fourth overwrites it. Fill the entry
// before recording again, since a later `push_back` may move the vector's storage.
RecordedCall& RecordingDevice::record(Op op) {
    ++count_;
    hash_.write_u8(static_cast<std::uint8_t>(op));
    RecordedCall c{};
    c.op = op;
    if (calls_.size() < limit_) {
        calls_.push_back(std::move(c));
        return calls_.back();
    }
    scratch_ = std::move(c);
    return scratch_;
}

// Hashes the bit pattern, not the value, so 0.0 and -0.0 give different digests.
void RecordingDevice::hash_f64(double v) { hash_.write_u64(std::bit_cast<std::uint64_t>(v)); }

void RecordingDevice::hash_path(const Path& p) {
    // The length goes in ahead of the elements, so that the end of a path can't be confused with
    // the arguments hashed after it.
    hash_.write_u64(p.size());
    for (const auto& el : p) {
        hash_.write_u8(static_cast<std::uint8_t>(el.verb));
        for (std::size_t k = 0; k < el.point_count(); ++k) {
            hash_f64(el.p[k].x);
            hash_f64(el.p[k].y);
        }
    }
}

void RecordingDevice::hash_affine(const Affine& t) {
    for (double v : t.m) hash_f64(v);
}

void RecordingDevice::hash_mode(const PathDrawMode& m) {
    hash_.write_u8(static_cast<std::uint8_t>(m.kind));
    // A fill has no use for stroke settings, so they stay out of the digest: two fills that differ
    // only in `stroke` hash alike.
    if (m.kind == PathDrawMode::Kind::Fill) {
        hash_.write_u8(static_cast<std::uint8_t>(m.rule));
        return;
    }
    const auto& s = m.stroke;
    hash_.write_u32(std::bit_cast<std::uint32_t>(s.line_width));
    hash_.write_u8(static_cast<std::uint8_t>(s.line_cap));
    hash_.write_u8(static_cast<std::uint8_t>(s.line_join));
    hash_.write_u32(std::bit_cast<std::uint32_t>(s.miter_limit));
    hash_.write_u64(s.dash_array.size());
    for (float d : s.dash_array) hash_.write_u32(std::bit_cast<std::uint32_t>(d));
    hash_.write_u32(std::bit_cast<std::uint32_t>(s.dash_offset));
}

void RecordingDevice::hash_paint(const Paint& p) {
    hash_.write_u8(p.is_pattern() ? 1 : 0);
    // The pointer is reduced to set or unset because its address changes from run to run and would
    // make digests incomparable.
    hash_.write_u64(reinterpret_cast<std::uintptr_t>(p.color.space.get()) != 0 ? 1 : 0);
    hash_.write_u64(p.color.components.size());
    for (float c : p.color.components) hash_.write_u32(std::bit_cast<std::uint32_t>(c));
    hash_.write_u32(std::bit_cast<std::uint32_t>(p.color.opacity));
}

void RecordingDevice::set_soft_mask(SoftMaskRef m) { record(Op::SetSoftMask).has_mask = m != nullptr; }

void RecordingDevice::set_blend_mode(BlendMode b) {
    blend_ = b;
    record(Op::SetBlendMode).blend = b;
    hash_.write_u8(static_cast<std::uint8_t>(b));
}

void RecordingDevice::push_clip_path(const Path& p, FillRule r) {
    auto& c = record(Op::PushClip);
    hash_path(p);
    hash_.write_u8(static_cast<std::uint8_t>(r));
    // The address comparison tells a kept entry from the scratch one, and saves copying a path
    // that the next call would discard. The path has been hashed by then, so the digest doesn't
    // depend on the limit.
    if (&c != &scratch_) c.path = p;
    c.rule = r;
    ++open_clips_;
}

void RecordingDevice::pop_clip_path() {
    record(Op::PopClip);
    // The balance stops at zero, so a surplus pop can't cancel a later push: pop then push leaves
    // one unmatched pop and one open clip.
    if (open_clips_ == 0) ++unmatched_pops_;
    else --open_clips_;
}

void RecordingDevice::push_transparency_group(float opacity, SoftMaskRef m, BlendMode b) {
    auto& c = record(Op::PushGroup);
    c.opacity = opacity;
    c.has_mask = m != nullptr;
    c.blend = b;
    hash_.write_u32(std::bit_cast<std::uint32_t>(opacity));
    hash_.write_u8(static_cast<std::uint8_t>(b));
    // A new group starts without knockout until `mark_knockout_group` sets the flag of the
    // innermost one. The stack's size also serves as the group depth that knockout passes compare
    // against.
    groups_.push_back(false);
}

void RecordingDevice::pop_transparency_group() {
    record(Op::PopGroup);
    if (groups_.empty()) ++unmatched_pops_;
    else groups_.pop_back();
}

void RecordingDevice::mark_knockout_group() {
    record(Op::MarkKnockout);
    if (!groups_.empty()) groups_.back() = true;
}

void RecordingDevice::draw_path(const Path& p, const Affine& t, const Paint& paint, const PathDrawMode& mode) {
    note_paint_blend();
    auto& c = record(Op::DrawPath);
    hash_path(p);
    hash_affine(t);
    hash_mode(mode);
    hash_paint(paint);
    if (&c == &scratch_) return;
    c.path = p;
    c.transform = t;
    c.mode = mode;
    c.paint = paint;
}

void RecordingDevice::draw_rect(const Rect& r, const Affine& t, const Paint& paint, const PathDrawMode& mode) {
    note_paint_blend();
    auto& c = record(Op::DrawRect);
    for (double v : {r.x0, r.y0, r.x1, r.y1}) hash_f64(v);
    hash_affine(t);
    hash_mode(mode);
    hash_paint(paint);
    if (&c == &scratch_) return;
    c.rect = r;
    c.transform = t;
    c.mode = mode;
    c.paint = paint;
}

void RecordingDevice::draw_glyph(const font::Glyph& g, const Affine& t, const Affine& gt, const Paint& paint,
                                 const GlyphDrawMode& mode) {
    auto& c = record(Op::DrawGlyph);
    hash_affine(t);
    hash_affine(gt);
    hash_paint(paint);
    hash_.write_u8(static_cast<std::uint8_t>(mode.kind));
    hash_.write_u32(g.code());
    hash_.write_u32(g.glyph_id());
    if (&c == &scratch_) return;
    // `transform` holds the glyph's own transform here, while the transform passed as `t` goes to
    // `ctm`.
    c.transform = gt;
    c.paint = paint;
    c.ctm = t;
    c.glyph_mode = mode.kind;
    c.glyph_code = g.code();
    c.glyph_id = g.glyph_id();
    c.type3_glyph = g.type3_glyph() != nullptr;
    c.glyph_text = g.as_unicode();
}

void RecordingDevice::draw_image(const x_object::DeviceImage& image, const Affine& t) {
    note_paint_blend();
    auto& c = record(Op::DrawImage);
    hash_affine(t);
    const auto& i = image.image();
    // Only the size, the stencil flag and the paint enter the digest; the image's samples do not.
    hash_.write_u32(i.width);
    hash_.write_u32(i.height);
    hash_.write_u8(image.is_stencil() ? 1 : 0);
    if (image.paint()) hash_paint(*image.paint());
    c.transform = t;
    c.image_width = i.width;
    c.image_height = i.height;
    c.stencil = image.is_stencil();
    if (image.paint()) c.paint = *image.paint();
}

void RecordingDevice::knockout_image(const x_object::DeviceImage& image, const Affine& t) {
    auto& c = record(Op::KnockoutImage);
    hash_affine(t);
    c.transform = t;
    c.image_width = image.image().width;
    c.image_height = image.image().height;
}

void RecordingDevice::note_paint_blend() {
    // Only the innermost pass takes notes, and only while the group depth equals the one it began
    // at. A paint inside a group pushed during the pass is skipped.
    if (passes_.empty() || passes_.back().group != groups_.size()) return;
    auto& p = passes_.back();
    // Keeps each differing mode once, in order of first use. In a Normal pass, paints in Multiply,
    // Normal, Screen and Multiply leave Multiply and Screen.
    if (blend_ != p.mode && std::find(p.found.begin(), p.found.end(), blend_) == p.found.end())
        p.found.push_back(blend_);
}

void RecordingDevice::begin_shape_pass() {
    record(Op::BeginShapePass);
    ++shape_pass_;
}

void RecordingDevice::end_shape_pass() {
    record(Op::EndShapePass);
    if (shape_pass_ > 0) --shape_pass_;
}

void RecordingDevice::begin_knockout_pass(BlendMode b) {
    record(Op::BeginKnockoutPass).blend = b;
    hash_.write_u8(static_cast<std::uint8_t>(b));
    passes_.push_back(Pass{groups_.size(), b, {}});
}

std::vector<BlendMode> RecordingDevice::end_knockout_pass() {
    record(Op::EndKnockoutPass);
    // A call at a different group depth returns an empty list and leaves the pass on the stack, so
    // groups pushed within a pass must be popped before it ends.
    if (passes_.empty() || passes_.back().group != groups_.size()) return {};
    auto found = std::move(passes_.back().found);
    passes_.pop_back();
    return found;
}

void RecordingDevice::note_non_cmyk_blending() { record(Op::NoteNonCmykBlending); }

bool RecordingDevice::draw_isolated_cmyk_group(CmykGroupRef group) {
    auto& c = record(Op::OfferCmykGroup);
    if (group) c.rect = group->device_bbox();
    return false;
}

void RecordingDevice::begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid) {
    auto& c = record(Op::BeginMarked);
    hash_.write_u64(tag.size());
    hash_.write(tag);
    // A missing id still contributes four bytes, which keeps the layout of the hashed data the
    // same with and without one.
    hash_.write_u32(mcid ? static_cast<std::uint32_t>(*mcid) : 0xffffffffu);
    c.text.assign(tag.begin(), tag.end());
    c.mcid = mcid;
}

void RecordingDevice::end_marked_content() { record(Op::EndMarked); }

void RecordingDevice::actual_text(std::span<const std::uint8_t> text) {
    auto& c = record(Op::ActualText);
    hash_.write_u64(text.size());
    hash_.write(text);
    c.text.assign(text.begin(), text.end());
}

// Returns copies in call order, drawn from the kept calls only.
std::vector<RecordedCall> RecordingDevice::paints() const {
    std::vector<RecordedCall> out;
    for (const auto& c : calls_)
        if (c.op == Op::DrawPath || c.op == Op::DrawRect) out.push_back(c);
    return out;
}

}  // namespace lurra_interpret::device
