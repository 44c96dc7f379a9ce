// The edit command's own ordered argument grammar.
#include <algorithm>
#include <charconv>

#include "automation/documents.h"
#include "automation/json.h"
#include "engine/session.h"
#include "commands.h"
#include "options.h"

namespace dovel_cli::commands {

namespace {

using dovel_automation::json::quote;

// Turns the arguments of the edit command into an ordered plan and carries it out on one document.
// parse_edit walks the arguments once, and apply_option appends a request for each editing option,
// with one PageBudget shared by all page lists. edit then reads the input together with its stamp,
// checks each request against the page count the earlier ones leave, applies them all as a single
// edit, saves to memory and has the result checked. The output file is written last, so an error
// in any earlier step leaves it untouched.
constexpr const char* kEditOptionNames =
    "--out, --password, --full, --rotate, --delete, --move, --insert-blank, --title, --author";

// The page lists of all options of one command line together name at most
// kMaxPageListEntries pages, like a single list.
const std::string kTotalPagesMessage =
    fmt::format("the page lists name more than {} pages in total", kMaxPageListEntries);

// What the page lists parsed so far have named.
struct PageBudget {
    std::size_t named = 0;
    // Can't wrap below zero: a list longer than what is left fails before it is added. After a
    // list of 6,000,000 pages, 4,000,000 are left.
    std::size_t left() const { return kMaxPageListEntries - named; }
};

std::expected<std::vector<std::uint64_t>, CliError> budgeted_list(std::string_view text,
                                                                  PageBudget& budget) {
    auto pages = page_list(text, budget.left(), kTotalPagesMessage);
    // Counts entries, not distinct pages, so "3,1,2-4" uses 5. A list that fails uses nothing.
    if (pages) budget.named += pages->size();
    return pages;
}

EditRequest make_request(EditRequest::Kind kind, std::vector<std::uint64_t> pages) {
    EditRequest r;
    r.kind = kind;
    r.pages = std::move(pages);
    return r;
}

std::optional<std::int64_t> signed_integer(std::string_view text) {
    // from_chars takes a minus sign but no plus, so a plus is removed first. The check after it
    // refuses "+-90", which would otherwise read as -90.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "90x" leaves a rest, a value beyond 64 bits sets an error,
    // and a lone "+" is empty by now.
    if (text.empty() || res.ec != std::errc{} || res.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::expected<EditRequest, CliError> rotate(const std::string& value, PageBudget& budget) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) return fail("--rotate PAGES:DEGREES");
    const std::string degrees_text = value.substr(colon + 1);
    // The degrees are read before the page list, so a bad angle is reported first and no budget is
    // spent. "1-3:-90" gives pages 0, 1, 2 and -90.
    const auto degrees = signed_integer(degrees_text);
    if (!degrees) {
        return fail(fmt::format(
            "bad --rotate degrees: expected a whole number of degrees, got {}", quote(degrees_text)));
    }
    // The remainder keeps the sign of the number, so -90 passes with 0 and -45 is refused with
    // -45. 0 and 450 pass too.
    if (*degrees % 90 != 0) {
        return fail(fmt::format(
            "bad --rotate degrees: expected a multiple of 90 (such as 90, -90 or 180), got {}",
            *degrees));
    }
    auto pages = budgeted_list(std::string_view(value).substr(0, colon), budget);
    if (!pages) return std::unexpected(pages.error());
    EditRequest r = make_request(EditRequest::Kind::Rotate, std::move(*pages));
    r.degrees = *degrees;
    return r;
}

std::expected<EditRequest, CliError> move(const std::string& value, PageBudget& budget) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) return fail("--move PAGES:TO");
    const std::string to_text = value.substr(colon + 1);
    const auto to = options::positive_whole_number(to_text);
    if (!to) {
        return fail(fmt::format("bad --move target: expected a page number of at least 1, got {}",
                                quote(to_text)));
    }
    auto pages = budgeted_list(std::string_view(value).substr(0, colon), budget);
    if (!pages) return std::unexpected(pages.error());
    EditRequest r = make_request(EditRequest::Kind::Move, std::move(*pages));
    // Kept 1-based as typed, for the error messages; to_edit takes off the 1. The target is at
    // least 1 here, so that subtraction can't wrap.
    r.position = *to;
    return r;
}

std::expected<EditRequest, CliError> insert_blank(const std::string& value) {
    const auto n = options::positive_whole_number(value);
    if (!n) {
        return fail(fmt::format(
            "bad --insert-blank position: expected a page position of at least 1, got {}",
            quote(value)));
    }
    EditRequest r = make_request(EditRequest::Kind::InsertBlank, {});
    r.position = *n;
    return r;
}

