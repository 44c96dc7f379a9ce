/*
 * Reads a page's content into one list of movable objects (added items, text paragraphs, images
 * and forms) and moves a selection of them. Reading first decodes and checks the content streams
 * against size, count and nesting limits, then finds where each added item is placed, and finally
 * takes paragraphs and images from a single shared parse. A target is a kind plus an index into
 * that kind's own reading, so it holds only while the page stays unchanged. Moving works on a
 * clone of the document, which replaces the original only after each step has succeeded and the
 * page can be read again.
 */
#include "edit/objects/objects.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "content/matrix.h"
#include "content/ops.h"
#include "content/writer.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/added/store.h"
#include "edit/images/change.h"
#include "edit/images/listing.h"
#include "edit/text/blocks.h"
#include "edit/text/rewrite.h"

namespace dovel_edit::objects {

namespace {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_content::Pieces;
using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace lines = dovel_edit::text::lines;

std::unexpected<EditError> objects_refuse(const char* text) { return std::unexpected(EditError::message(text)); }

// The isfinite test rejects NaN and infinity even when the limit itself is INFINITY, as has_area
// uses it.
bool objects_finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

Six six_of(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }
Matrix matrix_of(const Six& s) { return {s[0], s[1], s[2], s[3], s[4], s[5]}; }

// The resolved value's dictionary: a dictionary, or a stream's.
std::optional<Dict> objects_dict_of(const Document& doc, const Object& o) {
    auto r = doc.resolve(o);
    if (!r) return std::nullopt;
    if (const Dict* d = r->as_dict()) return *d;
    if (const auto* s = r->as_stream()) return s->dict;
    return std::nullopt;
}

// The references of the page's added items' streams, and how many there are.
struct PageAdded {
    std::vector<dovel_edit::added::types::Added> items;
    std::set<ObjRef> streams;
};

PageAdded page_added(const Document& doc, std::uint64_t page) {
    PageAdded out;
    for (auto& item : dovel_edit::added::store::scan_markers(doc).added) {
        if (item.page != page) continue;
        out.streams.insert(item.stream);
        out.items.push_back(std::move(item));
    }
    return out;
}

// Whether the stream at /Contents position `position` is one of `streams`.
bool in_added_stream(std::span<const ContentStream> list, std::size_t position, const std::set<ObjRef>& streams) {
    // An entry written directly in the array, not as a reference, never matches, because added
    // streams are known by reference only.
    if (streams.empty() || position >= list.size()) return false;
    auto ref = list[position].entry.as_ref();
    return ref && streams.contains(*ref);
}

bool matrix_within(const Six& m, double limit) {
    return std::all_of(m.begin(), m.end(), [&](double v) { return objects_finite_within(v, limit); });
}

// The numbers of an array that holds only integers and reals.
std::optional<std::vector<double>> plain_numbers(const Document& doc, const Object* o) {
    // A missing value or a non-array gives nullopt, and an array holding anything but numbers
    // gives an empty vector. A caller that expects a fixed count, as read_placement does with 4,
    // refuses both through its size check.
    if (!o) return std::nullopt;
    auto r = doc.resolve(*o);
    const Array* a = r ? r->as_array() : nullptr;
    if (!a) return std::nullopt;
    std::vector<double> out;
    for (const Object& e : *a) {
        if (e.kind() != Object::Kind::Integer && e.kind() != Object::Kind::Real) return std::vector<double>{};
        out.push_back(*e.as_f64());
    }
    return out;
}

// One added item's placement from its stream's parameters.
std::expected<AddedGeometry, EditError> read_placement(const Document& doc, ObjRef stream, const Six& cm,
                                                       const Matrix& ctm) {
    Object object;
    if (auto loaded = doc.try_get_reference(stream.num, stream.generation); loaded && *loaded) object = **loaded;
    const Dict* dict = object.as_dict();
    if (const auto* s = object.as_stream()) dict = &s->dict;
    if (!dict || !dict->get("DVAdded")) return objects_refuse(kNoParameters);
    auto params = objects_dict_of(doc, *dict->get("DVAdded"));
    if (!params) return objects_refuse(kNoParameters);
    AddedGeometry g;
    // Until the item is first moved, Rect is expressed in the space of the stream's own cm, so
    // origin starts out equal to placement.
    g.placement = cm;
    g.origin = cm;
    // translate_added changes the cm and Rect together and keeps here the matrix Rect is still
    // measured in. With an identity cm and a move of 10 to the right, the cm becomes "1 0 0 1 10
    // 0" and Rect also shifts by 10. Reading Rect through the new cm would count the move twice,
    // so origin stays the identity.
    if (const Object* mo = params->get("MoveOrigin")) {
        auto r = doc.resolve(*mo);
        const Array* a = r ? r->as_array() : nullptr;
        std::optional<Matrix> m;
        if (a && a->size() == 6) m = Matrix::from_operands(*a);
        if (!m) return objects_refuse(kAddedInvalid);
        g.origin = six_of(*m);
    }
    const Object* rect = params->get("Rect");
    if (!rect) return objects_refuse(kNoRectangle);
    auto resolved = doc.resolve(*rect);
    if (!resolved || !resolved->as_array()) return objects_refuse(kNoRectangle);
    auto nums = plain_numbers(doc, rect);
    if (!nums || nums->size() != 4) return objects_refuse(kAddedInvalid);
    g.rect = {(*nums)[0], (*nums)[1], (*nums)[2], (*nums)[3]};
    g.ctm = six_of(ctm);
    // The numbers come from the file, so they are bounded before any of them enters the matrix
    // products below.
    if (!matrix_within(g.placement, kMaxMatrixNumber) || !matrix_within(g.origin, kMaxMatrixNumber) ||
        !matrix_within(g.ctm, kMaxMatrixNumber) || !valid_rect(g.rect))
        return objects_refuse(kAddedInvalid);
    // The box on the page: Rect goes through origin first and then through the matrix in force
    // before the stream's q.
    g.bounds = matrix_of(g.origin).then(ctm).bbox(g.rect[0], g.rect[1], g.rect[2], g.rect[3]);
    g.parameters = std::move(*params);
    return g;
}

// The determinant test of a placement: non-singular with a finite inverse.
bool has_area(const Matrix& m) {
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || det == 0) return false;
    // Compares the determinant with the size of its two products, so near-cancellation counts as
    // singular at any scale. The negated form also refuses when the comparison involves NaN.
    if (!(std::fabs(det) > dovel_content::kSingularRatio * (std::fabs(m.a * m.d) + std::fabs(m.b * m.c))))
        return false;
    auto inv = m.invert();
    if (!inv) return false;
    // An infinite limit leaves only the finiteness test: a tiny determinant can still overflow the
    // inverse.
    return matrix_within(six_of(*inv), INFINITY);
}

// (dx, dy) under the inverse of m's linear part.
std::array<double, 2> unmoved(const Matrix& m, double dx, double dy) {
    // Divides by the determinant, so callers must have passed m through has_area. For a scale of 2
    // both ways, a page move of 10 gives 10 * 2 / 4 = 5. The translation of m plays no part, since
    // an offset has no position.
    const double det = m.a * m.d - m.b * m.c;
    return {(dx * m.d - dy * m.c) / det, (dy * m.a - dx * m.b) / det};
}

Array reals(std::span<const double> v) {
    Array a;
    for (double x : v) a.push_back(Object::real(x));
    return a;
}

}  // namespace

