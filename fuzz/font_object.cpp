// Font objects built from the objects of the input (a store mapped from the
// object headers found): every dictionary is resolved as a font (Type 0 with
// its CMaps and CID metrics, TrueType, Type 1, Type 3), then a string from
// the front of the input is shown with it in a render mode the first byte
// picks, to the recording device (which asks every glyph for its text), and
// the glyphs' outlines and widths are read. Checks: the text position moves
// forward through the string (every code at least one byte); glyph text is
// made of Unicode scalar values; a clip built from outlines starts with a
// move; a failed dictionary resolves to the same replacement each time.
#include <vector>

#include "common.h"
#include "object_headers.h"
#include "lurra/interpret/font/resolve.h"
#include "lurra/interpret/interpret/text.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace {

using namespace lurra_syntax;
using namespace lurra_interpret;

constexpr std::size_t kMaxEntries = 48;
constexpr std::size_t kKeptCalls = 256;

void check_text(const std::optional<std::u32string>& t) {
    if (!t) return;
    for (char32_t c : *t)
        dovel_fuzz::check(c < 0x110000 && !(c >= 0xD800 && c <= 0xDFFF), "glyph text of scalar values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte() % 8;
    const std::size_t shown_length = in.byte() % 24;
    std::vector<std::uint8_t> shown;
    for (std::size_t k = 0; k < shown_length; ++k) shown.push_back(in.byte());
    const dovel_fuzz::Bytes rest = in.rest();
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(rest.begin(), rest.end());
    auto [found, store] = dovel_fuzz::header_store(bytes, kMaxEntries);
    const auto reader_context = reader::ReaderContext::make(store, false);
    auto ctx = context::Context::new_page(types::Affine{{1, 0, 0, -1, 0, 792}}, types::Rect{0, 0, 612, 792},
                                          cache::InterpreterCache(), &store, interpret::InterpreterSettings());
    const auto resources =
        page::Resources::make(object::Dict(), nullptr, object::ReaderContext::detached(false));
    for (const auto& id : found) {
        auto f = store.fetch<object::Dict>(id, reader_context);
        if (!f.is_value()) continue;
        const object::Dict& dict = *f.value;
        // Dictionaries that name no font part are passed over (each would
        // open the Helvetica substitute's program again).
        if (!dict.contains_key("Subtype") && !dict.contains_key("BaseFont") && !dict.contains_key("FontDescriptor"))
            continue;
        auto slot = font::resolve_font(ctx, dict);
        if (slot.replacement) {
            auto again = font::resolve_font(ctx, dict);
            dovel_fuzz::check(again.font == slot.font && again.replacement, "a failed font stays failed");
        }
        if (!slot.font) continue;
        for (std::size_t pos = 0; pos < shown.size();) {
            const auto rc = slot.font->read_code(shown, pos);
            dovel_fuzz::check(rc.length >= 1 && rc.length <= 4, "codes of 1 to 4 bytes");
            pos += rc.length;
        }
        auto& ts = ctx.get_mut().text_state;
        ts.font = slot;
        ts.font_size = 10;
        ts.text_matrix = types::Affine::identity();
        ts.render_mode = mode;
        ts.text_clip.clear();
        device::RecordingDevice dev(kKeptCalls);
        interpret::text::show_text_string(ctx, dev, resources, shown);
        for (const auto& c : dev.calls()) {
            if (c.op != device::RecordedCall::Op::DrawGlyph) continue;
            check_text(c.glyph_text);
        }
        const auto& clip = ctx.get().text_state.text_clip;
        dovel_fuzz::check(clip.empty() || clip.front().verb == types::PathVerb::MoveTo, "a clip starts with a move");
        for (std::size_t pos = 0; pos < shown.size();) {
            const auto rc = slot.font->read_code(shown, pos);
            const font::OutlineGlyph g{slot.font, slot.font->map_code(rc.code), rc.code};
            if (!slot.font->as<font::type3::Type3>()) {
                (void)g.advance_width();
                (void)g.vertical_glyph_width();
                const auto outline = g.outline();
                dovel_fuzz::check(outline.empty() || outline.elements().front().verb == font::outline::Verb::MoveTo,
                                  "an outline starts with a move");
            }
            pos += rc.length;
        }
    }
    return 0;
}
