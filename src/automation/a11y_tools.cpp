/*
 * Answers the accessibility tool calls with JSON or a ToolError. The check tools turn arguments
 * into Options, run the checker on an open document and shape its report. The tag and figure tools
 * apply an edit and then list the document afresh, so the answer shows the state after the edit.
 * Review sidecars tie a person's decisions to a SHA-256 of the document's display bytes, and
 * saving over a sidecar parses the old one just as loading does. Review records compare the checks
 * of two open documents and also supply the data for the HTML page.
 */
#include "automation/a11y_tools.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "a11y/report.h"
#include "automation/a11y_warnings.h"
#include "automation/args.h"
#include "automation/json.h"
#include "automation/view.h"
#include "crypt/digest.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "platform/beneath.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/input.h"
#include "platform/paths.h"

namespace dovel_automation::a11y {

namespace {

using nlohmann::json;
using dovel_a11y::Options;
using dovel_a11y::Report;
using dovel_a11y::Rule;
using dovel_automation::json::Args;
using Doc = dovel_engine::document::Document;

// The handlers use argument errors for input the caller can correct, and tool_fail for documents,
// files and edits that don't work out.
ToolError arg_error(std::string text) { return ToolError::argument(std::move(text)); }
std::unexpected<ToolError> arg_fail(std::string text) { return std::unexpected(arg_error(std::move(text))); }
std::unexpected<ToolError> tool_fail(std::string text) { return std::unexpected(ToolError::failure(std::move(text))); }

// Month 3 and day 7 become "03" and "07"; the year isn't padded.
std::string date_text(const dovel_engine::session::Date& d) {
    return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day);
}

// A file name may hold bytes that aren't UTF-8, which JSON text can't carry. For such a name the
// text in the answer differs from the name on disk.
std::string path_text(const std::filesystem::path& p) { return dovel_automation::json::lossy_utf8(p.string()); }

// The rule of an id, or "unknown rule {quoted}".
std::expected<Rule, ToolError> rule_of(std::string_view id) {
    auto rule = Rule::from_id(id);
    if (!rule) return arg_fail(fmt::format("unknown rule {}", dovel_automation::json::quote(id)));
    return *rule;
}

// The optional "pages" of a check, resolved against "doc".
std::expected<std::optional<std::vector<std::size_t>>, ToolError> check_pages(Automation& a, const json& args) {
    // The numbers read here aren't used. This only tells an absent argument, which stays nullopt,
    // from a given one, which a.pages resolves against the document.
    auto list = Args(args).opt_ints("pages");
    if (!list) return std::unexpected(list.error());
    if (!*list) return std::optional<std::vector<std::size_t>>{};
    auto pages = a.pages(args);
    if (!pages) return std::unexpected(pages.error());
    return std::optional<std::vector<std::size_t>>(std::vector<std::size_t>(pages->begin(), pages->end()));
}

// The arguments apply in a fixed order: "all" picks the starting rule set, "rules" replaces it,
// and "categories" then narrows whatever is there. With "all" true and one rule listed, just that
// rule is left.
std::expected<Options, ToolError> check_options(Automation& a, const json& args) {
    const Args given(args);
    Options options;
    auto all = given.opt_bool("all");
    if (!all) return std::unexpected(all.error());
    if (all->value_or(false)) options = Options::all();
    // Tests for presence, not content: an absent list keeps the starting set, while an empty one
    // leaves no rules at all.
    if (given.get("rules")) {
        auto rules = given.strs("rules");
        if (!rules) return std::unexpected(rules.error());
        dovel_a11y::RuleSet set;
        for (auto id : *rules) {
            auto rule = rule_of(id);
            if (!rule) return std::unexpected(rule.error());
            set.insert(*rule);
        }
        // Replaces the set instead of adding to it, so "all" has no effect on the rules once a
        // list is given.
        options.rules = std::move(set);
    }
    if (given.get("categories")) {
        auto categories = given.strs("categories");
        if (!categories) return std::unexpected(categories.error());
        std::set<std::uint8_t> keep;
        for (auto key : *categories) {
            auto category = dovel_a11y::Category::from_key(key);
            if (!category) {
                return arg_fail(fmt::format("unknown category {}", dovel_automation::json::quote(key)));
            }
            keep.insert(category->index());
        }
        // Categories only take rules away. A listed rule outside the given categories is dropped
        // without an error, which can leave the set empty.
        std::erase_if(options.rules, [&](Rule r) { return !keep.contains(r.category().index()); });
    }
    auto pages = check_pages(a, args);
    if (!pages) return std::unexpected(pages.error());
    options.pages = std::move(*pages);
    return options;
}

// The check with entries for the selected rules only (the checker also
// lists the others, as skipped).
std::optional<Report> run_check(const Doc& doc, const Options& options) {
    auto report = doc.accessibility_check(options);
    // Without this the rules that weren't asked for would add to the skipped count and show up as
    // rows in reports and review records.
    if (report) std::erase_if(report->results, [&](const auto& r) { return !options.has(r.rule); });
    return report;
}

// Joins finding the document and running the check, and turns a check that gives no report into a
// tool failure.
std::expected<Report, ToolError> checked(Automation& a, const json& args, const Options& options) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    auto report = run_check(**found, options);
    if (!report) return tool_fail("the document can't be read for checking");
    return std::move(*report);
}

// These four keys are also what review_html reads from a record's "summary", so a renamed key
// breaks that page.
json summary_counts(const Report& report) {
    json out = json::object();
    out["failed"] = report.count(dovel_a11y::Status::Failed);
    out["manual"] = report.count(dovel_a11y::Status::Manual);
    out["passed"] = report.count(dovel_a11y::Status::Passed);
    out["skipped"] = report.count(dovel_a11y::Status::Skipped);
    return out;
}

// The handlers call this before they write, so a refused path leaves no output behind.
std::expected<std::filesystem::path, ToolError> output_path(Automation& a, const json& args) {
    auto given = Args(args).str("path");
    if (!given) return std::unexpected(given.error());
    return a.resolve_for(*given, true, true);
}

