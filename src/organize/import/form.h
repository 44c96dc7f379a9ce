// A page of one document placed in another as a Form XObject that draws the
// page upright, as a viewer shows it.
#pragma once

#include <cstdint>
#include <expected>
#include <tuple>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::import {

// The new Form's reference and the page's displayed width and height.
struct PageForm {
    dovel_cos::object::ObjRef form;
    double width = 0;
    double height = 0;
};

std::expected<PageForm, OrganizeError> page_as_form(dovel_cos::document::Document& target,
                                                   const dovel_cos::document::Document& source,
                                                   std::uint64_t page);

}  // namespace dovel_organize::import
