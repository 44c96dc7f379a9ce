// Bookmark files: the streamed reader over arbitrary bytes. Whatever the
// bytes, it must agree with the reader of a parsed list (same nodes or the
// same first error), never hold more than the node limit, and a list it
// accepts must write to a file that reads back to the same nodes.
#include <string>
#include <string_view>

#include "automation/bookmark_io.h"
#include "automation/json.h"
#include "common.h"

using namespace dovel_automation;

namespace {

std::size_t count(const std::vector<bookmark_io::OutlineNode>& nodes, std::size_t depth,
                  std::size_t& deepest) {
    std::size_t n = 0;
    if (!nodes.empty() && depth > deepest) deepest = depth;
    for (const auto& node : nodes) n += 1 + count(node.children, depth + 1, deepest);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto streamed = bookmark_io::read_file(text);
    auto parsed = json::read(text);
    if (!parsed) {
        dovel_fuzz::check(!streamed, "text the JSON reader refuses is refused");
        dovel_fuzz::check(streamed.error().message() == "not a bookmark file: " + parsed.error().message(),
                          "the JSON reader's message is the reason");
        return 0;
    }
    const bool listed = parsed->is_object() && parsed->contains("bookmarks");
    if (!listed) {
        dovel_fuzz::check(!streamed && streamed.error().kind() == error::ToolError::Kind::Failure,
                          "a file without a bookmarks member is refused");
        return 0;
    }
    std::uint64_t running = 0;
    auto nodes = bookmark_io::list_of((*parsed)["bookmarks"], {}, running);
    dovel_fuzz::check(nodes.has_value() == streamed.has_value(), "both readers accept the same lists");
    if (!nodes) {
        dovel_fuzz::check(nodes.error() == streamed.error(), "both readers give the same first error");
        return 0;
    }
    dovel_fuzz::check(*nodes == streamed->nodes, "both readers give the same nodes");
    const auto* truncated = &(*parsed)["truncated"];
    dovel_fuzz::check(streamed->truncated == (truncated->is_boolean() && truncated->get<bool>()),
                      "truncated only when exactly true");
    std::size_t deepest = 0;
    dovel_fuzz::check(count(*nodes, 1, deepest) <= bookmark_io::kMaxNodes, "within the node limit");
    dovel_fuzz::check(deepest <= bookmark_io::kMaxLevels, "within the level limit");
    auto again = bookmark_io::read_file(bookmark_io::file_text(*nodes, streamed->truncated));
    dovel_fuzz::check(again && again->nodes == *nodes && again->truncated == streamed->truncated,
                      "a written file reads back the same");
    return 0;
}