// Views the text as bytes without a copy, which is allowed because uint8_t is a character type
// here. The plain error text of write_file becomes a tool failure.
std::expected<void, ToolError> write_text(Automation& a, const std::filesystem::path& path, std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto w = a.write_file(path, std::span<const std::uint8_t>(data, text.size())); !w) {
        return tool_fail(w.error());
    }
    return {};
}

// Sidecars and records identify a document by this hash. A document without display bytes gets the
// hash of empty input instead of an error.
std::string display_hash(const Doc& doc) {
    if (!doc.display_bytes) return review_hash({});
    return review_hash(*doc.display_bytes);
}

// ---- structure tags -----------------------------------------------------------

std::expected<std::uint32_t, ToolError> tag_object(const Args& given, std::string_view name) {
    auto v = given.int_(name);
    if (!v) return std::unexpected(v.error());
    // The range is checked on the 64-bit value, before the cast. Otherwise 4294967297 would wrap
    // to object 1 and name the wrong tag. Zero is refused because PDF keeps object 0 for the free
    // list.
    if (*v <= 0 || *v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return arg_fail(fmt::format("{} must be a positive tag object number", name));
    }
    return static_cast<std::uint32_t>(*v);
}

// Zero is the usual generation and 65535 the highest, so the value fits 16 bits; unchecked, 65536
// would wrap to 0. The caller passes the message because the tools word it differently.
std::expected<std::uint16_t, ToolError> tag_generation(const Args& given, std::string_view name,
                                                       std::string_view message) {
    auto v = given.int_(name);
    if (!v) return std::unexpected(v.error());
    if (*v < 0 || *v > 65'535) return arg_fail(std::string(message));
    return static_cast<std::uint16_t>(*v);
}

// Takes the argument names as parameters so that accessibility_move_tag can read both its tag and
// its anchor with it. The number is checked first, so it is the one reported when both are wrong.
std::expected<dovel_engine::edit::TagRef, ToolError> tag_ref(const Args& given, std::string_view object,
                                                             std::string_view generation) {
    auto number = tag_object(given, object);
    if (!number) return std::unexpected(number.error());
    auto gen = tag_generation(given, generation,
                              fmt::format("{} must be a PDF object generation from accessibility_tags", generation));
    if (!gen) return std::unexpected(gen.error());
    return dovel_engine::edit::TagRef{*number, *gen};
}

// A missing value becomes null rather than a missing key, so the shape of the answer doesn't
// depend on the data.
json opt_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
// Pages count from 0 inside the program and from 1 in the answers: page 0 is shown as 1.
json opt_page(const std::optional<std::size_t>& p) { return p ? json(*p + 1) : json(nullptr); }

// "object" and "generation" together are the reference the tag editing tools take back as
// arguments.
json tag_json(const dovel_a11y::tags::TagInfo& t) {
    json out = json::object();
    out["actual_text"] = opt_text(t.actual_text);
    out["alternate_text"] = opt_text(t.alternate_text);
    out["depth"] = t.depth;
    out["generation"] = t.generation;
    out["language"] = opt_text(t.language);
    out["object"] = t.object;
    out["page"] = opt_page(t.page);
    out["parent"] = t.parent ? json{{"generation", t.parent->generation}, {"object", t.parent->num}} : json(nullptr);
    out["scope"] = opt_text(t.scope);
    out["summary"] = opt_text(t.summary);
    out["title"] = opt_text(t.title);
    out["type"] = t.type;
    return out;
}

// Reads and checks the listing arguments before it looks up the document, then filters, counts and
// cuts out one slice. The tag editing tools pass their own arguments on to it, so offset, limit
// and the filters work in those calls as well.
std::expected<json, ToolError> tag_listing(Automation& a, const json& args) {
    const Args given(args);
    auto offset = given.opt_int("offset");
    if (!offset) return std::unexpected(offset.error());
    if (offset->value_or(0) < 0) return arg_fail("offset must be 0 or more");
    auto limit = given.opt_int("limit");
    if (!limit) return std::unexpected(limit.error());
    const std::int64_t take = limit->value_or(200);
    // A limit of 0 is refused; it doesn't mean "no limit". Without the argument the slice holds up
    // to 200 tags.
    if (take < 1 || take > kMaxTagLimit) return arg_fail(fmt::format("limit must be from 1 to {}", kMaxTagLimit));
    std::optional<std::vector<std::string_view>> types;
    // An absent list means no type filter, while an empty list matches no tag.
    if (given.get("types")) {
        auto read = given.strs("types");
        if (!read) return std::unexpected(read.error());
        types = std::move(*read);
    }
    auto pages_read = given.opt_ints("pages");
    if (!pages_read) return std::unexpected(pages_read.error());
    // Holds indexes counted from 0, so page 1 is stored as 0. Repeated pages fold together, and a
    // page past the end simply matches nothing, since the list isn't compared with the document's
    // page count.
    std::optional<std::set<std::size_t>> pages;
    if (*pages_read) {
        pages.emplace();
        for (auto p : **pages_read) {
            if (p <= 0) return arg_fail("pages must be 1-based page numbers");
            pages->insert(static_cast<std::size_t>(p - 1));
        }
    }
    auto depth = given.opt_int("max_depth");
    if (!depth) return std::unexpected(depth.error());
    if (*depth && **depth < 0) return arg_fail("max_depth must be 0 or more");
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());

    const auto all = (*found)->tags();
    const auto start = static_cast<std::uint64_t>(offset->value_or(0));
    std::uint64_t count = 0;
    json listed = json::array();
    for (const auto& t : all) {
        if (types && std::find(types->begin(), types->end(), t.type) == types->end()) continue;
        // With a page filter, a tag that has no page of its own is left out.
        if (pages && (!t.page || !pages->contains(*t.page))) continue;
        if (*depth && t.depth > static_cast<std::uint64_t>(**depth)) continue;
        // The count goes up for each match, inside the slice or not, so it ends as the total. With
        // offset 2, limit 2 and five matches, the matches 2 and 3 are listed. Testing for count >=
        // start first keeps the unsigned subtraction from wrapping.
        if (count >= start && count - start < static_cast<std::uint64_t>(take)) listed.push_back(tag_json(t));
        ++count;
    }
    json out = json::object();
    out["count"] = count;
    const std::uint64_t next = start + static_cast<std::uint64_t>(take);
    // The offset for the next call, or null at the end. With five matches, offset 2 and limit 2
    // give 4, and offset 4 then gives 6, which isn't below 5 and so becomes null.
    out["next"] = (next >= start && next < count) ? json(next) : json(nullptr);
    out["tags"] = std::move(listed);
    return out;
}

