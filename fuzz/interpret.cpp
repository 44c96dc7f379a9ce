// The content interpreter over arbitrary content: the page run as a page
// driver does, in windows of a size the first byte picks and whole, to the
// recording device; then the same content as a nested unit inside a save.
// Invariants: the windowed and whole runs make the same calls; the page
// ends on its first state with no refused save, no group left open and no
// pop without its push; the save limits hold; a nested unit returns to the
// depth it started at.
//
// With the second byte's low bit set, the page lives in a small document:
// a catalog whose optional-content configuration takes the input's last
// part as its /D entries, forms (one drawing itself, one knockout group,
// one with /OC), an image and an image mask, groups and a membership
// dictionary named by Properties, ExtGStates with opacity and blend modes;
// the forms' content is the page content again; shadings (axial, and
// free-form and Coons meshes whose data is the page content), a tiling
// pattern whose cell is the content (and names itself), a shading pattern
// over a mesh, and a Type 3 font whose glyph procedure is the content (and
// shows itself). Painted shading patterns are encoded over the page and
// evaluated; Type 3 glyphs run their procedures. Then also: the nesting
// depth, the root transforms and the list of forms being drawn come back,
// and the page's mesh budget never grows.
#include <string>

#include "common.h"
#include "lurra/interpret/font/type3_render.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/pattern.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/test_doc.h"

namespace {

using namespace lurra_interpret;

// Calls the recording device keeps in full (the digest covers the rest).
constexpr std::size_t kKeptCalls = 64;
// Shading patterns encoded per device.
constexpr int kEncodings = 4;

// The recording device, running Type 3 glyph procedures as the page
// renderer does and encoding the first shading patterns it paints.
struct Device : device::RecordingDevice {
    explicit Device(std::size_t kept) : RecordingDevice(kept) {}
    int encodings = 0;

