// The edit pipeline: every change to an open document goes through
// `Session::apply_reporting`; undo and redo swap whole COS documents back.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "cos/incremental.h"
#include "cos/writer.h"
#include "edit/text/font_memo.h"
#include "engine/paragraph_colours.h"
#include "engine/data_files.h"
#include "engine/doc_state.h"
#include "engine/editing.h"
#include "engine/redaction_proof.h"
#include "engine/session.h"
#include "engine/xfa/runner.h"
#include "engine/xfa_form.h"
#include "forms/read/reader.h"
#include "js/xfa/model.h"
#include "xfa/data/path.h"
#include "xfa/pdf/strip.h"
#include "xfa/script.h"

namespace dovel_engine::session {

namespace {

using dovel_cos::document::Document;
using error::EditError;
using K = edit::Edit::Kind;

constexpr std::uint64_t kSeedMix = 0x9E3779B97F4A7C15ull;
constexpr const char* kScriptRuntimeUnavailable = "script runtime unavailable";
// Most field renames the rename note lists by name.
constexpr std::size_t kRenamesListed = 5;

// Nanoseconds within the current second of the system time; none before
// 1970.
std::optional<std::uint64_t> system_subsecond_nanos() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    const auto ticks = duration_cast<nanoseconds>(since).count();
    if (ticks < 0) return std::nullopt;
    // The precise clock counts in units of 100 ns.
    return static_cast<std::uint64_t>(ticks) % 1000000000ull / 100 * 100;
}

std::uint64_t rotl(std::uint64_t x, unsigned r) { return (x << r) | (x >> (64 - r)); }

bool has_changes(const Document& cos) {
    return cos.security_changed || !cos.modified_objects().empty();
}

bool needs_rewrite(const Document& cos) { return cos.full_save_required() || cos.security_changed; }

std::string rename_note(const std::vector<std::pair<std::string, std::string>>& renames) {
    const std::size_t n = renames.size();
    std::string pairs;
    for (std::size_t i = 0; i < std::min(n, kRenamesListed); ++i) {
        if (i) pairs += ", ";
        pairs += renames[i].first + " \u2192 " + renames[i].second;
    }
    std::string tail = n > kRenamesListed ? fmt::format(", and {} more", n - kRenamesListed) : "";
    return fmt::format(
        "inserted pages renamed {} form field{} to keep their names separate ({}{}); scripts "
        "that refer to the old names were not rewritten",
        n, n == 1 ? "" : "s", pairs, tail);
}

// The field identities of the script session follow the document's fields;
// a poisoned session is left alone.
void sync_field_instances(document::Document& doc) {
    if (!doc.script_session || doc.script_session->is_poisoned()) return;
    auto lock = doc.script_session->lock();
    std::vector<dovel_js::session::PackedRef> refs;
    if (doc.fields) {
        refs.reserve(doc.fields->size());
        for (const auto& f : *doc.fields) {
            refs.push_back(dovel_js::model::pack_ref(f.reference.num, f.reference.generation));
        }
    }
    lock->field_instances.sync(refs);
}

bool dirty_now(const history::Editor& editor) {
    const Document& cos = editor.cos;
    return editor.changed_since_save || !cos.modified_objects().empty() || cos.security_changed ||
           !(cos.file == editor.saved_bytes);
}


// ---- keeping an XFA form's datasets and scripts in step after an edit ----

constexpr std::uint64_t kEditScriptMillis = 3000;
constexpr const char* kXfaWriteFault = "writing the XFA data failed unexpectedly ({})";
constexpr const char* kXfaScriptFault = "the form's scripts failed unexpectedly ({})";
constexpr const char* kXfaTextFault = "laying out the XFA text failed unexpectedly ({})";
constexpr const char* kNotValid = "{}: the value is not valid";

// The names of the fields whose values the edit sets, and whether it resets
// the form.
void collect(const edit::Edit& e, std::vector<std::string>& names, bool& reset) {
    if (const auto* fill = e.get<edit::FillField>()) {
        names.push_back(fill->name);
    } else if (e.get<edit::ResetFields>()) {
        reset = true;
    } else if (const auto* batch = e.get<edit::Batch>()) {
        for (const auto& member : batch->edits) collect(member, names, reset);
    }
}

// Runs the change, exit and validate scripts of every form node bound to a
// changed field, then the calculations; the SOM paths of the nodes whose
// exit scripts gave a result go into `changed`. A failure text, or none.
std::optional<std::string> run_edit_scripts(Document& copy, edit::run::EditCtx& ctx,
                                            const std::vector<std::string>& names,
                                            std::optional<dovel_cos::object::ObjRef>& datasets,
                                            std::vector<std::string>& changed) {
    xfa::RunContext run;
    run.session = ctx.xfa_state.session;
    run.time_scale = ctx.script_time_scale;
    run.datasets = datasets;
    run.highlight = ctx.script_switch ? 1 : 0;
    std::optional<std::string> failure;
    std::uint64_t messages_dropped = 0;
    [&] {
        xfa::Runner runner(copy, ctx.xfa_template, run, kEditScriptMillis);
        const xfa::FieldNames bound = runner.by_som();
        for (const auto& name : names) {
            for (const auto& [som, field] : bound) {
                if (field != name) continue;
                std::string value;
                const auto& infos = runner.fields();
                if (auto info = infos.find(name); info != infos.end())
                    value = xfa_form::lines_of(info->second.values);
                for (const std::string_view activity : {"change", "exit", "validate"}) {
                    bool result = false;
                    for (const auto& event : runner.events_of(som, activity)) {
                        auto ran = runner.run(event, value);
                        if (!ran) {
                            failure = std::move(ran.error());
                            return;
                        }
                        if (!*ran) continue;
                        const auto& outcome = **ran;
                        if (activity == "exit" && outcome.value) result = true;
                        if (activity != "validate") continue;
                        if (outcome.truthy != false) continue;
                        if (dovel_js::xfa::model::trim_space(value).empty()) continue;
                        if (run.output.alerts.size() + ctx.script_output.alerts.size() < xfa::kMaxAlerts) {
                            run.output.alerts.push_back(dovel_js::model::Message{
                                event.message ? *event.message : fmt::format(kNotValid, name), std::nullopt, 0,
                                0});
                        } else {
                            ++messages_dropped;
                        }
                    }
                    if (activity == "exit" && result) changed.push_back(som);
                }
            }
        }
        if (auto calculated = runner.calculates(); !calculated) {
            failure = std::move(calculated.error());
            return;
        }
        if (auto done = std::move(runner).finish(); !done) failure = std::move(done.error());
    }();
    run.output.dropped += messages_dropped;
    datasets = run.datasets;
    ctx.xfa_state.session = run.session;
    ctx.scripts_off = ctx.scripts_off || run.stopped;
    // A script that turned field highlighting on or off changes it for the
    // rest of the edit, the form scripts' runner included.
    ctx.script_switch = run.highlight != 0;
    if (ctx.script_runner) ctx.script_runner->info.runtime_highlight = ctx.script_switch;
    ctx.script_output.append(std::move(run.output));
    for (auto& warning : run.script_failures) js::add_once(ctx.script_failures, std::move(warning));
    return failure;
}

// Lays the form out again when a changed field's text needs it: its
// warnings, none when nothing needed it, or a failure text.
std::expected<std::optional<std::vector<std::string>>, std::string> relayout_edited_text(Document& copy) {
    if (!dovel_xfa::pdf::strip::existing_layout(copy)) return std::nullopt;
    std::optional<dovel_xfa::model::Template> form;
    bool needed = false;
    for (const auto& field : dovel_forms::read::enumerate(copy).fields) {
        using dovel_forms::FieldKind;
        if (field.kind == FieldKind::Radio || field.kind == FieldKind::PushButton ||
            field.kind == FieldKind::Signature)
            continue;
        auto som = xfa::relayout_changed_text(copy, field);
        if (!som) continue;
        if (!form) {
            auto read = dovel_xfa::script::template_of(copy);
            if (!read) return std::unexpected(read.error().message());
            form = std::move(*read);
        }
        const auto* node = dovel_xfa::data::path::template_object(form->root, *som);
        if (!node || !node->as<dovel_xfa::model::Field>()) continue;
        if (dovel_xfa::script::field_grows_with_text(form->root, *som) ||
            dovel_xfa::script::field_is_embedded(*form, *som)) {
            needed = true;
            break;
        }
    }
    if (!needed) return std::nullopt;
    auto report = dovel_xfa::script::rerender(copy, *form);
    if (!report) return std::unexpected(report.error().message());
    if (auto drawn = xfa_form::xfa_redraw(copy); !drawn) return std::unexpected(std::move(drawn.error()));
    return std::optional(std::move(report->warnings));
}

// What keeping the XFA form in step gave the edit.
struct XfaSynced {
    std::vector<std::string> warnings;
    std::vector<std::string> changed;
    bool whole_document = false;
};

std::expected<XfaSynced, EditError> sync_xfa_after_edit(document::Document& doc, Document& copy,
                                                        const edit::Edit& edit, edit::run::EditCtx& ctx,
                                                        history::Scope scope) {
    XfaSynced out;
    // Asked of the copy itself, so that a summary still pending stays so.
    const bool kept = dovel_xfa::pdf::strip::xfa_shape(copy).has_value() &&
                      (scope == history::Scope::Full || scope == history::Scope::FieldValues ||
                       scope == history::Scope::Content);
    std::optional<dovel_cos::object::ObjRef> datasets;
    const auto write = [&](const dovel_xfa::model::Template* form)
        -> std::expected<std::vector<std::string>, std::string> {
        auto written = doc_state::guard([&] { return xfa_form::xfa_sync_datasets(copy, form, datasets); });
        if (!written) return std::unexpected(fmt::format(kXfaWriteFault, written.error().text));
        return std::move(*written);
    };
    // A: the scripts of the fields the edit touched.
    if (ctx.xfa_template) {
        if (kept) {
            auto first = write(ctx.xfa_template.get());
            if (!first) return std::unexpected(EditError::write_failed(std::move(first.error())));
            for (auto& w : *first) ctx.script_output.errors.push_back(std::move(w));
        }
        std::vector<std::string> names;
        bool reset = false;
        collect(edit, names, reset);
        if (!names.empty() || reset) {
            auto ran = doc_state::guard([&] { return run_edit_scripts(copy, ctx, names, datasets, out.changed); });
            std::optional<std::string> warning;
            if (!ran) {
                warning = fmt::format(kXfaScriptFault, ran.error().text);
            } else {
                warning = std::move(*ran);
            }
            if (warning) {
                // The scripts' run could not finish: the edit says so.
                js::add_once(ctx.script_failures, *warning);
                ctx.script_output.errors.push_back(std::move(*warning));
            }
        }
    }
    if (!kept) return out;
    // B: the datasets written again, and changed texts laid out.
    auto second = write(ctx.xfa_template.get());
    if (!second) {
        editing::discard_edit_callbacks(ctx, doc.script_session);
        return std::unexpected(EditError::write_failed(std::move(second.error())));
    }
    out.warnings = std::move(*second);
    if (!out.warnings.empty()) return out;
    auto laid = doc_state::guard([&] { return relayout_edited_text(copy); });
    std::expected<std::optional<std::vector<std::string>>, std::string> text =
        laid ? std::move(*laid) : std::unexpected(fmt::format(kXfaTextFault, laid.error().text));
    if (!text) {
        editing::discard_edit_callbacks(ctx, doc.script_session);
        return std::unexpected(EditError::write_failed(std::move(text.error())));
    }
    if (*text) {
        for (auto& w : **text) out.warnings.push_back(std::move(w));
        out.whole_document = true;
    }
    return out;
}

}  // namespace

