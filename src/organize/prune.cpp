#include "organize/prune.h"

#include "cos/budget.h"

namespace dovel_organize::prune {

std::expected<std::pair<std::vector<std::uint8_t>, bool>, dovel_cos::CosError> content_bytes(
    const dovel_cos::document::Document& document, const dovel_cos::object::Object& contents) {
    auto budget = dovel_cos::budget::DecodeBudget::page();
    auto parts = budget.decode_contents_with_damage(document, contents);
    std::vector<std::uint8_t> out;
    bool damaged = false;
    for (auto& part : parts) {
        if (!part) return std::unexpected(std::move(part.error()));
        out.insert(out.end(), part->first.begin(), part->first.end());
        out.push_back(' ');
        damaged = damaged || part->second;
    }
    return std::pair{std::move(out), damaged};
}

}  // namespace dovel_organize::prune