// The figure's box on the page as displayed, rounded to hundredths.
json figure_rect(const dovel_a11y::alt::Figure& f, const Doc& doc) {
    // A figure without a page or bounds is still listed, with a null rect.
    if (!f.page_index || !f.bounds) return nullptr;
    const auto& pages = doc.pages();
    // The page index comes with the figure, so it is checked before it is used to index the page
    // list.
    if (*f.page_index >= pages.size()) return nullptr;
    const auto& b = *f.bounds;
    return dispatch::rounded_rect(dispatch::user_rect_to_view(
        pages[*f.page_index], {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2]),
                               static_cast<float>(b[3])}));
}

// Gives the object number as "figure", which is the number accessibility_set_alt expects. The edit
// tool calls this again to show its result.
std::expected<json, ToolError> figure_listing(Automation& a, const json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    json figures = json::array();
    for (const auto& f : (*found)->figures()) {
        json item = json::object();
        item["alt"] = opt_text(f.alt);
        item["figure"] = f.id.num;
        item["page"] = opt_page(f.page_index);
        item["rect"] = figure_rect(f, **found);
        figures.push_back(std::move(item));
    }
    json out = json::object();
    // The size has to be read before the next line moves the array away.
    out["count"] = figures.size();
    out["figures"] = std::move(figures);
    return out;
}

// Looks the document up from the arguments and hands its id, not the pointer, to the edit call.
std::expected<std::vector<std::string>, ToolError> apply_to(Automation& a, const json& args,
                                                            dovel_engine::edit::Edit edit) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    return a.apply_with_warnings((*found)->id, std::move(edit));
}

// Applies the edit, then answers the tag listing with the edit's warnings.
Output edit_then_list(Automation& a, const json& args, dovel_engine::edit::Edit edit, bool warnings) {
    std::vector<std::string> said;
    // With warnings on, apply_with_warnings gives the messages. Otherwise the edit goes straight
    // to the session, and the answer carries only what certification_broken reports.
    if (warnings) {
        auto applied = apply_to(a, args, std::move(edit));
        if (!applied) return std::unexpected(applied.error());
        said = std::move(*applied);
    } else {
        auto found = a.doc(args);
        if (!found) return std::unexpected(found.error());
        // A copy, not a reference: it has to keep the signatures as they were before the edit, for
        // certification_broken to compare.
        const auto before = (*found)->signatures;
        if (auto r = a.session().apply((*found)->id, std::move(edit)); !r) {
            return std::unexpected(error::failed(r.error()));
        }
        said = a.certification_broken((*found)->id, before);
    }
    // Listed after the edit and with the same arguments, so the caller sees the tags as they now
    // stand.
    auto listing = tag_listing(a, args);
    if (!listing) return std::unexpected(listing.error());
    return one(with_warnings(std::move(*listing), said));
}

// ---- review record page ----------------------------------------------------

std::expected<std::string, std::string> text_of(const json& obj, std::string_view key) {
    // Returns the text already escaped for HTML, so callers paste it in directly and mustn't
    // escape it again. A missing key, a value that isn't text and a parent that isn't an object
    // give the same message.
    auto it = obj.is_object() ? obj.find(key) : obj.end();
    if (!obj.is_object() || it == obj.end() || !it->is_string()) {
        return std::unexpected(fmt::format("review record is missing {}", key));
    }
    return html_escape(it->get_ref<const std::string&>());
}

