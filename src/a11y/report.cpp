/*
 * Writes the page into one string from top to bottom and keeps no state between calls. Fixed words
 * are translated first and escaped second, so markup in a translation shows up as text.
 * report_html goes through all results once per category, which groups the rows while keeping
 * their order within a group.
 */
#include "a11y/report.h"

#include <array>
#include <fmt/format.h>

namespace dovel_a11y::report {

namespace {

// The classes Failed and Passed must match Status::debug_name; Manual and Skipped cells get no
// style of their own. The report test repeats this text and checks its length, so change both
// together.
constexpr std::string_view kStyle =
    "body{font:14px/1.45 system-ui,sans-serif;margin:24px;color:#1d1d1f}h1{font-size:22px}h2{font-size:17px;"
    "margin-top:28px}table{border-collapse:collapse;width:100%}th,td{border:1px solid #ccc;padding:6px 8px;"
    "text-align:left;vertical-align:top}th{background:#f2f2f2}.Failed{color:#b3261e;font-weight:600}"
    ".Passed{color:#1e7b34}ul{margin:4px 0 0;padding-left:18px}";

// The result is already escaped, so the caller must not escape it again. The first case that
// applies wins: three manual and two skipped results give only "Needs manual check: 3".
std::string summary(const Report& report, const Translate& t) {
    if (report.results.empty()) return esc(t("The checker found no problems in this document."));
    if (report.count(Status::Failed) > 0)
        return esc(t("The checker found problems which may prevent the document from being fully accessible."));
    if (const auto n = report.count(Status::Manual); n > 0)
        return esc(t(Status(Status::Manual).display())) + ": " + std::to_string(n);
    if (const auto n = report.count(Status::Skipped); n > 0)
        return esc(t(Status(Status::Skipped).display())) + ": " + std::to_string(n);
    // Reached when there are results and each of them passed.
    return esc(t("The checker found no problems in this document."));
}

}  // namespace

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input byte is looked at once, so the & of an inserted reference is not escaped again.
    // UTF-8 bytes outside ASCII never equal these characters and pass unchanged. So does the
    // apostrophe, which makes the result unfit for single-quoted attributes.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string report_html(const Report& report, std::string_view name, std::string_view date, std::string_view lang,
                        const Translate& translate) {
    const auto T = [&](std::string_view s) { return esc(translate(s)); };
    std::string out;
    out += "<!doctype html>\n<html lang=\"" + esc(lang) + "\"><head><meta charset=\"utf-8\"><title>" +
           T("Accessibility Report") + "</title>\n<style>\n";
    out += kStyle;
    out += "\n</style></head><body>\n<h1>" + T("Accessibility Report") + "</h1>\n";
    out += "<p>" + T("Filename") + ": <b>" + esc(name) + "</b><br>" + T("Report created") + ": " + esc(date) +
           "</p>\n";
    out += "<h2>" + T("Summary") + "</h2>\n<p>" + summary(report, translate) + "</p>\n<ul>\n";
    for (const Status s : {Status::Manual, Status::Skipped, Status::Passed, Status::Failed})
        out += "<li>" + T(s.display()) + ": " + std::to_string(report.count(s)) + "</li>\n";
    out += "</ul>\n<h2>" + T("Detailed Report") + "</h2>\n";
    const std::string head = "<table><tr><th>" + T("Rule Name") + "</th><th>" + T("Status") + "</th><th>" +
                             T("Description") + "</th></tr>\n";
    // Follows the numeric order of the categories; one without results still gets its heading and
    // an empty table.
    for (std::uint8_t c = 0; c < Category::kCount; ++c) {
        const Category category(static_cast<Category::Value>(c));
        out += "<h3>" + T(category.name()) + "</h3>\n" + head;
        for (const auto& r : report.results) {
            if (r.rule.category() != category) continue;
            out += "<tr><td>" + T(r.rule.name()) + "</td><td class=\"";
            // The class takes the untranslated name, or the style would be lost in other
            // languages.
            out += r.status.debug_name();
            out += "\">" + T(r.status.display()) + "</td><td>" + T(r.rule.description());
            if (!r.findings.empty()) {
                out += "<ul>";
                // Escaping comes after said has filled in the arguments, so markup in an argument
                // is covered too.
                for (const auto& f : r.findings) out += "<li>" + esc(f.said(translate)) + "</li>";
                out += "</ul>";
            }
            out += "</td></tr>\n";
        }
        out += "</table>\n";
    }
    out += "</body></html>\n";
    return out;
}

}  // namespace dovel_a11y::report