    void encode(const types::Paint& paint) {
        const auto* s = paint.pattern ? paint.pattern->shading() : nullptr;
        if (!s || encodings++ >= kEncodings) return;
        const auto e = s->encode_within(types::Rect{0, 0, 61, 79});
        for (double y = 0; y < 79; y += 13)
            for (double x = 0; x < 61; x += 11)
                if (auto c = e.eval_at_device(x, y))
                    for (float v : *c) dovel_fuzz::check(!(v < 0) && !(v > 1), "colours in 0 to 1");
        (void)e.as_svg_gradient(types::Rect{0, 0, 61, 79}, 0.01f);
    }
    void draw_path(const types::Path& p, const types::Affine& t, const types::Paint& paint,
                   const types::PathDrawMode& mode) {
        RecordingDevice::draw_path(p, t, paint, mode);
        encode(paint);
    }
    void draw_rect(const types::Rect& r, const types::Affine& t, const types::Paint& paint,
                   const types::PathDrawMode& mode) {
        RecordingDevice::draw_rect(r, t, paint, mode);
        encode(paint);
    }
    void draw_glyph(const font::Glyph& g, const types::Affine& t, const types::Affine& gt,
                    const types::Paint& paint, const types::GlyphDrawMode& mode) {
        RecordingDevice::draw_glyph(g, t, gt, paint, mode);
        using K = types::GlyphDrawMode::Kind;
        if (const auto* t3 = g.type3_glyph();
            t3 && (mode.kind == K::Fill || mode.kind == K::Stroke))
            font::type3::render_glyph(*t3, t, gt, paint, *this);
    }
};

struct Document {
    lurra_syntax::testing::TestDoc doc;
    std::shared_ptr<lurra_syntax::xref::XRef> store;
    std::string resources_text;
};

std::string stream_body(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::unique_ptr<Document> document(dovel_fuzz::Bytes content, dovel_fuzz::Bytes config) {
    auto d = std::make_unique<Document>();
    const std::string c(content.begin(), content.end());
    const std::string cfg(config.begin(), config.end());
    const std::string xobjects = "/XObject << /F 5 0 R /K 6 0 R /O 7 0 R /I 8 0 R /M 9 0 R >>";
    auto& doc = d->doc;
    doc.obj(1, "<< /Type /Catalog /OCProperties << /OCGs [10 0 R 11 0 R 12 0 R] /D << " + cfg + " >> >> >>");
    doc.obj(5, stream_body("/Subtype /Form /BBox [0 0 100 100] /Matrix [0.5 0 0 0.5 10 10] /Resources << " + xobjects +
                               " >>",
                           c));
    doc.obj(6, stream_body("/Subtype /Form /BBox [0 0 50 50] /Group << /K true >> /Resources << /XObject << /F 5 0 R "
                           "/I 8 0 R >> >>",
                           c));
    doc.obj(7, stream_body("/Subtype /Form /BBox [0 0 50 50] /OC 13 0 R /Group << /I true /CS /DeviceRGB >>", c));
    doc.obj(8, stream_body("/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcd"));
    doc.obj(9, stream_body("/Subtype /Image /W 2 /H 2 /IM true", "ab"));
    doc.obj(10, "<< /Type /OCG /Name (a) >>");
    doc.obj(11, "<< /Type /OCG /Name (b) /Usage << /View << /ViewState /OFF >> >> >>");
    doc.obj(12, "<< /Type /OCG /Name (c) >>");
    doc.obj(13, "<< /Type /OCMD /VE [/And 10 0 R [/Not 11 0 R]] /OCGs [10 0 R 12 0 R] /P /AnyOff >>");
    const std::string mesh =
        "/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
        "/Decode [0 612 0 792 0 1 0 1 0 1]";
    const std::string more =
        " /Shading << /A 14 0 R /M 15 0 R /C 16 0 R >> /Pattern << /T 17 0 R /S 18 0 R >> "
        "/Font << /T3 19 0 R >>";
    doc.obj(14,
            "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [0 0 5 100 0 50] /Extend [true "
            "false] /Function "
            "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
    doc.obj(15, stream_body("/ShadingType 4 " + mesh, c));
    doc.obj(16, stream_body("/ShadingType 6 " + mesh, c));
    doc.obj(17,
            stream_body(
                "/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                "/Resources << " +
                    more + " >>",
                c));
    doc.obj(18, "<< /PatternType 2 /Shading 16 0 R /Matrix [0.1 0 0 0.1 0 0] >>");
    doc.obj(19,
            "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
            "0 0] "
            "/CharProcs << /a 20 0 R /b 20 0 R >> /Encoding << /Differences [97 /a /b] >> "
            "/Resources << " +
                more + " >> >>");
    doc.obj(20, stream_body("", c));
    d->store = std::make_shared<lurra_syntax::xref::XRef>(doc.store());
    d->store->repr()->root_ref = lurra_syntax::object::ObjRef{1, 0};
    d->resources_text = "<< " + xobjects +
                        " /Properties << /A 10 0 R /B 11 0 R /C 13 0 R /D << /Type /OCG >> >> "
                        "/ExtGState << /H << /ca "
                        "0.5 /CA 0.5 >> /U << /BM /Multiply >> /S << /BM /Screen >> >>" +
                        more + " >>";
    return d;
}

lurra_syntax::page::Resources resources_of(const Document* d) {
    if (!d)
        return lurra_syntax::page::Resources::make(lurra_syntax::object::Dict(), nullptr,
                                                   lurra_syntax::object::ReaderContext::detached(false));
    auto context = lurra_syntax::reader::ReaderContext::make(*d->store, false);
    lurra_syntax::byte_reader::Reader r(lurra_syntax::testing::bytes_of(d->resources_text));
    auto dict = lurra_syntax::object::Dict::read(r, context);
    return lurra_syntax::page::Resources::make(dict.value_or(lurra_syntax::object::Dict()), nullptr, context);
}

context::Context page(const Document* d) {
    return context::Context::new_page(types::Affine{{1, 0, 0, -1, 0, 792}}, types::Rect{0, 0, 612, 792},
                                      cache::InterpreterCache(), d ? d->store.get() : nullptr,
                                      interpret::InterpreterSettings());
}

std::pair<std::uint64_t, std::uint64_t> run_page(dovel_fuzz::Bytes content, std::size_t window, const Document* d) {
    const auto res = resources_of(d);
    auto ctx = page(d);
    Device dev(kKeptCalls);
    const std::uint64_t budget = context::PAGE_BUDGETS.mesh_triangles_left;
    interpret::interpret_page_content(content, window, res, ctx, dev);
    dovel_fuzz::check(context::PAGE_BUDGETS.mesh_triangles_left <= budget,
                      "the mesh budget never grows");
    dovel_fuzz::check(ctx.states.size() == 1 && ctx.refused_saves.empty(), "page ends on its first state");
    dovel_fuzz::check(dev.open_groups() == 0, "no group left open");
    dovel_fuzz::check(dev.unmatched_pops() == 0, "no pop without its push");
    dovel_fuzz::check(ctx.saved_state_bytes == 0, "saved-state bytes given back");
    dovel_fuzz::check(ctx.nesting_depth == 0, "the nesting depth comes back");
    dovel_fuzz::check(context::PAGE_BUDGETS.forms_drawing.empty(), "no form left drawing");
    dovel_fuzz::check(ctx.root_transforms.size() == 1, "root transforms come back");
    return {dev.digest(), dev.call_count()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const bool with_document = (in.byte() & 1) != 0;
    dovel_fuzz::Bytes content = in.rest();
    dovel_fuzz::Bytes config;
    std::unique_ptr<Document> doc;
    if (with_document) {
        // The part after the last 0xFF byte is the optional-content configuration.
        std::size_t cut = content.size();
        while (cut > 0 && content[cut - 1] != 0xFF) --cut;
        if (cut > 0) {
            config = content.subspan(cut);
            content = content.subspan(0, cut - 1);
        }
        doc = document(content, config);
    }
    const std::size_t window = pick == 0 ? 0 : pick < 128 ? pick : static_cast<std::size_t>(pick - 127) * 512;
    const auto windowed = run_page(content, window, doc.get());
    const auto whole = run_page(content, 0, doc.get());
    dovel_fuzz::check(windowed == whole, "windows make the same calls as the content whole");

    // As a nested unit: back at the depth it began, within the save limits.
    const auto res = resources_of(doc.get());
    auto ctx = page(doc.get());
    Device dev(kKeptCalls);
    ctx.save_state();
    const std::size_t depth = ctx.depth();
    interpret::interpret(lurra_syntax::content::TypedIter(content), res, ctx, dev);
    dovel_fuzz::check(ctx.depth() == depth, "a unit returns to its depth");
    dovel_fuzz::check(ctx.states.size() <= context::MAX_STATES, "at most 4,096 states");
    dovel_fuzz::check(ctx.saved_state_bytes <= context::MAX_SAVED_STATE_BYTES, "saved states within 64 MiB");
    dovel_fuzz::check(dev.open_clips() == 0, "the unit's clips are popped");
    dovel_fuzz::check(ctx.nesting_depth == 0, "the unit's nesting depth comes back");
    return 0;
}
