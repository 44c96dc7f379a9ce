#include "engine/open.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "cos/document/open.h"
#include "cos/incremental.h"
#include "cos/save_order.h"
#include "engine/display.h"
#include "engine/doc_state.h"
#include "engine/layers.h"
#include "engine/protection.h"
#include "lurra/syntax/pdf.h"
#include "engine/session.h"
#include "engine/xfa_form.h"
#include "engine/xfa/runner.h"
#include "organize/pages.h"
#include "forms/read/reader.h"
#include "forms/read/recording.h"
#include "render/inspect/core.h"
#include "sign/pdf/listing.h"
#include "xfa/layout.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
#include "xfa/parse.h"
#include "xfa/pdf/strip.h"

namespace dovel_engine::open {

namespace {

using dovel_render::OpenError;
using dovel_render::inspect::DocInfo;
namespace core = dovel_render::inspect::core;

// The summary of the bytes. The renderer refuses the owner password of
// revision 2 to 4 files: when the parsed document recovered the user
// password from it, the summary is read with that one, which then becomes the
// render password.
// The structure pass may be left pending (`pending`).
std::expected<DocInfo, OpenError> inspection(const Parsed& parsed, const document::Bytes& bytes,
                                             std::optional<std::string>& render_password,
                                             std::shared_ptr<const lurra_syntax::pdf::Pdf>& opened,
                                             const dovel_cos::document::Document* opening,
                                             std::unique_ptr<core::PendingStructure>& pending) {
    auto info = core::inspect_pending(bytes, render_password, pending, &opened, opening);
    if (info || !parsed || !std::holds_alternative<OpenError::WrongPassword>(info.error().kind())) {
        return info;
    }
    auto recovered = document::recovered_render_password(*parsed);
    if (!recovered || recovered == render_password) return info;
    auto again = core::inspect(bytes, recovered, &opened);  // another password: its own opening
    if (again) render_password = std::move(recovered);
    return again ? std::move(again) : std::move(info);
}

// A job that reads or draws the pages alone reads the list only through the
// display copy, whose status layers show the verdicts of signed fields: the
// document time stamps no field holds are not searched for.
void list_signatures(document::Document& doc, const dovel_cos::document::Document& cos,
                     const OpenContext& ctx) {
    static const dovel_sign::pdf::types::TrustStore kNoTrust;
    const auto& trust = ctx.trust_store ? *ctx.trust_store : kNoTrust;
    doc.signatures = std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>(
        ctx.pages_only ? dovel_sign::pdf::listing::list_fields_cached(cos, doc.file_bytes, trust, *doc.digest_cache)
                       : dovel_sign::pdf::listing::list_cached(cos, doc.file_bytes, trust, *doc.digest_cache));
}

document::Document fresh_state(const OpenContext& ctx, std::string name,
                               std::optional<std::filesystem::path> path, document::Bytes bytes,
                               std::optional<std::string> password) {
    document::Document doc;
    doc.name = std::move(name);
    doc.path = std::move(path);
    doc.render_password = std::move(password);
    if (doc.render_password) {
        doc.render_config.password = std::make_shared<const std::string>(*doc.render_password);
    }
    doc.file_bytes = bytes;
    doc.display_bytes = std::move(bytes);
    doc.trust_store = ctx.trust_store;
    doc.status_captions = ctx.status_captions;
    doc.digest_cache = std::make_shared<dovel_sign::pdf::listing::DigestCache>();
    doc.script_session = dovel_js::session::fresh();
    doc.signatures = std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>();
    doc.fields = std::make_shared<const std::vector<dovel_forms::Field>>();
    return doc;
}

// Displayed sizes of two models match when they differ by less than this.
constexpr float kSizeTolerance = 0.01f;

bool same_pages(const DocInfo& a, const DocInfo& b) {
    if (a.pages.size() != b.pages.size()) return false;
    for (std::size_t i = 0; i < a.pages.size(); ++i) {
        const auto& p = a.pages[i];
        const auto& q = b.pages[i];
        if (!(std::abs(p.width - q.width) < kSizeTolerance) ||
            !(std::abs(p.height - q.height) < kSizeTolerance) || p.rotation != q.rotation) {
            return false;
        }
    }
    return true;
}

// Keeps the renderer's opening of the bytes the summary was read from for
// the document's one-shot renders, when those are still its display bytes
// and were opened without a password (what `display_pdf` holds).
void keep_opened(document::Document& doc, const document::Bytes& inspected,
                 std::shared_ptr<const lurra_syntax::pdf::Pdf> opened) {
    if (opened && !doc.render_password && doc.display_bytes == inspected && opened->file == dovel_render::raster::file_data(inspected)) {
        doc.display_pdf = std::move(opened);
    }
}

// Works out the print-preview layers and starts the display pool.
void start_render_pool(document::Document& doc) {
    layers::note_print_preview_layers(doc);
    auto display = doc.render_config;
    display.system_fonts = true;
    doc.render_pool = dovel_render::raster::pool::RenderPool::with_mode(
        doc.display_bytes, doc_state::render_threads(), std::move(display),
        dovel_render::raster::pool::RenderPool::Mode::Working);
}

}  // namespace

dovel_cos::writer::WriteOptions rewrite_options(const OpenContext& ctx) {
    auto options = display::display_copy_options();
    if (ctx.time) options.mod_date = dovel_cos::writer::pdf_date(static_cast<std::int64_t>(*ctx.time));
    return options;
}

std::expected<Rewrite, std::string> rewrite_in_memory(const OpenContext& ctx,
                                                      const std::optional<std::string>& render_password,
                                                      const std::optional<std::string>& password,
                                                      const dovel_cos::document::Document& changed, Kept kept,
                                                      Summary summary) {
    auto options = rewrite_options(ctx);
    // A rewrite read back for a report alone is never stored: its object
    // streams need no compressing.
    options.uncompressed = kept == Kept::ReadBack;
    // The steps before read every object of the file; the write reads each
    // once more and lets it go as it copies.
    changed.file.drop_resident(*changed.file);
    // Growable: the rewrite after the opening scripts is written after
    // these bytes in place instead of copying them.
    auto written = dovel_cos::writer::write_incremental_growable(changed, options);
    changed.file.drop_resident(*changed.file);
    if (!written) return std::unexpected(written.error().message());
    document::Bytes bytes = std::move(*written);
    auto reopened = dovel_cos::document::Document::open_as(
        bytes, dovel_cos::document::Credentials::password(password), kOpenDecodeLimit);
    // The summary's structure reader reads the objects through the fresh
    // reopening (opened with the same password) instead of opening the
    // bytes once more.
    const dovel_cos::document::Document* opening = reopened && render_password == password ? &*reopened : nullptr;
    std::unique_ptr<core::PendingStructure> pending;
    auto info = summary == Summary::Pending ? core::inspect_pending(bytes, render_password, pending, nullptr, opening)
                                            : core::inspect(bytes, render_password, nullptr, opening);
    if (!info) return std::unexpected(info.error().message());
    if (!reopened) return std::unexpected(reopened.error().message());
    if (changed.notes) {
        for (const auto& note : *changed.notes) {
            const auto& now = reopened->notes;
            if (!now || std::find(now->begin(), now->end(), note) == now->end()) {
                reopened->note_repair(note);
            }
        }
    }
    return Rewrite{std::move(bytes), std::move(*info), std::move(*reopened), false, std::move(pending)};
}

namespace {

// What `dovel_organize::page_count` gave for a document.
using PageCount = decltype(dovel_organize::page_count(std::declval<const dovel_cos::document::Document&>()));

// `recover_pages` with the count of `cos`'s page tree made already.
std::optional<Rewrite> recover_counted(const OpenContext& ctx, const DocInfo& info,
                                       const dovel_cos::document::Document& cos, const PageCount& counted,
                                       const document::Bytes& bytes,
                                       const std::optional<std::string>& render_password,
                                       const std::optional<std::string>& password, Kept kept) {
    if (info.pages.empty()) return std::nullopt;
    if (counted && *counted > 0) return std::nullopt;
    auto copy = cos.clone();
    auto rebuilt = dovel_organize::recover_page_tree(copy);
    // The search read every object of the file.
    copy.file.drop_resident(*copy.file);
    if (!rebuilt || *rebuilt == 0) return std::nullopt;
    // A signed document is never rewritten here.
    static const dovel_sign::pdf::types::TrustStore kNoTrust;
    auto signatures = dovel_sign::pdf::listing::list(
        cos, bytes, ctx.trust_store ? *ctx.trust_store : kNoTrust);
    if (std::any_of(signatures.begin(), signatures.end(), [](const auto& s) { return s.signed_; })) {
        return std::nullopt;
    }
    auto rewritten = rewrite_in_memory(ctx, render_password, password, copy, kept);
    if (!rewritten || !same_pages(info, rewritten->info)) return std::nullopt;
    rewritten->cos.note_repair(fmt::format(
        "the page tree is missing; its {} pages were found by scanning the file", info.pages.size()));
    return std::move(*rewritten);
}

}  // namespace

std::optional<Rewrite> recover_pages(const OpenContext& ctx, const DocInfo& info,
                                     const dovel_cos::document::Document& cos,
                                     const document::Bytes& bytes,
                                     const std::optional<std::string>& render_password,
                                     const std::optional<std::string>& password) {
    if (info.pages.empty()) return std::nullopt;
    return recover_counted(ctx, info, cos, dovel_organize::page_count(cos), bytes, render_password, password,
                           Kept::AsFile);
}

namespace {

// Page-tree references looked at by the repeat search, at most (the page
// walk's own bound).
constexpr std::size_t kRepeatWalkLimit = 999999;
// Repeats given pages of their own, at most: a tree listing one page more
// often is left as it is.
constexpr std::size_t kMaxSeparatedRepeats = 10000;

using dovel_cos::writer::page_tree_dict;
using dovel_cos::writer::page_tree_leaf;

// One /Kids array being looked through: where it is stored (the node whose
// /Kids it is, or the array object a /Kids reference names), a copy of it
// and the next kid to look at.
struct RepeatFrame {
    dovel_cos::object::ObjRef holder;
    bool holder_is_array = false;
    dovel_cos::object::Array kids;
    std::size_t next = 0;
    bool changed = false;
};

// Stores a changed /Kids array back where it came from.
bool store_repeat_kids(dovel_cos::document::Document& cos, RepeatFrame& frame) {
    if (!frame.changed) return true;
    using dovel_cos::object::Object;
    if (frame.holder_is_array) {
        return cos.set_existing(frame.holder.num, frame.holder.generation, Object(std::move(frame.kids))).has_value();
    }
    auto kids = std::move(frame.kids);
    return cos.update_dict(frame.holder, [&](dovel_cos::object::Dict& d) { d.set("Kids", Object(std::move(kids))); })
        .has_value();
}

// Gives every page that the page tree lists again after its first place a
// copy of its own under a new number, walking the tree as the page walk
// does (depth first, kids in order, every object looked at once). The
// number of repeats made pages, or none when the tree could not be changed.
std::optional<std::size_t> separate_repeats(dovel_cos::document::Document& cos) {
    using dovel_cos::object::Object;
    const auto root = cos.root();
    if (!root) return 0;
    const auto catalog = cos.get(root->num, root->generation);
    const auto* c = catalog ? page_tree_dict(*catalog) : nullptr;
    const auto tree = c ? c->reference("Pages") : std::nullopt;
    if (!tree) return 0;
    std::set<std::pair<std::uint32_t, std::uint16_t>> visited;
    std::vector<RepeatFrame> stack;
    std::size_t repeats = 0;
    // The root node is entered as the walk enters it: as the one kid of a
    // level of its own (its first kid is never a repeat, so it is never
    // stored back).
    stack.push_back(RepeatFrame{*root, false, {Object::reference(tree->num, tree->generation)}, 0, false});
    while (!stack.empty()) {
        RepeatFrame& frame = stack.back();
        if (frame.next >= frame.kids.size()) {
            RepeatFrame done = std::move(frame);
            stack.pop_back();
            if (!store_repeat_kids(cos, done)) return std::nullopt;
            continue;
        }
        const std::size_t at = frame.next++;
        const auto ref = frame.kids[at].as_ref();
        if (!ref) continue;
        if (visited.size() > kRepeatWalkLimit) return std::nullopt;
        const auto object = cos.get(ref->num, ref->generation);
        const auto* d = object ? page_tree_dict(*object) : nullptr;
        if (!visited.insert({ref->num, ref->generation}).second) {
            // Seen before: a page listed again is a page again to the
            // renderer; a node reached again stays skipped.
            if (!d || !page_tree_leaf(*d)) continue;
            if (repeats >= kMaxSeparatedRepeats) return std::nullopt;
            const std::uint32_t copy = cos.add(Object(*object));
            frame.kids[at] = Object::reference(copy, 0);
            frame.changed = true;
            ++repeats;
            continue;
        }
        if (!d || page_tree_leaf(*d)) continue;
        const auto* kids = d->get("Kids");
        if (!kids) continue;
        if (const auto* direct = kids->as_array()) {
            stack.push_back(RepeatFrame{*ref, false, *direct, 0, false});
        } else if (const auto kids_ref = kids->as_ref()) {
            const auto named = cos.get(kids_ref->num, kids_ref->generation);
            if (const auto* array = named ? named->as_array() : nullptr) {
                stack.push_back(RepeatFrame{*kids_ref, true, *array, 0, false});
            }
        }
    }
    return repeats;
}

// `separate_repeated_pages` with the count of `cos`'s page tree made already.
std::optional<Rewrite> separate_counted(const OpenContext& ctx, const DocInfo& info,
                                        const dovel_cos::document::Document& cos, const PageCount& counted,
                                        const document::Bytes& bytes,
                                        const std::optional<std::string>& render_password,
                                        const std::optional<std::string>& password, Kept kept) {
    if (!counted || *counted == 0 || *counted >= info.pages.size()) return std::nullopt;
    static const dovel_sign::pdf::types::TrustStore kNoTrust;
    auto signatures = dovel_sign::pdf::listing::list(
        cos, bytes, ctx.trust_store ? *ctx.trust_store : kNoTrust);
    if (std::any_of(signatures.begin(), signatures.end(), [](const auto& s) { return s.signed_; })) {
        return std::nullopt;
    }
    auto copy = cos.clone();
    auto repeats = separate_repeats(copy);
    if (!repeats || *repeats == 0) return std::nullopt;
    auto recounted = dovel_organize::page_count(copy);
    if (!recounted || *recounted != info.pages.size()) return std::nullopt;
    auto rewritten = rewrite_in_memory(ctx, render_password, password, copy, kept);
    if (!rewritten || !same_pages(info, rewritten->info)) return std::nullopt;
    rewritten->cos.note_repair(*repeats == 1
        ? std::string("the page tree lists a page twice; the second listing was given a page object of its own")
        : fmt::format("the page tree lists {} pages again after their first place; each repeat was given a page "
                      "object of its own", *repeats));
    return std::move(*rewritten);
}

// `recover_pages`, else `separate_repeated_pages`, over one walk of the page
// tree: the two count the same unchanged tree.
std::optional<Rewrite> repaired_pages(const OpenContext& ctx, const DocInfo& info,
                                      const dovel_cos::document::Document& cos, const document::Bytes& bytes,
                                      const std::optional<std::string>& render_password,
                                      const std::optional<std::string>& password, Kept kept) {
    // A summary read through this opening may have counted its tree already.
    const PageCount counted = info.tree_pages ? PageCount(*info.tree_pages) : dovel_organize::page_count(cos);
    if (auto recovered = recover_counted(ctx, info, cos, counted, bytes, render_password, password, kept))
        return recovered;
    return separate_counted(ctx, info, cos, counted, bytes, render_password, password, kept);
}

}  // namespace

std::optional<Rewrite> separate_repeated_pages(const OpenContext& ctx, const DocInfo& info,
                                               const dovel_cos::document::Document& cos,
                                               const document::Bytes& bytes,
                                               const std::optional<std::string>& render_password,
                                               const std::optional<std::string>& password) {
    return separate_counted(ctx, info, cos, dovel_organize::page_count(cos), bytes, render_password, password,
                            Kept::AsFile);
}

// Whether the catalog's form dictionary has an /XFA entry.
bool has_xfa_entry(const dovel_cos::document::Document& cos) {
    const auto root = cos.root();
    const auto catalog = root ? cos.get(root->num, root->generation) : nullptr;
    const auto* c = catalog ? catalog->as_dict() : nullptr;
    const auto* entry = c ? c->get("AcroForm") : nullptr;
    const auto form = entry ? cos.resolve(*entry) : nullptr;
    const auto* f = form ? form->as_dict() : nullptr;
    return f && f->contains("XFA");
}

// What the XFA stage of an opening found: the layout's report, the notes
// it adds to the inspection model, the template of a form with scripts,
// what the opening scripts said and whether one was abandoned.
struct XfaStage {
    std::optional<dovel_xfa::Report> report;
    std::vector<std::string> notes;
    std::shared_ptr<const dovel_xfa::model::Template> form;
    js::JsOutput output;
    bool abandoned = false;
    bool has_xfa = false;
    // A dynamic form laid out here, as its file holds it; dropped when the
    // opening scripts changed the form.
    std::shared_ptr<const document::OwnForm> own_form;
    // The template the layout read, which the laid-out copy holds too: the
    // scripts' template without reading the packets again.
    std::optional<dovel_xfa::model::Template> laid_form;
    // The opening scripts' session, its worker started while the form is
    // laid out; let go when no script runs.
    std::optional<dovel_js::xfa_session::XfaSession> scripts_ahead;
};

// What a prepared state is for: a state made for a report that shows no
// page and no signature keeps the file bytes as its display bytes and lists
// no signatures (the listing reads every object of the file to find the
// document time stamps outside the form).
enum class Use : bool { Report, Open };

constexpr const char* kNotLaidOut = "This dynamic XFA form could not be laid out: {}";
constexpr const char* kDataNotApplied = "The values in this form's XFA data could not be applied: {}";
constexpr const char* kScriptsNotRun = "The form's scripts could not run: {}";
constexpr const char* kAbandoned =
    "A script of this form ran too long and was abandoned; the form's scripts are off for this "
    "document (reopen it to run them again)";
constexpr std::size_t kNamesListed = 5;

// "3 form field values were taken ...: a, b, c" with at most five names.
std::string values_taken_note(const std::vector<std::string>& names) {
    const std::size_t n = names.size();
    std::string listed;
    for (std::size_t i = 0; i < std::min(n, kNamesListed); ++i) {
        if (i) listed += ", ";
        listed += names[i];
    }
    const std::string more = n > kNamesListed ? fmt::format(" and {} more", n - kNamesListed) : "";
    return fmt::format(
        "{} form field value{} were taken from this form's XFA data (filled in by another viewer): {}{}", n,
        n == 1 ? "" : "s", listed, more);
}

namespace {

// The run context of a form's opening scripts.
xfa::RunContext opening_context(const OpenContext& ctx) {
    xfa::RunContext run;
    run.time_scale = ctx.script_time_scale;
    run.highlight = ctx.field_highlighting ? 1 : 0;
    run.layout_pages = ctx.xfa_pages;
    if (ctx.xfa_pictures_off) run.pictures = dovel_xfa::pdf::Pictures::Placeholders;
    return run;
}

}  // namespace

// A dynamic XFA form without a layout marker laid out on a copy, its
// widgets drawn and rewritten in memory; any other form's fields take the
// values of its datasets. The rewrite, when there is one; a failure leaves
// the document as it is with a note.
std::optional<Rewrite> lay_out_xfa(const OpenContext& ctx, const std::optional<std::string>& render_password,
                                   const std::optional<std::string>& password,
                                   const dovel_cos::document::Document& cos, XfaStage& out, Use use) {
    // A report reads the laid-out copy back and never stores it.
    const Kept kept = use == Use::Report ? Kept::ReadBack : Kept::AsFile;
    // The structure pass that tells the form's kind may still be pending:
    // the document itself says whether it is a dynamic form without a
    // layout marker.
    std::optional<dovel_xfa::packets::Packets> read;
    const auto packets = dovel_xfa::dynamic_packets(cos, &read);
    if (!packets) {
        out.report = dovel_xfa::pdf::strip::existing_layout(cos);
        auto copy = cos.clone();
        auto taken = doc_state::guard(
            [&] { return xfa_form::xfa_values_from_datasets(copy, read ? &*read : nullptr); });
        if (!taken) {
            out.notes.push_back(fmt::format(
                kDataNotApplied, fmt::format("reading its data failed unexpectedly ({})", taken.error().text)));
            return std::nullopt;
        }
        if (taken->empty()) return std::nullopt;
        auto rewritten = rewrite_in_memory(ctx, render_password, password, copy, kept, Summary::Pending);
        if (!rewritten) {
            out.notes.push_back(fmt::format(kDataNotApplied, rewritten.error()));
            return std::nullopt;
        }
        out.notes.push_back(values_taken_note(*taken));
        return std::move(*rewritten);
    }
    // Left as the file holds it: the pages its page tree gives stand.
    if (ctx.xfa_layout_off) return std::nullopt;
    // A form laid out here runs its opening scripts next: their worker's
    // thread and realm are made while the layout runs.
    if (!ctx.javascript_off) {
        out.scripts_ahead = xfa::new_session(opening_context(ctx));
        out.scripts_ahead->start_ahead();
    }
    auto copy = cos.clone();
    // A report's copy is read back for its summary alone; a job that never
    // saves reads or draws its copy and lets it go.
    const auto streams = use == Use::Report || ctx.xfa_never_saved ? dovel_xfa::pdf::Streams::Plain
                                                                   : dovel_xfa::pdf::Streams::Compressed;
    // A report with scripts off reads no template afterwards.
    auto* keep_form = use == Use::Report && ctx.javascript_off ? nullptr : &out.laid_form;
    const auto pictures =
        ctx.xfa_pictures_off ? dovel_xfa::pdf::Pictures::Placeholders : dovel_xfa::pdf::Pictures::Pixels;
    auto laid = doc_state::guard(
        [&] { return dovel_xfa::render_into(copy, *packets, streams, keep_form, ctx.xfa_pages, pictures); });
    std::string failure;
    if (!laid) {
        failure = fmt::format("laying it out failed unexpectedly ({})", laid.error().text);
    } else if (!*laid) {
        failure = laid->error().message();
    } else if (auto drawn = xfa_form::xfa_redraw(copy); !drawn) {
        failure = std::move(drawn.error());
    } else {
        auto report = std::move(**laid);
        for (auto& w : xfa_form::undrawn_field_warnings(copy)) report.warnings.push_back(std::move(w));
        if (auto rewritten = rewrite_in_memory(ctx, render_password, password, copy, kept, Summary::Pending);
            !rewritten) {
            failure = rewritten.error();
        } else {
            out.report = std::move(report);
            rewritten->laid_out = true;
            return std::move(*rewritten);
        }
    }
    out.laid_form.reset();
    out.notes.push_back(fmt::format(kNotLaidOut, failure));
    return std::nullopt;
}

// Runs the form's initialize and docReady scripts, its ready scripts, then
// its layoutReady scripts (leaving out those that only show a page number
// or count of a field the layout fills), the calculations and the finish,
// on a copy: the
// copy when the scripts changed it, none when they changed nothing or
// failed (their error goes into the stage's output).
std::optional<dovel_cos::document::Document> run_opening_scripts(const OpenContext& ctx,
                                                                 const dovel_cos::document::Document& cos,
                                                                 XfaStage& out, xfa::Changes& changes) {
    xfa::RunContext run = opening_context(ctx);
    auto copy = cos.clone();
    auto ran = doc_state::guard([&]() -> std::expected<xfa::Changes, std::string> {
        xfa::Runner runner(copy, out.form, run, xfa::kOpenMillis);
        const auto opening = runner.live().events;
        if (out.scripts_ahead) {
            // The worker checks and compiles the scripts while the runner
            // reads the form for them.
            out.scripts_ahead->prepare(dovel_xfa::script::opening_sources(opening));
            runner.use_session(std::move(*out.scripts_ahead));
        }
        out.scripts_ahead.reset();
        for (const auto& event : opening) {
            if (event.activity != "initialize" && event.activity != "docReady") continue;
            if (auto r = runner.run(event, {}); !r) return std::unexpected(std::move(r.error()));
        }
        // The form's ready events (ref "$form", or none) once the form is
        // merged, before its layout's.
        for (const auto& event : opening) {
            if (event.activity != "ready") continue;
            if (auto r = runner.run(event, {}); !r) return std::unexpected(std::move(r.error()));
        }
        const auto laid_out = runner.live().events;
        std::set<std::string> fields;
        xfa::field_soms(runner.live().root, fields, 0);
        for (const auto& event : laid_out) {
            if (event.activity != "layoutReady") continue;
            if (fields.contains(event.som) &&
                dovel_xfa::own_page_role(event.source, event.language == dovel_xfa::model::ScriptLanguage::FormCalc))
                continue;
            if (auto r = runner.run(event, {}); !r) return std::unexpected(std::move(r.error()));
        }
        if (auto c = runner.calculates(); !c) return std::unexpected(std::move(c.error()));
        return std::move(runner).finish();
    });
    out.abandoned = run.stopped;
    out.output.append(std::move(run.output));
    std::optional<std::string> failure;
    if (!ran) {
        failure = fmt::format("its scripts failed unexpectedly ({})", ran.error().text);
    } else if (!*ran) {
        failure = std::move(ran->error());
    }
    if (failure) {
        out.output.errors.push_back(fmt::format(kScriptsNotRun, *failure));
        return std::nullopt;
    }
    changes = **ran;
    if (copy.modified_objects().empty() && !copy.security_changed) return std::nullopt;
    return copy;
}

// The XFA stage: a dynamic form laid out or a static form's data applied,
// then the opening scripts; a rewrite replaces the bytes, the summary and
// the parse (the pending structure pass dropped with them).
XfaStage xfa_stage(const OpenContext& ctx, const std::optional<std::string>& render_password,
                   const std::optional<std::string>& password, Parsed& parsed, document::Bytes& bytes,
                   DocInfo& info, std::unique_ptr<core::PendingStructure>& pending, Use use = Use::Open) {
    XfaStage out;
    // The layout, the template read for the scripts and the scripts' data
    // each read the same packets: packets that need rebuilding are rebuilt
    // once.
    const dovel_xfa::packets::RepairScope repairs;
    // Whether the form has XFA, asked of the document itself so that a
    // summary whose structure pass is still pending stays pending.
    out.has_xfa = info.xfa_dynamic.has_value() || (parsed && has_xfa_entry(*parsed));
    if (!parsed || !out.has_xfa) return out;
    const auto take = [&](Rewrite&& rewritten) {
        if (rewritten.laid_out) {
            auto pages = dovel_organize::page_count(*parsed);
            out.own_form = std::make_shared<const document::OwnForm>(
                document::OwnForm{bytes, std::move(*parsed), pages ? *pages : 0, rewritten.bytes});
        } else {
            out.own_form.reset();
        }
        bytes = rewritten.bytes;
        info = std::move(rewritten.info);
        *parsed = std::move(rewritten.cos);
        // The rewrite's structure pass, put off: a later rewrite of the
        // stage drops it unread.
        pending = std::move(rewritten.pending);
    };
    // A dynamic form left unlaid (one this program laid out before keeps
    // its layout's report) has nothing of the stage to do.
    if (ctx.xfa_layout_off && info.xfa_dynamic == true && !dovel_xfa::pdf::strip::existing_layout(*parsed))
        return out;
    if (auto laid = lay_out_xfa(ctx, render_password, password, *parsed, out, use)) take(std::move(*laid));
    // Only a form laid out by this program keeps its template: a static
    // form handed one would be laid out anew as a dynamic one.
    if (!out.report) {
        out.scripts_ahead.reset();
        return out;
    }
    // The template serves clicks and scripts: a report with scripts off
    // has neither.
    if (use == Use::Report && ctx.javascript_off) return out;
    out.form = out.laid_form ? xfa::template_with_scripts(std::move(*out.laid_form))
                             : xfa::template_with_scripts(*parsed);
    out.laid_form.reset();
    if (ctx.javascript_off || !out.form) {
        if (out.form) dovel_xfa::layout::drop_layout(*out.form);
        out.scripts_ahead.reset();
        return out;
    }
    xfa::Changes changes;
    auto changed = run_opening_scripts(ctx, *parsed, out, changes);
    // The first layout, kept for the scripts' relayout, is let go with them.
    dovel_xfa::layout::drop_layout(*out.form);
    if (changed) {
        if (auto rewritten =
                rewrite_in_memory(ctx, render_password, password, *changed, Kept::AsFile, Summary::Pending)) {
            take(std::move(*rewritten));
            if (changes.any())
                out.notes.push_back(fmt::format(
                    "This form's scripts changed it on opening ({}); saving keeps those changes",
                    changes.describe()));
        }
    }
    return out;
}

// The XFA stage's report and notes kept on the prepared document, the
// opening scripts' output, and the notes of an XFA form copied into its
// warnings.
void finish_xfa(document::Document& doc, const XfaStage& xfa, bool summary_read = true) {
    doc.xfa_report = xfa.report;
    if (doc.editor) doc.xfa_own_form = xfa.own_form;
    if (xfa.has_xfa && doc.editor) {
        // Clicks, focus changes and form-script edits of a laid-out form
        // run on the template kept here.
        if (!xfa.abandoned) doc.xfa_template = xfa.form;
        xfa::mark_script_buttons(doc.editor->cos, doc.fields);
    }
    doc.js_output.append(xfa.output);
    if (xfa.abandoned) {
        doc.xfa_scripts_off = true;
        doc.js_output.errors.push_back(kAbandoned);
    }
    // The notes join the summary and the warnings, which finishes a pending
    // summary: a state whose summary is never read lets its pending part go
    // unread.
    if (!summary_read && doc.info_pending()) {
        doc.drop_pending_summary();
        return;
    }
    for (const auto& note : xfa.notes) doc.info_for_change().notes.push_back(note);
    if (xfa.has_xfa) {
        const std::vector<std::string> notes = doc.info_for_change().notes;
        xfa_form::note_warnings(doc, notes);
    }
}

namespace {

// The document state from bytes, their inspection model (read with
// `render_password`) and their COS parse outcome, short of the render pool.
document::Document editing_state(const OpenContext& ctx, std::string name,
                                 std::optional<std::filesystem::path> path, document::Bytes bytes,
                                 const std::optional<std::string>& render_password,
                                 const std::optional<std::string>& password, Parsed parsed,
                                 DocInfo info, std::unique_ptr<core::PendingStructure> pending = nullptr,
                                 Use use = Use::Open) {
    auto doc = fresh_state(ctx, std::move(name), std::move(path), bytes, render_password);
    if (parsed) {
        // Only the pages' sizes are compared.
        auto rebuilt = repaired_pages(ctx, info, *parsed, bytes, doc.render_password, password,
                                      use == Use::Report ? Kept::ReadBack : Kept::AsFile);
        if (rebuilt) {
            doc.file_bytes = rebuilt->bytes;
            doc.display_bytes = rebuilt->bytes;
            info = std::move(rebuilt->info);
            pending.reset();
            *parsed = std::move(rebuilt->cos);
            bytes = rebuilt->bytes;
        }
        if (use == Use::Open) list_signatures(doc, *parsed, ctx);
        doc.set_pending_info(std::move(info), std::move(pending), document::info_fields(*parsed));
        history::Keys keys{doc.render_password, password};
        doc.editor.emplace(std::move(*parsed), bytes, std::move(keys));
        // Read once, kept: the display copy below finds this reading. A
        // report draws no copy and ends with its state, so it keeps none.
        auto enumerated = use == Use::Report ? doc.editor->field_cache.fields_with_adopted_once(doc.editor->cos)
                                             : doc.editor->field_cache.fields_with_adopted_for(doc.editor->cos);
        if (enumerated.adopted == 1) {
            doc.editor->cos.note_repair(
                "the form's /Fields list omits 1 field; it was read from the page annotations");
        } else if (enumerated.adopted > 1) {
            doc.editor->cos.note_repair(fmt::format(
                "the form's /Fields list omits {} fields; they were read from the page annotations",
                enumerated.adopted));
        }
        doc.fields = std::move(enumerated.fields);
        doc.editor->read_state = doc.editor->cos.read_state();
        if (use == Use::Report) return doc;
        auto signatures = *doc.signatures;
        doc.display_bytes = display::display_bytes(
            &*doc.editor, doc.file_bytes, signatures,
            ctx.status_captions ? *ctx.status_captions : dovel_sign::status_layers::StatusCaptions{});
        doc.signatures = std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>(
            std::move(signatures));
    } else {
        doc.set_pending_info(std::move(info), std::move(pending), {});
        doc.read_only_reason = parsed.error().message();
    }
    return doc;
}

}  // namespace

namespace {

// The opening's state; `parsed_here`: `parsed` is the parse of `bytes` with
// `password` that opening made itself, fresh.
std::expected<document::Document, OpenError> prepare_parsed(const OpenContext& ctx, std::string name,
                                                            std::optional<std::filesystem::path> path,
                                                            document::Bytes bytes,
                                                            std::optional<std::string> password,
                                                            Parsed parsed, bool parsed_here) {
    std::optional<std::string> render_password = password;
    std::shared_ptr<const lurra_syntax::pdf::Pdf> opened;
    // The inspection's structure reader may read through the parse made
    // here instead of opening the bytes again.
    const dovel_cos::document::Document* opening = parsed_here && parsed ? &*parsed : nullptr;
    std::unique_ptr<core::PendingStructure> pending;
    auto info = inspection(parsed, bytes, render_password, opened, opening, pending);
    if (!info) return std::unexpected(info.error());
    // Each stage of the opening walks the whole page tree once; over a
    // mapped file the pages one stage brought in are let go before the next
    // reads its own, so that the opening keeps one stage's worth resident.
    const document::Bytes inspected = bytes;
    inspected.drop_resident(*inspected);
    const XfaStage xfa = xfa_stage(ctx, render_password, password, parsed, bytes, *info, pending);
    auto doc = editing_state(ctx, std::move(name), std::move(path), std::move(bytes), render_password,
                             password, std::move(parsed), std::move(*info), std::move(pending));
    inspected.drop_resident(*inspected);
    finish_xfa(doc, xfa, !ctx.pages_only);
    keep_opened(doc, inspected, std::move(opened));
    if (!ctx.pages_only) start_render_pool(doc);
    return doc;
}

}  // namespace

std::expected<document::Document, OpenError> prepare(const OpenContext& ctx, std::string name,
                                                     std::optional<std::filesystem::path> path,
                                                     document::Bytes bytes,
                                                     std::optional<std::string> password,
                                                     Parsed parsed) {
    return prepare_parsed(ctx, std::move(name), std::move(path), std::move(bytes), std::move(password),
                          std::move(parsed), false);
}

namespace {

// The COS parse of opening, under the fault guard.
auto guarded_parse(const document::Bytes& bytes, const std::optional<std::string>& password) {
    return doc_state::guard([&] {
        return dovel_cos::document::Document::open_as(
            bytes, dovel_cos::document::Credentials::password(password), kOpenDecodeLimit);
    });
}

// The read-only state of bytes whose COS parse faulted.
document::Document unreadable_state(const OpenContext& ctx, std::string name,
                                    std::optional<std::filesystem::path> path, document::Bytes bytes,
                                    std::optional<std::string> password, DocInfo info) {
    auto doc = fresh_state(ctx, std::move(name), std::move(path), std::move(bytes), std::move(password));
    doc.set_info(std::move(info));
    doc.read_only_reason = kStructureUnreadable;
    return doc;
}

}  // namespace

std::expected<document::Document, OpenError> prepare_open_unguarded(
    const OpenContext& ctx, std::string name, std::optional<std::filesystem::path> path,
    document::Bytes bytes, std::optional<std::string> password) {
    auto parsed = guarded_parse(bytes, password);
    if (parsed) {
        return prepare_parsed(ctx, std::move(name), std::move(path), std::move(bytes),
                              std::move(password), std::move(*parsed), true);
    }
    // The parse faulted: inspect the bytes on their own and open read-only.
    std::shared_ptr<const lurra_syntax::pdf::Pdf> opened;
    auto info = core::inspect(bytes, password, &opened);
    if (!info) return std::unexpected(info.error());
    const document::Bytes inspected = bytes;
    auto doc = unreadable_state(ctx, std::move(name), std::move(path), std::move(bytes),
                                std::move(password), std::move(*info));
    keep_opened(doc, inspected, std::move(opened));
    if (!ctx.pages_only) start_render_pool(doc);
    return doc;
}

namespace {

// The state of bytes opened without a password from their summary and
// their guarded COS parse.
document::Document inspected_state(const OpenContext& ctx, std::string name, document::Bytes bytes, DocInfo info,
                                   doc_state::Guarded<Parsed> parsed, Use use = Use::Open,
                                   const std::optional<std::string>& render_password = std::nullopt,
                                   const std::optional<std::string>& password = std::nullopt) {
    if (!parsed) {
        return unreadable_state(ctx, std::move(name), std::nullopt, std::move(bytes), render_password,
                                std::move(info));
    }
    std::unique_ptr<core::PendingStructure> pending;
    // As in `prepare_parsed`: an opening lets the pages of a mapped file
    // that each stage read go before the next.
    const document::Bytes inspected = bytes;
    if (use == Use::Open) inspected.drop_resident(*inspected);
    const XfaStage xfa = xfa_stage(ctx, render_password, password, *parsed, bytes, info, pending, use);
    auto doc = editing_state(ctx, std::move(name), std::nullopt, std::move(bytes), render_password,
                             password, std::move(*parsed), std::move(info), std::move(pending), use);
    if (use == Use::Open) inspected.drop_resident(*inspected);
    finish_xfa(doc, xfa, use == Use::Report || !ctx.pages_only);
    return doc;
}

}  // namespace

document::Document prepare_inspected_unguarded(const OpenContext& ctx, std::string name,
                                               document::Bytes bytes, DocInfo info) {
    auto parsed = guarded_parse(bytes, std::nullopt);
    return inspected_state(ctx, std::move(name), std::move(bytes), std::move(info), std::move(parsed));
}

bool copying_allowed(const OpenContext& ctx, const document::Bytes& bytes,
                     const std::optional<std::string>& password) {
    auto answer = doc_state::guard([&] {
        auto parsed = guarded_parse(bytes, password);
        if (!parsed || !*parsed) {
            auto doc = prepare_open_unguarded(ctx, "", std::nullopt, bytes, password);
            return !doc || doc->allows_copying();
        }
        // The open fails exactly when its summary does; the editor's
        // permissions are those of this parse (a rewrite keeps them). A
        // failed open allows copying too, so the summary is read only when
        // the permissions withhold it.
        if (protection::may_copy(protection::opened_permissions(**parsed))) return true;
        std::optional<std::string> render_password = password;
        std::shared_ptr<const lurra_syntax::pdf::Pdf> opened;
        std::unique_ptr<core::PendingStructure> pending;
        auto info = inspection(*parsed, bytes, render_password, opened, &**parsed, pending);
        return !info || protection::may_copy(protection::opened_permissions(**parsed));
    });
    return !answer || *answer;
}

namespace {

// A copy of `info` for a report's document state: without the lists only
// the report itself reads, unless the state lays a dynamic form out.
DocInfo report_share(DocInfo& info) {
    if (info.xfa_dynamic == true) return info;
    auto outline = std::move(info.outline);
    auto annotations = std::move(info.annotations);
    auto links = std::move(info.links);
    DocInfo share = info;
    info.outline = std::move(outline);
    info.annotations = std::move(annotations);
    info.links = std::move(links);
    return share;
}

}  // namespace

std::expected<Inspected, OpenError> inspect_then_prepare(const OpenContext& ctx, std::string name,
                                                         document::Bytes bytes,
                                                         const std::optional<std::string>& password) {
    auto parsed = guarded_parse(bytes, password);
    const dovel_cos::document::Document* opening = parsed && *parsed ? &**parsed : nullptr;
    // The summary reads with the password the parse recovers (the user
    // password behind an owner password), else the one given.
    std::optional<std::string> render_password = password;
    if (password && opening)
        if (auto recovered = document::recovered_render_password(*opening)) render_password = std::move(recovered);
    // The form's fields and widgets the summary reads are handed to the
    // field listing, which reads them whole again: each is parsed once. Of
    // the page-tree nodes the listing's walk reads a few entries, which are
    // handed alone. The rest (the links, outline and names of a long manual,
    // the pages whole) the listing reads in part or not at all, and holding
    // them until the preparation ends would double the summary's memory.
    using Handoff = dovel_cos::document::state::Store<dovel_cos::document::state::Handoff>;
    std::shared_ptr<Handoff> handoff;
    if (opening) {
        (*parsed)->open_handoff(&dovel_forms::read::is_read_whole, &dovel_forms::read::page_node_part,
                                dovel_forms::read::kHandoffChoiceKeys);
        handoff = (*parsed)->handoff;
    }
    struct Close {
        Handoff* store;
        ~Close() {
            if (store) dovel_cos::document::state::close_handoff(*store);
        }
    } close{handoff.get()};
    // The report shows how many links there are, not which.
    auto info = [&] {
        const core::CountingLinks counting;
        return core::inspect(bytes, render_password, nullptr, opening);
    }();
    if (!info) return std::unexpected(info.error());
    // The report reads its outline, comments and links from its own copy of
    // the summary; the state keeps the rest (its pages, notes and form). A
    // dynamic form's state lays its summary out again and keeps it whole.
    DocInfo kept = report_share(*info);
    Inspected out{std::move(*info), std::nullopt};
    auto prepared = doc_state::guard([&] {
        return inspected_state(ctx, std::move(name), std::move(bytes), std::move(kept), std::move(parsed),
                               Use::Report, render_password, password);
    });
    if (prepared) out.doc = std::move(*prepared);
    return out;
}

}  // namespace dovel_engine::open
