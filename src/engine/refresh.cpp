// The refresh after an edit, undo or redo: only what the edit's scope can
// have changed is rebuilt.
#include <algorithm>

#include "cos/incremental.h"
#include "cos/save_memo.h"
#include "engine/xfa/runner.h"
#include "engine/comments.h"
#include "engine/display.h"
#include "engine/doc_state.h"
#include "engine/session.h"
#include "engine/xfa_form.h"
#include "forms/read/reader.h"
#include "lurra/syntax/pdf.h"
#include "organize/info.h"
#include "render/inspect/core.h"
#include "sign/pdf/listing.h"

namespace dovel_engine::session {

namespace {

using error::EditError;
using K = edit::Edit::Kind;
using Signatures = std::vector<dovel_sign::pdf::SignatureInfo>;

// The bytes of the COS document: its file bytes when nothing changed, else
// an in-memory update of them. A document always saved in full is written
// through the editor's memo of the last such write.
std::expected<document::Bytes, EditError> edited_bytes(const history::Editor& editor) {
    const dovel_cos::document::Document& cos = editor.cos;
    // A security change counts even when no object was modified, since encryption alters the
    // written bytes by itself. With neither, the opened file's own bytes are handed back, which
    // refresh_content's comparison with cos.file relies on.
    if (cos.modified_objects().empty() && !cos.security_changed) return cos.file;
    auto written = display::edited_update(cos, editor.save_memo);
    if (!written) return std::unexpected(EditError::write_failed(written.error().message()));
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
}

bool encrypted_now(const document::Document& doc) {
    // Without an editor this answers false, so refresh_scoped gives a full refresh to such a
    // document when its summary says it is encrypted.
    if (!doc.editor) return false;
    const auto& cos = doc.editor->cos;
    return cos.security_changed ? cos.output_security != nullptr : cos.security != nullptr;
}

// The first flag stands for added content, the second for marks. A batch sets a flag when any
// member does, nested batches included, and an empty batch sets neither.
std::pair<bool, bool> lists_of(const edit::Edit& e) {
    if (const auto* batch = e.get<edit::Batch>()) {
        std::pair<bool, bool> out{false, false};
        for (const auto& member : batch->edits) {
            auto [added, marks] = lists_of(member);
            out.first = out.first || added;
            out.second = out.second || marks;
        }
        return out;
    }
    // The ranges below compare enumerator values, so they depend on the order in which Kind is
    // declared. A kind declared between AddText and PasteAdded counts as added content, and one
    // moved outside a range stops counting.
    const auto t = static_cast<unsigned>(e.kind());
    // Which selected objects are added items is known only to the scan, so
    // moving or deleting objects always counts as touching added content.
    const bool added = t == static_cast<unsigned>(K::ChangePageImage) ||
                       t == static_cast<unsigned>(K::MoveObjects) ||
                       t == static_cast<unsigned>(K::DeleteObjects) ||
                       (t >= static_cast<unsigned>(K::AddText) &&
                        t <= static_cast<unsigned>(K::PasteAdded));
    const bool marks = t == static_cast<unsigned>(K::AddPrinterMarks) ||
                       (t >= static_cast<unsigned>(K::AddHeaderFooter) &&
                        t <= static_cast<unsigned>(K::RemoveMarks));
    return {added, marks};
}

}  // namespace

std::pair<bool, bool> Session::content_refresh_lists(const edit::Edit* edit) {
    // refresh_scoped passes no edit for the Content scope, so nothing tells which list was touched
    // and both count as stale.
    if (!edit) return {true, true};
    return lists_of(*edit);
}

std::expected<void, EditError> Session::refresh_scoped(document::Document& doc,
                                                       history::Scope scope) const {
    using history::Scope;
    if (scope == Scope::Full) return refresh_with_indexes(doc, true);
    // A pending summary is finished only where that alone tells its flag.
    const auto summary_encrypted = doc.finished_encrypted();
    // This must come before the narrower scopes, because the comment, content and Info paths don't
    // set the model's encrypted flag. For example, giving a plain document a password makes
    // encrypted_now true against a stored false, and the full refresh runs whatever the scope.
    if (encrypted_now(doc) != (summary_encrypted ? *summary_encrypted : doc.info().encrypted))
        return refresh_with_indexes(doc, true);
    if (scope == Scope::Links) return refresh_with_indexes(doc, false);
    if (scope == Scope::Content) return refresh_content(doc, nullptr);
    if (scope == Scope::Annotations) return refresh_comments(doc);
    if (scope == Scope::FieldValues) return refresh_derived(doc, true, nullptr, true);
    // A scope not handled above falls back to the full refresh; from here on only Info is left.
    if (scope != Scope::Info) return refresh_with_indexes(doc, true);
    if (!doc.editor) return {};
    auto& editor = *doc.editor;
    auto bytes = edited_bytes(editor);
    if (!bytes) return std::unexpected(bytes.error());
    for (auto& field : document::info_fields(editor.cos)) {
        if (!field.value) break;
        doc.info_for_change().*(field.entry) = std::move(field.value);
    }
    // The whole set is replaced, so an entry the edit removed goes from the model too.
    doc.info_for_change().custom_properties = dovel_organize::custom_info(editor.cos);
    doc.info_for_change().file_size = (*bytes)->size();
    if (doc.signatures && !doc.signatures->empty()) {
        auto listed = dovel_sign::pdf::listing::list_cached(
            editor.cos, *bytes, doc.trust_store ? *doc.trust_store : *trust_store_,
            *doc.digest_cache);
        // When the marks carry over, the display copy and its render pool stay as they are, even
        // though the file bytes have changed. Otherwise both are rebuilt, the bytes first because
        // the pool opens them.
        if (!display::carry_verdict_marks(*doc.signatures, listed)) {
            doc.display_bytes = display::display_bytes(
                &editor, *bytes, listed,
                doc.status_captions ? *doc.status_captions : *status_captions_);
            doc.render_pool = dovel_render::raster::pool::RenderPool::with_mode(
                doc.display_bytes, doc_state::render_threads(), display_config(doc.render_config),
                dovel_render::raster::pool::RenderPool::Mode::Working);
        }
        // The old listing is needed for the comparison above and the new one for the drawing, so
        // the swap waits until both are done.
        doc.signatures = std::make_shared<const Signatures>(std::move(listed));
    }
    doc.file_bytes = std::move(*bytes);
    return {};
}

void Session::show_edited(document::Document& doc, document::Bytes bytes) const {
    // Callers must have checked that the document has an editor.
    auto& editor = *doc.editor;
    // This opening belongs to the previous display bytes. refresh_content puts a new one in place
    // after this call when it can.
    doc.display_pdf.reset();
    doc.set_file_size(bytes->size());
    // Stays empty for a document without signatures, which then ends up with an empty list, not a
    // null one.
    Signatures listed;
    if (doc.signatures && !doc.signatures->empty()) {
        listed = dovel_sign::pdf::listing::list_cached(
            editor.cos, bytes, doc.trust_store ? *doc.trust_store : *trust_store_, *doc.digest_cache);
    }
    doc.display_bytes = display::display_bytes(
        &editor, bytes, listed, doc.status_captions ? *doc.status_captions : *status_captions_);
    doc.signatures = std::make_shared<const Signatures>(std::move(listed));
    show_released(doc);
    doc.file_bytes = std::move(bytes);
}

std::expected<void, EditError> Session::refresh_comments(document::Document& doc) const {
    release_working(doc);
    if (!doc.editor) return {};
    auto& editor = *doc.editor;
    // The appearance cache stays: its drawings are used again only where
    // nothing they read has changed.
    auto bytes = edited_bytes(editor);
    if (!bytes) return std::unexpected(bytes.error());
    // Kept from the last reading while the edit touched nothing it read.
    doc.fields = editor.field_cache.fields_for(editor.cos);
    xfa::mark_script_buttons(editor.cos, doc.fields);
    // The kept records spare reading untouched comments again. On the test page the first refresh
    // reads all 8 entries, while recolouring the caret afterwards reads 2: the caret and the
    // strikeout grouped with it.
    doc.info_for_change().annotations = comments::comment_list(editor.cos, editor.comment_records);
    doc.links.reset();
    show_edited(doc, std::move(*bytes));
    return {};
}

std::expected<void, EditError> Session::refresh_content(document::Document& doc,
                                                        const edit::Edit* edit) const {
    release_working(doc);
    xfa_form::sync_xfa_state(doc);
    if (!doc.editor) return {};
    auto& editor = *doc.editor;
    auto bytes = edited_bytes(editor);
    if (!bytes) return std::unexpected(bytes.error());
    std::shared_ptr<const lurra_syntax::pdf::Pdf> opened;
    const bool unchanged = *bytes == editor.cos.file && !doc.render_password;
    // The opening of the original file is reused only for those same bytes, and only while its
    // page count agrees with the model's.
    if (unchanged && editor.opened_file && editor.opened_file->file == dovel_render::raster::file_data(*bytes) &&
        editor.opened_file->pages.len() == doc.page_count()) {
        opened = editor.opened_file;
    } else {
        // An earlier opening spares the reopen the page dictionaries the
        // edit left as they were.
        auto earlier = editor.written_pages;
        // The pages of the last written bytes are preferred, being closer to the present state
        // than those of the opened file.
        if (!earlier && editor.opened_file) earlier = editor.opened_file->page_dicts();
        if (auto checked = dovel_render::inspect::core::check_pages(
                *bytes, doc.render_password, doc.page_count(), &opened, std::move(earlier));
            !checked) {
            // Returning here leaves the display copy, signatures and file bytes of the previous
            // state in place.
            return std::unexpected(EditError::reopen_failed(checked.error().message()));
        }
        // The two are kept apart so that undoing back to the opened file finds its opening again,
        // however many writes came between.
        if (unchanged)
            editor.opened_file = opened;
        else
            editor.written_pages = opened->page_dicts();
    }
    auto [added, marks] = content_refresh_lists(edit);
    if (added || marks) doc.marker_scan.reset();
    // show_edited takes the bytes over by move, so a second handle is kept for the comparison
    // below.
    const auto checked_bytes = *bytes;
    show_edited(doc, std::move(*bytes));
    // The opening describes the file bytes, so it can serve for display only if the display copy
    // is those very bytes, with nothing drawn into it.
    if (!doc.render_password && doc.display_bytes == checked_bytes) doc.display_pdf = std::move(opened);
    // The font list is still the old one. refresh_fonts reads it on demand, and until then
    // refresh_after chooses the full refresh over patching pages.
    doc.content_refresh_pending = true;
    return {};
}

void Session::refresh_fonts(DocId id) {
    document::Document* doc = get(id);
    if (doc == nullptr || !doc->content_refresh_pending) return;
    if (auto fresh = dovel_render::inspect::core::inspect(doc->file_bytes, doc->render_password)) {
        doc->info_for_change().fonts = std::move(fresh->fonts);
    }
    // Cleared even when the inspection fails: the old fonts then stay, and the next attempt waits
    // for another content refresh.
    doc->content_refresh_pending = false;
}

}  // namespace dovel_engine::session
