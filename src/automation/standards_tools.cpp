/*
 * Turns the document's PDF/A and print checks into JSON answers. Requests enter through the small
 * functions at the end, which pass the arguments to Automation's methods and wrap the result.
 * Those methods resolve the level where one applies, then the document, and return the first error
 * they meet. Conversion is an edit followed by a full verification with the same arguments, so its
 * answer is the verification's answer with extra keys. The document lives in the session, which is
 * why a conversion cancelled during its check has to be undone there.
 */
#include "automation/standards_tools.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "automation/a11y_warnings.h"
#include "automation/args.h"
#include "automation/json.h"
#include "engine/edit.h"
#include "platform/progress.h"
#include "preflight/declared.h"

namespace dovel_automation {

using Json = nlohmann::json;

namespace {

// Pages are counted from zero inside and from one in the answer: 0 goes out as 1, and an issue
// tied to no page goes out as null.
Json page_or_null(const std::optional<std::size_t>& page) {
    return page ? Json(*page + 1) : Json(nullptr);
}

// Part 2 with conformance "B" gives "PDF/A-2b". Only the letters A to Z are lowered, and on a
// copy, as the declaration is const. What is not declared becomes null, so the keys are present in
// every answer.
Json declared_json(const dovel_preflight::Declared& d) {
    Json out = Json::object();
    out["output_intents"] = d.output_intents;
    if (d.pdfa) {
        std::string conformance = d.pdfa->second;
        for (char& c : conformance)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out["pdfa"] = fmt::format("PDF/A-{}{}", d.pdfa->first, conformance);
    } else {
        out["pdfa"] = nullptr;
    }
    out["pdfua"] = d.pdfua ? Json(*d.pdfua) : Json(nullptr);
    return out;
}

// A value that is not finite becomes null in its own place, so the array keeps N entries and each
// index keeps its meaning.
template <std::size_t N>
Json numbers(const std::array<double, N>& values) {
    Json out = Json::array();
    for (const double v : values) out.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
    return out;
}

// The verification of a converted document with what the conversion
// repaired ("fixed", one line a repair) and what remains ("remains", one
// line a rule still broken). When rules remain, "attention" (the first key)
// says that the file is not PDF/A yet and so carries no identification.
Json conversion_answer(Json verified, const std::vector<std::string>& changes, dovel_preflight::Level level) {
    Json fixed = Json::array();
    for (const auto& line : changes) fixed.push_back(json::lossy_utf8(line));
    Json remains = Json::array();
    // Reads the objects pdfa_verify built, so the keys clause, message and page must stay as they
    // are named there.
    for (const auto& issue : verified["issues"]) {
        std::string line = fmt::format("{} {}", issue["clause"].get<std::string>(), issue["message"].get<std::string>());
        // The page is null for an issue without one, and get would throw on it. The number already
        // counts from one here: page index 2 reads "(page 3)".
        if (issue["page"].is_number()) line += fmt::format(" (page {})", issue["page"].get<std::uint64_t>());
        remains.push_back(std::move(line));
    }
    // The key comes first because nlohmann's default object sorts its keys, and "attention" sorts
    // before "compliant". It is absent when nothing remains.
    if (!remains.empty()) {
        // Taken before remains is moved away below. It also picks the wording: 1 gives "1 rule
        // still is broken" and "Fix it", 3 gives "3 rules still are broken" and "Fix them".
        const std::size_t n = remains.size();
        verified["attention"] = fmt::format(
            "Not {} yet: {} rule{} still {} broken (see remains), so the file carries no PDF/A identification. "
            "Fix {} and convert again.",
            level.text(), n, n == 1 ? "" : "s", n == 1 ? "is" : "are", n == 1 ? "it" : "them");
    }
    verified["fixed"] = std::move(fixed);
    verified["remains"] = std::move(remains);
    return verified;
}

}  // namespace

// An absent level means 2b. An id that from_id does not know is an argument error which quotes the
// given text.
std::expected<dovel_preflight::Level, ToolError> Automation::pdfa_level(const Json& args) const {
    auto given = json::Args(args).opt_str("level");
    if (!given) return std::unexpected(given.error());
    const std::string_view text = given->value_or("2b");
    if (auto level = dovel_preflight::Level::from_id(text)) return *level;
    return std::unexpected(
        ToolError::argument(fmt::format("unknown PDF/A level {} (2b, 3b, 2u or 3u)", json::quote(text))));
}

std::expected<Json, ToolError> Automation::pdfa_verify(const Json& args) {
    auto level = pdfa_level(args);
    if (!level) return std::unexpected(level.error());
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    const auto issues = (*found)->pdfa_verify(*level);
    // This must come before the list is used: compliant is set from the list being empty, so a
    // cancelled run could otherwise be answered as a verdict.
    if (dovel_platform::progress::cancelled())
        return std::unexpected(ToolError::failure(std::string(dovel_platform::progress::kCancelled)));
    Json listed = Json::array();
    for (const auto& issue : issues) {
        Json item = Json::object();
        item["clause"] = issue.clause;
        item["fixable"] = issue.fixable;
        item["message"] = json::lossy_utf8(issue.message);
        item["page"] = page_or_null(issue.page);
        listed.push_back(std::move(item));
    }
    Json out = Json::object();
    out["compliant"] = issues.empty();
    // What the file claims about itself, reported next to the verdict and not derived from it; the
    // two can differ.
    out["declared"] = declared_json((*found)->standards());
    out["issues"] = std::move(listed);
    out["level"] = level->text();
    return out;
}

// Level and document are resolved before the edit is applied, so a bad argument leaves the
// document untouched.
std::expected<Json, ToolError> Automation::pdfa_convert(const Json& args) {
    auto level = pdfa_level(args);
    if (!level) return std::unexpected(level.error());
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    auto warnings = apply_with_warnings((*found)->id, dovel_engine::edit::ConvertToPdfA{level->number()});
    if (!warnings) return std::unexpected(warnings.error());
    // The same arguments select the same document and level, so the verdict is about the file as
    // just converted.
    auto verified = pdfa_verify(args);
    if (!verified && dovel_platform::progress::cancelled()) {
        // Called off while the converted file was checked: the document
        // goes back to what it was, as if the conversion never ran.
        (void)session().undo((*found)->id);
        // The undo's own result is dropped; the caller gets the check's error either way.
        return std::unexpected(verified.error());
    }
    if (!verified) return std::unexpected(verified.error());
    return a11y::with_warnings(conversion_answer(std::move(*verified), (*found)->conversion_changes, *level),
                               *warnings);
}

std::expected<Json, ToolError> Automation::print_readiness(const Json& args) {
    auto found = doc(args);
    if (!found) return std::unexpected(found.error());
    return standards_tools::readiness_json((*found)->print_readiness());
}

namespace standards_tools {

// Builds the whole report without touching a document. Free text such as messages, font names and
// image names passes through lossy_utf8, since nlohmann throws when it serialises a string that is
// not valid UTF-8.
Json readiness_json(const dovel_engine::printcheck::PrintReadiness& report) {
    Json findings = Json::array();
    for (const auto& f : report.findings) {
        Json item = Json::object();
        item["id"] = f.id;
        item["message"] = json::lossy_utf8(f.message);
        // This page goes out as the report holds it, without the one that page_or_null adds for
        // the PDF/A issues below.
        item["page"] = f.page ? Json(*f.page) : Json(nullptr);
        item["severity"] = f.severity;
        findings.push_back(std::move(item));
    }
    Json fonts = Json::array();
    for (const auto& name : report.fonts_not_embedded) fonts.push_back(json::lossy_utf8(name));
    Json images = Json::array();
    for (const auto& i : report.images) {
        Json item = Json::object();
        item["name"] = json::lossy_utf8(i.name);
        item["page"] = i.page;
        item["pixels"] = Json::array({i.pixels[0], i.pixels[1]});
        // A resolution that is not finite is answered as null, like the lengths that pass through
        // numbers.
        item["ppi"] = std::isfinite(i.ppi) ? Json(i.ppi) : Json(nullptr);
        item["size_mm"] = numbers(i.size_mm);
        images.push_back(std::move(item));
    }
    Json intents = Json::array();
    for (const auto& text : report.output_intents) intents.push_back(json::lossy_utf8(text));
    Json pages = Json::array();
    for (const auto& p : report.pages) {
        Json item = Json::object();
        item["bleed_margin_mm"] = numbers(p.bleed_margin_mm);
        item["bleed_mm"] = numbers(p.bleed_mm);
        item["bleed_set"] = p.bleed_set;
        item["crop_mm"] = numbers(p.crop_mm);
        item["media_mm"] = numbers(p.media_mm);
        item["page"] = p.page;
        item["trim_mm"] = numbers(p.trim_mm);
        item["trim_set"] = p.trim_set;
        pages.push_back(std::move(item));
    }
    Json issues = Json::array();
    for (const auto& issue : report.pdfa_issues) {
        Json item = Json::object();
        item["clause"] = issue.clause;
        item["message"] = json::lossy_utf8(issue.message);
        item["page"] = page_or_null(issue.page);
        issues.push_back(std::move(item));
    }
    Json out = Json::object();
    out["findings"] = std::move(findings);
    out["fonts_not_embedded"] = std::move(fonts);
    out["images"] = std::move(images);
    out["output_intents"] = std::move(intents);
    out["pages"] = std::move(pages);
    out["pdfa_issues"] = std::move(issues);
    out["resolution_unknown"] = report.resolution_unknown;
    out["text"] = json::lossy_utf8(report.text());
    return out;
}

// The tool name is not needed, as each tool has its own function; the parameter keeps the three
// signatures alike.
Output pdfa_verify(Automation& a, std::string_view, const Json& args) {
    return one(a.pdfa_verify(args));
}

Output pdfa_convert(Automation& a, std::string_view, const Json& args) {
    return one(a.pdfa_convert(args));
}

Output print_readiness(Automation& a, std::string_view, const Json& args) {
    return one(a.print_readiness(args));
}

}  // namespace standards_tools

}  // namespace dovel_automation
