/*
 * Finds blanks on the pages of a document that could become form fields, reports them as JSON and,
 * unless add is false, adds them. The report comes from detect_fields, which runs first, and the
 * adding from a separate call to auto_detect_fields with the same pages. With nothing found it
 * returns before that second call.
 */
#include "automation/forms/detect_tools.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "automation/a11y_warnings.h"
#include "automation/forms/form_fill.h"
#include "engine/session.h"
#include "forms/detect/detect.h"

namespace dovel_automation::forms {

namespace {

using Json = nlohmann::json;

// Rounds halves away from zero, so 10.125 becomes 10.13, while 200.3349 becomes 200.33.
double hundredths(double v) { return std::round(v * 100) / 100; }

}  // namespace

Output form_detect_fields(Automation& a, std::string_view, const Json& args) {
    // Stays empty when the argument is absent or null, and both detection calls get it that way.
    std::vector<std::uint64_t> pages;
    if (auto it = args.find("pages"); it != args.end() && !it->is_null()) {
        auto listed = a.pages(args);
        if (!listed) return std::unexpected(listed.error());
        pages = std::move(*listed);
    }
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto id = (*doc)->id;
    bool add = true;
    if (auto it = args.find("add"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::unexpected(bad("add must be true or false"));
        add = it->get<bool>();
    }
    const auto found = a.session().detect_fields(id, pages);
    Json fields = Json::array();
    for (const auto& [page, c] : found) {
        Json f = Json::object();
        // A comb is reported as kind "text" with its number of cells beside it, for example comb
        // 6. Other kinds have no comb key.
        if (c.kind.tag == dovel_forms::detect::CandidateKind::Comb) f["comb"] = c.kind.cells;
        f["kind"] = c.kind.tag == dovel_forms::detect::CandidateKind::CheckBox ? "checkbox" : "text";
        f["name"] = c.name;
        // Pages count from 0 in the session and from 1 in the answer.
        f["page"] = page + 1;
        f["rect"] = Json::array({hundredths(c.rect[0]), hundredths(c.rect[1]), hundredths(c.rect[2]),
                                 hundredths(c.rect[3])});
        fields.push_back(std::move(f));
    }
    Json result = Json::object();
    result["fields"] = std::move(fields);
    // Returning here when nothing was found also keeps an empty step off the undo list.
    if (!add || found.empty()) return one(std::move(result));
    // The adding runs inside this wrapper so that script errors it collects can go into the answer
    // as warnings. A failed detection is passed on as the tool's failure.
    auto own = a.session().with_own_js_output(id, [&](dovel_engine::session::Session& s) {
        auto added = s.auto_detect_fields(id, pages);
        if (!added) return std::expected<void, dovel_engine::error::EditError>(std::unexpected(added.error()));
        return std::expected<void, dovel_engine::error::EditError>();
    });
    if (!own) return std::unexpected(error::failed(own.error()));
    return one(a11y::with_warnings(std::move(result), own->errors));
}

}  // namespace dovel_automation::forms