// Edges must be strictly ordered, so a rectangle of zero width or height is refused, as is one
// with a NaN edge.
bool valid_rect(const Rect& r) {
    return std::all_of(r.begin(), r.end(), [](double v) { return objects_finite_within(v, kMaxExtent); }) &&
           r[2] > r[0] && r[3] > r[1];
}

// ---- content checks ----

std::expected<std::vector<ContentStream>, EditError> checked_streams(const Document& doc, std::uint64_t page) {
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    std::vector<Object> entries;
    // A page without /Contents gives an empty list, not an error.
    if (const Object* contents = found->dict.get("Contents")) {
        auto resolved = doc.resolve(*contents);
        if (const Array* a = resolved ? resolved->as_array() : nullptr) {
            if (a->size() > kMaxContentStreams) return objects_refuse(kTooManyStreams);
            entries.assign(a->begin(), a->end());
        } else {
            // A single stream is treated as an array of one. The unresolved entry is kept, because
            // its reference is what identifies added streams later.
            entries.push_back(*contents);
        }
    }
    // The budget object sets no total of its own here. The page total is kept in left, which also
    // caps each decode.
    dovel_cos::budget::DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    std::uint64_t left = kMaxPageBytes;
    std::uint64_t operations = 0;
    std::size_t nesting = 0;
    std::vector<ContentStream> out;
    out.reserve(entries.size());
    for (Object& entry : entries) {
        auto resolved = doc.resolve(entry);
        const auto* stream = resolved ? resolved->as_stream() : nullptr;
        if (!stream) return objects_refuse(kStreamMissing);
        auto decoded = budget.decode_with_damage(doc, *stream, std::min(kMaxStreamBytes, left));
        if (!decoded) return objects_refuse(kUndecodable);
        if (decoded->second) return objects_refuse(kDamaged);
        // Keeps the subtraction from left further down from wrapping around.
        if (decoded->first.size() > left) return objects_refuse(kPageTooLarge);
        const auto parsed = dovel_content::parse(decoded->first);
        // Saturates on overflow, so a huge count still fails the limit.
        operations = operations + parsed.ops.size() < operations ? UINT64_MAX : operations + parsed.ops.size();
        if (operations > kMaxOperations) return objects_refuse(kTooManyOps);
        // Nesting carries on from one stream to the next, because the streams of a page share one
        // graphics state. A Q without a matching q is ignored, as in placements_in.
        for (const Op& op : parsed.ops) {
            if (op.operator_ == "q") {
                if (++nesting > kMaxNesting) return objects_refuse(kNestedTooDeeply);
            } else if (op.operator_ == "Q" && nesting > 0) {
                --nesting;
            }
        }
        left -= decoded->first.size();
        ContentStream kept;
        kept.data = std::move(decoded->first);
        kept.entry = std::move(entry);
        kept.dict = stream->dict;
        out.push_back(std::move(kept));
    }
    return out;
}

