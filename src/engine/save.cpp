// Saving an open document: the bytes of an update or of a full rewrite, the
// check that written bytes read back with every page, the adoption of saved
// bytes as the new baseline, and the refresh of everything derived from the
// COS document.
#include <algorithm>
#include <span>
#include <fmt/format.h>

#include "cos/document/open.h"
#include "cos/full_save.h"
#include "cos/incremental.h"
#include "engine/xfa/runner.h"
#include "engine/display.h"
#include "engine/doc_state.h"
#include "engine/layers.h"
#include "engine/session.h"
#include "engine/xfa_form.h"
#include "forms/passwords.h"
#include "forms/read/reader.h"
#include "lurra/syntax/pdf.h"
#include "organize/pages.h"
#include "render/inspect/core.h"
#include "sign/pdf/listing.h"
#include "xfa/lib.h"
#include "xfa/pdf/strip.h"

namespace dovel_engine::session {

namespace {

using dovel_cos::document::Credentials;
using dovel_cos::document::Document;
using error::EditError;

// Warnings of a document carried into its inspection notes, at most.
constexpr std::size_t kMaxNotedWarnings = 50;

document::Bytes share(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

bool has_revisions(const Document& cos) { return cos.revisions && !cos.revisions->empty(); }

bool reads_from(const Document& cos, const document::Bytes& bytes) {
    return cos.file && bytes && cos.file == bytes;
}

std::optional<std::string> pdf_date_of(std::optional<std::int64_t> seconds) {
    if (!seconds) return std::nullopt;
    return dovel_cos::writer::pdf_date(*seconds);
}

EditError write_error(const dovel_cos::CosError& e) { return EditError::write_failed(e.message()); }
EditError reopen_error(std::string text) { return EditError::reopen_failed(std::move(text)); }

std::expected<Document, EditError> reopen(const document::Bytes& bytes,
                                          const std::optional<std::string>& password) {
    auto cos = Document::open_as(bytes, Credentials::password(password), kReopenDecodeLimit);
    if (!cos) return std::unexpected(reopen_error(cos.error().message()));
    return std::move(*cos);
}

void note_warnings(dovel_render::inspect::DocInfo& info, const std::vector<std::string>& warnings) {
    for (const auto& w : warnings) {
        if (info.notes.size() >= kMaxNotedWarnings) break;
        if (std::find(info.notes.begin(), info.notes.end(), w) == info.notes.end()) {
            info.notes.push_back(w);
        }
    }
}

// Whether every note of the model is one of the session's warnings: the
// reading that made the model noted nothing.
bool notes_from_warnings(const document::Document& doc) {
    return doc.info().notes.size() < kMaxNotedWarnings &&
           std::all_of(doc.info().notes.begin(), doc.info().notes.end(), [&](const std::string& n) {
               return std::find(doc.warnings.begin(), doc.warnings.end(), n) != doc.warnings.end();
           });
}

}  // namespace

dovel_cos::writer::WriteOptions Session::write_options(bool update) const {
    dovel_cos::writer::WriteOptions options;
    const std::int64_t now = clock_ ? clock_() : system_seconds();
    if (clock_ || now >= 0) options.mod_date = dovel_cos::writer::pdf_date(now);
    options.id_seed = kFileIdSeed;
    options.object_streams = true;
    options.skip_unlinked_additions = update;
    return options;
}

std::expected<document::Bytes, EditError> Session::save_bytes(DocId id) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (!doc->editor) return doc->file_bytes;
    const auto& editor = *doc->editor;
    // A dynamic form nothing changed since it was opened is saved as its
    // file holds it, not as the layout shown.
    const document::OwnForm* own = doc->unchanged_own_form();
    const Document& cos = own ? own->cos : editor.cos;
    const document::Bytes& baseline = own ? own->bytes : editor.saved_bytes;
    const bool unchanged = cos.modified_objects().empty() &&
                           reads_from(cos, baseline) && !cos.security_changed;
    if (unchanged && (has_revisions(cos) || doc->signed_())) return baseline;
    const auto options = write_options(true);
    const bool direct = cos.full_save_required() || cos.security_changed ||
                        reads_from(cos, baseline) || !has_revisions(cos);
    auto cleared = doc_state::writable(cos);
    if (!cleared) return std::unexpected(cleared.error());
    std::optional<Document> rebased;
    if (!direct) {
        auto base = Document::open_as(editor.saved_bytes,
                                      Credentials::password(editor.saved_keys.permissions),
                                      kReopenDecodeLimit);
        if (!base) return std::unexpected(write_error(base.error()));
        if (auto moved = base->overlay_changes_from(cleared->get()); !moved) {
            return std::unexpected(write_error(moved.error()));
        }
        rebased = std::move(*base);
    }
    const Document& target = rebased ? *rebased : cleared->get();
    // The writer falls back to a whole new file where an update can't be
    // written; for a signed document that would invalidate its signatures.
    if (doc->signed_() && dovel_cos::writer::needs_full_write(target)) {
        return std::unexpected(EditError::SignedFullSave{});
    }
    auto written = dovel_cos::writer::write_incremental(target, options);
    if (!written) return std::unexpected(write_error(written.error()));
    return share(std::move(*written));
}

std::expected<document::Bytes, EditError> Session::save_full_bytes(DocId id) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (doc->signed_()) return std::unexpected(EditError::SignedFullSave{});
    if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
    const document::OwnForm* own = doc->unchanged_own_form();
    auto cleared = doc_state::writable(own ? own->cos : doc->editor->cos);
    if (!cleared) return std::unexpected(cleared.error());
    auto options = write_options(false);
    // The editor's own document is written through the memo its in-memory
    // writes filled: what they read and compressed is not done again.
    if (!own) options.memo = doc->editor->save_memo;
    auto written = dovel_cos::writer::write_full(cleared->get(), options);
    if (!written) return std::unexpected(write_error(written.error()));
    return share(std::move(*written));
}

