/*
 * Moves one image drawing to another place in a page's painting order by editing the content
 * streams. Operations are grouped into units, a destination unit is chosen, and one walk over the
 * operations records matrix, clips and graphics state at the cut, at the image and at the
 * insertion point. Those snapshots decide whether the drawing can look the same elsewhere and what
 * state must be written around it. The cut leaves behind the state later content still needs. The
 * drawing is spliced into the joined streams, or gets its own stream when the destination stream
 * carries the DVAdded key.
 */
#include "edit/images/arrange.h"

#include <algorithm>

#include "content/pieces.h"
#include "content/writer.h"
#include "cos/document/document.h"
#include "edit/images/common.h"
#include "edit/images/relocate.h"
#include "edit/images/tracking.h"

namespace dovel_edit::images {

namespace {

using detail::one_of;
using detail::is_identity;

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
namespace lines = dovel_edit::text::lines;
using Bytes = std::vector<std::uint8_t>;

std::unexpected<EditError> refuse_arrange(const char* text) { return std::unexpected(EditError::message(text)); }


// "n" is absent here although it ends a run in ends_run(): a run such as "0 0 5 5 re W n" forms a
// unit that content_units() then drops, because it draws nothing.
bool paints(std::string_view o) {
    return one_of(o, {"\"", "'", "B", "F", "S", "b", "f", "s", "B*", "BI", "Do", "Tj", "TJ", "b*", "f*", "sh"});
}
bool ends_run(std::string_view o) { return one_of(o, {"B", "F", "S", "b", "f", "n", "s", "B*", "b*", "f*"}); }
// A run stops before one of these operators, which then starts the next unit, so a path and the
// state set ahead of it are not merged with a following "Do" or "q".
bool breaks_run(std::string_view o) {
    return one_of(o, {"q", "Q", "\"", "'", "Tj", "TJ", "BI", "BT", "Do", "sh", "BDC", "BMC", "EMC"});
}
bool is_marked_open(std::string_view o) { return o == "BDC" || o == "BMC"; }

constexpr std::string_view kQ[] = {"q"};
constexpr std::string_view kMarked[] = {"BDC", "BMC"};


// The operations units are formed among: inside a page-wide wrapper.
Unit unit_range(std::span<const Op> ops) {
    // The wrapper counts as page-wide only if the first "q" is closed by the very last "Q". "q /Im
    // Do Q" gives {1, 2}, while in "q Q q Q" the depth is back to zero at index 1, so the range
    // stays {0, 4}.
    const std::size_t n = ops.size();
    if (n < 2 || ops.front().operator_ != "q" || ops.back().operator_ != "Q") return {0, n};
    std::size_t depth = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (ops[k].operator_ == "q") ++depth;
        else if (ops[k].operator_ == "Q" && depth > 0) --depth;
        if (depth == 0) return k == n - 1 ? Unit{1, n - 1} : Unit{0, n};
    }
    return {0, n};
}

// Splits the range into adjoining units that cover it without gaps. Painting is not looked at
// here, so pure state changes also come out as units.
std::vector<Unit> all_units(std::span<const Op> ops, const Unit& range) {
    std::vector<Unit> out;
    const std::size_t hi = range.end;
    std::size_t k = range.start;
    while (k < hi) {
        const std::string_view o = ops[k].operator_;
        // An opener without its closer takes everything up to the end of the range; the balance
        // checks in arrange_image() later refuse to move an image out of or next to such a unit.
        std::size_t end = hi;
        if (o == "q") {
            end = sequence_end(ops, k, hi, kQ, "Q");
        } else if (is_marked_open(o)) {
            end = sequence_end(ops, k, hi, kMarked, "EMC");
        } else if (o == "BT") {
            for (std::size_t j = k + 1; j < hi; ++j)
                if (ops[j].operator_ == "ET") {
                    end = j + 1;
                    break;
                }
        } else if (o == "BI" || o == "Do" || o == "sh") {
            end = k + 1;
        } else {
            for (std::size_t j = k; j < hi; ++j) {
                const std::string_view p = ops[j].operator_;
                // The j > k test lets a run begin with a breaking operator, for example a stray
                // "Q" or a "Tj" outside a text object. Without it the unit would be empty and the
                // outer loop would not advance.
                if (j > k && breaks_run(p)) {
                    end = j;
                    break;
                }
                if (ends_run(p)) {
                    end = j + 1;
                    break;
                }
            }
        }
        out.push_back({k, end});
        k = end;
    }
    return out;
}

// The stream of the page holding a joined byte.
std::size_t stream_of(const dovel_content::Pieces& joined, std::size_t byte) { return joined.piece_of(byte); }

// The graphics state in force at the insertion point, taken before the operation there runs. It is
// compared with the image's own state to find what has to be written again or refused.
struct Snapshot {
    EffectiveGState ext;
    DrawingState drawing;
    Matrix ctm;
    std::vector<ClipPath> clips;
};

Bytes text_of(std::span<const Op> ops) {
    if (ops.empty()) return {};
    // The newlines on both sides keep the inserted operators from joining up with the bytes next
    // to them, such as an "f" directly before a "q". No operations give no bytes at all, so an
    // empty replacement is a plain cut.
    Bytes out{'\n'};
    const Bytes body = dovel_content::serialize_ops(ops);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back('\n');
    return out;
}

}  // namespace

