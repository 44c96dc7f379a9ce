// The operator loop and the interpretation entry, generic over the device.
// `interpret_window` applies the instructions of one window of content to
// the context and the device; `interpret` runs one content stream as a
// nested unit: a save, a restore floor, the loop, the restores of whatever
// the content left open and the two end-of-unit warnings.
//
// Instantiated per device type in the device's library (here: the null and
// the recording devices, interpret/instances.cpp).
#pragma once

#include <exception>

#include "lurra/interpret/context.h"
#include "lurra/interpret/device.h"
#include "lurra/interpret/font/resolve.h"
#include "lurra/interpret/interpret/color_ops.h"
#include "lurra/interpret/interpret/ext_g_state.h"
#include "lurra/interpret/interpret/path.h"
#include "lurra/interpret/interpret/text.h"
#include "lurra/interpret/pattern.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::interpret {

using context::Context;
using lurra_syntax::content::Kind;
using lurra_syntax::content::TypedInstruction;
using lurra_syntax::content::TypedIter;
using lurra_syntax::page::Resources;

namespace detail {

// The six operands a b c d e f go into the matrix in the order they were written; cm and Tm both
// read them through here.
inline types::Affine matrix_of(const TypedInstruction& ins) {
    return types::Affine{{ins.number(0), ins.number(1), ins.number(2), ins.number(3), ins.number(4), ins.number(5)}};
}

// Dash values read from the array; reading stops at the first element that
// is not a number.
std::vector<float> dash_values(const lurra_syntax::object::Array& a);

// The visibility and device calls of BMC / BDC / EMC.
template <device::Device D>
void begin_marked(Context& ctx, D& dev, const TypedInstruction& ins, const Resources& resources);

// BI: the inline image with its checks; nothing when it is not drawn.
std::optional<x_object::ImageXObject> inline_image(Context& ctx, const TypedInstruction& ins,
                                                   const Resources& resources, color::DefaultColorSpaces& defaults);

// TJ: strings shown, numbers applied as adjustments.
template <device::Device D>
void show_text_array(Context& ctx, D& dev, const Resources& resources, const lurra_syntax::object::Array& a);

// Tj and TJ with no font yet: the Helvetica replacement.
inline void font_for_showing(Context& ctx) {
    // The test uses the read-only state, and the replacement is stored in the text state, so later
    // strings under the same state find a font and skip this.
    if (!ctx.get().text_state.font.has_font()) ctx.get_mut().text_state.font = font::replacement_font(ctx);
}

// The Pattern space sh fills with, made once.
const types::ColorSpaceRef& shading_pattern_space();

// sh: the shading filled over the clip box, as a shading pattern of the
// state's fill opacity and transfer function placed by the current
// transform, without its Background; the state is as before afterwards.
template <device::Device D>
void paint_shading(Context& ctx, D& dev, std::string_view name, const Resources& resources,
                   color::DefaultColorSpaces& defaults) {
    // Every early return comes before save_state, so a hidden, missing or unusable shading leaves
    // nothing to undo.
    if (!ctx.visible()) return;
    auto object = resources.get_shading(name);
    if (!object) return;
    auto shading = shading::Shading::from_object(*object, ctx.cache.resources.get(), defaults);
    if (!shading) return;
    // sh paints only where the shading is defined: its Background is for
    // pattern fills.
    if ((*shading)->background) {
        // The shading is shared and may be held elsewhere, so the background is removed from a
        // private copy. Clearing it in place would also change pattern fills that use the same
        // object.
        auto own = std::make_shared<shading::Shading>(**shading);
        own->background.reset();
        *shading = std::move(own);
    }
    // The area to fill is known as a box in the clip's space, while the fill applies the current
    // transform to its path. A transform that can't be inverted has no such path, so nothing is
    // painted.
    const auto inverse = ctx.get().ctm.inverse();
    if (!inverse) return;
    // The pattern and Pattern space set below belong to the saved copy of the state. This save
    // pairs with restore_state at the end, and the pushed root transform with the pop before it;
    // both pairs must stay balanced.
    ctx.save_state();
    ctx.push_root_transform();
    // Fetched after the save, so the writes land on the new top state and not on the one to be
    // restored.
    auto& g = ctx.get_mut().graphics_state;
    // Transfer function and opacity are copied from the state into the pattern. Its own matrix is
    // the identity, since placement comes from the root transform pushed above.
    g.fill_pattern = std::make_shared<const pattern::Pattern>(pattern::ShadingPattern{
        g.transfer_function, std::move(*shading), types::Affine::identity(), g.fill_alpha});
    g.fill_color_space = shading_pattern_space();
    // Without a clip box the unit square stands in as the area.
    const types::Rect b = ctx.bboxes.empty() ? types::Rect{0, 0, 1, 1} : ctx.bboxes.back();
    using types::PathEl;
    // The box corners are taken through the inverse so that the current transform brings them
    // back. With a scale of 2, a box from 0 to 100 becomes a path from 0 to 50, which is drawn
    // from 0 to 100 again.
    const types::Path area = types::transform_path(
        {PathEl::move_to({b.x0, b.y0}), PathEl::line_to({b.x1, b.y0}),
         PathEl::line_to({b.x1, b.y1}), PathEl::line_to({b.x0, b.y1}), PathEl::close()},
        *inverse);
    // The explicit area is passed in place of the path under construction.
    path::fill_path_impl(ctx, dev, types::FillRule::NonZero, &area);
    if (!ctx.root_transforms.empty()) ctx.root_transforms.pop_back();
    ctx.restore_state(dev);
}

bool properties_mcid(const lurra_syntax::object::Object& props, std::int32_t& mcid);
std::optional<lurra_syntax::object::String> properties_actual_text(const lurra_syntax::object::Object& props);

}  // namespace detail