// ---- added-item geometry ----

namespace {

// The placements of `added` over the page's checked streams.
std::expected<AddedPlacements, EditError> placements_in(const Document& doc, std::span<const ContentStream> streams,
                                                       const PageAdded& added) {
    // Walks the joined content once, tracking the current matrix. An added stream must begin with
    // q followed directly by cm, each lying wholly inside that stream; that cm is the item's
    // placement. Anything else is refused, since translate_added moves an item by rewriting just
    // that one operation.
    AddedPlacements out;
    if (added.items.empty()) return out;
    out.joined = lines::joined(streams);
    const auto parsed = out.joined.parse();
    const auto& ops = parsed.ops;

    // Per added stream position: the number of its opening "q" and the
    // matrix before it.
    std::map<std::size_t, std::pair<std::size_t, Matrix>> openings;
    // Keyed by stream position, so the items come out in the order they are drawn.
    std::map<std::size_t, AddedGeometry> found;
    Matrix ctm;
    std::vector<Matrix> saved;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        // An operation may begin in one stream and end in a later one, because the streams are
        // joined before parsing.
        const auto [first, last] = out.joined.pieces_of(op);
        const bool whole = first == last;
        if (in_added_stream(streams, first, added.streams)) {
            auto open = openings.find(first);
            if (open == openings.end()) {
                if (!whole || op.operator_ != "q") return objects_refuse(kUnsupportedPlacement);
                // Keeps the matrix from before the q. The cm that follows is the placement itself
                // and must not be included in it.
                openings.emplace(first, std::make_pair(i, ctm));
            } else if (open->second.first + 1 == i) {
                if (!whole || op.operator_ != "cm") return objects_refuse(kUnsupportedPlacement);
                auto cm = op.nums<6>();
                if (!cm) return objects_refuse(kAddedInvalid);
                auto ref = streams[first].entry.as_ref();
                auto g = read_placement(doc, *ref, *cm, open->second.second);
                if (!g) return std::unexpected(g.error());
                g->stream_index = first;
                g->placement_op = i;
                found.insert_or_assign(first, std::move(*g));
            }
        }
        if (op.operator_ == "cm") {
            // The new matrix applies before the current one: cm maps into the space that was in
            // force until now.
            if (auto m = op.nums<6>()) ctm = matrix_of(*m).then(ctm);
        } else if (op.operator_ == "q") {
            if (saved.size() >= kMaxNesting) return objects_refuse(kNestedTooDeeply);
            saved.push_back(ctm);
        } else if (op.operator_ == "Q" && !saved.empty()) {
            ctm = saved.back();
            saved.pop_back();
        }
    }
    for (auto& [position, g] : found) out.items.push_back(std::move(g));
    // Catches a stream that is missing from /Contents or holds no cm after its q, and also one
    // listed twice, which would give two placements for one item.
    if (out.items.size() != added.items.size()) return objects_refuse(kNoPlacement);
    return out;
}

}  // namespace

