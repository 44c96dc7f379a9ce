// Removing from a rewritten content's resources the Type 3 fonts nothing that
// draws with them selects any more: the content, the forms inheriting the
// resources, the soft-mask groups reached through them and, for a page, the
// annotation appearances without resources of their own.
#include <algorithm>
#include <unordered_set>

#include "redact/interp/prune.h"
#include "redact/type3.h"

namespace dovel_redact::type3 {

namespace {

using dovel_content::Op;
using dovel_cos::object::Stream;
using Ops = std::vector<Op>;



// A stream without a /Resources entry inherits; one that has the entry is left to
// inherits_resources. Font names in a stream that does not inherit belong to another dictionary,
// so its operations must not be counted.
bool inherits(const Document& doc, const Stream& stream) {
    const Object* value = stream.dict.get("Resources");
    return !value || interp::prune::inherits_resources(doc, *value);
}

// Appends the operations of the page's annotation appearances that draw with
// the page's resources.
std::expected<void, CosError> add_appearances(const Document& doc, DecodeBudget& budget, const Dict& resources,
                                              const Dict& page, Ops& ops) {
    // The refs are filtered first and decoded in a second loop. taken drops a ref that several
    // annotations share, so its bytes are charged once.
    std::vector<ObjRef> streams;
    std::unordered_set<ObjRef> taken;
    for (const Object& annot : annots_of(doc, page))
        for (const ObjRef ref : appearance_streams(doc, annot)) {
            if (!taken.insert(ref).second) continue;
            auto held = doc.get(ref.num, ref.generation);
            const Stream* s = held->as_stream();
            if (s && inherits(doc, *s)) streams.push_back(ref);
        }
    for (const ObjRef ref : streams) {
        // The first loop saw this ref resolve to a stream, which is why as_stream() is
        // dereferenced without a test.
        auto held = doc.get(ref.num, ref.generation);
        auto bytes = decode_charged(doc, *held->as_stream(), budget, dovel_cos::budget::kUnbounded);
        if (!bytes) return std::unexpected(bytes.error());
        const std::vector<std::vector<std::uint8_t>> pieces{std::move(*bytes)};
        auto more = interp::prune::resource_ops(doc, budget, resources, pieces);
        if (!more) return std::unexpected(more.error());
        // Tested before anything is appended; a total of exactly kMaxOps still passes.
        if (ops.size() + more->size() > kMaxOps) return std::unexpected(refusal(kAppearances));
        for (Op& op : *more) ops.push_back(std::move(op));
    }
    return {};
}

// Appends the operations of the soft-mask groups the operations set, and of
// the forms drawn from inside them, that draw with these resources.
std::expected<void, CosError> add_soft_masks(const Document& doc, DecodeBudget& budget, const Dict& resources,
                                             Ops& ops) {
    // ops is both input and work list: groups and forms append to its end, and the loop goes on to
    // read what they added. n marks where the operations passed in end. With "/SM gs" alone, n is
    // 1; a group's "/Inner Do" lands at index 1, and that form's operations follow it.
    const std::size_t n = ops.size();
    const Dict xobjects = res_dict(doc, resources, "XObject");
    std::unordered_set<ObjRef> taken;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        std::optional<ObjRef> candidate;
        // o views the string inside ops[i], and the push_back below can move that storage, so o
        // must not be used after it.
        const std::string_view o = ops[i].operator_;
        const auto name = last_name(ops[i]);
        if (!name) continue;
        if (o == "gs") {
            candidate = soft_mask_group(doc, resources, *name);
        } else if (o == "Do" && i >= n) {
            // Reached only for a Do this loop appended. Forms drawn by the operations passed in
            // were already expanded by resource_ops.
            const Object* value = xobjects.get(*name);
            const auto ref = value ? value->as_ref() : std::nullopt;
            if (!ref) continue;
            auto held = doc.get(ref->num, ref->generation);
            const Stream* s = held->as_stream();
            if (s && s->dict.name("Subtype") == "Form") candidate = ref;
        }
        // One set covers groups and forms, so a group that sets itself or a form that draws itself
        // is appended once and the loop ends.
        if (!candidate || !taken.insert(*candidate).second) continue;
        auto held = doc.get(candidate->num, candidate->generation);
        const Stream* s = held->as_stream();
        if (!s || !inherits(doc, *s)) continue;
        auto bytes = decode_charged(doc, *s, budget, kStreamLimit);
        if (!bytes) return std::unexpected(bytes.error());
        auto reader = dovel_content::ops(*bytes);
        Op op;
        while (reader.next_into(op)) {
            if (ops.size() >= kMaxOps) return std::unexpected(refusal(kSoftMask));
            ops.push_back(std::move(op));
        }
        // Skipped input could have held a Tf or gs, and a font in use would then look unused.
        if (reader.skipped() != 0) return std::unexpected(refusal(kSoftMask));
    }
    return {};
}

}  // namespace