// Carries out one instruction: operands come from the instruction, results go to the context's top
// state or to the device. Named resources that can't be found are passed over or replaced by the
// helpers, so a case has no error to return.
template <device::Device D>
void execute(Context& ctx, D& dev, const TypedInstruction& ins, const Resources& resources,
             color::DefaultColorSpaces& defaults) {
    namespace p = path;
    // These references point at the state that is on top when the instruction starts. A case that
    // saves, restores or hands the context to a resolver must not use them afterwards; it fetches
    // the state again.
    auto& st = ctx.get_mut();
    auto& gs = st.graphics_state;
    auto& ts = st.text_state;
    // A view of the first n operands with no copy. It is valid only while the instruction is,
    // which is enough because set_device_color copies the values into its components.
    auto nums = [&](std::size_t n) { return std::span<const lurra_syntax::object::Number>(ins.numbers.data(), n); };
    switch (ins.kind) {
        case Kind::SaveGraphicsState: ctx.save_state(); break;
        case Kind::RestoreGraphicsState:
            // A Q at the floor is ignored. This keeps a nested stream with too many Q operators
            // from popping states that belong to its caller.
            if (ctx.depth() > ctx.restore_floor) ctx.restore_state(dev);
            break;
        case Kind::ConcatMatrix: ctx.pre_concat_affine(detail::matrix_of(ins)); break;
        case Kind::SetLineWidth: gs.set_line_width(ins.number(0)); break;
        case Kind::SetLineCap: gs.set_line_cap(ins.number(0)); break;
        case Kind::SetLineJoin: gs.set_line_join(ins.number(0)); break;
        case Kind::SetMiterLimit: gs.miter_limit = static_cast<float>(ins.number(0)); break;
        case Kind::SetDashPattern: {
            const auto values = detail::dash_values(*ins.array);
            gs.set_dash(values, static_cast<float>(ins.number(0)));
            break;
        }
        case Kind::SetGraphicsStateParameters:
            // An unknown name leaves the whole graphics state unchanged.
            if (auto d = resources.get_ext_g_state(ins.name->view())) state::handle_gs(*d, ctx, resources);
            break;
        case Kind::BeginSubpath:
        case Kind::AppendLine:
        case Kind::AppendCurve:
        case Kind::AppendCurveInitialReplicated:
        case Kind::AppendCurveFinalReplicated:
        case Kind::CloseSubpath:
        case Kind::AppendRectangle: p::construct(ctx, ins); break;
        case Kind::StrokePath:
            // Paint first, then end the path: stroking needs the path that end_path finishes with.
            // The fill cases keep the same order.
            p::stroke_path_impl(ctx, dev);
            p::end_path(ctx, dev);
            break;
        case Kind::CloseAndStrokePath:
            // Closing comes before stroking so that the closing segment is part of the stroked
            // outline.
            p::close_path(ctx);
            p::stroke_path_impl(ctx, dev);
            p::end_path(ctx, dev);
            break;
        case Kind::FillNonZero:
        case Kind::FillNonZeroObsolete:
            p::fill_path_impl(ctx, dev, types::FillRule::NonZero);
            p::end_path(ctx, dev);
            break;
        case Kind::FillEvenOdd:
            p::fill_path_impl(ctx, dev, types::FillRule::EvenOdd);
            p::end_path(ctx, dev);
            break;
        case Kind::FillAndStrokeNonZero: p::fill_stroke_path(ctx, dev, types::FillRule::NonZero); break;
        case Kind::FillAndStrokeEvenOdd: p::fill_stroke_path(ctx, dev, types::FillRule::EvenOdd); break;
        case Kind::CloseFillAndStrokeNonZero:
            p::close_path(ctx);
            p::fill_stroke_path(ctx, dev, types::FillRule::NonZero);
            break;
        case Kind::CloseFillAndStrokeEvenOdd:
            p::close_path(ctx);
            p::fill_stroke_path(ctx, dev, types::FillRule::EvenOdd);
            break;
        case Kind::EndPathNoPaint: p::end_path(ctx, dev); break;
        // W and W* only note the rule. The path stays current, so a painting operator or n can
        // still follow and finish it.
        case Kind::ClipNonZero: ctx.pending_clip = types::FillRule::NonZero; break;
        case Kind::ClipEvenOdd: ctx.pending_clip = types::FillRule::EvenOdd; break;
        case Kind::SetStrokeColorSpace: set_color_space(ctx, true, ins.name->view(), resources, defaults); break;
        case Kind::SetFillColorSpace: set_color_space(ctx, false, ins.name->view(), resources, defaults); break;
        // A null name means no pattern, so the plain SC and sc forms also clear a pattern set
        // earlier.
        case Kind::SetStrokeColor:
            set_color_components(ctx, true, ins.components, nullptr, resources, defaults);
            break;
        case Kind::SetFillColor:
            set_color_components(ctx, false, ins.components, nullptr, resources, defaults);
            break;
        case Kind::SetStrokeColorWithName:
            set_color_components(ctx, true, ins.components, ins.name, resources, defaults);
            break;
        case Kind::SetFillColorWithName:
            set_color_components(ctx, false, ins.components, ins.name, resources, defaults);
            break;
        // The operand count follows the family: one for gray, three for RGB, four for CMYK.
        case Kind::SetStrokeGray: set_device_color(ctx, true, DeviceFamily::Gray, nums(1), defaults); break;
        case Kind::SetFillGray: set_device_color(ctx, false, DeviceFamily::Gray, nums(1), defaults); break;
        case Kind::SetStrokeRgb: set_device_color(ctx, true, DeviceFamily::RGB, nums(3), defaults); break;
        case Kind::SetFillRgb: set_device_color(ctx, false, DeviceFamily::RGB, nums(3), defaults); break;
        case Kind::SetStrokeCmyk: set_device_color(ctx, true, DeviceFamily::CMYK, nums(4), defaults); break;
        case Kind::SetFillCmyk: set_device_color(ctx, false, DeviceFamily::CMYK, nums(4), defaults); break;
        case Kind::PaintShading:
            detail::paint_shading(ctx, dev, ins.name->view(), resources, defaults);
            break;
        case Kind::InvokeXObject: x_object::draw_named_x_object(ins.name->view(), resources, ctx, dev, defaults); break;
        case Kind::InlineImage:
            // An empty result means there is nothing to draw; any warning has already been given
            // by inline_image.
            if (auto image = detail::inline_image(ctx, ins, resources, defaults))
                x_object::draw_image_xobject(*image, ctx, dev);
            break;
        case Kind::SetCharacterSpacing: ts.char_spacing = static_cast<float>(ins.number(0)); break;
        case Kind::SetWordSpacing: ts.word_spacing = static_cast<float>(ins.number(0)); break;
        case Kind::SetHorizontalScaling: ts.horizontal_scaling = static_cast<float>(ins.number(0)); break;
        case Kind::SetTextLeading: ts.leading = static_cast<float>(ins.number(0)); break;
        case Kind::SetTextRise: ts.rise = static_cast<float>(ins.number(0)); break;
        case Kind::SetTextRenderingMode: ts.set_render_mode(ins.number(0)); break;
        case Kind::SetTextFont: {
            const float size = static_cast<float>(ins.number(0));
            // The font is resolved before the text state is fetched anew, because resolving works
            // on the context. Size and font are then stored as a pair, so the old font is never
            // left with the new size if resolving throws.
            auto slot = font::resolve_named_font(ctx, resources, ins.name->view());
            auto& ts2 = ctx.get_mut().text_state;
            ts2.font_size = size;
            ts2.font = std::move(slot);
            break;
        }
        case Kind::BeginText:
            // Both matrices are reset: one moves along as glyphs are shown, the other keeps the
            // start of the line. Font, size and spacing carry over from earlier text.
            ts.text_matrix = types::Affine::identity();
            ts.text_line_matrix = types::Affine::identity();
            break;
        case Kind::EndText: text::end_text(ctx, dev); break;
        case Kind::MoveTextPosition: text::next_line(ctx, ins.number(0), ins.number(1)); break;
        case Kind::MoveTextPositionAndSetLeading:
            // The leading is the negated vertical offset: "0 -14 TD" stores 14, so a following T*
            // moves down by 14 as well.
            ts.leading = static_cast<float>(-ins.number(1));
            text::next_line(ctx, ins.number(0), ins.number(1));
            break;
        case Kind::SetTextMatrix:
            ts.text_matrix = detail::matrix_of(ins);
            // Tm sets the line start too; otherwise the next Td or T* would move from the previous
            // line's origin.
            ts.text_line_matrix = ts.text_matrix;
            break;
        // Leading is positive downwards, so it is negated to move down in text space.
        case Kind::NextLine: text::next_line(ctx, 0, -static_cast<double>(ts.leading)); break;
        case Kind::ShowText:
            detail::font_for_showing(ctx);
            text::show_text_string(ctx, dev, resources, ins.string->as_bytes());
            break;
        case Kind::NextLineAndShowText:
            // The move comes before the string, which therefore starts on the new line.
            text::next_line(ctx, 0, -static_cast<double>(ts.leading));
            text::show_text_string(ctx, dev, resources, ins.string->as_bytes());
            break;
        case Kind::SetSpacingNextLineAndShowText:
            // The first operand is word spacing and the second character spacing. Both are stored
            // before the string is shown and stay in force after it.
            ts.word_spacing = static_cast<float>(ins.number(0));
            ts.char_spacing = static_cast<float>(ins.number(1));
            text::next_line(ctx, 0, -static_cast<double>(ts.leading));
            text::show_text_string(ctx, dev, resources, ins.string->as_bytes());
            break;
        case Kind::ShowTextArray:
            detail::font_for_showing(ctx);
            detail::show_text_array(ctx, dev, resources, *ins.array);
            break;
        case Kind::BeginMarkedContent:
        case Kind::BeginMarkedContentWithProperties: detail::begin_marked(ctx, dev, ins, resources); break;
        case Kind::EndMarkedContent:
            // The visibility state and the device are both told, mirroring begin_marked, which
            // also informs both for each opening operator.
            ctx.ocg_state.end_marked_content();
            dev.end_marked_content();
            break;
        default: break;  // BX, EX, ri, i, d0, d1, MP, DP, unrecognised
    }
}

