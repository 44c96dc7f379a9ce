/*
 * Moves form data and comments between an open document and files on disk, and joins several data
 * files into one table. Export asks the session for the bytes and writes them, import turns a file
 * into an edit and reports what changed, and the merge works on files alone, without a document.
 * Paths go through resolve_for before a file is read or written. A failing step returns its error
 * at once, and writing comes after the checks, so a refused call leaves no output file.
 */
#include "automation/forms/data_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "automation/args.h"
#include "automation/forms/form_fill.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "engine/doc_state.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "xfdf/format.h"

namespace dovel_automation::forms {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kNoFormat = "the path must end in .xfdf, .fdf, .xml, .xdp, .csv or .txt";
constexpr std::string_view kNoComments =
    "comments travel as .xfdf or .fdf; .xml, .csv and .txt hold form data (use what: fields)";

// extension() keeps the dot, so "form.fdf" gives ".fdf" and "fdf" is looked up. An empty extension
// or a lone dot is shorter than 2 and has no format.
std::optional<dovel_xfdf::Format> format_of(const std::filesystem::path& path) {
    const std::string ext = path.filename().extension().string();
    if (ext.size() < 2) return std::nullopt;
    return dovel_xfdf::Format::from_extension(std::string_view(ext).substr(1));
}

std::size_t annotation_count(const dovel_engine::document::Document& doc) { return doc.info().annotations.size(); }

}  // namespace

Output doc_export_data(Automation& a, std::string_view, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const json::Args in(args);
    auto given = in.str("path");
    if (!given) return std::unexpected(given.error());
    auto resolved = a.resolve_for(*given, true, true);
    if (!resolved) return std::unexpected(resolved.error());
    const auto format = format_of(*resolved);
    if (!format) return std::unexpected(bad(std::string(kNoFormat)));
    std::string what = "all";
    if (const Json* w = in.get("what")) {
        if (!w->is_string()) return std::unexpected(bad("what must be a string"));
        what = w->get<std::string>();
        if (what != "all" && what != "comments" && what != "fields") {
            return std::unexpected(bad(fmt::format("unknown what {} (all, comments, fields)", json::quote(what))));
        }
    }
    const bool comments = what != "fields";
    const bool fields = what != "comments";
    // The default "all" includes comments, so an export to .csv that doesn't give what is refused
    // here, before any data is produced; what: fields gets through.
    if (comments && !format->holds_comments()) return std::unexpected(bad(std::string(kNoComments)));
    auto bytes = a.session().export_data((*doc)->id, *format, comments, fields);
    if (!bytes) return std::unexpected(error::failed(bytes.error()));
    if (auto w = a.write_file(*resolved, **bytes); !w) return std::unexpected(error::failed(w.error()));
    return one(Json{{"bytes", static_cast<std::uint64_t>((*bytes)->size())}, {"path", dovel_engine::document::path_text(*resolved)}});
}

Output doc_import_data(Automation& a, std::string_view, const Json& args) {
    const json::Args in(args);
    auto given = in.str("path");
    if (!given) return std::unexpected(given.error());
    auto resolved = a.resolve_for(*given, false, false);
    if (!resolved) return std::unexpected(resolved.error());
    auto bytes = a.read_input(*resolved);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string name = dovel_engine::document::path_text(resolved->filename());
    auto before = a.doc(args);
    if (!before) return std::unexpected(before.error());
    // Counted before the edit and kept as a number, because the import may change the document
    // that before refers to.
    const auto annotations_before = static_cast<std::int64_t>(annotation_count(**before));
    auto applied = a.apply(args, dovel_engine::edit::ImportData{{name, std::move(*bytes)}});
    if (!applied) return std::unexpected(applied.error());
    auto after = a.doc(args);
    if (!after) return std::unexpected(after.error());
    Json result = std::move(*applied);
    // The net change in annotations: 5 before and 8 after gives 3. Both counts are made signed
    // first, so a drop shows as a negative number and doesn't wrap.
    result["comments"] = static_cast<std::int64_t>(annotation_count(**after)) - annotations_before;
    std::uint64_t filled = 0;
    if ((*after)->fields) {
        // Counts the fields that hold a value after the import, including those that had one
        // before it.
        filled = static_cast<std::uint64_t>(std::count_if((*after)->fields->begin(), (*after)->fields->end(),
                                                          [](const auto& f) { return !f.values.empty(); }));
    }
    result["filled_fields"] = filled;
    return one(std::move(result));
}

Output form_merge_data(Automation& a, std::string_view, const Json& args) {
    const json::Args in(args);
    auto given = in.strs("paths");
    if (!given) return std::unexpected(given.error());
    std::vector<std::pair<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>> files;
    files.reserve(given->size());
    // One file that can't be resolved or read ends the call, so no partial table is written.
    for (const auto& path : *given) {
        auto resolved = a.resolve_for(path, false, false);
        if (!resolved) return std::unexpected(resolved.error());
        auto bytes = a.read_bytes(*resolved);
        if (!bytes) return std::unexpected(error::failed(fmt::format("{}: {}", path, bytes.error())));
        files.emplace_back(std::string(path), std::move(*bytes));
    }
    auto table = dovel_engine::doc_state::merge_data_files(files);
    if (!table) return std::unexpected(error::failed(table.error()));
    // The output path is read only after the merge, so a merge error is reported ahead of a
    // missing path.
    auto out = in.str("path");
    if (!out) return std::unexpected(out.error());
    auto target = a.resolve_for(*out, true, true);
    if (!target) return std::unexpected(target.error());
    // A view of the table's own characters as bytes, so table must stay alive and unchanged until
    // write_file returns.
    const auto* data = reinterpret_cast<const std::uint8_t*>(table->data());
    if (auto w = a.write_file(*target, {data, table->size()}); !w) {
        return std::unexpected(error::failed(w.error()));
    }
    const auto header_end = table->find('\n');
    const std::string_view header = std::string_view(*table).substr(0, header_end);
    // One more than the commas in the first line: "a,b,c" has 2, which gives 3 columns. The rows
    // reported below are the number of files given, not a count of the table's lines.
    const auto columns = static_cast<std::uint64_t>(std::count(header.begin(), header.end(), ',')) + 1;
    return one(Json{{"columns", columns},
                    {"path", dovel_engine::document::path_text(*target)},
                    {"rows", static_cast<std::uint64_t>(files.size())}});
}

}  // namespace dovel_automation::forms