namespace {

// The options of a full save stamped by `clock`.
dovel_cos::writer::WriteOptions full_options(const Seconds& clock) {
    dovel_cos::writer::WriteOptions options;
    const std::int64_t now = clock ? clock() : system_seconds();
    if (clock || now >= 0) options.mod_date = pdf_date_of(now);
    options.id_seed = kFileIdSeed;
    options.object_streams = true;
    return options;
}

// `write_unchecked` of a document no one reads again: saved through the
// writer that lets each object go once written, unless typed passwords make
// the save write a cleared copy.
std::expected<document::Bytes, EditError> write_handed_over(const Seconds& clock, Document&& cos) {
    const auto options = full_options(clock);
    std::optional<std::expected<dovel_cos::writer::Buffer, dovel_cos::CosError>> written;
    {
        auto cleared = doc_state::writable(cos);
        if (!cleared) return std::unexpected(cleared.error());
        if (cleared->is_copy()) written = dovel_cos::writer::write_full(cleared->get(), options);
    }
    if (!written) written = dovel_cos::writer::write_full(std::move(cos), options);
    if (!*written) return std::unexpected(write_error(written->error()));
    return share(std::move(**written));
}

}  // namespace

std::expected<document::Bytes, EditError> Session::write_unchecked(const Seconds& clock,
                                                                   const Document& cos) {
    const auto options = full_options(clock);
    auto cleared = doc_state::writable(cos);
    if (!cleared) return std::unexpected(cleared.error());
    auto written = dovel_cos::writer::write_full(cleared->get(), options);
    if (!written) return std::unexpected(write_error(written.error()));
    return share(std::move(*written));
}

namespace {

// The checks of a newly written file: it reopens, and the renderer's reader
// finds its `pages` pages.
std::expected<document::Bytes, EditError> checked_new(document::Bytes bytes, std::uint64_t pages) {
    if (auto back = reopen(bytes, std::nullopt); !back) return std::unexpected(back.error());
    if (auto checked = dovel_render::inspect::core::check_pages(bytes, std::nullopt, pages); !checked) {
        return std::unexpected(reopen_error(checked.error().message()));
    }
    return bytes;
}

}  // namespace

std::expected<document::Bytes, EditError> Session::write_new(Document&& cos) const {
    // Counted first, so that the writer may then take the document over.
    auto pages = dovel_organize::page_count(cos);
    if (!pages || *pages == 0) {
        // A failed save reports its own error before the page count's.
        auto bytes = write_unchecked(clock_, cos);
        if (!bytes) return bytes;
        if (!pages) return std::unexpected(EditError(pages.error()));
        // A file without pages is no readable PDF: nothing would open it again.
        return std::unexpected(EditError::write_failed("the new document has no pages"));
    }
    auto bytes = write_handed_over(clock_, std::move(cos));
    if (!bytes) return bytes;
    return checked_new(std::move(*bytes), *pages);
}

