/*
 * Finds inline images that ask for interpolation and can rewrite the content around them. A cheap
 * byte search rules out content that can't hold one before the operators are parsed, and
 * interpolates gives both public scans the same verdict. One scan lists the streams concerned
 * under a shared decode budget; the other splices new image operators into otherwise unchanged
 * bytes.
 */
#include "preflight/inline_images.h"

#include <algorithm>
#include <string_view>

#include "content/writer.h"
#include "cos/budget.h"
#include "cos/document/document.h"

namespace dovel_preflight {

namespace {

// Whether the bytes can hold an inline image with an interpolation entry at
// all: a "BI" and a "/I" somewhere. Most content has neither and is not
// tokenized.
bool may_interpolate(std::span<const std::uint8_t> bytes) {
    // "/I" also begins "/Interpolate", so one search covers both keys. A chance match costs only a
    // parse.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto bi = text.find("BI");
    return bi != std::string_view::npos && text.find("/I", bi) != std::string_view::npos;
}

// A missing entry, or one that isn't a boolean, counts as false.
bool truthy(const dovel_cos::object::Dict& d, std::string_view key) {
    const auto* v = d.get(key);
    return v != nullptr && v->as_bool() == true;
}

}  // namespace

bool interpolates(const dovel_content::InlineImage& image) {
    return truthy(image.dict, "I") || truthy(image.dict, "Interpolate");
}

std::vector<ObjRef> interpolating_streams(const Lookup& lookup, const ObjectList& list, const RefSet& content) {
    std::vector<ObjRef> out;
    dovel_cos::budget::DecodeBudget budget(kInlineImageBudget, dovel_cos::budget::kPageItems);
    for (const auto& [ref, object] : list) {
        const auto* s = object->as_stream();
        if (s == nullptr) continue;
        if (!content.contains(ref) && !examined_alone(s->dict)) continue;
        // The budget covers the whole list, so once it is spent the remaining streams go
        // unexamined and `out` holds what was found so far.
        if (budget.remaining == 0) break;
        auto decoded = budget.decode_with_damage(lookup.document(), *s, dovel_cos::budget::kUnbounded);
        if (!decoded || !may_interpolate(decoded->first)) continue;
        dovel_content::Ops ops(decoded->first);
        dovel_content::Op op;
        while (ops.next_into(op)) {
            if (op.image && interpolates(*op.image)) {
                out.push_back(ref);
                // One such image settles the stream, so a reference is added once per list entry.
                break;
            }
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> without_interpolation(std::span<const std::uint8_t> content) {
    if (!may_interpolate(content)) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::size_t copied = 0;
    bool changed = false;
    dovel_content::Ops ops(content);
    dovel_content::Op op;
    while (ops.next_into(op)) {
        // An operator skipped here isn't lost: its bytes are copied with the next stretch. For an
        // image at bytes 40 to 90 of 120, bytes 0 to 39 are copied, the image is written anew, and
        // the tail from 90 follows after the loop.
        if (!op.image || !interpolates(*op.image) || op.end <= op.start || op.end > content.size()) continue;
        out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied),
                   content.begin() + static_cast<std::ptrdiff_t>(op.start));
        // Either key alone can ask for interpolation, so both are cleared, and a key the image
        // lacks isn't added.
        for (const char* key : {"I", "Interpolate"})
            if (op.image->dict.contains(key)) op.image->dict.set(key, dovel_cos::object::Object(false));
        dovel_content::write_op(op, out);
        copied = op.end;
        changed = true;
    }
    if (!changed) return std::nullopt;
    out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(copied), content.end());
    return out;
}

}  // namespace dovel_preflight
