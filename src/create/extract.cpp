// The image extraction driver: which images of which pages are converted,
// in which order, under which limits, and how refusals are reported.
#include "create/extract.h"

#include <algorithm>
#include <map>

#include "cos/document/document.h"
#include "model/document_source.h"

namespace dovel_create::extract {

namespace image_walk {

using dovel_cos::document::SharedObject;

// Finds the image streams reachable from page resources and converts each object once, within a
// budget and a ceiling on total output bytes. For each page, collect lists references, going into
// Forms, and extract_images_within loads each one again, filters it by size and passes it to
// image(). Objects that can't be loaded become null here and are passed over, while failed
// conversions are recorded with their page and reason. The batch and single-image entries come in
// pairs, where the shorter one makes a fresh budget and calls the other.
SharedObject load(const Document& doc, ObjRef ref) {
    auto got = doc.try_get_reference(ref.num, ref.generation);
    if (!got) return nullptr;
    return *got;
}

// The dictionary a resolved value is, or a stream's dictionary.
const Dict* dict_of(const SharedObject& o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const Stream* s = o->as_stream()) return &s->dict;
    return nullptr;
}



bool subtype_is(const Dict& d, std::string_view name) {
    const Object* t = d.get("Subtype");
    return t && t->is_name(name);
}

}  // namespace image_walk

using namespace image_walk;

std::int64_t side(const Dict& d, std::string_view key) { return d.int_(key).value_or(0); }

void collect(const Document& doc, const Dict& resources, std::uint32_t depth, std::set<ObjRef>& forms_seen,
             std::vector<ObjRef>& list) {
    // Page resources are depth 0, so Forms nested up to kMaxFormDepth levels are still searched.
    if (depth > kMaxFormDepth) return;
    const Object* xo = resources.get("XObject");
    if (!xo) return;
    // xobjects points into this value, so it has to stay in scope for the whole loop.
    const SharedObject held = doc.resolve(*xo);
    const Dict* xobjects = dict_of(held);
    if (!xobjects) return;
    for (const auto& [name, value] : *xobjects) {
        auto ref = value.as_ref();
        // Images are listed and told apart by reference, so a direct entry is passed over.
        if (!ref) continue;
        const SharedObject target = load(doc, *ref);
        const Stream* s = target ? target->as_stream() : nullptr;
        if (!s) continue;
        if (subtype_is(s->dict, "Image")) {
            // An image drawn under several names is listed each time; the seen set in
            // extract_images_within removes the repeats.
            list.push_back(*ref);
        } else if (subtype_is(s->dict, "Form")) {
            // Marking the Form before going into it ends the recursion when Forms refer to each
            // other in a circle.
            if (!forms_seen.insert(*ref).second) continue;
            const Object* own = s->dict.get("Resources");
            if (!own) continue;
            const SharedObject res = doc.resolve(*own);
            if (const Dict* d = dict_of(res)) collect(doc, *d, depth + 1, forms_seen, list);
        }
    }
}

ImageExport extract_images(const Document& doc, std::span<const std::size_t> pages, std::uint32_t min_side) {
    ImageBudget budget(doc);
    return extract_images_within(doc, pages, min_side, budget);
}

ImageExport extract_images_within(const Document& doc, std::span<const std::size_t> pages, std::uint32_t min_side,
                                  ImageBudget& budget) {
    ImageExport out;
    const auto all = dovel_model::pages(doc);
    // Twice the document's size, but at least kMinCeiling: a 3 GiB document may export 6 GiB, a 10
    // MiB one 2 GiB.
    const std::uint64_t ceiling = std::max<std::uint64_t>(kMinCeiling, 2 * std::uint64_t{doc.bytes().size()});
    std::uint64_t total = 0;
    std::set<ObjRef> seen;
    // What a shared resource dictionary reaches depends on it alone.
    std::map<ObjRef, std::vector<ObjRef>> reached;
    for (const std::size_t index : pages) {
        // Page indexes past the end are ignored without a report.
        if (index >= all.size()) continue;
        std::vector<ObjRef> local;
        // Points either to this page's own list or to an entry of reached, whose address stays
        // valid as the map grows.
        const std::vector<ObjRef>* list = &local;
        if (const Object* res = all[index].dict.get("Resources")) {
            const auto ref = res->as_ref();
            auto cached = ref ? reached.find(*ref) : reached.end();
            if (cached != reached.end()) {
                list = &cached->second;
            } else {
                const SharedObject held = doc.resolve(*res);
                if (const Dict* d = dict_of(held)) {
                    // Starts empty for each dictionary. If it were shared between pages, a Form
                    // met earlier would be missing from the list cached for this one.
                    std::set<ObjRef> forms_seen;
                    collect(doc, *d, 0, forms_seen, local);
                }
                if (ref) list = &(reached[*ref] = std::move(local));
            }
        }
        for (const ObjRef object : *list) {
            // Marked before any check, so an image that is too small or fails is neither tried nor
            // reported again on later pages.
            if (!seen.insert(object).second) continue;
            const SharedObject target = load(doc, object);
            const Stream* s = target ? target->as_stream() : nullptr;
            if (!s) continue;
            const std::int64_t w = side(s->dict, "Width"), h = side(s->dict, "Height");
            // Sizes of zero or less are dropped first, which makes the cast to unsigned valid.
            // With min_side 50, a 40 × 600 image is left out.
            if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(std::min(w, h)) < min_side) continue;
            // Tests what is already held, not the coming image, so the last file accepted may take
            // the total over the ceiling. From then on each new image that passes the size filter
            // is reported as skipped without being decoded.
            if (total >= ceiling) {
                out.skipped.push_back({index, object, std::string(kOverCeiling)});
                continue;
            }
            auto file = image(doc, *s, budget);
            if (!file) {
                out.skipped.push_back({index, object, std::move(file.error())});
                continue;
            }
            // Taken before the bytes are moved into the result below.
            const std::uint64_t size = file->bytes.size();
            total = total > UINT64_MAX - size ? UINT64_MAX : total + size;
            out.images.push_back({std::move(file->bytes), file->extension, index, object,
                                  static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
        }
    }
    return out;
}

std::expected<ImageFile, std::string> image_file(const Document& doc, std::uint32_t number,
                                                 std::uint16_t generation) {
    ImageBudget budget(doc);
    return image_file_within(doc, number, generation, budget);
}

std::expected<ImageFile, std::string> image_file_within(const Document& doc, std::uint32_t number,
                                                        std::uint16_t generation, ImageBudget& budget,
                                                        std::uint64_t decode_limit) {
    const SharedObject target = load(doc, ObjRef{number, generation});
    const Stream* s = target ? target->as_stream() : nullptr;
    // A missing object, a non-stream and a stream of another subtype all give the same message.
    if (!s || !subtype_is(s->dict, "Image")) return std::unexpected(std::string("not an image"));
    return image(doc, *s, budget, decode_limit);
}

}  // namespace dovel_create::extract