// Handles one option and its value; false when the name is not an option.
std::expected<bool, CliError> apply_option(EditPlan& plan, PageBudget& budget,
                                           const std::string& name, const std::string& value) {
    // Holds an error only until a branch sets it. Each branch below either returns or assigns a
    // request before the check at the end.
    std::expected<EditRequest, CliError> request = std::unexpected(CliError(""));
    if (name == "--out") {
        plan.out = value;
        return true;
    } else if (name == "--password") {
        // Given twice, --password and --out keep the last value, while editing options pile up in
        // plan.requests in the order typed.
        plan.password = value;
        return true;
    } else if (name == "--rotate") {
        request = rotate(value, budget);
    } else if (name == "--move") {
        request = move(value, budget);
    } else if (name == "--delete") {
        auto pages = budgeted_list(value, budget);
        if (!pages) return std::unexpected(pages.error());
        request = make_request(EditRequest::Kind::Delete, std::move(*pages));
    } else if (name == "--insert-blank") {
        request = insert_blank(value);
    } else if (name == "--title" || name == "--author") {
        EditRequest r = make_request(EditRequest::Kind::SetInfo, {});
        r.key = name == "--title" ? "Title" : "Author";
        r.value = value;
        request = std::move(r);
    } else {
        return false;
    }
    if (!request) return std::unexpected(request.error());
    plan.requests.push_back(std::move(*request));
    return true;
}

}  // namespace

std::expected<EditPlan, CliError> parse_edit(const Args& args) {
    EditPlan plan;
    PageBudget budget;
    bool have_input = false, have_out = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested before the general option case because --full takes no value; there it would
        // swallow the next argument.
        if (arg == "--full") {
            plan.full = true;
        } else if (options::is_option(arg)) {
            if (i + 1 >= args.size()) return fail(fmt::format("edit: {} needs a value", arg));
            // The value is consumed here whatever it looks like, so "--title --full" sets the
            // title to "--full" and does not ask for a full save. Only --out looks at its value
            // more closely.
            const std::string& value = args[++i];
            if (arg == "--out" && !options::can_be_path_value(arg, &value)) {
                if (value.empty()) return fail("edit: --out needs a value");
                return fail(fmt::format(
                    "edit: --out needs a value and `{}` is another option; write `./{}` for a "
                    "file of that name",
                    value, value));
            }
            auto known = apply_option(plan, budget, arg, value);
            if (!known) return std::unexpected(known.error());
            // An error means a known option had a bad value; false means the name itself is
            // unknown.
            if (!*known) {
                return fail(fmt::format("edit: unknown option {} (expected one of: {})",
                                        quote(arg), kEditOptionNames));
            }
            have_out = have_out || arg == "--out";
        } else if (!have_input) {
            // The input may stand before, between or after the options, since only the first
            // argument that is neither an option nor a value is taken.
            plan.input = arg;
            have_input = true;
        } else {
            return fail(fmt::format("edit: unexpected argument {} (one input file, then options)",
                                    quote(arg)));
        }
    }
    // A plan without any request is accepted: the document is then opened and saved with no edit
    // applied.
    if (!have_input) return fail("edit: missing file");
    if (!have_out) return fail("edit: missing --out");
    return plan;
}