std::expected<AddedPlacements, EditError> added_geometry(const Document& doc, std::uint64_t page) {
    const PageAdded added = page_added(doc, page);
    if (added.items.empty()) return AddedPlacements{};
    auto streams = checked_streams(doc, page);
    if (!streams) return std::unexpected(streams.error());
    return placements_in(doc, *streams, added);
}

// ---- moving added items ----

std::expected<void, EditError> translate_added(Document& doc, std::uint64_t page,
                                               std::span<const std::size_t> indices, double dx, double dy) {
    // Computes and checks all the changes before the first write, but the writes themselves can
    // still fail partway. Callers that need all or nothing pass a clone, as move_objects does.
    if (indices.empty()) return {};
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    auto streams = checked_streams(doc, page);
    if (!streams) return std::unexpected(streams.error());
    auto placements = added_geometry(doc, page);
    if (!placements) return std::unexpected(placements.error());
    // Parses the same joined bytes as placements_in did, so each placement_op number finds its
    // operation again.
    const auto parsed = placements->joined.parse();

    std::vector<std::pair<std::size_t, Dict>> new_params;
    std::map<std::size_t, Op> new_cms;
    for (std::size_t index : indices) {
        if (index >= placements->items.size()) return objects_refuse(kAddedGone);
        const AddedGeometry& g = placements->items[index];
        const Matrix ctm = matrix_of(g.ctm);
        const Matrix m = matrix_of(g.origin).then(ctm);
        // Both matrices are inverted below: m to shift Rect, and ctm to shift the cm.
        if (!has_area(m) || !has_area(ctm)) return objects_refuse(kNoArea);
        const auto [ux, uy] = unmoved(m, dx, dy);
        const Rect moved{g.rect[0] + ux, g.rect[1] + uy, g.rect[2] + ux, g.rect[3] + uy};
        if (!valid_rect(moved)) return objects_refuse(kAddedTooFar);
        // The same page move has to be expressed in two spaces. With ctm scaling by 2 and origin
        // by 3, a move of 12 shifts Rect by 12 / 6 = 2 and the cm by 12 / 2 = 6. Both land 12
        // further on the page.
        const auto [tx, ty] = unmoved(ctm, dx, dy);
        Six cm = g.placement;
        cm[4] += tx;
        cm[5] += ty;
        if (!matrix_within(cm, kMaxMatrixNumber)) return objects_refuse(kAddedTooFar);
        Dict params = g.parameters;
        params.set("MoveOrigin", Object(reals(g.origin)));
        params.set("Rect", Object(reals(moved)));
        new_params.emplace_back(g.stream_index, std::move(params));
        // An index given twice is computed from the same unchanged geometry both times, so the
        // item moves once.
        new_cms.insert_or_assign(g.placement_op, Op("cm", reals(cm)));
    }

    std::vector<dovel_content::Replacement> replacements;
    for (const auto& [number, op] : new_cms) {
        if (number >= parsed.ops.size()) return objects_refuse(kPlacementMissing);
        std::vector<std::uint8_t> bytes;
        dovel_content::write_op(op, bytes);
        // The replacement covers only the operation's own bytes, so the newline that write_op adds
        // is dropped.
        if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
        replacements.push_back({parsed.ops[number].start, parsed.ops[number].end, std::move(bytes)});
    }
    const auto fresh = placements->joined.splice(replacements);
    auto contents = lines::rewritten_contents(doc, *streams, fresh);
    if (!contents) return std::unexpected(contents.error());
    std::vector<Object> list;
    if (const Array* a = contents->as_array()) list = *a;
    else list.push_back(*contents);
    // Looks the stream up by position in the rewritten list, so the new parameters go to the
    // stream holding the new cm. Updating only one of the two would leave the drawing and the
    // recorded rectangle apart.
    for (auto& [position, params] : new_params) {
        auto ref = position < list.size() ? list[position].as_ref() : std::nullopt;
        if (!ref) return objects_refuse(kAddedStreamMissing);
        auto updated = doc.update_dict(*ref, [&](Dict& d) { d.set("DVAdded", Object(params)); });
        if (!updated) return std::unexpected(EditError(updated.error()));
    }
    auto set = lines::set_page_entry(doc, found->reference, "Contents", std::move(*contents));
    if (!set) return std::unexpected(EditError(set.error()));
    return {};
}