std::vector<Unit> content_units(std::span<const Op> ops) {
    std::vector<Unit> out;
    for (const Unit& u : all_units(ops, unit_range(ops))) {
        if (u.start >= u.end || u.end > ops.size()) continue;
        bool painting = false;
        // One painting operator anywhere in the unit is enough, including one nested inside
        // further "q" pairs.
        for (std::size_t k = u.start; k < u.end && !painting; ++k) painting = paints(ops[k].operator_);
        if (painting) out.push_back(u);
    }
    return out;
}

bool balanced_arrange_span(std::span<const Op> ops, std::size_t start, std::size_t end) {
    if (end > ops.size() || end < start) return false;
    // The two kinds are counted separately, and a closer without an opener inside the span fails
    // at once. "Q q" is therefore refused although its totals match. An empty span is balanced.
    std::size_t q = 0, marked = 0;
    for (std::size_t k = start; k < end; ++k) {
        const std::string_view o = ops[k].operator_;
        if (o == "q") {
            ++q;
        } else if (is_marked_open(o)) {
            ++marked;
        } else if (o == "Q") {
            if (q == 0) return false;
            --q;
        } else if (o == "EMC") {
            if (marked == 0) return false;
            --marked;
        }
    }
    return q == 0 && marked == 0;
}

std::expected<ArrangeSpan, EditError> determine_arrange_spans(std::span<const Op> ops, std::size_t image,
                                                              const Unit& unit, bool other, bool marked) {
    std::optional<ImageScope> scope;
    // A failure of image_scopes() is not passed on; the image is then treated as having no scope
    // of its own and the cases below choose the span from the unit.
    if (auto scopes = image_scopes(ops, image, "arranged", ops.size()); scopes) scope = scopes->isolating_scope;
    std::size_t first = 0, last = 0, anchor = 0;
    const std::size_t whole_last = unit.end > 0 ? unit.end - 1 : 0;
    // The opening BDC or BMC is stepped over so that the image's own state is read from the
    // operation after it. The minimum keeps the anchor from passing the image.
    const std::size_t marked_anchor = std::min(image, unit.start + 1);
    // A scope that reaches outside the unit, such as the page-wide wrapper, is not used, since
    // cutting it would take other units along. For a marked unit holding just the image the whole
    // unit goes, so that its tag moves with the drawing.
    if (scope && scope->q >= unit.start && scope->Q < unit.end) {
        if (other || !marked) first = scope->q, last = scope->Q, anchor = scope->q;
        else first = unit.start, last = whole_last, anchor = marked_anchor;
    } else if (other) {
        // Other content in the unit has to stay where it is, so the "Do" alone is cut.
        first = last = anchor = image;
    } else if (!marked) {
        first = unit.start, last = whole_last, anchor = unit.start;
    } else {
        first = unit.start, last = whole_last, anchor = marked_anchor;
    }
    // first and last are both inclusive up to here, hence last + 1; the returned span is half-open
    // like Unit.
    if (!balanced_arrange_span(ops, first, last + 1))
        return refuse_arrange("cannot arrange an image across graphics or marked-content boundaries");
    if (first >= ops.size() || last >= ops.size()) return refuse_arrange("the image content unit could not be located");
    return ArrangeSpan{first, last + 1, ops[first].start, ops[last].end, anchor};
}

