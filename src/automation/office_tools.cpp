/*
 * Exports an open document to an office file in one pass. The path is resolved first, the format
 * is derived from its extension, the html_mode and scanned options are settled, and after that the
 * document is fetched. The export is built as bytes in memory, and write_file is reached with a
 * finished result, so each failure returns its error before the target is written. What the engine
 * reports about cut-short and lost pages is then turned into JSON, with zero-based page indexes
 * becoming page numbers.
 */
#include "automation/office_tools.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "automation/args.h"
#include "automation/json.h"
#include "engine/compare.h"
#include "engine/document.h"
#include "platform/progress.h"

namespace dovel_automation::office_tools {

namespace {

using dovel_engine::compare::OfficeFormat;
using Json = nlohmann::json;

// Both numbers fill in the warning text at the end of doc_export_office; the code here does not
// enforce them.
constexpr std::size_t kFormDepth = 50;
constexpr std::size_t kFormsPerPage = 50000;

// Html and HtmlSimple share one name, so the format field of the result does not tell the two
// modes apart. The return after the switch covers a value that matches no case.
std::string_view format_name(OfficeFormat f) {
    switch (f.value) {
        case OfficeFormat::Docx: return "docx";
        case OfficeFormat::Pptx: return "pptx";
        case OfficeFormat::Html:
        case OfficeFormat::HtmlSimple: return "html";
        case OfficeFormat::Rtf: return "rtf";
        case OfficeFormat::Markdown: return "md";
    }
    return "docx";
}

}  // namespace

std::optional<std::string> extension_of(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    // The last dot of ".." is at index 1, so the dot == 0 test below would let it through with an
    // empty extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

Output doc_export_office(Automation& a, std::string_view, const Json& args) {
    const json::Args given(args);
    auto path = given.str("path");
    if (!path) return std::unexpected(path.error());
    auto target = a.resolve_for(*path, true, true);
    if (!target) return std::unexpected(target.error());
    const auto ext = extension_of(*target);
    // A missing extension and an empty one, as in "noext" and "trailing.", are both quoted as ""
    // in the error.
    const std::string ext_text = json::lossy_utf8(ext.value_or(""));
    auto format = ext ? OfficeFormat::from_extension(ext_text) : std::nullopt;
    if (!format)
        return std::unexpected(ToolError::argument(
            fmt::format("unsupported extension {} (docx, pptx, html, rtf or md)", json::quote(ext_text))));
    auto mode = given.opt_str("html_mode");
    if (!mode) return std::unexpected(ToolError::argument("html_mode must be a string"));
    const std::string_view chosen = mode->value_or("rich");
    // With an .md path, "simple" fails this test and is refused by the next branch, while "rich"
    // passes both and leaves the format alone.
    if (chosen == "simple" && *format == OfficeFormat::Html) {
        format = OfficeFormat::HtmlSimple;
    } else if (chosen != "rich") {
        return std::unexpected(ToolError::argument("html_mode is only available for HTML exports (rich or simple)"));
    }
    auto scanned_arg = given.opt_str("scanned");
    if (!scanned_arg) return std::unexpected(ToolError::argument("scanned must be a string"));
    const std::string_view scanned_text = scanned_arg->value_or("text");
    if (scanned_text != "text" && scanned_text != "image")
        return std::unexpected(ToolError::argument("scanned must be \"image\" or \"text\""));
    const auto scanned = scanned_text == "image" ? dovel_engine::compare::ScannedPages::Image
                                                 : dovel_engine::compare::ScannedPages::Text;
    auto doc = a.doc_to_copy(args);
    if (!doc) return std::unexpected(doc.error());
    const auto exported = (*doc)->export_office_checked(*format, scanned);
    // Checked between the export and the write, so a cancelled call leaves an existing file at the
    // target as it was.
    if (dovel_platform::progress::cancelled())
        return std::unexpected(error::failed(std::string(dovel_platform::progress::kCancelled)));
    if (auto written = a.write_file(*target, exported.bytes); !written)
        return std::unexpected(error::failed(std::move(written.error())));
    Json pages = Json::array();
    // Index 1 becomes page 2. The largest size_t is passed on unchanged, because adding 1 would
    // wrap it to 0.
    for (const std::size_t p : exported.truncated_pages)
        pages.push_back(p == std::numeric_limits<std::size_t>::max() ? p : p + 1);
    Json lost = Json::array();
    for (const auto& page : exported.lost) {
        Json reasons = Json::array();
        for (const auto reason : page.reasons)
            reasons.push_back(std::string(dovel_engine::compare::lost_sentence(reason)));
        lost.push_back({{"page", page.page == std::numeric_limits<std::size_t>::max() ? page.page : page.page + 1},
                        {"reasons", std::move(reasons)}});
    }
    Json out{{"bytes", exported.bytes.size()},
             {"format", std::string(format_name(*format))},
             {"lost_pages", std::move(lost)},
             {"pages", exported.pages},
             {"path", json::lossy_utf8(target->string())},
             {"pictures", exported.pictures},
             {"truncated", !exported.truncated_pages.empty()},
             {"truncated_pages", std::move(pages)},
             {"words", exported.words}};
    // The warnings key is present only when a page was truncated, so callers must test for it
    // before reading it.
    if (!exported.truncated_pages.empty())
        out["warnings"] = Json::array({fmt::format(
            "pictures past what one export may hold or decode, or forms nested more than {} deep, or past the "
            "first {} forms of a page (forms the page draws itself count too), were left out on the pages in "
            "truncated_pages: their text and images are missing from the export, although the viewer may still "
            "show them",
            kFormDepth, kFormsPerPage)});
    return one(std::move(out));
}

}  // namespace dovel_automation::office_tools