// ---- listing ----

std::expected<PageReading, EditError> read_page(const Document& doc, std::uint64_t page) {
    // Builds the listing together with the readings behind it, so that a caller can go from a
    // target's index back to the paragraph or image it names.
    PageReading reading;
    auto streams = checked_streams(doc, page);
    if (!streams) return std::unexpected(streams.error());
    reading.streams = std::move(*streams);
    const PageAdded added = page_added(doc, page);
    if (added.items.size() > kMaxObjects) return objects_refuse(kTooManyObjects);
    auto placements = placements_in(doc, reading.streams, added);
    if (!placements) return std::unexpected(placements.error());

    auto& out = reading.objects;
    for (std::size_t j = 0; j < added.items.size(); ++j) {
        if (j >= placements->items.size()) return objects_refuse(kNoPlacement);
        EditableObject o;
        o.target = {ObjectKind::Added, j};
        if (const auto* t = std::get_if<dovel_edit::added::types::AddedText>(&added.items[j].content)) {
            o.object_type = "text";
            o.text = t->text;
        } else {
            o.object_type = "image";
        }
        o.rect = placements->items[j].bounds;
        out.push_back(std::move(o));
    }

    // The text reading decodes the content under its own budget and parses
    // it once; the image listing and the copy work on that same parse.
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    auto text = lines::page_lines(doc, *found, true, false, &reading.content, &reading.show_starts);
    if (!text) return std::unexpected(text.error());
    reading.lines = std::move(text->lines);
    reading.paragraphs = dovel_edit::text::blocks::group_layout(reading.lines, true);
    const auto& blocks = reading.paragraphs;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        const bool inside = std::any_of(block.lines.begin(), block.lines.end(), [&](std::size_t l) {
            return l < reading.lines.size() && in_added_stream(reading.streams, reading.lines[l].stream, added.streams);
        });
        // One line inside an added stream is enough to skip the paragraph, since that item is
        // already listed as Added. The index still counts skipped paragraphs, so Text targets can
        // have gaps but stay valid indices into reading.paragraphs.
        if (inside) continue;
        out.push_back({{ObjectKind::Text, b}, "text", block.box, block.text});
    }

    // Gets the operations already parsed by the text reading, with the stream ends that tell which
    // stream each one belongs to.
    auto images =
        dovel_edit::images::list_page(doc, *found, reading.content.parsed.ops, reading.content.joined.ends);
    if (!images) return std::unexpected(images.error());
    reading.images = std::move(*images);
    for (std::size_t i = 0; i < reading.images.size(); ++i) {
        const auto& image = reading.images[i];
        // Images without a visible rectangle are left out too. As with paragraphs, the index is
        // the position in reading.images, not in the listing.
        if (!image.visible_rect || in_added_stream(reading.streams, image.stream_index, added.streams)) continue;
        out.push_back({{ObjectKind::Image, i}, image.form ? "form" : "image", *image.visible_rect, std::nullopt});
    }
    if (out.size() > kMaxObjects) return objects_refuse(kTooManyObjects);
    // A single bad rectangle refuses the whole page, so callers can rely on finite, non-empty
    // rectangles.
    for (const auto& o : out)
        if (!valid_rect(o.rect)) return objects_refuse(kInvalidGeometry);
    return reading;
}