// resources changes only in the last step, after every error return, so a refused call leaves it
// as it was.
std::expected<void, CosError> prune_type3_from_resources(const Document& doc, DecodeBudget& budget, Dict& resources,
                                                         std::span<const std::vector<std::uint8_t>> pieces,
                                                         const Dict* page) {
    Dict fonts = res_dict(doc, resources, "Font");
    if (fonts.empty()) return {};
    bool any_type3 = false;
    for (const auto& [name, value] : fonts)
        if (is_type3(doc, value)) {
            any_type3 = true;
            break;
        }
    if (!any_type3) {
        // There is nothing to remove, yet the content is still read so that damage in it is
        // reported. A separate budget keeps this read off the caller's.
        DecodeBudget fresh = DecodeBudget::page();
        return interp::prune::resource_ops_read(doc, fresh, resources, pieces);
    }
    auto ops = interp::prune::resource_ops(doc, budget, resources, pieces);
    if (!ops) return std::unexpected(ops.error());
    if (page)
        if (auto added = add_appearances(doc, budget, resources, *page, *ops); !added)
            return std::unexpected(added.error());
    // Runs after the appearances because it scans the operations gathered so far, so a group set
    // only inside an appearance is found too.
    if (auto added = add_soft_masks(doc, budget, resources, *ops); !added) return std::unexpected(added.error());

    const Dict states = res_dict(doc, resources, "ExtGState");
    std::unordered_set<std::string> in_use;
    // Tf selects by name but gs by font object, so references are kept apart here and turned into
    // names afterwards.
    std::unordered_set<ObjRef> selected;
    for (const Op& op : *ops) {
        if (op.operator_ == "Tf") {
            // The name is the second operand from the end: index 0 of 2 in "/T3a 1 Tf". With fewer
            // than two operands the subtraction would wrap around.
            if (op.operands.size() < 2) continue;
            if (auto name = op.operands[op.operands.size() - 2].as_name()) in_use.emplace(*name);
        } else if (op.operator_ == "gs") {
            const auto name = last_name(op);
            const Object* value = name ? states.get(*name) : nullptr;
            if (!value) continue;
            const auto first = gs_font_object(doc, *value);
            if (const auto ref = first ? first->as_ref() : std::nullopt) selected.insert(*ref);
        }
    }
    // Names of the fonts gs selects, by reference (one pass over /Font).
    if (!selected.empty())
        for (const auto& [key, entry] : fonts)
            if (const auto ref = entry.as_ref(); ref && selected.contains(*ref)) in_use.emplace(key.view());
    const auto unused = [&](const Dict::Entry& entry) {
        return is_type3(doc, entry.second) && !in_use.contains(std::string(entry.first.view()));
    };
    if (std::ranges::none_of(fonts, unused)) return {};
    fonts = without(fonts, unused);
    // The reduced dictionary is stored directly in resources, even where /Font was a reference, so
    // the referenced object keeps all its entries.
    if (fonts.empty())
        resources.remove("Font");
    else
        resources.set("Font", Object(std::move(fonts)));
    return {};
}

}  // namespace dovel_redact::type3
