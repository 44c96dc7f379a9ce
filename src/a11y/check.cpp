/*
 * Runs the selected accessibility rules over a document and gathers one result per rule. check
 * first collects shared evidence, namely a content scan of the selected pages, one run of the
 * structure checks and the page rule findings. It then goes through the rules in order, picks each
 * one's findings by kind, and turns them into a status. Document rules are decided by
 * document_rule from the catalog, the trailer's Info, the permissions and the scan. The figure
 * bounds are computed at most once per check, when a finding first needs them.
 */
#include "a11y/check.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "a11y/alt.h"
#include "a11y/page_rules.h"
#include "a11y/structure.h"
#include "a11y/structure_checks.h"
#include "a11y/untagged.h"
#include "crypt/types.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_a11y {

namespace {

using dovel_cos::document::Document;
using SharedObject = std::shared_ptr<const Object>;
using structure_checks::kKeptFindings;

// A copy of the dictionary (or stream dictionary) of an object; empty otherwise.
Dict dict_copy(const SharedObject& object) {
    const Dict* d = object ? structure::dict_of(*object) : nullptr;
    return d ? *d : Dict();
}

// Gives an empty dictionary when Root is missing, is not a reference or fails to load. The
// document rules then report the entries as absent, and the check carries on.
Dict catalog_of(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    const auto ref = root ? root->as_ref() : std::nullopt;
    if (!ref) return {};
    const auto loaded = doc.try_get_reference(ref->num, ref->generation);
    return loaded ? dict_copy(*loaded) : Dict();
}

Dict info_of(const Document& doc) {
    const Object* info = doc.trailer.get("Info");
    return info ? dict_copy(doc.resolve(*info)) : Dict();
}

// A missing key and a value that is no boolean both count as false.
bool is_true(const Document& doc, const Dict& dict, std::string_view key) {
    const Object* v = dict.get(key);
    if (!v) return false;
    const SharedObject r = resolved(doc, *v);
    const auto b = r->as_bool();
    return b && *b;
}

// Decides one rule that concerns the document as a whole; an empty list means it passes.
// page_count covers the whole document, while scan covers only the selected pages.
std::vector<Finding> document_rule(const Document& doc, Rule rule, const Dict& catalog, std::size_t page_count,
                                   const untagged::Scan& scan) {
    switch (rule) {
        case Rule::PermissionFlag: {
            const auto p = doc.permissions();
            // A document without permissions has no restriction to report, so it passes just like
            // one whose flag is set.
            if (!p || (p->bits & 512) != 0) return {};
            return doc_finding("The security settings don't allow screen readers to read the text");
        }
        case Rule::ImageOnly:
            // Needs images and no text together. A selection with neither, such as blank pages,
            // passes.
            if (scan.has_text || !scan.has_images) return {};
            return doc_finding("No page has text: the document appears to be images of pages");
        case Rule::TaggedPdf: {
            std::vector<Finding> out;
            if (const Object* root = catalog.get("StructTreeRoot")) {
                // A reference to an object that does not exist, or to one
                // that is no dictionary, leaves every reader without tags.
                const SharedObject tree = resolved(doc, *root);
                if (structure::dict_of(*tree) == nullptr)
                    out = doc_finding("The structure tree (StructTreeRoot) points at no structure tree dictionary");
            } else {
                out = doc_finding("The document has no tags (structure tree)");
            }
            // Judged apart from the structure tree, so a document with neither a tree nor the mark
            // gets two findings under this one rule.
            bool marked = false;
            if (const Object* mi = catalog.get("MarkInfo")) {
                const SharedObject m = resolved(doc, *mi);
                if (const Dict* d = structure::dict_of(*m)) marked = is_true(doc, *d, "Marked");
            }
            if (!marked) {
                auto f = doc_finding("The document isn't marked as tagged (MarkInfo Marked)");
                out.push_back(std::move(f[0]));
            }
            return out;
        }
        case Rule::PrimaryLanguage:
            if (text_of(doc, catalog, "Lang")) return {};
            return doc_finding("No document language is set");
        case Rule::Title: {
            std::vector<Finding> out;
            // The title text and the window setting are separate conditions. A document with a
            // title still fails when DisplayDocTitle is missing or false.
            if (!text_of(doc, info_of(doc), "Title")) out = doc_finding("The document has no title");
            bool shows = false;
            if (const Object* vp = catalog.get("ViewerPreferences")) {
                const SharedObject v = doc.resolve(*vp);
                if (const Dict* d = v ? structure::dict_of(*v) : nullptr) {
                    if (const Object* ddt = d->get("DisplayDocTitle")) {
                        const SharedObject t = doc.resolve(*ddt);
                        const auto b = t ? t->as_bool() : std::nullopt;
                        shows = b && *b;
                    }
                }
            }
            if (!shows) {
                auto f = doc_finding("The window shows the file name, not the title (Initial View > Show)");
                out.push_back(std::move(f[0]));
            }
            return out;
        }
        case Rule::Bookmarks: {
            // With the limit of 20, a document of 20 pages passes without bookmarks and one of 21
            // needs them.
            if (page_count <= kBookmarkPages) return {};
            if (const Object* o = catalog.get("Outlines")) {
                const SharedObject v = doc.resolve(*o);
                const Dict* d = v ? structure::dict_of(*v) : nullptr;
                // An outline dictionary alone isn't enough: without First it has no entry, so the
                // document still counts as having no bookmarks.
                if (d && d->contains("First")) return {};
            }
            return {Finding::make(std::nullopt, "{n} pages and no bookmarks", {{"{n}", std::to_string(page_count)}})};
        }
        default: return {};
    }
}

// For these rules check reports Manual whatever the document holds, and it does so before any
// findings are looked up.
bool always_manual(Rule rule) {
    switch (rule) {
        case Rule::LogicalReadingOrder:
        case Rule::ColorContrast:
        case Rule::ScreenFlicker:
        case Rule::Scripts:
        case Rule::TimedResponses:
        case Rule::NavigationLinks: return true;
        default: return false;
    }
}

using FigureBounds = std::map<ObjRef, std::pair<std::size_t, Box>>;

// Maps each figure's object to its page and box. Figures without a page or box are left out, as
// are boxes with an infinite or NaN side and boxes without width or height, so a finding never
// gets a box that can't be drawn.
FigureBounds figure_bounds(const Document& doc) {
    FigureBounds out;
    for (const auto& f : alt::figures(doc)) {
        if (!f.page_index || !f.bounds) continue;
        const Box& b = *f.bounds;
        if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2]) || !std::isfinite(b[3])) continue;
        if (!(b[2] > b[0]) || !(b[3] > b[1])) continue;
        out.insert_or_assign(f.id, std::make_pair(*f.page_index, b));
    }
    return out;
}

