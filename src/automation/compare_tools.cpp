/*
 * Answers three comparison tools by turning JSON arguments into session calls and the results back
 * into JSON. Each tool starts with read_pair, which fixes which document is older and which is
 * newer, then has the session compare, mark or report on that pair. The first failure ends the
 * call, and errors from the session's comparisons go out through error::failed. Page numbers start
 * at 1 and coordinates have two decimals on the way out.
 */
#include "automation/compare_tools.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "automation/args.h"
#include "automation/json.h"
#include "automation/paths.h"
#include "compare/compare.h"
#include "engine/session.h"

namespace dovel_automation::compare_tools {

namespace {

using Json = nlohmann::json;
using dovel_automation::json::Args;
using dovel_engine::document::DocId;

struct Pair {
    DocId old_id = 0;
    DocId new_id = 0;
};

// "doc" (the newer document), then "other" (the older one).
std::expected<Pair, ToolError> read_pair(Automation& a, const Json& args) {
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const DocId new_id = (*doc)->id;
    auto other = Args(args).int_("other");
    if (!other) return std::unexpected(other.error());
    // The sign is tested before the cast, so -1 is refused instead of turning into some other id.
    // The id must also be open in the session.
    if (*other < 0 || !a.session().get(static_cast<DocId>(*other)))
        return std::unexpected(ToolError::argument(fmt::format("no open document {}", *other)));
    return Pair{static_cast<DocId>(*other), new_id};
}

// Two decimals, halves away from zero.
double hundredths(double v) { return std::round(v * 100) / 100; }

Json rect_json(const std::array<double, 4>& r) {
    return Json::array({hundredths(r[0]), hundredths(r[1]), hundredths(r[2]), hundredths(r[3])});
}

Json side_json(const dovel_compare::Side& side) {
    // Starts as an array so a side without rectangles, such as the old side of an insertion, is
    // written as [] and not null.
    Json rects = Json::array();
    for (const auto& r : side.rects) rects.push_back(rect_json(r));
    // The stored page counts from 0. It is widened to 64 bits before the 1 is added, so a narrower
    // type can't wrap.
    return {{"page", std::uint64_t{side.first_page} + 1}, {"rects", std::move(rects)}, {"text", side.text}};
}

std::string lower_name(dovel_compare::ChangeKind kind) {
    std::string name(dovel_compare::display_name(kind));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

// The comparison runs before limit and visual are read, so its failure is reported ahead of a
// mistake in either.
Output doc_compare(Automation& a, std::string_view, const Json& args) {
    auto pair = read_pair(a, args);
    if (!pair) return std::unexpected(pair.error());
    auto result = a.session().compare(pair->old_id, pair->new_id);
    if (!result) return std::unexpected(error::failed(result.error()));
    const Args read(args);
    auto limit = read.opt_int("limit");
    if (!limit) return std::unexpected(limit.error());
    // Without a limit this is 500; a limit of 0 or -5 is raised to 1, so a pair that differs lists
    // at least one change.
    const std::int64_t listed = std::max<std::int64_t>(1, limit->value_or(kDefaultChangeLimit));
    auto visual = read.opt_bool("visual");
    if (!visual) return std::unexpected(visual.error());
    Json regions = Json::array();
    if (visual->value_or(false)) {
        auto found = a.session().compare_visual(pair->old_id, pair->new_id, kVisualDpi);
        if (!found) return std::unexpected(error::failed(found.error()));
        for (const auto& d : *found) regions.push_back({{"page", d.page + 1}, {"rect", rect_json(d.rect)}});
    }
    Json changes = Json::array();
    for (const auto& c : result->changes) {
        // Cuts only the list. The counts below come from the whole result, so 600 changes list 500
        // by default and still count 600.
        if (static_cast<std::int64_t>(changes.size()) >= listed) break;
        changes.push_back({{"kind", lower_name(c.kind)}, {"new", side_json(c.new_)}, {"old", side_json(c.old)}});
    }
    using dovel_compare::ChangeKind;
    return one(Json{{"changes", std::move(changes)},
                    {"deleted", result->count(ChangeKind::Deleted)},
                    {"identical", result->changes.empty()},
                    {"inserted", result->count(ChangeKind::Inserted)},
                    {"new_words", result->new_words},
                    {"old_words", result->old_words},
                    {"replaced", result->count(ChangeKind::Replaced)},
                    {"visual", std::move(regions)}});
}

Output doc_compare_mark(Automation& a, std::string_view, const Json& args) {
    auto pair = read_pair(a, args);
    if (!pair) return std::unexpected(pair.error());
    auto& session = a.session();
    // The newer document's script output is set aside so what the marking
    // produces can be told apart, then put back in front of it.
    auto kept = session.take_js_output(pair->new_id);
    auto marked = session.mark_differences_of(pair->old_id, pair->new_id, {});
    auto produced = session.take_js_output(pair->new_id);
    // The document is looked up again after the marking, and its output is restored before marked
    // is tested, so a failed marking doesn't lose what was set aside.
    if (auto* doc = session.get(pair->new_id)) {
        doc->js_output = std::move(kept);
        doc->js_output.append(produced);
    }
    if (!marked) return std::unexpected(error::failed(marked.error()));
    Json out{{"comments", *marked}};
    if (!produced.errors.empty()) out["warnings"] = produced.errors;
    return one(std::move(out));
}

Output doc_compare_report(Automation& a, std::string_view, const Json& args) {
    auto pair = read_pair(a, args);
    if (!pair) return std::unexpected(pair.error());
    auto bytes = a.session().compare_report_of(pair->old_id, pair->new_id, {});
    if (!bytes) return std::unexpected(error::failed(bytes.error()));
    auto path = Args(args).str("path");
    if (!path) return std::unexpected(path.error());
    auto target = a.resolve_for(*path, true, true);
    if (!target) return std::unexpected(target.error());
    if (auto written = a.write_file(*target, **bytes); !written)
        return std::unexpected(error::failed(std::move(written.error())));
    // A file name needn't be valid UTF-8, and the JSON library by default throws when it
    // serialises a string that isn't, hence the lossy conversion.
    return one(Json{{"bytes", (*bytes)->size()}, {"path", json::lossy_utf8(target->string())}});
}

}  // namespace dovel_automation::compare_tools
