// The page count of a document saved in full and opened again, for the
// optimiser's fuzz targets: none when the save is refused; a save that does
// not reopen fails the target.
#pragma once

#include <optional>

#include "annot/lookup.h"
#include "common.h"
#include "cos/document/document.h"
#include "cos/full_save.h"

namespace dovel_fuzz {

inline std::optional<std::size_t> saved_pages(const dovel_cos::document::Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261231000000Z";
    auto out = dovel_cos::writer::write_full(doc, options);
    if (!out) return std::nullopt;
    auto again = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*out)));
    check(again.has_value(), "a full save reopens");
    auto pages = dovel_annot::lookup::page_refs(*again);
    return pages ? pages->size() : 0;
}

}  // namespace dovel_fuzz