// The operator loop over what the iterator yields.
template <device::Device D>
void interpret_window(TypedIter& iter, const Resources& resources, Context& ctx, D& dev) {
    // The try block also covers building the defaults, so a failure there is treated like one in
    // the content. What was already drawn stays drawn.
    try {
        // The Default colour spaces depend on the resources, so they are made once per window and
        // shared by all its instructions.
        color::DefaultColorSpaces defaults(ctx.cache.resources.get(), &resources);
        while (const TypedInstruction* ins = iter.next()) {
            // Cancellation is checked before each instruction, so the one in progress finishes
            // first. This return sets no truncation flag, and interpret still unwinds the states.
            if (ctx.settings.cancelled()) return;
            execute(ctx, dev, *ins, resources, defaults);
        }
    } catch (...) {
        // Nothing may end the page: what could not be done (memory running
        // out, above all) cuts the content short.
        context::note_content_truncated();
    }
}

// One content stream as a nested unit.
template <device::Device D>
void interpret(TypedIter iter, const Resources& resources, Context& ctx, D& dev) {
    // With a depth of 3 on entry, the save makes it 4 and the floor becomes 4. Content that leaves
    // three q open reaches 7; the loop below then restores down to 3, which also undoes the save
    // made here.
    const std::size_t d0 = ctx.depth();
    ctx.save_state();
    // The caller's floor is kept in a local and put back at the end, so nested streams each get
    // their own floor. It must be taken after the save, or an extra Q could undo that save.
    const std::size_t floor = std::exchange(ctx.restore_floor, ctx.depth());
    // Exceptions from the content are caught inside this call, so the restores and the floor reset
    // below still run when the content is cut short.
    interpret_window(iter, resources, ctx, dev);
    while (ctx.depth() > d0) ctx.restore_state(dev);
    ctx.restore_floor = floor;
    // The flags are read after the loop rather than at each event, so repeated fallbacks in a
    // stream don't each raise a warning here.
    if (context::content_was_truncated()) ctx.settings.warn(InterpreterWarning::ContentTruncated);
    if (context::take_color_fallback()) ctx.settings.warn(InterpreterWarning::ColorFallback);
}