std::expected<std::uint64_t, std::string> number_of(const json& obj, std::string_view key) {
    auto it = obj.is_object() ? obj.find(key) : obj.end();
    // Accepts a signed integer as well, since a JSON value built in code from an int is stored as
    // signed. Negative numbers and fractions are refused.
    if (!obj.is_object() || it == obj.end() || !(it->is_number_unsigned() ||
                                                 (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
        return std::unexpected(fmt::format("review record is missing {}", key));
    }
    return it->get<std::uint64_t>();
}

// Gives a shared null for a missing key or a parent that isn't an object, so lookups can be
// chained and tested by type at the end. The result is a reference into obj, so obj must outlive
// it.
const json& member(const json& obj, std::string_view key) {
    static const json none;
    if (!obj.is_object()) return none;
    auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

std::string rule_display(std::string_view id) {
    // An id the checker doesn't know is shown as it is. Both the name and the id are escaped, so
    // the result can go straight into the page.
    auto rule = Rule::from_id(id);
    return html_escape(rule ? rule->name() : id);
}

// Both tables of the review page use this row, so each has one heading cell and five data cells.
// The values go in unescaped, so text must be escaped beforehand. It is used through fmt::runtime,
// so the compiler doesn't check the number of arguments.
constexpr std::string_view kRow =
    "<tr><th scope=\"row\">{}</th><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>";

}  // namespace

// ---- shared pieces ----------------------------------------------------------------

json report_json(const Report& report) {
    // Builds an entry for each result, with its findings nested inside. The check, report and
    // untagged tools all answer with this shape.
    json results = json::array();
    for (const auto& r : report.results) {
        json findings = json::array();
        for (const auto& f : r.findings) {
            json item = json::object();
            // The box stays in the page's own coordinates, unlike a figure's "rect", which is
            // converted to the displayed page.
            item["bbox_user_space"] =
                f.bbox ? json::array({(*f.bbox)[0], (*f.bbox)[1], (*f.bbox)[2], (*f.bbox)[3]}) : json(nullptr);
            item["message"] = f.message;
            // The object number and its generation are either both set or both null.
            item["object"] = f.object ? json(f.object->num) : json(nullptr);
            item["object_generation"] = f.object ? json(f.object->generation) : json(nullptr);
            item["page"] = opt_page(f.page);
            findings.push_back(std::move(item));
        }
        json entry = json::object();
        entry["category"] = r.rule.category().key();
        entry["findings"] = std::move(findings);
        entry["name"] = r.rule.name();
        entry["rule"] = r.rule.id();
        entry["status"] = r.status.key();
        results.push_back(std::move(entry));
    }
    // Starts from the counts, so that the totals stand at the top level beside "results".
    json out = summary_counts(report);
    out["results"] = std::move(results);
    return out;
}

// Writes the 32 digest bytes as 64 lower-case hex digits, so byte 10 becomes "0a". The handlers
// compare hashes as exact text, so the letter case is part of the format.
std::string review_hash(std::span<const std::uint8_t> bytes) {
    const auto digest = dovel_crypt::digest::sha256(bytes);
    std::string out;
    out.reserve(64);
    for (std::size_t i = 0; i < 32; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(digest[i]));
    return out;
}

// Works in one pass over the input, so an ampersand it writes isn't escaped a second time. Both
// quote marks are replaced too, which makes the result fit for attribute values. Bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// ---- review sidecars -------------------------------------------------------------

std::expected<json, ToolError> review_decisions(const json& value, std::uint64_t pages) {
    // Checks both the decisions given to the save tool and those read from a sidecar, so the two
    // follow the same rules. It stops at the first bad entry. The result is rebuilt with the same
    // four keys for each entry, with null for a page or note that wasn't given.
    if (!value.is_array()) return arg_fail("decisions must be an array");
    json out = json::array();
    std::set<std::pair<std::string, std::optional<std::uint64_t>>> seen;
    for (const auto& d : value) {
        if (!d.is_object()) return arg_fail("each decision must be an object");
        // Refuses unknown keys, so that a misspelt "note" gives an error instead of a lost
        // comment.
        for (auto it = d.begin(); it != d.end(); ++it) {
            const auto& k = it.key();
            if (k != "rule" && k != "decision" && k != "page" && k != "note") {
                return arg_fail("unknown decision property");
            }
        }
        const json& rule = member(d, "rule");
        if (!rule.is_string() || !Rule::from_id(rule.get_ref<const std::string&>())) {
            return arg_fail("decision has an unknown rule");
        }
        const json& decision = member(d, "decision");
        if (!decision.is_string()) return arg_fail("decision status is required");
        const auto& word = decision.get_ref<const std::string&>();
        if (word != "accepted" && word != "needs_work" && word != "skipped") {
            return arg_fail("decision must be accepted, needs_work or skipped");
        }
        const json& page = member(d, "page");
        std::optional<std::uint64_t> page_number;
        // An absent page and a null page mean the same: a decision that isn't tied to one page.
        if (!page.is_null()) {
            const bool whole = page.is_number_unsigned() || (page.is_number_integer() && page.get<std::int64_t>() >= 0);
            if (!whole) return arg_fail("decision page must be positive");
            page_number = page.get<std::uint64_t>();
            // Pages count from 1 here. For a document of three pages, 1 to 3 are accepted, while 0
            // and 4 are refused.
            if (*page_number == 0 || *page_number > pages) return arg_fail("decision page is outside the document");
        }
        const json& note = member(d, "note");
        if (!note.is_null()) {
            if (!note.is_string()) return arg_fail("decision note must be text");
            // The limit is in bytes, so a note in a script with multi-byte characters reaches it
            // with fewer letters.
            if (note.get_ref<const std::string&>().size() > kMaxNoteBytes) {
                return arg_fail("decision note exceeds 4096 bytes");
            }
        }
        // The key is the rule with its page, so one rule may have a decision without a page and
        // another for page 1. Two without a page collide, as two empty optionals compare equal.
        if (!seen.emplace(rule.get<std::string>(), page_number).second) {
            return arg_fail("duplicate decision for a rule and page");
        }
        json stored = json::object();
        stored["decision"] = decision;
        stored["note"] = note;
        stored["page"] = page_number ? json(*page_number) : json(nullptr);
        stored["rule"] = rule;
        out.push_back(std::move(stored));
    }
    return out;
}

std::expected<std::string, std::string> read_review_sidecar(const std::filesystem::path& path,
                                                            const dovel_platform::beneath::Root* within) {
    // Passes the largest possible limit, so that the size is judged by the read below and a long
    // file gets the sidecar message.
    auto opened = dovel_platform::input::open_input(path, within, std::numeric_limits<std::uint64_t>::max());
    if (!opened) return std::unexpected(opened.error().message());
    const dovel_platform::UniqueFd& fd = opened->fd;
    // One byte more than allowed. A file of exactly the limit leaves that byte unused and passes;
    // a longer one fills it and is refused without reading the rest.
    std::string bytes(kMaxSidecarBytes + 1, '\0');
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so this goes on until the end of the file or
    // a full buffer. A call interrupted by a signal is repeated.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(dovel_platform::SystemError::last().message());
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (bytes.size() > kMaxSidecarBytes) return std::unexpected("file is not an accessibility review sidecar");
    return bytes;
}

std::expected<json, std::string> parse_review_sidecar(std::string_view bytes) {
    // Checks the size here as well, for text that didn't come through read_review_sidecar.
    if (bytes.size() > kMaxSidecarBytes) return std::unexpected("file is not an accessibility review sidecar");
    auto value = dovel_automation::json::read(bytes);
    if (!value) return std::unexpected("file is not an accessibility review sidecar");
    // This test must come before get_ref below, which throws when the value isn't a string.
    if (!value->is_object() || !member(*value, "sha256").is_string()) {
        return std::unexpected("review sidecar has no document hash");
    }
    const json& pages = member(*value, "pages");
    const json& schema = member(*value, "schema");
    const auto& hash = member(*value, "sha256").get_ref<const std::string&>();
    const bool pages_ok = pages.is_number_unsigned() && pages.get<std::uint64_t>() > 0;
    // Must match the schema number that accessibility_review_save writes, or saved sidecars can't
    // be read back.
    const bool schema_ok = schema.is_number_integer() && schema.get<std::int64_t>() == 1;
    // The cast matters: isxdigit is undefined for negative values, which a plain char above 127
    // can have.
    const bool hash_ok =
        hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (!pages_ok || !schema_ok || !hash_ok) return std::unexpected("unsupported or invalid accessibility review sidecar");
    // The page limit is the sidecar's own count, because no document is known here. Only the
    // verdict is used: the value goes back as it was read, so an entry may still lack a "page" or
    // "note" key.
    auto decisions = review_decisions(member(*value, "decisions"), pages.get<std::uint64_t>());
    if (!decisions) return std::unexpected(decisions.error().text());
    return std::move(*value);
}

// ---- review records ---------------------------------------------------------

std::expected<json, ToolError> review_record_value(Automation& a, const json& args) {
    // Checks two open documents with the same options and pairs the results rule by rule. Both the
    // JSON record tool and the HTML tool start here.
    const Args given(args);
    std::array<std::int64_t, 2> ids{};
    constexpr std::array<std::string_view, 2> names{"before", "after"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto v = given.int_(names[i]);
        if (!v) return std::unexpected(v.error());
        if (*v < 1) return arg_fail(fmt::format("{} must be positive", names[i]));
        ids[i] = *v;
    }
    // The same id twice would compare a document with itself and report no changes.
    if (ids[0] == ids[1]) return arg_fail("before and after must be separate open documents");
    std::array<const Doc*, 2> docs{};
    for (std::size_t i = 0; i < 2; ++i) {
        docs[i] = a.session().get(static_cast<DocId>(ids[i]));
        if (!docs[i]) return tool_fail(fmt::format("no open document with id {}", ids[i]));
    }
    auto all = given.opt_bool("all");
    if (!all) return std::unexpected(all.error());
    const Options options = all->value_or(false) ? Options::all() : Options();
    auto before = run_check(*docs[0], options);
    if (!before) return tool_fail("the original document can't be read for checking");
    auto after = run_check(*docs[1], options);
    if (!after) return tool_fail("the edited document can't be read for checking");
    // The results are paired by position, so equal lengths are needed here and equal rules at each
    // position in the loop below. Without both tests a row could mix two rules or read past the
    // end.
    if (before->results.size() != after->results.size()) {
        return tool_fail("the two accessibility checks returned different rule sets");
    }
    json rules = json::array(), changed = json::array(), review = json::array();
    for (std::size_t i = 0; i < before->results.size(); ++i) {
        const auto& b = before->results[i];
        const auto& f = after->results[i];
        if (b.rule != f.rule) return tool_fail("the two accessibility checks returned different rule sets");
        json row = json::object();
        row["after"] = {{"findings", f.findings.size()}, {"status", f.status.key()}};
        row["before"] = {{"findings", b.findings.size()}, {"status", b.status.key()}};
        row["rule"] = b.rule.id();
        rules.push_back(std::move(row));
        // Compares the status and the number of findings, not the findings themselves. Going from
        // three findings to one counts as a change; two findings replaced by two others under the
        // same status don't.
        if (b.status != f.status || b.findings.size() != f.findings.size()) changed.push_back(b.rule.id());
        // Looks only at the later check, so a rule that failed before and still fails is listed
        // even when nothing changed.
        if (f.status == dovel_a11y::Status::Failed || f.status == dovel_a11y::Status::Manual) {
            review.push_back(b.rule.id());
        }
    }
    // Both sides come from one function, so they have the same keys, as review_html expects.
    auto side = [](const Doc& d, const Report& r) {
        return json{{"name", d.name}, {"sha256", display_hash(d)}, {"summary", summary_counts(r)}};
    };
    json out = json::object();
    out["after"] = side(*docs[1], *after);
    out["before"] = side(*docs[0], *before);
    out["changed"] = std::move(changed);
    out["date"] = date_text(a.session().today());
    out["note"] = kRecordNote;
    out["review_required"] = std::move(review);
    out["rules"] = std::move(rules);
    out["schema"] = 1;
    return out;
}

// Builds the page in order from the record and returns an error at the first field that is missing
// or has the wrong type, so a caller gets a whole page or none. Text from the record is escaped by
// text_of or rule_display before it is added.
std::expected<std::string, std::string> review_html(const json& record) {
    std::string page =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Accessibility review</title>"
        "<style>body{font:15px/1.5 system-ui,sans-serif;max-width:1100px;margin:2rem auto;padding:0 1rem;"
        "color:#1d1d1f}table{border-collapse:collapse;width:100%;margin:1rem 0}th,td{border:1px solid #aaa;"
        "padding:.45rem;text-align:left;vertical-align:top}th{background:#f2f2f2}.hash{overflow-wrap:anywhere;"
        "font-family:monospace}</style></head><body><main><h1>Accessibility review</h1><p>Record created: ";
    auto date = text_of(record, "date");
    if (!date) return std::unexpected(date.error());
    page += *date + "</p>\n";
    page +=
        "<h2>Before and after</h2><table><caption>Accessibility checker outcomes</caption><thead><tr>"
        "<th scope=\"col\">Version</th><th scope=\"col\">Document</th><th scope=\"col\">Passed</th>"
        "<th scope=\"col\">Failed</th><th scope=\"col\">Needs manual check</th><th scope=\"col\">Skipped</th>"
        "</tr></thead><tbody>";
    // Collected while the table rows are written and shown below the table, once it is closed.
    std::array<std::string, 2> hashes;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 2> sides{
        {{"before", "Before"}, {"after", "After"}}};
    for (std::size_t i = 0; i < 2; ++i) {
        const json& side = member(record, sides[i].first);
        auto name = text_of(side, "name");
        if (!name) return std::unexpected(name.error());
        const json& summary = member(side, "summary");
        std::array<std::uint64_t, 4> n{};
        // This order must follow the column headings above: passed, failed, manual, skipped. The
        // numbers go into the row by position.
        constexpr std::array<std::string_view, 4> keys{"passed", "failed", "manual", "skipped"};
        for (std::size_t k = 0; k < 4; ++k) {
            auto v = number_of(summary, keys[k]);
            if (!v) return std::unexpected(v.error());
            n[k] = *v;
        }
        page += fmt::format(fmt::runtime(kRow), sides[i].second, *name, n[0], n[1], n[2], n[3]);
        auto hash = text_of(side, "sha256");
        if (!hash) return std::unexpected(hash.error());
        hashes[i] = std::move(*hash);
    }
    page += "</tbody></table>";
    page += fmt::format("<p>Before SHA-256: <span class=\"hash\">{}</span><br>After SHA-256: <span "
                        "class=\"hash\">{}</span></p>",
                        hashes[0], hashes[1]);
    page +=
        "<h2>Rule comparison</h2><table><caption>Before and after checker results</caption><thead><tr>"
        "<th scope=\"col\">Rule</th><th scope=\"col\">Before</th><th scope=\"col\">Before findings</th>"
        "<th scope=\"col\">After</th><th scope=\"col\">After findings</th><th scope=\"col\">Change</th>"
        "</tr></thead><tbody>";
    const json& rules = member(record, "rules");
    // A missing key gives null from member, so this one test covers both an absent list and a
    // wrong type.
    if (!rules.is_array()) return std::unexpected("review record is missing rules");
    for (const auto& r : rules) {
        const json& id = member(r, "rule");
        if (!id.is_string()) return std::unexpected("review record has a rule without an id");
        const json& b = member(r, "before");
        const json& f = member(r, "after");
        auto bs = text_of(b, "status");
        if (!bs) return std::unexpected(bs.error());
        auto bn = number_of(b, "findings");
        if (!bn) return std::unexpected(bn.error());
        auto fs = text_of(f, "status");
        if (!fs) return std::unexpected(fs.error());
        auto fn = number_of(f, "findings");
        if (!fn) return std::unexpected(fn.error());
        // Works out the change again from the row, by the same test of status and finding count
        // that review_record_value uses. The record's "changed" list isn't read.
        const bool same = *bs == *fs && *bn == *fn;
        page += fmt::format(fmt::runtime(kRow), rule_display(id.get_ref<const std::string&>()), *bs, *bn, *fs, *fn,
                            same ? "Unchanged" : "Changed");
    }
    page += "</tbody></table><h2>Still requiring review</h2><ul>";
    const json& review = member(record, "review_required");
    // An empty list is accepted and leaves an empty list on the page; a missing one is an error.
    if (!review.is_array()) return std::unexpected("review record is missing review_required");
    for (const auto& id : review) {
        if (!id.is_string()) return std::unexpected("review record has an invalid review_required entry");
        page += "<li>" + rule_display(id.get_ref<const std::string&>()) + "</li>";
    }
    page += "</ul>";
    auto note = text_of(record, "note");
    if (!note) return std::unexpected(note.error());
    page += "<p>" + *note + "</p></main></body></html>\n";
    return page;
}

// ---- check tools -----------------------------------------------------------------

Output accessibility_check(Automation& a, std::string_view, const json& args) {
    // Reads the options first, so a wrong rule or category is reported before the document is
    // looked up for the check.
    auto options = check_options(a, args);
    if (!options) return std::unexpected(options.error());
    auto report = checked(a, args, *options);
    if (!report) return std::unexpected(report.error());
    return one(report_json(*report));
}

Output accessibility_report(Automation& a, std::string_view, const json& args) {
    auto options = check_options(a, args);
    if (!options) return std::unexpected(options.error());
    auto report = checked(a, args, *options);
    if (!report) return std::unexpected(report.error());
    // Resolved after the check, so a document that can't be read fails before the path is looked
    // at.
    auto path = output_path(a, args);
    if (!path) return std::unexpected(path.error());
    const std::string date = date_text(a.session().today());
    // The lookup isn't tested again because checked has just found a document with the same
    // arguments.
    const std::string page = dovel_a11y::report::report_html(*report, (**a.doc(args)).name, date, "en",
                                                              dovel_a11y::in_english);
    if (auto w = write_text(a, *path, page); !w) return std::unexpected(w.error());
    // The answer carries the same results as accessibility_check, plus the path of the written
    // file.
    json out = report_json(*report);
    out["path"] = path_text(*path);
    return one(std::move(out));
}

Output accessibility_find_untagged(Automation& a, std::string_view, const json& args) {
    Options options;
    // The rule set is fixed and check_options isn't used, so "all", "rules" and "categories" have
    // no effect here; "pages" still does.
    options.rules = {Rule::TaggedContent, Rule::TaggedAnnotations, Rule::TaggedFormFields};
    auto pages = check_pages(a, args);
    if (!pages) return std::unexpected(pages.error());
    options.pages = std::move(*pages);
    auto report = checked(a, args, options);
    if (!report) return std::unexpected(report.error());
    return one(report_json(*report));
}

Output accessibility_fix(Automation& a, std::string_view, const json& args) {
    const Args given(args);
    auto id = given.str("rule");
    if (!id) return std::unexpected(id.error());
    auto rule = rule_of(*id);
    if (!rule) return std::unexpected(rule.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    auto value = given.opt_str("value");
    if (!value) return std::unexpected(value.error());
    // This only gives the edit that would fix the rule, or a reason why there is none. The change
    // itself is made by apply_with_warnings below.
    auto edit = (*found)->accessibility_fix(*rule, *value);
    if (!edit) return tool_fail(edit.error());
    const DocId doc = (*found)->id;
    auto warnings = a.apply_with_warnings(doc, std::move(*edit));
    if (!warnings) return std::unexpected(warnings.error());
    // Fetched again by id, because the pointer from before the edit may no longer hold. A document
    // that is gone leads to the error below.
    const Doc* again = a.session().get(doc);
    Options only;
    // Checks again with just the fixed rule, so the status in the answer is the one after the edit
    // and no other rules are run for it.
    only.rules = {*rule};
    auto report = again ? run_check(*again, only) : std::nullopt;
    if (!report) return tool_fail("the document can't be read");
    const auto* entry = report->result(*rule);
    json out = json::object();
    out["rule"] = std::string(*id);
    out["status"] = entry ? entry->status.key() : std::string_view("skipped");
    return one(with_warnings(std::move(out), *warnings));
}

// ---- review tools ----------------------------------------------------------------

Output accessibility_review_save(Automation& a, std::string_view, const json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const Args given(args);
    const json* decisions_given = given.get("decisions");
    if (!decisions_given) return arg_fail("missing argument decisions");
    // The upper limit for the page numbers in the decisions, and also stored in the sidecar for
    // the check on loading.
    const std::uint64_t pages = (*found)->page_count();
    auto decisions = review_decisions(*decisions_given, pages);
    if (!decisions) return std::unexpected(decisions.error());
    const std::string hash = display_hash(**found);
    auto path = output_path(a, args);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    (void)std::filesystem::symlink_status(*path, ec);
    // Looks at the name itself and doesn't follow links, so a link whose target is gone still
    // counts as existing. A name that isn't there skips the block and goes on to the write.
    if (!ec && std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
        auto within = a.held_root(true);
        if (!within) return std::unexpected(within.error());
        auto bytes = read_review_sidecar(*path, *within);
        if (!bytes) return tool_fail(bytes.error());
        // A file that doesn't parse as a sidecar stops the save, even with "replace" set, so a
        // mistyped path can't overwrite some other file.
        auto existing = parse_review_sidecar(*bytes);
        if (!existing) return tool_fail(existing.error());
        // A sidecar for the same document bytes is overwritten without asking. One with another
        // hash needs replace: true, as its decisions were made about other content.
        if ((*existing)["sha256"].get_ref<const std::string&>() != hash) {
            auto replace = given.opt_bool("replace");
            if (!replace) return std::unexpected(replace.error());
            if (!replace->value_or(false)) {
                return tool_fail("review sidecar belongs to a different PDF revision; pass replace: true to replace it");
            }
        }
    }
    // These fields must satisfy parse_review_sidecar, which reads them back on loading and before
    // the next save over this file.
    json sidecar = json::object();
    sidecar["date"] = date_text(a.session().today());
    sidecar["decisions"] = std::move(*decisions);
    sidecar["pages"] = pages;
    sidecar["schema"] = 1;
    sidecar["sha256"] = hash;
    // Written before the answer is built, because the answer moves the sidecar away.
    if (auto w = write_text(a, *path, dovel_automation::json::write_pretty(sidecar)); !w) {
        return std::unexpected(w.error());
    }
    return one(json{{"path", path_text(*path)}, {"review", std::move(sidecar)}});
}

Output accessibility_review_load(Automation& a, std::string_view, const json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    auto given = Args(args).str("path");
    if (!given) return std::unexpected(given.error());
    // Passes false for both flags and to held_root, where the save tool passes true, since nothing
    // is written here.
    auto path = a.resolve_for(*given, false, false);
    if (!path) return std::unexpected(path.error());
    auto within = a.held_root(false);
    if (!within) return std::unexpected(within.error());
    auto bytes = read_review_sidecar(*path, *within);
    if (!bytes) return tool_fail(bytes.error());
    auto sidecar = parse_review_sidecar(*bytes);
    if (!sidecar) return tool_fail(sidecar.error());
    // Decisions hold only for the bytes they were made about, so another hash is refused. Unlike
    // the save tool, this one has no argument to override that.
    if ((*sidecar)["sha256"].get_ref<const std::string&>() != display_hash(**found)) {
        return tool_fail("review sidecar belongs to a different PDF revision");
    }
    return one(json{{"path", path_text(*path)}, {"review", std::move(*sidecar)}});
}

Output accessibility_review_record(Automation& a, std::string_view, const json& args) {
    // Runs both checks before it resolves the path, so a comparison that fails writes no file.
    auto record = review_record_value(a, args);
    if (!record) return std::unexpected(record.error());
    auto path = output_path(a, args);
    if (!path) return std::unexpected(path.error());
    if (auto w = write_text(a, *path, dovel_automation::json::write_pretty(*record)); !w) {
        return std::unexpected(w.error());
    }
    return one(json{{"path", path_text(*path)}, {"record", std::move(*record)}});
}

Output accessibility_review_html(Automation& a, std::string_view, const json& args) {
    auto record = review_record_value(a, args);
    if (!record) return std::unexpected(record.error());
    // Rendered in full before the path is resolved, so an error in the record can't leave half a
    // page on disk.
    auto page = review_html(*record);
    if (!page) return tool_fail(page.error());
    auto path = output_path(a, args);
    if (!path) return std::unexpected(path.error());
    if (auto w = write_text(a, *path, *page); !w) return std::unexpected(w.error());
    // Answers with the record as JSON too, so the caller needn't read the figures back from the
    // HTML.
    return one(json{{"path", path_text(*path)}, {"record", std::move(*record)}});
}

// ---- structure-tag tools ---------------------------------------------------------

Output accessibility_tags(Automation& a, std::string_view, const json& args) { return one(tag_listing(a, args)); }

Output accessibility_tag_content(Automation& a, std::string_view, const json& args) {
    const Args given(args);
    // Both numbers are needed: the tag is looked up by its object number together with its
    // generation.
    auto number = tag_object(given, "object");
    if (!number) return std::unexpected(number.error());
    auto gen = tag_generation(given, "generation", "generation must be a PDF object generation");
    if (!gen) return std::unexpected(gen.error());
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    auto items = (*found)->tag_content(*number, *gen);
    if (!items) return std::unexpected(error::failed(items.error()));
    json content = json::array();
    for (const auto& item : *items) {
        // An item without a page gets null, and pages count from 1 as in the other answers.
        content.push_back(json{{"mcid", item.mcid}, {"page", opt_page(item.page)}, {"text", item.text}});
    }
    json out = json::object();
    out["content"] = std::move(content);
    out["count"] = items->size();
    return one(std::move(out));
}

Output accessibility_figures(Automation& a, std::string_view, const json& args) {
    return one(figure_listing(a, args));
}

Output accessibility_set_alt(Automation& a, std::string_view, const json& args) {
    const Args given(args);
    auto figure = given.int_("figure");
    if (!figure) return std::unexpected(figure.error());
    // Guards the cast to 32 bits, so that a larger number can't wrap to some other figure. Unlike
    // tag_object, this lets 0 through to the edit.
    if (*figure < 0 || *figure > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return arg_fail("figure must be a figure number from accessibility_figures");
    }
    const auto number = static_cast<std::uint32_t>(*figure);
    auto decorative = given.opt_bool("decorative");
    if (!decorative) return std::unexpected(decorative.error());
    std::optional<dovel_engine::edit::Edit> edit;
    // Decorative wins: when it is true, "alt" isn't read at all.
    if (decorative->value_or(false)) {
        edit.emplace(dovel_engine::edit::MarkDecorative{number});
    } else {
        auto alt = given.opt_str("alt");
        if (!alt) return std::unexpected(alt.error());
        std::optional<std::string> text;
        // Keeps an absent "alt" apart from an empty one: the first passes no value to the edit,
        // the second an empty string.
        if (*alt) text = std::string(**alt);
        edit.emplace(dovel_engine::edit::SetAltText{number, std::move(text)});
    }
    auto warnings = apply_to(a, args, std::move(*edit));
    if (!warnings) return std::unexpected(warnings.error());
    // Read after the edit, so the list shows the new text.
    auto listing = figure_listing(a, args);
    if (!listing) return std::unexpected(listing.error());
    return one(with_warnings(std::move(*listing), *warnings));
}

Output accessibility_set_tag_property(Automation& a, std::string_view, const json& args) {
    const Args given(args);
    auto tag = tag_ref(given, "object", "generation");
    if (!tag) return std::unexpected(tag.error());
    auto property = given.str("property");
    if (!property) return std::unexpected(property.error());
    // Checked before the edit is made, so an unknown property is reported with its quoted name and
    // changes nothing.
    if (!dovel_a11y::tags::TagProperty::from_id(*property)) {
        return arg_fail(fmt::format("unknown tag property {}", dovel_automation::json::quote(*property)));
    }
    auto value = given.opt_str("value");
    if (!value) return std::unexpected(value.error());
    std::optional<std::string> text;
    // As with alt text, an absent value reaches the edit as no value, not as an empty string.
    if (*value) text = std::string(**value);
    return edit_then_list(a, args, dovel_engine::edit::SetTagProperty{*tag, std::string(*property), std::move(text)},
                          false);
}

Output accessibility_move_tag(Automation& a, std::string_view, const json& args) {
    const Args given(args);
    auto tag = tag_ref(given, "object", "generation");
    if (!tag) return std::unexpected(tag.error());
    // The anchor is the tag next to which the first one goes. It has its own generation argument,
    // so both are exact references.
    auto anchor = tag_ref(given, "anchor", "anchor_generation");
    if (!anchor) return std::unexpected(anchor.error());
    auto placement = given.str("placement");
    if (!placement) return std::unexpected(placement.error());
    if (*placement != "before" && *placement != "after") {
        return arg_fail(
            fmt::format("placement must be before or after, not {}", dovel_automation::json::quote(*placement)));
    }
    // The edit takes the placement as a flag: "before" gives true. The test above makes sure that
    // false can only mean "after".
    return edit_then_list(a, args, dovel_engine::edit::MoveTag{*tag, *anchor, *placement == "before"}, true);
}

Output accessibility_mark_tag_artifact(Automation& a, std::string_view, const json& args) {
    auto tag = tag_ref(Args(args), "object", "generation");
    if (!tag) return std::unexpected(tag.error());
    // Takes the path through apply_with_warnings, as moving a tag does.
    return edit_then_list(a, args, dovel_engine::edit::MarkArtifact{*tag}, true);
}

Output accessibility_layout_table_to_blocks(Automation& a, std::string_view, const json& args) {
    auto tag = tag_ref(Args(args), "object", "generation");
    if (!tag) return std::unexpected(tag.error());
    // Applied directly on the session, like a property change, so the answer adds only the
    // certification messages.
    return edit_then_list(a, args, dovel_engine::edit::LayoutTableToBlocks{*tag}, false);
}

// ---- automatic tagging -----------------------------------------------------------

Output accessibility_autotag_apply(Automation& a, std::string_view, const json& args) {
    // Applied before the listing is read, so the tags below include the new ones.
    auto warnings = apply_to(a, args, dovel_engine::edit::AutotagText{});
    if (!warnings) return std::unexpected(warnings.error());
    auto listing = tag_listing(a, args);
    if (!listing) return std::unexpected(listing.error());
    // Takes only the count and the tags from the listing and leaves out "next". When the count is
    // larger than the number of tags shown, the rest can be had from accessibility_tags with an
    // offset.
    json out = json::object();
    out["count"] = listing->value("count", json(nullptr));
    out["note"] = kAutotagNote;
    out["tags"] = listing->value("tags", json(nullptr));
    return one(with_warnings(std::move(out), *warnings));
}

Output accessibility_autotag_form_fields(Automation& a, std::string_view, const json& args) {
    auto warnings = apply_to(a, args, dovel_engine::edit::TagFormFields{});
    if (!warnings) return std::unexpected(warnings.error());
    // Looked up after the edit, so the check below runs on the document as it is now.
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    Options only;
    // Runs the one rule this edit is about, so the answer tells what automatic tagging left open.
    only.rules = {Rule::TaggedFormFields};
    auto report = run_check(**found, only);
    if (!report) return tool_fail("the document can't be read");
    const auto* entry = report->result(Rule::TaggedFormFields);
    // A missing entry is an error here, while accessibility_fix reports "skipped" for it: without
    // the entry there is no number of remaining findings to give.
    if (!entry) return tool_fail("the form field check is unavailable");
    json out = json::object();
    out["note"] = kFormTagNote;
    out["remaining_findings"] = entry->findings.size();
    out["status"] = entry->status.key();
    return one(with_warnings(std::move(out), *warnings));
}

}  // namespace dovel_automation::a11y
