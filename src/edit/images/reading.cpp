// The images a page shows, the ones drawn inside Forms included: every Form
// the text model lets the walk enter is walked with a tracker that starts
// from the enclosing clips and the Form's placement.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "cos/document/document.h"
#include "edit/images/common.h"
#include "edit/images/listing.h"
#include "edit/text/lines.h"

namespace dovel_edit::images {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
namespace lines = dovel_edit::text::lines;
using detail::dict_of;
using detail::is_number;
using detail::lossy;
using dovel_content::Pieces;
using dovel_cos::budget::DecodeBudget;

// `entering`, `forms` and `out` are shared by all levels of the recursion: the Forms now being
// walked, outermost first, the decode budget, and the images in drawing order.
struct Walk {
    const Document& doc;
    std::vector<ObjRef> entering;
    lines::FormWalk forms;
    std::vector<PageImage> out;

    // Calls itself for each Form with a fresh state and the Form's own operations; the first error
    // ends the whole walk.
    std::expected<void, EditError> walk(std::span<const Op> ops, const Dict& resources, ImageState& state,
                                        const std::function<std::size_t(const Op&)>& stream_of) {
        std::optional<Dict> xobjects;
        if (const Object* x = resources.get("XObject")) {
            if (const Dict* d = x->as_dict()) xobjects = *d;
            else if (x->as_ref()) xobjects = dict_of(doc, x);
        }
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            // Applied before the `Do` test, so the placement read below reflects every operation
            // up to this one.
            if (auto r = state.apply(op); !r) return r;
            if (op.operator_ != "Do" || op.operands.empty()) continue;
            auto name = op.operands.front().as_name();
            if (!name) continue;
            const Matrix ctm = state.placement().ctm;
            if (auto call = lines::form_call(doc, resources, *name, ctm, entering, forms)) {
                entering.push_back(call->reference);
                Rect clip = state.placement().clip_rect;
                // The box is mapped through the Form's matrix and cut with the enclosing clip: [0
                // 0 100 100], doubled and moved by (50, 50), becomes [50 50 250 250], and a clip
                // of [0 0 200 300] leaves [50 50 200 250]. A missing or malformed box leaves the
                // enclosing clip; no overlap gives an empty one, and the Form is still walked.
                auto bbox = doc.resolve(call->form.dict.get("BBox") ? *call->form.dict.get("BBox") : Object());
                const Array* a = bbox ? bbox->as_array() : nullptr;
                if (a && a->size() == 4 &&
                    std::all_of(a->begin(), a->end(), is_number)) {
                    auto b = call->matrix.bbox(*(*a)[0].as_f64(), *(*a)[1].as_f64(), *(*a)[2].as_f64(),
                                               *(*a)[3].as_f64());
                    auto met = intersection({b[0], b[1], b[2], b[3]}, clip);
                    clip = met ? *met : Rect{0, 0, 0, 0};
                }
                // A separate state, so what the Form changes never reaches the operations after
                // its `Do`.
                ImageState inner(state.placement().clips, call->matrix, clip);
                const Dict& own = call->resources ? *call->resources : resources;
                const auto parsed = dovel_content::parse(call->content);
                // Images in a Form, however deep, report the page stream holding the outermost
                // `Do`, since nested walks get this same number.
                const std::size_t here = stream_of(op);
                auto r = walk(parsed.ops, own, inner, [here](const Op&) { return here; });
                entering.pop_back();
                if (!r) return r;
                continue;
            }
            if (!xobjects) continue;
            const Object* entry = xobjects->get(*name);
            if (!entry || !entry->as_ref()) continue;
            auto target = doc.resolve(*entry);
            const Stream* s = target ? target->as_stream() : nullptr;
            if (!s) continue;
            const Object* subtype = s->dict.get("Subtype");
            if (!subtype || subtype->as_name() != "Image") continue;
            // Form images count too: exactly `kMaxListed` pass, and one more fails the listing
            // instead of cutting it short.
            if (out.size() >= kMaxListed)
                return std::unexpected(EditError::message(fmt::format(fmt::runtime(kTooManyImages), kMaxListed)));
            PageImage img;
            // An image fills the unit square, so the matrix [200 0 0 100 50 60] gives [50 60 250
            // 160]; a rotated image gets the upright box around it.
            auto b = ctm.bbox(0, 0, 1, 1);
            img.rect = {b[0], b[1], b[2], b[3]};
            img.visible_rect = intersection(img.rect, state.placement().clip_rect);
            img.clip_rect = state.placement().clip_rect;
            img.name = lossy(*name);
            img.clips = state.placement().clips;
            img.matrix = ctm;
            img.ctm = ctm;
            img.stream_index = stream_of(op);
            // A position in the operations being walked: for an image in a Form, the Form's
            // content, not the page's.
            img.op_index = i;
            img.reference = entry->as_ref();
            img.width = detail::samples(s->dict, "Width");
            img.height = detail::samples(s->dict, "Height");
            out.push_back(std::move(img));
        }
        return {};
    }
};

}  // namespace

std::expected<std::vector<PageImage>, EditError> reading_images(const Document& doc, std::uint64_t page) {
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    return reading_images(doc, *found);
}

std::expected<std::vector<PageImage>, EditError> reading_images(const Document& doc, const dovel_model::Page& page) {
    lines::FormWalk forms;
    // What the page's own streams leave of this budget is handed on for the Forms.
    auto streams = lines::content_streams_within(doc, page.dict, forms.budget);
    if (!streams) return std::unexpected(streams.error());
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    return reading_images(doc, page, parsed.ops, joined, forms.budget);
}

// `ops` must have been parsed from `joined`, because `op.start` is looked up there to find the
// stream. `left` is copied, so the caller's budget is not drawn down.
std::expected<std::vector<PageImage>, EditError> reading_images(const Document& doc, const dovel_model::Page& page,
                                                                std::span<const Op> ops, const Pieces& joined,
                                                                const DecodeBudget& left) {
    Dict resources = dict_of(doc, page.dict.get("Resources")).value_or(Dict());
    const auto crop = page.crop(doc);
    ImageState state(Rect{crop[0], crop[1], crop[2], crop[3]});
    Walk w{doc, {}, {}, {}};
    w.forms.budget = left;
    auto r = w.walk(ops, resources, state, [&joined](const Op& op) { return joined.piece_of(op.start); });
    if (!r) return std::unexpected(r.error());
    return std::move(w.out);
}

}  // namespace dovel_edit::images
