/*
 * Finds the 3D annotations of a page and hands back the decoded model of one of them with its
 * format. Both functions turn the page number into a reference through lookup::page_refs and index
 * the list that lookup::annots gives for it, so a position from the first can be passed to the
 * second while the page's annotations stay unchanged. The document is only read, and failures come
 * back as AnnotError.
 */
#include "annot/model3d.h"

#include "annot/lookup.h"

namespace dovel_annot::model3d {

using dovel_cos::object::Object;

std::expected<std::vector<std::uint64_t>, AnnotError> model_3d_annotations(const dovel_cos::document::Document& doc,
                                                                           std::uint64_t page) {
    auto pages = lookup::page_refs(doc);
    if (!pages) return std::unexpected(pages.error());
    if (page >= pages->size()) return std::unexpected(AnnotError(AnnotError::NoPage{page}));
    std::vector<std::uint64_t> out;
    const auto items = lookup::annots(doc, (*pages)[page]);
    // Entries that are no dictionary are skipped but still counted: with Text, 3D, Link, 3D the
    // result is 1, 3.
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto d = doc.dict(items[i]);
        if (d && d->name("Subtype") == "3D") out.push_back(i);
    }
    return out;
}

std::expected<Model3d, AnnotError> model_3d(const dovel_cos::document::Document& doc, std::uint64_t page,
                                            std::uint64_t position) {
    const std::string label = threed::annotation_label(position, page);
    auto pages = lookup::page_refs(doc);
    if (!pages) return std::unexpected(pages.error());
    if (page >= pages->size()) return std::unexpected(AnnotError(AnnotError::NoPage{page}));
    const auto items = lookup::annots(doc, (*pages)[page]);
    if (position >= items.size()) return std::unexpected(AnnotError(AnnotError::NoComment{page, position}));
    auto annot = doc.dict(items[position]);
    if (!annot) return std::unexpected(AnnotError(AnnotError::NoComment{page, position}));
    if (annot->name("Subtype") != "3D") return std::unexpected(threed::not_3d(label));

    const Object* dd = annot->get("3DD");
    auto target = dd ? doc.resolve(*dd) : nullptr;
    if (target) {
        // A 3DRef is followed one level only; if its 3D leads to anything but a stream, the check
        // below reports no 3D stream.
        if (const auto* ref_dict = target->as_dict(); ref_dict && ref_dict->name("Type") == "3DRef") {
            const Object* inner = ref_dict->get("3D");
            target = inner ? doc.resolve(*inner) : nullptr;
        }
    }
    const auto* stream = target ? target->as_stream() : nullptr;
    if (!stream) return std::unexpected(threed::no_3d_stream(label));

    // U3d stands until PRC is seen; a missing Subtype is refused like an unknown one, with nullopt
    // in place of its name.
    const auto subtype = stream->dict.name("Subtype");
    threed::ModelFormat format = threed::ModelFormat::U3d;
    if (subtype == "PRC") {
        format = threed::ModelFormat::Prc;
    } else if (subtype != "U3D") {
        return std::unexpected(threed::unknown_3d_format(
            label, subtype ? std::optional<std::string>(std::string(*subtype)) : std::nullopt));
    }
    auto decoded = doc.with_direct_parms(*stream).decoded_within(threed::kMaxModelStream);
    if (!decoded) return std::unexpected(threed::undecodable_3d_stream(label, decoded.error().message()));
    return Model3d{std::move(*decoded), format};
}

}  // namespace dovel_annot::model3d
