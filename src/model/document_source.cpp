/*
 * Lets callers pass a COS document straight to the page model: each overload wraps it in a
 * temporary DocumentSource and forwards to the version that takes a Source. The wrapper holds only
 * a reference to the document and lives just for that call.
 */
#include "model/document_source.h"

namespace dovel_model {

SharedObject DocumentSource::load(ObjRef ref) const {
    auto loaded = doc_.try_get_reference(ref.num, ref.generation);
    // The load error is dropped here, so callers see only a null object.
    return loaded ? *loaded : nullptr;
}

std::vector<Page> pages(const dovel_cos::document::Document& doc) { return pages(DocumentSource(doc)); }

std::optional<Page> page_at(const dovel_cos::document::Document& doc, std::size_t index) {
    return page_at(DocumentSource(doc), index);
}

Rect Page::crop(const dovel_cos::document::Document& doc) const { return crop(DocumentSource(doc)); }

unsigned Page::rotation(const dovel_cos::document::Document& doc) const {
    return rotation(DocumentSource(doc));
}

double Page::user_unit(const dovel_cos::document::Document& doc) const {
    return user_unit(DocumentSource(doc));
}

std::pair<double, double> Page::display_size(const dovel_cos::document::Document& doc) const {
    return display_size(DocumentSource(doc));
}

dovel_content::Matrix Page::view_matrix(const dovel_cos::document::Document& doc) const {
    return view_matrix(DocumentSource(doc));
}

}  // namespace dovel_model