std::expected<void, EditError> arrange_image(Document& doc, const dovel_model::Page& page,
                                             std::span<const ContentStream> streams, const PageImage& image,
                                             ArrangeDirection direction) {
    const dovel_content::Pieces joined = lines::joined(streams);
    // The parsed operations are a temporary that lives until the call returns, so the span over
    // them stays valid for the whole edit.
    return arrange_image(doc, page, streams, joined, joined.parse().ops, image, direction);
}

std::expected<void, EditError> arrange_image(Document& doc, const dovel_model::Page& page,
                                             std::span<const ContentStream> streams,
                                             const dovel_content::Pieces& joined, std::span<const Op> ops,
                                             const PageImage& image, ArrangeDirection direction) {
    const std::size_t n = ops.size(), at = image.op_index;
    if (at >= n || ops[at].operator_ != "Do") return refuse_arrange("the image operation could not be located");

    const std::vector<Unit> units = content_units(ops);
    auto unit_it = std::find_if(units.begin(), units.end(), [&](const Unit& u) { return u.start <= at && at < u.end; });
    if (unit_it == units.end()) return refuse_arrange("the image content unit could not be located");
    const Unit unit = *unit_it;
    const std::size_t pos = static_cast<std::size_t>(unit_it - units.begin());
    bool other = false;
    // Decides between moving a whole unit and pulling the image out of one. With other painting in
    // the unit, a page with a single unit still has somewhere to move the image: the edge of that
    // unit.
    for (std::size_t k = unit.start; k < unit.end && !other; ++k) other = k != at && paints(ops[k].operator_);
    if (!other && units.size() == 1) return refuse_arrange("the page has only one content unit to arrange");

    // Depends on the numeric values of ArrangeDirection: even ones move towards the front, odd
    // ones towards the back. Reordering the enumerators would change the direction. Later in the
    // content means further in front, since later drawings paint over earlier ones.
    const bool front = static_cast<unsigned>(direction) % 2 == 0;
    Unit dest;
    if (front) {
        if (pos + 1 == units.size()) {
            if (!other) return refuse_arrange("the image is already in front");
            dest = unit;
        } else {
            dest = direction == ArrangeDirection::BringToFront ? units.back() : units[pos + 1];
        }
    } else {
        if (pos == 0) {
            if (!other) return refuse_arrange("the image is already at the back");
            dest = unit;
        } else {
            dest = direction == ArrangeDirection::SendToBack ? units.front() : units[pos - 1];
        }
    }
    if (!balanced_arrange_span(ops, unit.start, unit.end) || !balanced_arrange_span(ops, dest.start, dest.end))
        return refuse_arrange("cannot arrange an image across graphics or marked-content boundaries");

    const bool marked = is_marked_open(ops[unit.start].operator_);
    // Counts the marked-content sequences open at the image from the start of the page. One is
    // allowed if the unit itself opens it, because it travels along; in "q /A BMC /Im Do EMC Q"
    // the unit starts with "q", so the count of 1 is already too high.
    std::size_t open_marked = 0;
    for (std::size_t k = 0; k < at; ++k) {
        if (is_marked_open(ops[k].operator_)) ++open_marked;
        else if (ops[k].operator_ == "EMC" && open_marked > 0) --open_marked;
    }
    if (open_marked > (marked ? 1u : 0u))
        return refuse_arrange("cannot rearrange an image out of a nested marked-content sequence");
    if (other && marked) return refuse_arrange("cannot rearrange an image that shares a marked-content sequence with other content");

    auto span = determine_arrange_spans(ops, at, unit, other, marked);
    if (!span) return std::unexpected(span.error());

    // The insertion point.
    std::size_t insert_at = 0, insert_byte = 0, insert_stream = 0;
    if (front) {
        insert_at = dest.end;
        if (insert_at < 1 || insert_at > n) return refuse_arrange("the destination content unit could not be located");
        insert_byte = ops[insert_at - 1].end;
        // At the front the insertion byte is one past the last operation and may already belong to
        // the next stream, so the byte before it names the stream.
        insert_stream = stream_of(joined, insert_byte > 0 ? insert_byte - 1 : 0);
    } else {
        insert_at = dest.start;
        if (insert_at >= n) return refuse_arrange("the destination content unit could not be located");
        insert_byte = ops[insert_at].start;
        insert_stream = stream_of(joined, insert_byte);
    }
    const bool into_added = insert_stream < streams.size() && streams[insert_stream].dict.contains("DVAdded");
    if (into_added) {
        // A stream with this key is not edited as text. The move goes on only if the image lies
        // elsewhere, the destination unit lies wholly inside that stream and no other operation
        // reaches into it, because the drawing is then put before or after the stream as a whole.
        bool whole = image.stream_index != insert_stream;
        for (std::size_t k = 0; k < n && whole; ++k) {
            const auto [p0, p1] = joined.pieces_of(ops[k]);
            const bool inside = p0 == insert_stream && p1 == insert_stream;
            const bool touches = p0 <= insert_stream && insert_stream <= p1;
            whole = (k >= dest.start && k < dest.end) ? inside : !touches;
        }
        if (!whole) return refuse_arrange("cannot arrange an image inside an added item's content stream");
    }

    Leaked leaked = scan_leaking_ops(ops, span->first, span->end);

    const Dict resources = detail::dict_of(doc, page.dict.get("Resources")).value_or(Dict());
    const Dict ext_gstates = detail::dict_of(doc, resources.get("ExtGState")).value_or(Dict());

    // One walk up to the furthest operation a snapshot needs.
    const auto crop = page.crop(doc);
    ImageState placement({crop[0], crop[1], crop[2], crop[3]});
    ExtendedGStateTracker ext;
    DrawingStateTracker drawing;
    // The walk must reach the end of the cut, the anchor, the image and the insertion point,
    // whichever comes last; the insertion point can be n, past the final operation.
    const std::size_t limit = std::max({span->end, span->anchor + 1, at + 1, insert_at});
    Matrix before_span, after_span, anchor_ctm;
    std::vector<ClipPath> anchor_clips;
    EffectiveGState image_ext;
    std::vector<RecordedGs> image_gs;
    DrawingState image_drawing;
    Snapshot destination;
    for (std::size_t k = 0; k <= limit && k <= n; ++k) {
        const Matrix& ctm = placement.placement().ctm;
        // Snapshots are taken before operation k is applied, so they hold the state that operation
        // would see. after_span is the exception: it is read once the last cut operation has been
        // applied.
        if (k == span->first) before_span = ctm;
        if (k == span->anchor) anchor_ctm = ctm, anchor_clips = placement.placement().clips;
        if (k == at) image_ext = ext.state(), image_gs = ext.recorded(), image_drawing = drawing.state();
        if (k == insert_at) destination = {ext.state(), drawing.state(), ctm, placement.placement().clips};
        if (k == limit || k == n) break;
        const Op& op = ops[k];
        // ctm is a reference and apply() may change what it refers to, so the matrix in force
        // before the operation is copied for the extended state tracker.
        const Matrix before = ctm;
        if (auto r = placement.apply(op); !r) return std::unexpected(r.error());
        if (auto r = ext.step(op, ext_gstates, doc, before); !r) return std::unexpected(r.error());
        if (auto r = drawing.step(op); !r) return std::unexpected(r.error());
        // A graphics state dictionary can set the font and the rendering intent without "Tf" or
        // "ri". The drawing tracker sees operators only, so both effects are passed on here, after
        // ext.step() has read the dictionary.
        if (op.operator_ == "gs") {
            if (auto name = op.operands.empty() ? std::nullopt : op.operands.front().as_name()) {
                const Object* d = ext.cached(*name);
                const Dict* dd = d ? d->as_dict() : nullptr;
                if (dd && dd->contains("Font")) drawing.clear_font();
            }
            if (const auto& ri = ext.state().rendering_intent)
                if (auto r = drawing.step(Op("ri", {Object::name(*ri)})); !r) return std::unexpected(r.error());
        }
        if (k + 1 == span->end) after_span = placement.placement().ctm;
    }
    // The drawing's matrix is written relative to the one at the destination, which needs the
    // inverse.
    if (!destination.ctm.invert()) return refuse_arrange(kNonInvertible);

    // The image's own state.
    std::size_t byte_start = span->byte_start, byte_end = span->byte_end;
    bool has_marker = false;
    for (std::size_t k = span->anchor; k < at; ++k) has_marker = has_marker || is_crop_marker(ops[k]);
    std::optional<ExtractedScopeState> scope;
    if (!has_marker) {
        auto got = extract_scope_state(ops, span->anchor, at, anchor_ctm);
        if (!got) return std::unexpected(got.error());
        scope = std::move(*got);
    }
    // Falls back to the bare "Do" with an empty scope. State set between the anchor and the image
    // is not lost, because image_drawing and image_gs were recorded at the image itself. A marked
    // unit holding just the image is still cut whole, as its tag is written again.
    if (!scope) {
        if (span->anchor == at) return refuse_arrange("unsupported graphics state: unable to cleanly extract image scope state");
        if (!marked || other) byte_start = ops[at].start, byte_end = ops[at].end;
        auto got = extract_scope_state(ops, at, at, image.ctm);
        if (!got) return std::unexpected(got.error());
        if (!*got) return refuse_arrange("unsupported graphics state: unable to cleanly extract image scope state");
        scope = std::move(*got);
    }

    // Clipping.
    const char* kPreserve = "unsupported graphics state: the image clipping path cannot be cleanly preserved";
    // The clips the moved drawing will set up itself. If the scope has clip operations these are
    // the ones added after the anchor; otherwise it is the full list, written out below.
    std::span<const ClipPath> recreated(image.clips);
    if (!scope->clip_ops.empty()) {
        if (image.clips.size() < anchor_clips.size() ||
            !std::equal(anchor_clips.begin(), anchor_clips.end(), image.clips.begin()))
            return refuse_arrange(kPreserve);
        recreated = recreated.subspan(anchor_clips.size());
    }
    auto holds = [](std::span<const ClipPath> set, const ClipPath& c) {
        return std::find(set.begin(), set.end(), c) != set.end();
    };
    bool same_clip = true;
    // A clip at the destination must already apply to the image, and a clip of the image must
    // either hold at the destination or be recreated. Moving "/Im Do" past "0 0 50 50 re W n"
    // fails the first condition.
    for (const ClipPath& c : destination.clips) same_clip = same_clip && holds(image.clips, c);
    for (const ClipPath& c : image.clips) same_clip = same_clip && (holds(destination.clips, c) || holds(recreated, c));
    if (!same_clip)
        return refuse_arrange("unsupported graphics state: moving the image past a clipping path would change what part of it shows");
    if (scope->clip_ops.empty() && !image.clips.empty()) {
        for (const ClipPath& c : image.clips) {
            auto written = clip_path_to_ops(c);
            if (!written) return refuse_arrange(kPreserve);
            scope->clip_ops.insert(scope->clip_ops.end(), written->begin(), written->end());
        }
        if (scope->clip_ops.empty()) return refuse_arrange("unsupported graphics state: inherited clipping path cannot be cleanly preserved");
    }

    // The extended graphics state the drawing would have at the destination.
    EffectiveGState merged = destination.ext;
    for (const RecordedGs& g : image_gs)
        if (const Object* d = ext.cached(g.name)) merge_shared(merged, *d, doc, g.ctm);
    if (visually_differs(merged, image_ext))
        return refuse_arrange(
            "unsupported graphics state: moving the image would alter opacity, blend mode, soft mask, or printing "
            "parameters");

    std::optional<Op> carried;
    bool close_marked = false;
    if (marked && !other) {
        carried = ops[unit.start];
        close_marked = ops[unit.end - 1].operator_ == "EMC";
    }
    const std::vector<Op> inherited =
        compute_inherited_drawing_ops(image_drawing, destination.drawing, scope->state_ops);
    auto relocated =
        build_relocated_unit_ops(carried, image_gs, inherited, *scope, destination.ctm, image.ctm, close_marked);
    if (!relocated) return std::unexpected(relocated.error());
    const Bytes relocated_text = text_of(*relocated);

    // The transform the cut-out stretch leaves behind.
    Matrix left = Matrix{};
    // The net transform of the cut: applied before before_span it gives after_span. For a cut
    // "/Tag BMC 2 0 0 2 0 0 cm /Im Do EMC" it is a scale by 2, which later content still relies
    // on.
    if (auto inv = before_span.invert()) left = after_span.then(*inv);
    if (!is_identity(left)) {
        if (leaked.clip) return refuse_arrange("unsupported graphics state: moving the image would alter clipping path transform");
        if (std::none_of(leaked.ops.begin(), leaked.ops.end(), [](const Op& o) { return o.operator_ == "cm"; }))
            leaked.ops.insert(leaked.ops.begin(), cm_op(left));
    }
    const Bytes leaked_text = text_of(leaked.ops);

    if (!into_added) {
        std::vector<dovel_content::Replacement> edits;
        // The edits are listed in byte order, and an insertion exactly at either edge of the cut
        // is accepted.
        if (insert_byte >= byte_end) {
            edits.push_back({byte_start, byte_end, leaked_text});
            edits.push_back({insert_byte, insert_byte, relocated_text});
        } else if (insert_byte <= byte_start) {
            edits.push_back({insert_byte, insert_byte, relocated_text});
            edits.push_back({byte_start, byte_end, leaked_text});
        } else {
            return refuse_arrange("cannot arrange image into overlapping content range");
        }
        auto contents = lines::rewritten_contents(doc, streams, joined.splice(edits));
        if (!contents) return std::unexpected(contents.error());
        auto set = lines::set_page_entry(doc, page.reference, "Contents", std::move(*contents));
        if (!set) return std::unexpected(EditError(set.error()));
        return {};
    }

    // Before the added stream for a move to the back, after it for a move to the front. The number
    // counts streams and is used as an index into the rewritten entries below, so the two must
    // correspond.
    const std::size_t place = insert_stream + (front ? 1 : 0);
    if (auto damaged = lines::drawn_before_damage(streams, place)) return std::unexpected(*damaged);
    auto contents = lines::rewritten_contents(
        doc, streams, joined.splice(dovel_content::Replacement{byte_start, byte_end, leaked_text}));
    if (!contents) return std::unexpected(contents.error());
    Array entries;
    // A lone entry is wrapped in an array so that the new stream can be placed beside it.
    if (const Array* a = contents->as_array()) entries = *a;
    else entries.push_back(std::move(*contents));
    // Tested before the new stream is added to the document. A place equal to the size is valid
    // and appends.
    if (place > entries.size()) return refuse_arrange("the destination content stream is missing");
    const std::uint32_t number = doc.add(Object(dovel_cos::object::Stream::flate(Dict(), relocated_text)));
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(place), Object::reference(number, 0));
    auto set = lines::set_page_entry(doc, page.reference, "Contents", Object(std::move(entries)));
    if (!set) return std::unexpected(EditError(set.error()));
    return {};
}

}  // namespace dovel_edit::images