// Adds boxes to findings that name an object. bounds belongs to the caller and is filled on first
// use, so later rules reuse it, and a check whose findings name no object never walks the figures.
void fill_bounds(const Document& doc, std::vector<Finding>& findings, std::optional<FigureBounds>& bounds) {
    bool wanted = false;
    for (const auto& f : findings) wanted = wanted || f.object.has_value();
    if (!wanted) return;
    if (!bounds) bounds = figure_bounds(doc);
    for (auto& f : findings) {
        if (!f.object || !f.page) continue;
        const auto it = bounds->find(*f.object);
        // The page must match as well as the object. Otherwise the box would be drawn on a page
        // where the figure doesn't lie.
        if (it != bounds->end() && it->second.first == *f.page) f.bbox = it->second.second;
    }
}

// total may be larger than the list, because the structure checks count separately from what they
// keep. With a limit of 200 and a total of 1250, 200 findings stay and the added line says 1050
// more.
void cap(std::vector<Finding>& findings, std::uint64_t total) {
    if (total <= kKeptFindings) return;
    if (findings.size() > kKeptFindings) findings.resize(kKeptFindings);
    findings.push_back(Finding::make(std::nullopt, "\u2026 and {n} more", {{"{n}", std::to_string(total - kKeptFindings)}}));
}

}  // namespace

