// The pages of one text listing (a tool reading many pages of one document
// in one call), found by one walk of the page tree instead of a lookup from
// the first page for each.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "cos/document/document.h"
#include "edit/text/interp.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_engine::text_listing {

class PageWalk {
public:
    explicit PageWalk(const dovel_cos::document::Document& doc);
    PageWalk(const PageWalk&) = delete;
    PageWalk& operator=(const PageWalk&) = delete;

    // The 0-based page `index`: the page a lookup from the first page finds
    // (that lookup is this walk stopped at `index`); none past the walk's
    // end. The walk goes only as far as the largest index asked for.
    const dovel_model::Page* at(std::uint64_t index);
    const dovel_cos::document::Document& doc() const { return doc_; }
    // The fonts the pages of this listing share.
    dovel_edit::text::interp::FontShare& fonts() { return fonts_; }

private:
    const dovel_cos::document::Document& doc_;
    dovel_model::DocumentSource source_;
    std::optional<dovel_model::PageTree> walk_;
    std::deque<dovel_model::Page> found_;  // kept in place: handed out by address
    bool ended_ = false;
    dovel_edit::text::interp::FontShare fonts_;
};

}  // namespace dovel_engine::text_listing