std::expected<std::vector<EditableObject>, EditError> editable_objects(const Document& doc, std::uint64_t page) {
    auto reading = read_page(doc, page);
    if (!reading) return std::unexpected(reading.error());
    return std::move(reading->objects);
}

// ---- moving a selection ----

std::expected<void, EditError> move_objects(Document& doc, std::uint64_t page, std::span<const ObjectTarget> targets,
                                            double dx, double dy) {
    // Checks the selection and the moved rectangles against the current listing before anything is
    // copied. Targets are checked in the order given, each for repetition first and existence
    // second.
    if (targets.empty() || targets.size() > kMaxSelection) return objects_refuse(kMoveCount);
    if (!objects_finite_within(dx, kMaxExtent) || !objects_finite_within(dy, kMaxExtent) || (dx == 0 && dy == 0))
        return objects_refuse(kBadMove);
    auto listed = editable_objects(doc, page);
    if (!listed) return std::unexpected(listed.error());
    std::map<ObjectTarget, const EditableObject*> by_target;
    // The map points into listed, which must stay alive and unchanged while the map is used.
    for (const auto& o : *listed) by_target.emplace(o.target, &o);
    std::set<ObjectTarget> seen;
    for (const ObjectTarget& t : targets) {
        if (!seen.insert(t).second) return objects_refuse(kDuplicate);
        auto it = by_target.find(t);
        if (it == by_target.end()) return objects_refuse(kGone);
        const Rect& r = it->second->rect;
        const Rect moved{r[0] + dx, r[1] + dy, r[2] + dx, r[3] + dy};
        if (!valid_rect(moved)) return objects_refuse(kMoveTooLarge);
    }
    // The moves below edit the document step by step. On a clone, a failure in a later step
    // discards the earlier ones as well.
    Document copy = doc.clone();
    auto indices_of = [&](ObjectKind kind) {
        std::vector<std::size_t> out;
        for (const ObjectTarget& t : targets)
            if (t.kind == kind) out.push_back(static_cast<std::size_t>(t.index));
        return out;
    };
    const auto texts = indices_of(ObjectKind::Text);
    if (auto r = dovel_edit::text::rewrite::translate_blocks(copy, page, texts, dx, dy); !r) return r;
    const auto images = indices_of(ObjectKind::Image);
    if (auto r = dovel_edit::images::translate_images(copy, page, images, dx, dy); !r) return r;
    const auto added = indices_of(ObjectKind::Added);
    // The indices of all three kinds come from the listing made before the first move. Text and
    // image moves must therefore leave the numbering of the added items as it was.
    if (auto r = translate_added(copy, page, added, dx, dy); !r) return r;
    // Reads the moved page again before accepting it: a result that breaks a limit or has an
    // invalid rectangle is refused, and doc stays as it was.
    if (auto again = editable_objects(copy, page); !again) return std::unexpected(again.error());
    doc = std::move(copy);
    return {};
}

}  // namespace dovel_edit::objects