Report check(const Document& doc, const Options& options) {
    const auto pages = dovel_model::pages(doc);
    std::vector<std::size_t> selected;
    if (options.pages) {
        // Page indexes past the end are dropped without an error. Order and repeats are kept as
        // the caller gave them.
        for (const auto p : *options.pages)
            if (p < pages.size()) selected.push_back(p);
    } else {
        for (std::size_t i = 0; i < pages.size(); ++i) selected.push_back(i);
    }
    const bool tagged = structure::struct_root(doc) != nullptr;

    untagged::Scan scan;
    // The same scan object is passed for each page, so what it holds covers the whole selection
    // afterwards.
    for (const auto index : selected) untagged::scan_page(doc, pages[index].dict, index, scan);

    RuleSet structure_rules;
    // Rules from FiguresAltText on are the structure rules, so the order of the rule indexes
    // matters here and in the loop below. The structure run is skipped when none of them is
    // selected.
    for (const Rule rule : options.rules)
        if (rule.index() >= Rule::FiguresAltText) structure_rules.insert(rule);
    structure_checks::Results structure_results;
    if (!structure_rules.empty()) structure_results = structure_checks::run(doc, pages, structure_rules);

    auto page_findings = page_rules(doc, options.rules, pages, selected, scan, tagged);
    const Dict catalog = catalog_of(doc);
    std::optional<FigureBounds> bounds;
    Report report;
    report.results.reserve(Rule::kCount);
    // Goes through all rules, not just the selected ones. Unselected rules get a Skipped result,
    // so a rule's index is also its position in report.results.
    for (const Rule rule : all_rules()) {
        RuleResult result;
        result.rule = rule;
        if (!options.has(rule)) {
            result.status = Status::Skipped;
            report.results.push_back(std::move(result));
            continue;
        }
        if (always_manual(rule)) {
            result.status = Status::Manual;
            report.results.push_back(std::move(result));
            continue;
        }
        std::uint64_t total = 0;
        if (is_page_rule(rule)) {
            result.findings = std::move(page_findings[rule]);
            total = result.findings.size();
        } else if (rule.index() >= Rule::FiguresAltText) {
            if (auto it = structure_results.find(rule); it != structure_results.end()) {
                result.findings = std::move(it->second.findings);
                total = it->second.total;
            }
            // Only the alternate text rules, FiguresAltText to OtherElementsAltText, get boxes.
            if (rule.index() <= Rule::OtherElementsAltText) fill_bounds(doc, result.findings, bounds);
        } else {
            result.findings = document_rule(doc, rule, catalog, pages.size(), scan);
            total = result.findings.size();
        }
        // When some content could not be read, finding nothing proves nothing, so two page rules
        // go to Manual instead of Passed. Findings they do have still stand as failures. ImageOnly
        // goes to Manual unless text was seen, since the unread content might hold some; its
        // finding is removed because it claims there is none.
        if (!scan.unread.empty()) {
            const bool empty = result.findings.empty();
            if (((rule == Rule::TaggedContent || rule == Rule::CharacterEncoding) && empty) ||
                (rule == Rule::ImageOnly && !scan.has_text)) {
                result.findings.clear();
                result.status = Status::Manual;
                report.results.push_back(std::move(result));
                continue;
            }
        }
        // A total above the limit adds a summary line, so the list can't be empty then and the
        // status below comes out as Failed.
        cap(result.findings, total);
        result.status = result.findings.empty() ? Status::Passed : Status::Failed;
        report.results.push_back(std::move(result));
    }
    return report;
}

}  // namespace dovel_a11y