std::expected<void, EditError> Session::check_save(DocId id, const document::Bytes& bytes) const {
    auto checked = check_save_reopened(id, bytes);
    if (!checked) return std::unexpected(checked.error());
    return {};
}

std::expected<std::optional<Document>, EditError> Session::check_save_reopened(DocId id,
                                                                             const document::Bytes& bytes) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (!doc->editor) return std::optional<Document>();
    auto back = reopen(bytes, doc->editor->pending_keys.permissions);
    if (!back) return std::unexpected(back.error());
    const document::OwnForm* own = doc->unchanged_own_form();
    std::shared_ptr<const lurra_syntax::pdf::Pdf> opened;
    if (auto checked = dovel_render::inspect::core::check_pages(bytes, doc->render_password,
                                                                own ? own->pages : doc->page_count(),
                                                                doc->render_password ? nullptr : &opened);
        !checked) {
        return std::unexpected(reopen_error(checked.error().message()));
    }
    doc->editor->checked_save = std::move(opened);
    return std::optional<Document>(std::move(*back));
}

std::expected<void, EditError> Session::mark_saved(DocId id, document::Bytes bytes,
                                                   std::optional<std::filesystem::path> path, bool written_whole,
                                                   bool signature_added, std::optional<Document> reopened_before) {
    // The bytes reopened as the editor's reading: the check's reading of
    // them, when it was handed over (a save reopened them once), else anew.
    const auto reopen_saved = [&](const std::optional<std::string>& permissions) -> std::expected<Document, EditError> {
        if (reopened_before) {
            Document taken = std::move(*reopened_before);
            reopened_before.reset();
            return taken;
        }
        return reopen(bytes, permissions);
    };
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (const document::OwnForm* own = doc->unchanged_own_form(); own && doc->editor) {
        // The form as its file holds it was written (still a dynamic form
        // to lay out, where a signature written over the layout is not):
        // it is the new own form, and the layout the editor works on stays.
        auto reopened = reopen_saved(doc->editor->pending_keys.permissions);
        if (!reopened) return std::unexpected(reopened.error());
        if (dovel_xfa::dynamic_packets(*reopened)) {
            doc->xfa_own_form = std::make_shared<const document::OwnForm>(
                document::OwnForm{bytes, std::move(*reopened), own->pages, own->layout});
            if (path) {
                const auto last = path->filename();
                doc->name = document::path_text(last.empty() ? *path : last);
                doc->path = std::move(path);
            }
            doc->editor->changed_since_save = false;
            doc->dirty = false;
            return {};
        }
    }
    // Whether the bytes append an update to those the document held: its
    // objects keep their numbers.
    bool appended = false;
    // A display that was the file itself (nothing drawn, no status layer
    // shown) stays the file after a signature: the new widget has its
    // appearance, and nothing else an appearance is drawn for changed.
    const bool plain_display = signature_added && doc->display_bytes == doc->file_bytes;
    if (doc->editor) {
        auto& editor = *doc->editor;
        const history::Keys pending = editor.pending_keys;
        const auto typed = dovel_forms::values::password_values(editor.cos);
        // Compared a piece at a time, each piece of a mapped file (the one
        // held and the one saved) let go once compared: neither long file's
        // pages all stay resident.
        const auto starts_with = [&](const document::Bytes& prefix) {
            if (!prefix || prefix->empty() || !bytes || prefix->size() > bytes->size()) return false;
            const std::span<const std::uint8_t> kept = *prefix;
            const std::span<const std::uint8_t> saved = *bytes;
            for (std::size_t at = 0; at < kept.size(); at += dovel_cos::writer::kJoinPiece) {
                const std::size_t length = std::min(dovel_cos::writer::kJoinPiece, kept.size() - at);
                const auto piece = kept.subspan(at, length);
                const auto same_place = saved.subspan(at, length);
                const bool same = std::equal(piece.begin(), piece.end(), same_place.begin());
                prefix.drop_resident(piece);
                bytes.drop_resident(same_place);
                if (!same) return false;
            }
            return true;
        };
        const bool follows_file = signature_added || starts_with(editor.cos.file);
        const bool update = follows_file || starts_with(editor.saved_bytes);
        appended = update;
        auto reopened = reopen_saved(pending.permissions);
        if (!reopened) return std::unexpected(reopened.error());
        // A full rewrite renumbers objects: the script realm, which knows
        // fields by their numbers, starts afresh.
        if (!update) js::replace_runtime(doc->script_session);
        // A file written whole from a document that holds no document time
        // stamp holds none either: its objects are not searched again.
        const bool no_timestamps = written_whole && !doc->unchanged_own_form() && doc->digest_cache &&
                                   doc->digest_cache->holds_no_timestamps(editor.cos);
        // An update appended to the document's file changes only the
        // objects it writes: the others are not searched again.
        if (follows_file && !no_timestamps && !doc->unchanged_own_form() && doc->digest_cache) {
            doc->digest_cache->carry_timestamps(editor.cos, *reopened);
        }
        editor.cos = std::move(*reopened);
        if (no_timestamps) doc->digest_cache->store_no_timestamps(editor.cos);
        if (auto restored = dovel_forms::values::restore_password_values(editor.cos, typed); !restored) {
            return std::unexpected(reopen_error(restored.error().message()));
        }
        // The typed passwords go back into the XFA data of the open form
        // too (the saved file holds the defaults); a failure there leaves
        // the datasets as the file has them.
        if (!typed.empty() && dovel_xfa::pdf::strip::xfa_shape(editor.cos)) {
            std::optional<dovel_cos::object::ObjRef> state;
            (void)xfa_form::xfa_sync_datasets(editor.cos, doc->xfa_template.get(), state);
        }
        editor.saved_bytes = bytes;
        editor.saved_keys = pending;
        editor.changed_since_save = false;
        editor.read_state = editor.cos.read_state();
    }
    if (path) {
        const auto last = path->filename();
        doc->name = document::path_text(last.empty() ? *path : last);
        doc->path = std::move(path);
    }
    doc->dirty = false;
    doc->display_generation += 1;
    // An update that only adds a signature changes, of the inspection
    // model, what a change of field values changes (the fields and the
    // fonts their appearances use): the pages, comments, links and layers
    // are not read again.
    if (auto refreshed = signature_added && appended ? refresh_derived(*doc, true, nullptr, true, plain_display)
                                                     : refresh_with_indexes(*doc, true);
        !refreshed) {
        show_released(*doc);
        return refreshed;
    }
    return {};
}

