#include "lurra/interpret/interpret/text.h"

namespace lurra_interpret::interpret::text {

void next_line(Context& ctx, double tx, double ty) {
    auto& ts = ctx.get_mut().text_state;
    ts.text_line_matrix = state::translate_in_place(ts.text_line_matrix, tx, ty);
    ts.text_matrix = ts.text_line_matrix;
}

bool append_text_clip(Context& ctx, const types::Path& outline) {
    auto& clip = ctx.get_mut().text_state.text_clip;
    const std::uint64_t bytes = (static_cast<std::uint64_t>(clip.size()) + outline.size()) * sizeof(types::PathEl);
    if (bytes > context::MAX_SAVED_STATE_BYTES) {
        context::note_content_truncated();
        return false;
    }
    clip.insert(clip.end(), outline.begin(), outline.end());
    return true;
}

void advance_without_font(Context& ctx, std::span<const std::uint8_t> bytes) {
    auto& ts = ctx.get_mut().text_state;
    const bool vertical = ts.vertical();
    for (std::uint8_t b : bytes) ts.apply_advance(0, vertical, b == 32);
}

}  // namespace lurra_interpret::interpret::text