namespace {

const char* option_of(EditRequest::Kind kind) {
    switch (kind) {
        case EditRequest::Kind::Rotate: return "--rotate";
        case EditRequest::Kind::Delete: return "--delete";
        case EditRequest::Kind::Move: return "--move";
        case EditRequest::Kind::InsertBlank: return "--insert-blank";
        // check_request asks for a name only for the kinds that carry page lists, so this one text
        // for both title and author does not reach a message from there.
        case EditRequest::Kind::SetInfo: return "--title";
    }
    return "";
}

// The request checked against the page count the document has now.
Outcome check_request(const EditRequest& r, std::uint64_t count) {
    using Kind = EditRequest::Kind;
    auto past_end = [&](const char* what) {
        return fail(fmt::format("{} {} is past the end: it must be between 1 and {} (the document "
                                "has {} pages)",
                                what, r.position, count + 1, count));
    };
    // One past the last page is a valid target, meaning the end. With 5 pages, 6 passes (5 > 5 is
    // false) and 7 is refused.
    if (r.kind == Kind::Move && r.position - 1 > count) return past_end("--move target");
    if (r.kind == Kind::InsertBlank && r.position - 1 > count) return past_end("--insert-blank");
    if (r.kind == Kind::Rotate || r.kind == Kind::Delete || r.kind == Kind::Move) {
        for (std::uint64_t page : r.pages) {
            // Pages are 0-based here and the message adds the 1 back: with 5 pages, index 4 passes
            // and index 5 is reported as page 6.
            if (page >= count) {
                return fail(fmt::format(
                    "{}: page {} does not exist; after the earlier options the document has {} "
                    "pages",
                    option_of(r.kind), page + 1, count));
            }
        }
    }
    return {};
}

// The page count after a request that `check_request` accepted.
std::uint64_t count_after(const EditRequest& r, std::uint64_t count) {
    if (r.kind == EditRequest::Kind::InsertBlank) return count + 1;
    if (r.kind != EditRequest::Kind::Delete) return count;
    // A page named twice is deleted once, so only distinct pages count: "2,2,3" on 5 pages leaves
    // 3. The work is done on a copy, since the request keeps its pages in the order typed.
    std::vector<std::uint64_t> pages = r.pages;
    std::sort(pages.begin(), pages.end());
    const auto gone = static_cast<std::uint64_t>(std::unique(pages.begin(), pages.end()) - pages.begin());
    return count - std::min(gone, count);
}

dovel_engine::edit::Edit to_edit(const EditRequest& r) {
    namespace E = dovel_engine::edit;
    switch (r.kind) {
        case EditRequest::Kind::Rotate: return E::RotatePages{r.pages, r.degrees};
        case EditRequest::Kind::Delete: return E::DeletePages{r.pages};
        case EditRequest::Kind::Move: return E::MovePages{r.pages, r.position - 1};
        // Positions become 0-based here. A blank page has this fixed size whatever the size of the
        // pages around it.
        case EditRequest::Kind::InsertBlank: return E::InsertBlankPage{r.position - 1, 612.0, 792.0};
        case EditRequest::Kind::SetInfo: break;
    }
    return E::SetInfo{r.key, r.value};
}

// Whether the output path names the input file: the same path, or another
// name (a link) of the file that was read.
bool names_input(const std::string& out, const std::string& input,
                 const dovel_engine::disk_stamp::Stamp& read) {
    if (dovel_automation::documents::same_path(out, input)) return true;
    // Catches a link to the input under another path. An output that has no identity to compare,
    // such as one that does not exist yet, counts as a different file.
    auto there = dovel_platform::identity_of(std::filesystem::path(out));
    return there && there->same_file(read.identity);
}

}  // namespace

Outcome edit(const Args& args) {
    auto plan = parse_edit(args);
    if (!plan) return std::unexpected(plan.error());
    auto input = read_stamped(plan->input);
    if (!input) return std::unexpected(input.error());
    // Written over its own input, the command replaces only the file it read.
    const bool in_place = names_input(plan->out, plan->input, input->stamp);
    dovel_engine::session::Session session;
    // Only the bytes are moved out of input; its stamp stays valid and is needed again for the
    // write at the end.
    auto id = session.open(plan->input, std::filesystem::path(plan->input), std::move(input->bytes),
                           plan->password);
    if (!id) return fail(id.error().message());
    // Every option is checked against the page count the earlier ones leave,
    // then all are applied as one edit: the document is refreshed once, not
    // once per option.
    const auto* doc = session.get(*id);
    // Without a document the count is 0, so any request that names a page is refused.
    std::uint64_t count = doc ? doc->info().page_count() : 0;
    std::vector<dovel_engine::edit::Edit> edits;
    edits.reserve(plan->requests.size());
    for (const auto& request : plan->requests) {
        // The count is carried from request to request: on 10 pages, "--delete 1-3 --rotate 8:90"
        // fails, because 7 pages are left when the rotation is checked. count_after relies on this
        // check having passed.
        if (auto checked = check_request(request, count); !checked) return checked;
        edits.push_back(to_edit(request));
        count = count_after(request, count);
    }
    if (!edits.empty()) {
        // A single edit is applied as itself; only two or more are wrapped in a batch, in the
        // order typed.
        auto edit = edits.size() == 1 ? std::move(edits.front())
                                      : dovel_engine::edit::Edit(dovel_engine::edit::Batch{"Edit", std::move(edits)});
        if (auto applied = session.apply(*id, std::move(edit)); !applied) return fail(applied.error().message());
    }
    auto saved = plan->full ? session.save_full_bytes(*id) : session.save_bytes(*id);
    // Gets a message of its own because here the user has a way out: leaving out --full.
    if (!saved && plan->full &&
        saved.error().kind() == dovel_engine::error::EditError::Kind::SignedFullSave) {
        return fail(
            "edit: this document is signed: rewriting it would invalidate its signatures (save it "
            "incrementally instead: leave out --full)");
    }
    if (!saved) return fail(saved.error().message());
    // Has to come before the write, so that a result that fails the check never replaces a file.
    if (auto checked = session.check_save(*id, *saved); !checked) {
        return fail(checked.error().message());
    }
    // The input may have changed on disk since it was read. The stamp lets the write refuse in
    // that case, so another program's changes are not overwritten.
    if (in_place) return write_pdf_over(plan->out, **saved, input->stamp);
    return write_pdf(plan->out, **saved);
}

}  // namespace dovel_cli::commands
