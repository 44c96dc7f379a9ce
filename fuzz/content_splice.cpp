// Page content for editing over a document opened from bytes: each page's
// content streams read within a budget, joined, parsed, spliced with every
// text show written afresh and an operation inserted before every "Q",
// stored back, read again and parsed again; the Forms the page draws
// entered through the walk context; an empty stream placed on top.
#include <algorithm>

#include "common.h"
#include "cos/document/document.h"
#include "edit/place.h"
#include "edit/text/lines.h"
#include "model/document_source.h"

namespace {

namespace lines = dovel_edit::text::lines;
using dovel_content::Op;

// Limits the work to the first four pages: a document of 900 pages is handled like one of four.
constexpr std::size_t kPages = 4;

// Keeps the operator names in order and drops the operands, so two parses compare equal even where
// a rewritten operand is spelled differently.
std::vector<std::string> operators(const std::vector<Op>& ops) {
    std::vector<std::string> out;
    out.reserve(ops.size());
    for (const Op& op : ops) out.push_back(op.operator_);
    return out;
}

// Edits page `index` in place. What cannot be read or stored is skipped without complaint; only a
// broken promise reaches `check`. The edits stay in `doc`, so the later steps, and later pages
// sharing objects with this one, work on the changed document.
void page(dovel_cos::document::Document& doc, std::uint64_t index, bool insert) {
    auto dict = lines::page_dict(doc, index);
    if (!dict) return;
    dovel_cos::budget::DecodeBudget budget(dovel_fuzz::kDecodeLimit, 2000);
    auto streams = lines::content_streams_within(doc, dict->dict, budget);
    if (!streams) return;
    const dovel_content::Pieces joined = lines::joined(*streams);
    // The rules below receive an operation's index in this list, and `limit` counts in it too, so
    // all splices must use this one parse.
    const auto parsed = joined.parse();
    // No change: every stream comes back byte for byte.
    auto same = lines::splice(joined, parsed.ops, lines::Rule([](std::size_t, const Op&) {
                                  // An empty optional leaves the operation as it stands.
                                  return std::optional<lines::Change>{};
                              }));
    dovel_fuzz::check(same.size() == streams->size(), "one result per stream");
    for (std::size_t i = 0; i < same.size(); ++i)
        dovel_fuzz::check(same[i] == (*streams)[i].data, "unchanged splice keeps the bytes");
    // The index may equal the number of operations, which leaves none of them out of reach of the
    // rewriting rule; hence `<=` in the check.
    const std::size_t limit = lines::first_op_after_damage(*streams, joined, parsed.ops);
    dovel_fuzz::check(limit <= parsed.ops.size(), "damage index within the operations");
    // The damage test comes first, so nothing from `limit` on is touched. With `limit` 5, a "Tj"
    // at index 4 is rewritten and one at index 5 keeps its bytes.
    auto fresh = lines::splice(joined, parsed.ops, lines::Rule([&](std::size_t i, const Op& op) {
        if (i >= limit) return std::optional<lines::Change>{};
        // The operation is replaced by a copy of itself: the meaning stays, but the text has to be
        // written out anew instead of being copied from the stream.
        if (op.operator_ == "Tj" && !op.image) return std::optional<lines::Change>(lines::Change{{op}, lines::Place::Replace});
        // "n" without operands ends a path and paints nothing. It still adds an operator, which is
        // why the comparison after reading back is left out when `insert` is set.
        if (insert && op.operator_ == "Q")
            return std::optional<lines::Change>(lines::Change{{Op("n", {})}, lines::Place::InsertBefore});
        return std::optional<lines::Change>{};
    }));
    auto contents = lines::rewritten_contents(doc, *streams, fresh);
    if (contents) {
        // The callback moves the new value out of `contents`, so `contents` must not be used after
        // this call.
        auto stored = doc.update_dict(dict->reference, [&](dovel_cos::object::Dict& d) {
            d.set("Contents", std::move(*contents));
        });
        if (stored) {
            // Looked up again, because `dict` was obtained before the update and the re-read has
            // to go through the stored "Contents".
            auto again = lines::page_dict(doc, index);
            if (again) {
                // Rewritten streams can be longer than the ones they replace, so the second read
                // gets twice the decode limit.
                dovel_cos::budget::DecodeBudget second(dovel_fuzz::kDecodeLimit * 2, 2000);
                auto reread = lines::content_streams_within(doc, again->dict, second);
                // Operators are compared only if the first parse skipped nothing, was certain of
                // every image, met no damaged stream and had nothing inserted; otherwise the two
                // lists may rightly differ.
                if (reread && parsed.skipped == 0 && parsed.uncertain_images == 0 &&
                    !lines::first_damaged(*streams) && !insert) {
                    const auto reparsed = lines::joined(*reread).parse();
                    dovel_fuzz::check(operators(reparsed.ops) == operators(parsed.ops),
                                      "rewritten shows parse to the same operators");
                }
            }
        }
    }
    // Forms drawn at the top level, through the walk context.
    if (auto resources = doc.dict(dict->dict.get("Resources") ? *dict->dict.get("Resources")
                                                              : dovel_cos::object::Object())) {
        // One walk, one budget and one `entering` list serve all "Do" operations of the page, so
        // the Forms share a single limit.
        lines::FormWalk walk;
        walk.budget = dovel_cos::budget::DecodeBudget(dovel_fuzz::kDecodeLimit, 2000);
        std::vector<dovel_cos::object::ObjRef> entering;
        for (const Op& op : parsed.ops) {
            if (op.operator_ != "Do") continue;
            auto name = op.name_back(0);
            if (!name) continue;
            auto call = lines::form_call(doc, *resources, *name, {}, entering, walk);
            if (!call) continue;
            // References are never taken off `entering`, so a Form drawn twice must give no call
            // the second time.
            dovel_fuzz::check(std::find(entering.begin(), entering.end(), call->reference) == entering.end(),
                              "a Form is entered once");
            // Only the first eight Forms are recorded; later ones are still looked up but not
            // remembered.
            if (entering.size() < 8) entering.push_back(call->reference);
        }
    }
    auto on_top = lines::page_dict(doc, index);
    if (on_top) (void)dovel_edit::place::place_tagged(doc, *on_top, dovel_edit::place::kEdited, {}, insert);
}

}  // namespace

// The flag is taken from the input before the document bytes, and one choice of `insert` holds for
// every page.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dovel_fuzz::Input in(data, size);
    const bool insert = in.flag();
    auto doc = dovel_cos::document::Document::open(dovel_fuzz::buffer(in.rest()));
    if (!doc) return 0;
    const std::size_t count = std::min(dovel_model::pages(*doc).size(), kPages);
    for (std::size_t i = 0; i < count; ++i) page(*doc, i, insert);
    return 0;
}
