// Inserting another file's pages: the pages imported at a position with
// their resources merged into equal ones already there, and the file's
// bookmarks gathered under one new, closed top-level bookmark placed where
// the inserted pages fall in page order.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::import {

struct InsertedFile {
    std::vector<dovel_cos::object::ObjRef> new_pages;
    std::vector<std::pair<std::string, std::string>> renames;  // (old name, new name)
};

std::expected<InsertedFile, OrganizeError> insert_file_pages(dovel_cos::document::Document& target,
                                                             const dovel_cos::document::Document& source,
                                                             std::string_view title,
                                                             const std::vector<std::uint64_t>& pages,
                                                             std::uint64_t at, bool merge_fields);

}  // namespace dovel_organize::import
