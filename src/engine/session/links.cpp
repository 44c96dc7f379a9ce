// The link list of an open document, built on first use.
#include "annot/links.h"
#include "engine/session.h"

namespace dovel_engine::session {

// The pointer leads into the document's own cache, so it must not be used after doc->links is
// reset or the document is gone.
std::expected<const std::vector<dovel_annot::links::LinkItem>*, error::EditError> Session::links(DocId id) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(error::EditError::NoSuchDocument{});
    if (!doc->links) {
        if (doc->editor) {
            doc->links = dovel_annot::links::list(doc->editor->cos);
        } else if (auto cos = doc->file_bytes ? dovel_cos::document::Document::open(doc->file_bytes)
                                              : std::expected<dovel_cos::document::Document, dovel_cos::CosError>(
                                                    std::unexpected(dovel_cos::CosError::not_dictionary({0, 0})))) {
            doc->links = dovel_annot::links::list(*cos);
        } else {
            // An empty list is stored, so the open is not tried again and callers see no error.
            doc->links.emplace();
        }
    }
    return &*doc->links;
}

}  // namespace dovel_engine::session