namespace detail {

// Tells the visibility state first and the device second. Each path makes one begin call on both,
// so that one EMC closes exactly what was opened here, even when the properties are missing or
// unusable.
template <device::Device D>
void begin_marked(Context& ctx, D& dev, const TypedInstruction& ins, const Resources& resources) {
    namespace obj = lurra_syntax::object;
    // A missing tag becomes an empty span, so the device call needs no special case.
    const auto tag = ins.name ? ins.name->bytes() : std::span<const std::uint8_t>();
    if (ins.kind == Kind::BeginMarkedContent || !ins.properties) {
        ctx.ocg_state.begin_marked_content();
        dev.begin_marked_content(tag, std::nullopt);
        return;
    }
    const obj::Object& props = *ins.properties;
    // Optional content: a name whose Properties resource is a reference, or
    // an inline dictionary whose /OC is a reference, whatever the tag.
    std::optional<obj::ObjRef> ocg;
    // A reference is only meaningful together with the context it is resolved in, so the two are
    // kept side by side. A name found in the Properties resource brings that dictionary's context
    // along.
    lurra_syntax::reader::ReaderContext where = resources.context();
    if (const auto* n = props.as<obj::Name>()) {
        // The raw entry is needed because the group is identified by its object id, which
        // resolving the value would lose. A direct dictionary here has no id and is treated as
        // ordinary marked content.
        if (auto raw = resources.properties().get_raw<obj::Object>(n->view()); raw && raw->is_ref) {
            ocg = raw->ref;
            where = resources.properties().context();
        }
    } else if (const obj::Dict* d = props.as<obj::Dict>() ? props.as<obj::Dict>()
                                    : props.as<obj::Stream>() ? &props.as<obj::Stream>()->dict
                                                              : nullptr) {
        if (auto raw = d->get_raw<obj::Object>("OC"); raw && raw->is_ref) ocg = raw->ref;
    }
    // Content without a group still gets an entry; otherwise its EMC would close an enclosing
    // optional-content section.
    if (ocg) ctx.ocg_state.begin_ocg_ref(ocg->id(), where);
    else ctx.ocg_state.begin_marked_content();
    std::int32_t mcid = 0;
    // The flag tells an absent MCID from one that is 0, since 0 is passed on as a real identifier.
    const bool has_mcid = properties_mcid(props, mcid);
    dev.begin_marked_content(tag, has_mcid ? std::optional<std::int32_t>(mcid) : std::nullopt);
    // Sent after the begin call, so the device can attach the text to the sequence just opened.
    if (auto text = properties_actual_text(props)) dev.actual_text(text->as_bytes());
}

// Walks the array in order, since each adjustment shifts the strings after it. In [(A) 120 (B)], A
// is shown, the 120 is applied, and B starts from the adjusted position.
template <device::Device D>
void show_text_array(Context& ctx, D& dev, const Resources& resources, const lurra_syntax::object::Array& a) {
    namespace obj = lurra_syntax::object;
    obj::array::ArrayIter it(a);
    while (auto el = it.next()) {
        std::optional<obj::Object> v;
        // References are resolved with the array's own context; one that can't be resolved is
        // skipped and the rest of the array is still shown.
        if (el->is_ref) v = lurra_syntax::reader::resolve<obj::Object>(el->ref.id(), a.context);
        else v = std::move(el->value);
        if (!v) continue;
        // Elements that are neither strings nor numbers are ignored. The text state is fetched
        // anew for each number, because showing a string in between works on the same context.
        if (const auto* s = v->as<obj::String>()) text::show_text_string(ctx, dev, resources, s->as_bytes());
        else if (const auto* n = v->as<obj::Number>())
            ctx.get_mut().text_state.apply_adjustment(static_cast<float>(n->as_f64()));
    }
}

}  // namespace detail

}  // namespace lurra_interpret::interpret