void Session::adopt_keys(document::Document& doc) {
    if (!doc.editor) return;
    doc.render_password = doc.editor->pending_keys.open;
    doc.render_config.password =
        doc.render_password ? std::make_shared<const std::string>(*doc.render_password) : nullptr;
}

void Session::release_working(document::Document& doc) {
    if (!doc.editor) return;
    doc.editor->checked_save.reset();
    doc.render_pool = dovel_render::raster::pool::RenderPool::with_mode(
        std::make_shared<const std::vector<std::uint8_t>>(), 0, doc.render_config,
        dovel_render::raster::pool::RenderPool::Mode::Idle);
    doc.display_bytes = doc.editor->cos.file;
    doc.file_bytes = doc.editor->cos.file;
    if (doc.signatures && std::any_of(doc.signatures->begin(), doc.signatures->end(),
                                      [](const auto& s) { return s.verdict_shown; })) {
        auto copy = *doc.signatures;
        for (auto& s : copy) s.verdict_shown = false;
        doc.signatures = std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>(
            std::move(copy));
    }
}

void Session::show_released(document::Document& doc) {
    doc.render_pool = dovel_render::raster::pool::RenderPool::with_mode(
        doc.display_bytes, doc_state::render_threads(), display_config(doc.render_config),
        dovel_render::raster::pool::RenderPool::Mode::Working);
}

std::expected<void, EditError> Session::refresh_with_indexes(document::Document& doc,
                                                             bool reset_marker_scan) const {
    return refresh_derived(doc, reset_marker_scan, nullptr);
}

