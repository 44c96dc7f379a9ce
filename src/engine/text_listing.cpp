#include "engine/text_listing.h"

namespace dovel_engine::text_listing {

namespace {

// The catalog's /Pages reference, as the page lookup finds it.
std::optional<dovel_cos::object::ObjRef> listing_tree_root(const dovel_model::Source& source) {
    const dovel_cos::object::Object* root = source.trailer().get("Root");
    auto root_ref = root ? root->as_ref() : std::nullopt;
    if (!root_ref) return std::nullopt;
    auto catalog = source.load(*root_ref);
    if (!catalog) return std::nullopt;
    const dovel_cos::object::Dict* dict = catalog->as_dict();
    if (!dict && catalog->as_stream()) dict = &catalog->as_stream()->dict;
    const dovel_cos::object::Object* pages = dict ? dict->get("Pages") : nullptr;
    return pages ? pages->as_ref() : std::nullopt;
}

}  // namespace

PageWalk::PageWalk(const dovel_cos::document::Document& doc) : doc_(doc), source_(doc) {
    if (auto tree = listing_tree_root(source_))
        walk_.emplace(source_, *tree);
    else
        ended_ = true;
}

const dovel_model::Page* PageWalk::at(std::uint64_t index) {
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
