/*
 * Reads a document's page tree step by step and keeps the pages met, so asking again for one of
 * them needs no new step.
 */
#include "engine/text_listing.h"

namespace dovel_engine::text_listing {

PageWalk::PageWalk(const dovel_cos::document::Document& doc) : doc_(doc), source_(doc) {
    if (auto tree = dovel_model::tree_root(source_))
        walk_.emplace(source_, *tree);
    else
        ended_ = true;
}

const dovel_model::Page* PageWalk::at(std::uint64_t index) {
    // walk_ is empty only when ended_ is set, so ended_ must be tested before walk_ is used.
    while (!ended_ && found_.size() <= index) {
        auto next = walk_->next();
        if (!next) {
            ended_ = true;
            break;
        }
        found_.push_back(std::move(*next));
    }
    return index < found_.size() ? &found_[index] : nullptr;
}

}  // namespace dovel_engine::text_listing