std::expected<void, EditError> Session::refresh_derived(document::Document& doc,
                                                        bool reset_marker_scan,
                                                        const PagePatch* pages,
                                                        bool field_values,
                                                        bool plain_display) const {
    if (doc.editor) doc.editor->annotation_cache.clear();
    std::shared_ptr<const lurra_syntax::pdf::Pdf> checked = doc.editor ? std::move(doc.editor->checked_save) : nullptr;
    if (doc.editor) release_working(doc);
    xfa_form::sync_xfa_state(doc);
    if (!doc.editor) return {};
    auto& editor = *doc.editor;
    document::Bytes file = editor.cos.file;
    if (!editor.cos.modified_objects().empty() || editor.cos.security_changed) {
        // Through the editor's memo, as the session's other in-memory
        // writes: a document always written in full (a redacted one) is not
        // parsed and compressed afresh by each write.
        auto written = display::edited_update(editor.cos, editor.save_memo);
        if (!written) return std::unexpected(write_error(written.error()));
        file = share(std::move(*written));
    }
    if (pages) {
        // Everything the reading below adds to a model is in the model
        // already; only the changed pages and the size are new.
        for (const auto& [index, page] : *pages) doc.info_for_change().pages[index] = page;
        doc.info_for_change().file_size = file->size();
    } else if (field_values && notes_from_warnings(doc) &&
               dovel_render::inspect::core::reread_field_parts(file, doc.render_password, doc.info_for_change())) {
        // The reading adds no notes of its own; the session's warnings
        // follow as they do after a full reading.
        doc.info_for_change().file_size = file->size();
        doc.info_for_change().notes.clear();
        note_warnings(doc.info_for_change(), doc.warnings);
        document::fill_info(doc.info_for_change(), editor.cos);
    } else {
        // The structure part of the summary (labels, outline, comments,
        // fields, fonts, layers...) is read when it is first wanted, as at
        // opening; the layers shown as before, the session's warnings and
        // the document information entries of the COS document as it stands
        // now are put on it then. A summary before that is still pending is
        // finished only where the new one has layers whose display states it
        // carries, so the new one is then read whole; one sure to list no
        // layers carries none, and stays unread.
        if (checked && (doc.render_password || checked->file != dovel_render::raster::file_data(file))) checked.reset();
        const bool carries = !doc.info_pending() || doc.summary_may_list_layers();
        const bool whole = doc.info_pending() && carries;
        std::unique_ptr<dovel_render::inspect::core::PendingStructure> pass;
        // Bytes the COS document itself reads (a save adopted, nothing
        // edited since) are read through its opening, not opened again.
        const Document* opening =
            !doc.render_password && !editor.cos.security && editor.cos.file == file ? &editor.cos : nullptr;
        auto info = dovel_render::inspect::core::inspect_pending_checked(
            file, doc.render_password, whole ? nullptr : &pass, std::move(checked), opening);
        if (!info) return std::unexpected(reopen_error(info.error().message()));
        using Layer = dovel_render::inspect::model::Layer;
        std::vector<std::pair<decltype(Layer::id), bool>> shown;
        if (carries && (!whole || !info->layers.empty()))
            for (const auto& layer : doc.info().layers) shown.emplace_back(layer.id, layer.visible);
        auto complete = [shown = std::move(shown), warnings = doc.warnings](dovel_render::inspect::DocInfo& read,
                                                                            const Document& cos) {
            for (auto& layer : read.layers) {
                auto old = std::find_if(shown.begin(), shown.end(), [&](const auto& l) { return l.first == layer.id; });
                if (old != shown.end()) layer.visible = old->second;
            }
            note_warnings(read, warnings);
            document::fill_info(read, cos);
        };
        if (whole) {
            complete(*info, editor.cos);
            doc.set_info(std::move(*info));
        } else {
            // Read from a copy of the COS document when they are wanted.
            auto now = std::make_shared<const Document>(editor.cos.clone());
            doc.set_pending_refresh(std::move(*info), std::move(pass),
                                    [complete = std::move(complete), now = std::move(now)](
                                        dovel_render::inspect::DocInfo& read) { complete(read, *now); });
        }
    }
    layers::note_print_preview_layers(doc);
    doc.content_refresh_pending = false;
    // Kept from the last reading while the edit touched nothing it read;
    // the display copy below takes the same list.
    doc.fields = editor.field_cache.fields_for(editor.cos);
    xfa::mark_script_buttons(editor.cos, doc.fields);
    if (reset_marker_scan) doc.marker_scan.reset();
    doc.links.reset();
    auto signatures = dovel_sign::pdf::listing::list_cached(
        editor.cos, file, doc.trust_store ? *doc.trust_store : *trust_store_, *doc.digest_cache);
    if (plain_display) {
        for (auto& s : signatures) s.verdict_shown = false;
        doc.display_bytes = file;
    } else {
        doc.display_bytes = display::display_bytes(
            &editor, file, signatures, doc.status_captions ? *doc.status_captions : *status_captions_);
    }
    doc.signatures =
        std::make_shared<const std::vector<dovel_sign::pdf::SignatureInfo>>(std::move(signatures));
    show_released(doc);
    doc.file_bytes = std::move(file);
    return {};
}

}  // namespace dovel_engine::session
