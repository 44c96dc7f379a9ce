// Looking things up in a document's pages for the comment layer.
#pragma once

#include <expected>
#include <vector>

#include "annot/error.h"
#include "cos/document/document.h"

namespace dovel_annot::lookup {

// The object references of the document's pages, in page order.
std::expected<std::vector<dovel_cos::object::ObjRef>, AnnotError> page_refs(
    const dovel_cos::document::Document& doc);

}  // namespace dovel_annot::lookup