std::expected<std::optional<dovel_edit::text::forms::Preparation>, EditError>
Session::apply_reporting(DocId id, edit::Edit edit) {
    using Outcome = std::expected<std::optional<dovel_edit::text::forms::Preparation>, EditError>;
    // 1-2: the time of the edit and its date.
    std::int64_t secs = 0;
    bool time_known = true;
    if (clock_) {
        secs = clock_();
    } else {
        secs = system_seconds();
        time_known = secs >= 0;
    }
    const Date date = today();
    // 3: the document.
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    // 4: the script session: unusable once poisoned; one left with a job
    // still pending is replaced by a fresh realm on the same worker.
    if (doc->script_session) {
        if (doc->script_session->is_poisoned()) return std::unexpected(EditError::message(kScriptRuntimeUnavailable));
        bool pending = false;
        {
            auto lock = doc->script_session->lock();
            pending = lock->is_pending();
        }
        if (pending) js::replace_runtime(doc->script_session);
    }
    // 5: the notices of the previous edit are gone.
    doc->notices.clear();
    doc->conversion_changes.clear();
    // 6: scope and seed.
    history::Scope scope = history::scope_of(edit);
    std::uint64_t seed = (static_cast<std::uint64_t>(id) << 48) ^ doc->display_generation ^ kSeedMix;
    if (time_known) {
        seed ^= rotl(static_cast<std::uint64_t>(secs), 17);
        if (auto nanos = system_subsecond_nanos()) seed ^= *nanos << 32;
    }
    // 7: the context.
    edit::run::EditCtx ctx;
    if (time_known) ctx.date = dovel_cos::writer::pdf_date(secs);
    ctx.today = edit::run::Today{date.year, date.month, date.day};
    ctx.page_count = doc->page_count();
    ctx.seed = seed;
    ctx.script_time_scale = script_time_scale();
    ctx.script_switch = script_switch_;
    ctx.xfa_carried = script_switch_;
    if (!javascript_off_ && doc->xfa_template) ctx.xfa_template = doc->xfa_template;
    // 8: read-only documents.
    if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
    auto& editor = *doc->editor;
    // 9-10: signed state and permissions.
    const bool signed_doc = doc->signed_();
    if (editor.cos.security) {
        if (auto permissions = editor.cos.permissions()) {
            if (auto allowed = edit::run::check_permission(edit, *permissions); !allowed) {
                return std::unexpected(allowed.error());
            }
        }
    }
    // 11: a paragraph edit takes the colours its area shows; one that
    // changes nothing ends here.
    if (auto* rewrite = std::get_if<edit::RewriteParagraph>(&edit.v)) {
        if (paragraph_colours::fill(*doc, *rewrite)) return Outcome(std::nullopt);
        if (auto kept = editor.kept_lines(rewrite->page))
            ctx.known_lines = edit::run::EditCtx::KnownLines{rewrite->page, std::move(kept->state), std::move(kept->lines)};
    }
    // 12: the working copy.
    Document copy = editor.cos.clone();
    // 13: the script runner of the form edits, on the document's own script
    // session.
    if (!javascript_off_ && history::uses_scripts(edit)) {
        ctx.script_runner.emplace(copy, doc->name, script_switch_);
        if (doc->script_session) ctx.script_runner->session = doc->script_session;
    }
    // 14: the edit, under the guard.
    ctx.field_renames.clear();
    ctx.redaction_marks.clear();
    auto ran = doc_state::guard([&] {
        // A paragraph rewrite reads its page's fonts from what the editor's
        // page reads kept.
        std::optional<dovel_edit::text::interp::FontMemo::InUse> fonts;
        if (std::holds_alternative<edit::RewriteParagraph>(edit.v)) fonts.emplace(editor.font_memo.get());
        return edit_runner_ ? edit_runner_(copy, edit, ctx) : edit::run::run_edit(copy, edit, ctx);
    });
    if (!ran) return std::unexpected(doc_state::edit_fault(edit.label().text, ran.error()));
    // 15: a script that had to stop fails the edit, whatever it returned;
    // then the edit's own refusal.
    if (ctx.script_runner && ctx.script_runner->stop_reason) {
        editing::discard_edit_callbacks(ctx, doc->script_session);
        return std::unexpected(EditError::message(*ctx.script_runner->stop_reason));
    }
    if (!*ran) {
        editing::discard_edit_callbacks(ctx, doc->script_session);
        return std::unexpected(ran->error());
    }
    // 16: a form-script run that changed nothing.
    if (edit.kind() == K::RunXfaEvent && ctx.script_only) {
        editing::take_xfa_output(*doc, ctx.script_output, ctx.scripts_off);
        return Outcome(std::nullopt);
    }
    // 17: an applied redaction is proven on what a viewer would read.
    if (!ctx.redaction_marks.empty()) {
        if (auto pages = document::redaction_pages_checked(editor.cos, copy, ctx.redaction_marks); !pages)
            return std::unexpected(pages.error());
        auto proven = doc_state::guard([&] {
            return document::shown_under_redactions(copy, ctx.redaction_overlays, ctx.redaction_marks,
                                                    doc->render_password, editor.save_memo);
        });
        if (!proven) return std::unexpected(doc_state::edit_fault(edit.label().text, proven.error()));
        if (!*proven) return std::unexpected(proven->error());
    }
    // 18: the label of the undo step.
    history::Label label = edit.label();
    if (!ctx.field_renames.empty()) {
        copy.note_repair(rename_note(ctx.field_renames));
        if (const auto* insert = edit.get<edit::InsertPagesFromFile>()) {
            label = history::Label::with(ctx.field_renames.size() == 1
                                             ? "Insert pages from {name} \u2014 1 field renamed"
                                             : "Insert pages from {name} \u2014 fields renamed",
                                         insert->source.name);
        }
    }
    // 19: the XFA form's datasets and scripts follow the edit.
    auto synced = sync_xfa_after_edit(*doc, copy, edit, ctx, scope);
    if (!synced) return std::unexpected(std::move(synced.error()));
    if (synced->whole_document) scope = history::Scope::Full;
    // 20: signed documents are only ever appended to. A copy with changes
    // that could not be written as an update (a rebuilt cross-reference, a
    // full save already required, no file bytes) would rewrite the file.
    if (signed_doc) {
        const bool newly_rewritten = needs_rewrite(copy) && !needs_rewrite(editor.cos);
        const bool changed = has_changes(copy);
        if (newly_rewritten || (changed && dovel_cos::writer::needs_full_write(copy))) {
            editing::discard_edit_callbacks(ctx, doc->script_session);
            return std::unexpected(EditError::SignedRewrite{label.text});
        }
    } else if (editing::deletes_pages(edit)) {
        copy.full_rewrite = true;
    }
    // 21: notices.
    auto notices = editing::edit_notices(edit, editor.cos, copy);
    if (ctx.script_runner)
        for (const auto& sentence : ctx.script_runner->script_failures)
            notices.push_back(document::EditNotice{document::EditNotice::ScriptFailed{sentence}});
    for (const auto& sentence : ctx.script_failures)
        notices.push_back(document::EditNotice{document::EditNotice::ScriptFailed{sentence}});
    if (ctx.redacted_unsearched != 2 &&
        (ctx.redacted_unsearched == 1 ||
         std::any_of(ctx.redacted_counts.begin(), ctx.redacted_counts.end(),
                     [](std::uint64_t c) { return c != 0; }))) {
        document::EditNotice::RedactedTextElsewhere elsewhere{
            .counts = ctx.redacted_counts, .not_searched = ctx.redacted_unsearched == 1, .places = {}, .places_cut = false};
        if (ctx.redaction_applied) {
            const auto& left = ctx.redaction_applied->leftovers;
            for (const auto& place : left.places)
                elsewhere.places.emplace_back(static_cast<std::uint8_t>(place.kind), place.object);
            elsewhere.places_cut = left.places_cut;
        }
        notices.push_back(document::EditNotice{std::move(elsewhere)});
    }
    if (auto sentence = data_files::not_set_note(ctx.values_not_set))
        notices.push_back(document::EditNotice{document::EditNotice::ValuesNotSet{std::move(*sentence)}});
    if (ctx.redaction_applied && !ctx.redaction_applied->removed_whole.empty()) {
        document::EditNotice::RemovedWhole whole;
        for (const auto& r : ctx.redaction_applied->removed_whole) whole.pages.push_back({r.page + 1, r.images, r.paths});
        notices.push_back(document::EditNotice{std::move(whole)});
    }
    if (!ctx.signatures_left_off.empty())
        notices.push_back(document::EditNotice{document::EditNotice::SignaturesLeftOff{ctx.signatures_left_off}});
    if (!ctx.invisible_words.empty())
        notices.push_back(document::EditNotice{document::EditNotice::TextLayersRemoved{ctx.invisible_words}});
    if (ctx.xmp_flags[0] != 0 || ctx.xmp_flags[1] != 0) {
        notices.push_back(document::EditNotice{document::EditNotice::XmpRemoved{ctx.xmp_flags[0], ctx.xmp_flags[1]}});
    }
    // 22-23: commit and one more undo step. The oldest step is dropped and
    // the redo list emptied only once the refresh succeeded, so a failed
    // edit leaves the history as it was.
    history::Keys keys_now = editor.pending_keys;
    history::Keys keys_next = history::keys_after(edit).value_or(keys_now);
    Document previous = std::exchange(editor.cos, std::move(copy));
    editor.pending_keys = std::move(keys_next);
    editor.undo.push_back(history::UndoEntry{label, std::move(previous), std::move(keys_now), scope});
    // 24-25: keys and refresh.
    adopt_keys(*doc);
    auto refreshed = doc_state::guard([&] {
        if (scope == history::Scope::Content) return refresh_content(*doc, &edit);
        if (scope == history::Scope::Full) return refresh_after(*doc, edit);
        return refresh_scoped(*doc, scope);
    });
    std::optional<EditError> failure;
    if (!refreshed) {
        failure = doc_state::refresh_fault(refreshed.error());
    } else if (!*refreshed) {
        failure = refreshed->error();
    }
    // 26: a failed refresh rolls the edit back.
    if (failure) {
        editing::discard_edit_callbacks(ctx, doc->script_session);
        if (!editor.undo.empty()) {
            auto entry = std::move(editor.undo.back());
            editor.undo.pop_back();
            editor.cos = std::move(entry.previous);
            editor.pending_keys = std::move(entry.keys);
        }
        adopt_keys(*doc);
        auto again = doc_state::guard([&] { return refresh_with_indexes(*doc, true); });
        if (!again || !*again) show_released(*doc);
        return std::unexpected(std::move(*failure));
    }
    // 27: success.
    while (editor.undo.size() > history::kMaxUndo) editor.undo.pop_front();
    editor.redo.clear();
    doc->dirty = true;
    sync_field_instances(*doc);
    doc->display_generation += 1;
    doc->notices = std::move(notices);
    doc->conversion_changes = std::move(ctx.conversion_changes);
    doc->edit_path_names = std::set<std::string>(synced->changed.begin(), synced->changed.end());
    if (!ctx.xfa_removals.empty()) {
        std::erase_if(doc->warnings,
                      [](const std::string& w) { return !w.starts_with(editing::kXfaRemoved); });
        xfa_form::note_warnings(*doc, editing::xfa_removed_lines(ctx.xfa_removals));
    }
    if (!synced->warnings.empty()) xfa_form::note_warnings(*doc, synced->warnings);
    // The runner's collected output joins the document's; a runtime that
    // can't be used again is replaced.
    if (ctx.script_runner) {
        if (ctx.script_runner->runtime_spent) js::replace_runtime(doc->script_session);
        doc->js_output.append(std::move(ctx.script_runner->output));
        ctx.script_runner.reset();
    }
    editing::take_xfa_output(*doc, ctx.script_output, ctx.scripts_off);
    return Outcome(std::move(ctx.preparation));
}

