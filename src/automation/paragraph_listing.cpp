// The paragraph listings behind paragraph numbers: a number names the
// paragraph `text_paragraphs` listed under it until the page is listed again.
#include <fmt/format.h>

#include "automation/automation.h"

namespace dovel_automation {

namespace {

using dovel_edit::text::blocks::BlockKey;
using dovel_edit::text::blocks::TextBlock;

// Listings held at once; recording one more for a new page drops them all.
constexpr std::size_t kMaxListings = 256;

}  // namespace

void Automation::record_listing(DocId doc, std::uint64_t page, std::span<const TextBlock> blocks) {
    const auto key = std::pair{doc, page};
    // A page already listed is replaced in place even at the limit. Only a new page arriving when
    // 256 are held clears them.
    if (listings_.size() >= kMaxListings && !listings_.contains(key)) {
        // The documents are remembered so that paragraph_index can refuse an old number instead of
        // counting it in the current blocks, where it might name another paragraph.
        for (const auto& [k, v] : listings_) dropped_listings_.insert(k.first);
        listings_.clear();
    }
    std::vector<BlockKey> keys;
    keys.reserve(blocks.size());
    for (const TextBlock& b : blocks) keys.push_back(BlockKey::of(b));
    listings_[key] = std::move(keys);
}

std::expected<std::size_t, ToolError> Automation::paragraph_index(DocId doc, std::uint64_t page, std::int64_t n,
                                                                  std::span<const TextBlock> blocks) const {
    const std::uint64_t p = page + 1;
    auto it = listings_.find({doc, page});
    if (it != listings_.end()) {
        const auto& keys = it->second;
        // Testing n < 1 first keeps a negative number from turning into a huge one in the cast.
        if (n < 1 || static_cast<std::uint64_t>(n) > keys.size())
            return std::unexpected(ToolError::argument(
                fmt::format("paragraph {} is out of range: page {} has {} paragraphs", n, p, keys.size())));
        // The number picks the key recorded at listing time, and the key is then looked for among
        // the current blocks, so the result may differ from n - 1.
        auto found = keys[static_cast<std::size_t>(n - 1)].find(blocks, static_cast<std::size_t>(n - 1));
        if (!found)
            return std::unexpected(ToolError::argument(fmt::format(
                "paragraph {} of page {} is no longer a paragraph of its own: an edit changed it or how the page "
                "is grouped. List the page again with text_paragraphs",
                n, p)));
        return *found;
    }
    if (dropped_listings_.contains(doc))
        return std::unexpected(ToolError::argument(fmt::format(
            "page {} has no paragraph listing any more: too many pages were listed and the oldest listings were "
            "dropped. List the page again with text_paragraphs",
            p)));
    // For a page never listed, the number counts directly in the current blocks.
    if (n < 1 || static_cast<std::uint64_t>(n) > blocks.size())
        return std::unexpected(ToolError::argument(
            fmt::format("paragraph {} is out of range: page {} has {} paragraphs", n, p, blocks.size())));
    return static_cast<std::size_t>(n - 1);
}

// Keeps a listing usable after an edit: paragraph n gets the key of its edited form, and the
// numbers whose keys no longer match a block are returned, counted from 1. Without a listing the
// result is empty.
std::vector<std::uint64_t> Automation::follow_edit(DocId doc, std::uint64_t page, std::int64_t n,
                                                   const std::optional<TextBlock>& edited,
                                                   std::span<const TextBlock> blocks) {
    std::vector<std::uint64_t> stale;
    auto it = listings_.find({doc, page});
    if (it == listings_.end()) return stale;
    auto& keys = it->second;
    if (n >= 1 && static_cast<std::uint64_t>(n) <= keys.size() && edited)
        keys[static_cast<std::size_t>(n - 1)] = BlockKey::of(*edited);
    // Keys that no longer match stay in the list, so the other paragraphs keep their numbers.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!keys[i].find(blocks, i)) stale.push_back(i + 1);
    return stale;
}

}  // namespace dovel_automation
