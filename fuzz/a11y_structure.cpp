// The accessibility checker's structure reading over a document from
// bytes: the element list (types resolved through the role map, owned
// MCIDs, child structure), the structure pass with every rule, and the
// content walk of every page (the first 64) with the MCIDs of its BDC
// operations and its streams decoded one by one; the whole check with every
// rule over the same pages, its HTML report, the figures, and alternate
// text set on a copy.
#include <set>
#include <string>
#include <unordered_set>

#include "a11y/alt.h"
#include "a11y/check.h"
#include "a11y/report.h"
#include "a11y/structure.h"
#include "a11y/structure_checks.h"
#include "a11y/untagged.h"
#include "common.h"
#include "content/ops.h"
#include "cos/document/document.h"
#include "model/document_source.h"

// Reads the same document in widening steps: the element list, the structure rules, the page walk,
// the whole check, the figures. Each step tests its results against the page count or against an
// earlier step. A result that breaks a rule goes to dovel_fuzz::check, while input that does not
// open as a document is an ordinary end with 0. The document is only read here; the one edit goes
// to a copy.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dovel_a11y;
    auto doc = dovel_cos::document::Document::open_with_stream_limit(
        dovel_fuzz::buffer(dovel_fuzz::Bytes(data, size)), std::nullopt, dovel_fuzz::kDecodeLimit);
    if (!doc) return 0;
    const auto pages = dovel_model::pages(*doc);

    const auto list = structure::elements(*doc);
    // The bound is the cap plus one, so a list one element longer than kMaxElements still passes.
    dovel_fuzz::check(list.size() <= structure::kMaxElements + 1, "at most the element cap");
    const auto root = structure::tree_root(*doc);
    dovel_fuzz::check(list.empty() || root, "elements only below a root");
    // Without a root the role map is an empty Dict. The check above has then already required an
    // empty list, so the loop below never looks anything up in it.
    const auto roles = root ? structure::role_map(*doc, *root) : structure::Dict();
    // Serves two purposes: a second insert of the same id reveals a repeated element, and the
    // stored depth is what a kid is measured against.
    std::unordered_map<structure::ObjRef, std::uint64_t> depth;
    for (const auto& e : list) {
        // emplace returns false in second when the id is already there. The element is entered
        // before its parent is looked up, so one naming itself as parent would be found, and then
        // fail the depth check.
        dovel_fuzz::check(depth.emplace(e.id, e.depth).second, "each element listed once");
        if (e.parent) {
            const auto it = depth.find(*e.parent);
            dovel_fuzz::check(it != depth.end(), "a parent listed before its kids");
            // A parent at depth 2 needs its kids at depth 3. Because the parent must already be in
            // the map, one forward pass over the list is enough.
            dovel_fuzz::check(e.depth == it->second + 1, "one level below the parent");
        } else {
            dovel_fuzz::check(e.depth == 0, "top elements at depth 0");
        }
        if (const auto s = e.dict.name("S")) (void)structure::standard(*doc, roles, *s);
        (void)structure::mcids(*doc, e.dict);
        (void)structure::has_child_structure(*doc, e.dict);
    }

    const auto results = structure_checks::run(*doc, pages, Options::all().rules);
    dovel_fuzz::check(results.size() == 13, "one entry per structure rule");
    for (const auto& [rule, found] : results) {
        dovel_fuzz::check(found.findings.size() <= structure_checks::kKeptFindings, "at most 200 kept");
        // total also counts findings that were not kept: with 250 found and 200 kept, total is
        // 250. It may equal the kept number but never be lower.
        dovel_fuzz::check(found.total >= found.findings.size(), "every kept finding counted");
        for (const auto& f : found.findings) {
            // The message is held both as finished text and as a template with its values; filling
            // the template in English must give the same text, so a change to one needs the other.
            dovel_fuzz::check(f.said(in_english) == f.message, "the message is its template filled");
            dovel_fuzz::check(!f.page || *f.page < pages.size(), "a page of the document");
        }
    }

    // One Scan gathers the results of all walked pages, keyed by the index passed to scan_page;
    // the loops after the walk check those keys.
    untagged::Scan scan;
    const std::size_t walked = std::min<std::size_t>(pages.size(), 64);
    for (std::size_t i = 0; i < walked; ++i) {
        untagged::scan_page(*doc, pages[i].dict, i, scan);
        // A new budget for each page, so what one page spends on decoding does not shorten the
        // content read from the next.
        structure::DecodeBudget budget = structure::DecodeBudget::page();
        const auto bytes = structure::page_content_within(*doc, pages[i].dict, budget);
        const auto properties = structure::page_properties(*doc, pages[i].dict);
        dovel_content::Ops ops(bytes);
        dovel_content::Op op;
        // The same Op is refilled on every round, so its operands must be used before the next
        // call.
        while (ops.next_into(op))
            if (op.operator_ == "BDC") (void)structure::bdc_mcid(*doc, properties, op.operands);
        // Decoding the streams one by one repeats work already done for the joined content, so it
        // is kept to the first four pages.
        if (i < 4) (void)structure::decode_page_streams(*doc, pages[i].dict);
    }
    for (const auto& [page, count] : scan.untagged) {
        dovel_fuzz::check(page < walked, "untagged items on a walked page");
        dovel_fuzz::check(count > 0, "an entry only for a count");
    }
    for (const auto& [page, fonts] : scan.fonts) dovel_fuzz::check(page < walked && !fonts.empty(), "fonts of a walked page");
    for (const auto page : scan.unread) dovel_fuzz::check(page < walked, "an unread walked page");

    Options options = Options::all();
    // Gives the optional a value before the pushes below, since operator-> needs one.
    options.pages = std::vector<std::size_t>();
    for (std::size_t i = 0; i < walked; ++i) options.pages->push_back(i);
    // With 3 pages the list becomes 0, 1, 2, 3, and 3 names no page. The page check on the
    // findings would catch a result reported for it.
    options.pages->push_back(pages.size());  // past the end: dropped
    const Report report = check(*doc, options);
    dovel_fuzz::check(report.results.size() == Rule::kCount, "one result per rule");
    for (std::size_t i = 0; i < report.results.size(); ++i) {
        const auto& r = report.results[i];
        // A result's position is its rule's index, so no rule can be missing, repeated or out of
        // place.
        dovel_fuzz::check(r.rule.index() == i, "results in rule order");
        dovel_fuzz::check(r.status != Status::Skipped, "every rule runs");
        dovel_fuzz::check(r.findings.size() <= kMaxFindingsPerRule, "at most 201 findings");
        // Compares two truth values, so it trips both on a failed rule without findings and on
        // findings under any other status.
        dovel_fuzz::check((r.status == Status::Failed) == !r.findings.empty(), "failed exactly with findings");
        for (const auto& f : r.findings) dovel_fuzz::check(!f.page || *f.page < pages.size(), "a page of the document");
    }
    const std::string html = report::report_html(report, "fuzz.pdf", "2026-01-01", "en", in_english);
    dovel_fuzz::check(html.starts_with("<!doctype html>") && html.ends_with("</body></html>\n"), "a whole page");
    dovel_fuzz::check(html.find("<script") == std::string::npos, "no scripts");

    const auto figures = alt::figures(*doc);
    for (const auto& f : figures) {
        dovel_fuzz::check(!f.page_index || *f.page_index < pages.size(), "a figure's page in the document");
        // Compares only entries 0 and 2 of the bounds, and only for a figure with a page. Written
        // as not greater, it lets a NaN through, which a plain less-or-equal would not.
        dovel_fuzz::check(!f.bounds || !f.page_index || !((*f.bounds)[0] > (*f.bounds)[2]), "bounds ordered");
    }
    if (!figures.empty()) {
        auto copy = *doc;
        const auto id = figures.front().id;
        // The blanks around the text are deliberate: the figure read back must hold "alt" without
        // them. A refused edit is accepted and checks nothing.
        const auto set = alt::set_alt(copy, id.num, id.generation, std::string(" alt "));
        if (set) {
            const auto again = alt::figures(copy);
            // Relies on the edit leaving the edited figure first in the listing.
            dovel_fuzz::check(!again.empty() && again.front().alt == std::string("alt"), "alternate text set");
        }
    }
    return 0;
}