std::expected<void, EditError> Session::apply(DocId id, edit::Edit edit) {
    auto done = apply_reporting(id, std::move(edit));
    if (!done) return std::unexpected(done.error());
    return {};
}

namespace {

enum class Move { Undo, Redo };

}  // namespace

// One step moved between the two stacks, the document swapped and refreshed
// for the step's scope; rolled back when the refresh fails.
static std::expected<history::Label, EditError> move_step(const Session& session,
                                                          document::Document* doc, Move move) {
    const bool undoing = move == Move::Undo;
    auto nothing = [&]() -> EditError {
        if (undoing) return EditError::NothingToUndo{};
        return EditError::NothingToRedo{};
    };
    if (!doc->editor) return std::unexpected(nothing());
    auto& editor = *doc->editor;
    const bool empty = undoing ? editor.undo.empty() : editor.redo.empty();
    if (empty) return std::unexpected(nothing());
    auto take = [&editor](bool from_undo) {
        if (from_undo) {
            history::UndoEntry e = std::move(editor.undo.back());
            editor.undo.pop_back();
            return e;
        }
        history::UndoEntry e = std::move(editor.redo.back());
        editor.redo.pop_back();
        return e;
    };
    history::UndoEntry step = take(undoing);
    const history::Label label = step.label;
    const history::Scope scope = step.scope;
    history::UndoEntry swapped{label, std::exchange(editor.cos, std::move(step.previous)),
                               std::exchange(editor.pending_keys, std::move(step.keys)), scope};
    auto push_other = [&](history::UndoEntry e) {
        if (undoing) {
            editor.redo.push_back(std::move(e));
        } else {
            editor.undo.push_back(std::move(e));
        }
    };
    push_other(std::move(swapped));
    Session::adopt_keys(*doc);
    auto refreshed = doc_state::guard([&] { return session.refresh_scoped(*doc, scope); });
    std::optional<EditError> failure;
    if (!refreshed) {
        failure = doc_state::refresh_fault(refreshed.error());
    } else if (!*refreshed) {
        failure = refreshed->error();
    }
    if (failure) {
        // Back as it was: the step returns to its own stack.
        history::UndoEntry back = take(!undoing);
        history::UndoEntry restored{label, std::exchange(editor.cos, std::move(back.previous)),
                                    std::exchange(editor.pending_keys, std::move(back.keys)),
                                    scope};
        if (undoing) {
            editor.undo.push_back(std::move(restored));
        } else {
            editor.redo.push_back(std::move(restored));
        }
        Session::adopt_keys(*doc);
        auto again = doc_state::guard([&] { return session.refresh_with_indexes(*doc, true); });
        if (!again || !*again) Session::show_released(*doc);
        return std::unexpected(std::move(*failure));
    }
    doc->notices.clear();
    doc->dirty = dirty_now(editor);
    const Document& superseded = undoing ? editor.redo.back().previous : editor.undo.back().previous;
    editing::sync_script_history(*doc, superseded, editor.cos);
    doc->edit_path_names.clear();
    doc->display_generation += 1;
    return label;
}

std::expected<history::Label, EditError> Session::undo(DocId id) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    return move_step(*this, doc, Move::Undo);
}

std::expected<history::Label, EditError> Session::redo(DocId id) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    return move_step(*this, doc, Move::Redo);
}

}  // namespace dovel_engine::session
