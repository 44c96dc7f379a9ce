/*
 * Turns the JSON arguments of a tool call into PDF bytes made by the session, then opens them as a
 * document or passes them on for delivery. For a new document, `from` picks one of three builders;
 * each checks its own arguments, reads its input files if it has any, and returns the bytes with a
 * fallback name. The shared tail then settles the name, opens the document and answers with its
 * summary. The comments summary takes an existing document and leaves the choice of destination to
 * `deliver`. Errors are returned at the first step that fails, before a document is opened.
 */
#include "automation/create_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "automation/args.h"
#include "automation/json.h"
#include "automation/summary.h"
#include "create/decode_text.h"
#include "engine/comments.h"

namespace dovel_automation::create_tools {

namespace {

using Json = nlohmann::json;
using dovel_automation::json::Args;
using dovel_engine::error::EditError;

// Pages a blank document gets at least and at most.
constexpr std::int64_t kMinBlankPages = 1;
constexpr std::int64_t kMaxBlankPages = 10000;
// US Letter in points, 8.5 by 11 inches at 72 to the inch. Width and height fall back separately,
// so giving only a width keeps the height of 792.
constexpr double kDefaultWidth = 612;
constexpr double kDefaultHeight = 792;

// The final component of a path without its last extension, as text.
std::string stem_text(const std::filesystem::path& path) {
    // Only the last extension goes: "report.v2.pdf" gives "report.v2".
    return dovel_automation::json::lossy_utf8(path.filename().stem().string());
}

// What each builder hands back to `doc_create`. The default name is used only when the caller
// gives none.
struct Made {
    SharedBytes bytes;
    std::string default_name;
};

std::expected<Made, ToolError> blank_source(Automation& a, const Args& args) {
    auto pages = args.opt_int("pages");
    if (!pages) return std::unexpected(pages.error());
    auto width = args.opt_num("width");
    if (!width) return std::unexpected(width.error());
    auto height = args.opt_num("height");
    if (!height) return std::unexpected(height.error());
    // A count out of range is adjusted, not refused: 0 becomes 1 and 20000 becomes 10000. As the
    // result is at least 1, the cast to unsigned below can't wrap.
    const std::int64_t count = std::clamp(pages->value_or(kMinBlankPages), kMinBlankPages, kMaxBlankPages);
    auto bytes = a.session().create_blank(width->value_or(kDefaultWidth), height->value_or(kDefaultHeight),
                                          static_cast<std::uint64_t>(count));
    if (!bytes) return std::unexpected(error::failed(bytes.error()));
    return Made{bytes->vector(), "Untitled.pdf"};
}

std::expected<Made, ToolError> text_source(Automation& a, const Args& args) {
    auto text = args.opt_str("text");
    if (!text) return std::unexpected(text.error());
    auto path = args.opt_str("path");
    if (!path) return std::unexpected(path.error());
    std::string title;
    std::string content;
    // This asks whether `text` was given, not whether it has content, so an empty string still
    // counts. When both are given `text` wins and the file isn't read, though a `path` of the
    // wrong type has already been refused above.
    if (*text) {
        title = "Text";
        content = std::string(**text);
    } else if (!*path) {
        return std::unexpected(ToolError::argument("text needs `text` or `path`"));
    } else {
        auto resolved = a.resolve_for(**path, false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = a.read_input(*resolved);
        if (!bytes) return std::unexpected(bytes.error());
        title = stem_text(*resolved);
        content = dovel_create::decode_text(**bytes);
    }
    auto made = a.session().create_from_text(title, content);
    if (!made) {
        // The text's refusal (a character no built-in face draws) is the
        // caller's argument.
        if (made.error().kind() == EditError::Kind::Create)
            return std::unexpected(ToolError::argument(made.error().message()));
        return std::unexpected(error::failed(made.error()));
    }
    return Made{made->vector(), title + ".pdf"};
}

std::expected<Made, ToolError> images_source(Automation& a, const Args& args) {
    auto dpi = args.opt_num("dpi");
    if (!dpi) return std::unexpected(dpi.error());
    auto paths = args.strs("paths");
    if (!paths) return std::unexpected(paths.error());
    std::vector<std::pair<std::string, dovel_engine::document::Bytes>> images;
    images.reserve(paths->size());
    // The images keep the order of `paths`. The first one that can't be resolved or read ends the
    // call, so no document is made from only some of them.
    for (const auto path : *paths) {
        auto resolved = a.resolve_for(path, false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = a.read_input(*resolved);
        if (!bytes) return std::unexpected(bytes.error());
        // Only the file name goes along with the bytes, not its folder. The bytes are moved, as an
        // image can be large and isn't needed here again.
        images.emplace_back(dovel_automation::json::lossy_utf8(resolved->filename().string()), std::move(*bytes));
    }
    std::string default_name = "Images.pdf";
    if (images.size() == 1) {
        const std::string& only = images.front().first;
        // Without a dot `rfind` gives npos, the largest value, and the `min` turns that into the
        // full length. So "scan.png" and "scan" both become "scan.pdf".
        default_name = only.substr(0, std::min(only.rfind('.'), only.size())) + ".pdf";
    }
    auto made = a.session().create_from_images_with_resolution(images, *dpi);
    if (!made) return std::unexpected(error::failed(made.error()));
    return Made{made->vector(), default_name};
}

}  // namespace

Output doc_create(Automation& a, std::string_view, const Json& args) {
    const Args given(args);
    auto from = given.str("from");
    if (!from) return std::unexpected(from.error());
    // A placeholder that is never returned: each known source overwrites it, and an unknown one
    // returns from the last branch.
    std::expected<Made, ToolError> made = std::unexpected(ToolError::failure(""));
    if (*from == "blank") {
        made = blank_source(a, given);
    } else if (*from == "text") {
        made = text_source(a, given);
    } else if (*from == "images") {
        made = images_source(a, given);
    } else {
        return std::unexpected(
            ToolError::argument(fmt::format("unknown source {}", dovel_automation::json::quote(*from))));
    }
    if (!made) return std::unexpected(made.error());
    // Read before `open_new`, so a name of the wrong type is refused without leaving a document
    // open.
    auto name = given.opt_str("name");
    if (!name) return std::unexpected(name.error());
    auto id = a.session().open_new(name->has_value() ? std::string(**name) : made->default_name, made->bytes);
    if (!id) return std::unexpected(error::failed(id.error()));
    const auto* doc = a.session().get(*id);
    if (!doc) return std::unexpected(ToolError::failure("the document vanished"));
    return one(dovel_automation::json::summary(*doc));
}

Output comments_summarize(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    dovel_engine::comments::SummarySort sort;
    // A missing or null `sort` keeps the default order. Another type and an unknown word are
    // refused with separate messages.
    if (auto it = args.find("sort"); it != args.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(ToolError::argument("sort must be a string"));
        const auto& text = it->get_ref<const std::string&>();
        auto parsed = dovel_engine::comments::SummarySort::parse(text);
        if (!parsed)
            return std::unexpected(
                ToolError::argument(fmt::format("unknown sort {}", dovel_automation::json::quote(text))));
        sort = *parsed;
    }
    const auto id = (*doc)->id;
    const std::string stem = (*doc)->path ? stem_text(*(*doc)->path) : "";
    auto bytes = a.session().summarize_comments(id, sort);
    if (!bytes) return std::unexpected(error::failed(bytes.error()));
    // `deliver` gets the whole arguments because the destination is among them.
    return one(a.deliver(args, fmt::format("Summary of comments on {}.pdf", stem), bytes->vector()));
}

}  // namespace dovel_automation::create_tools
