// Questions an open document answers about itself: permissions, the
// protection summary and the facts of its file.
#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "cos/utf8.h"
#include "create/extract.h"
#include "crypt/handler.h"
#include "edit/added/store.h"
#include "engine/document.h"
#include "engine/protection.h"
#include "forms/appearance/field_appearance.h"
#include "forms/scripts.h"
#include "redact/sanitize.h"

namespace dovel_engine::document {

namespace {

using protection::OpenedPermissions;

// Bits of /P that owner rights can lift.
constexpr std::uint32_t kLiftable = 0xF3C;

// Two layers of emptiness come back: the outer optional is empty when there is no editor, the
// inner value can itself be empty. Callers test the outer one first, and can_unlock tests both.
std::optional<OpenedPermissions> opened(const Document& doc) {
    if (!doc.editor) return std::nullopt;
    return protection::opened_permissions(doc.editor->cos);
}

// "RC4, 40-bit", "RC4, 128-bit", "AES, 128-bit", "AES, 256-bit" or
// "Attachments only", from the handler's V, Length and its stream filter.
std::string method_text(const dovel_crypt::EncryptDict& d) {
    const auto found = std::find_if(d.crypt_filters.begin(), d.crypt_filters.end(),
                                    [&](const auto& cf) { return cf.first == d.stmf; });
    // For V 1 to 3 the key length alone decides and the filter found above is ignored. Only two
    // labels exist here: a length of 40 gives "RC4, 40-bit", while 41 and up, say 56, gives "RC4,
    // 128-bit".
    if (d.v >= 1 && d.v <= 3) return d.length < 41 ? "RC4, 40-bit" : "RC4, 128-bit";
    if (found == d.crypt_filters.end()) return "Attachments only";
    switch (found->second) {
        case dovel_crypt::Method::Rc4: return "RC4, 128-bit";
        case dovel_crypt::Method::AesV2: return "AES, 128-bit";
        case dovel_crypt::Method::AesV3: return "AES, 256-bit";
        // Identity leaves the switch and shares the return below with a stream filter that is not
        // in the list.
        case dovel_crypt::Method::Identity: break;
    }
    return "Attachments only";
}

}  // namespace

// Returns the path as valid UTF-8. A name that is valid already is returned byte for byte;
// otherwise it is decoded and encoded again one step at a time, so the result may differ from the
// name on disk and should not be used to open the file.
std::string path_text(const std::filesystem::path& path) {
    const std::string& raw = path.native();
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    if (dovel_cos::utf8::valid(in)) return raw;
    std::string out;
    out.reserve(raw.size() + 8);
    while (!in.empty()) {
        // The loop ends only because each step uses up at least one byte, even on malformed input.
        auto step = dovel_cos::utf8::step(in);
        dovel_cos::utf8::append(step.c, out);
        in = in.subspan(step.used);
    }
    return out;
}

// True when the document was opened without owner rights and at least one liftable bit is clear.
// Bits of 0xFFFFFFC0 masked with 0xF3C leave 0xF00, which differs from the mask, so there is
// something to unlock; 0xFFFFFFFC leaves 0xF3C, so there is not.
bool Document::can_unlock() const {
    auto p = opened(*this);
    if (!p || !*p) return false;
    return !(*p)->owner && (static_cast<std::uint32_t>((*p)->bits) & kLiftable) != kLiftable;
}

bool Document::allows_copying() const {
    auto p = opened(*this);
    // Without an editor there are no permissions to ask, so an unencrypted file allows copying and
    // an encrypted one refuses it. page_image_file relies on that refusal.
    return p ? protection::may_copy(*p) : !encrypted();
}

bool Document::allows_printing() const {
    auto p = opened(*this);
    return p ? protection::may_print(*p) : !encrypted();
}

// Unlike copying and printing, this is refused whenever there is no editor, encrypted or not.
bool Document::allows_modification() const {
    auto p = opened(*this);
    return p && protection::may_modify(*p);
}

// A missing editor and a failed reading both give an empty list, so callers can't tell them from a
// page without text.
std::vector<dovel_edit::text::lines::TextLine> Document::text_lines(std::size_t page) const {
    if (!editor) return {};
    auto lines = dovel_edit::text::lines::text_lines(editor->cos, page);
    if (!lines) return {};
    // The move is needed to avoid a copy: the dereferenced result is not a local variable that the
    // return would move by itself.
    return std::move(*lines);
}

std::vector<dovel_edit::text::blocks::TextBlock> Document::text_blocks(std::size_t page) const {
    if (!editor) return {};
    auto blocks = editor->text_blocks(page);
    if (!blocks) return {};
    // The first star opens the result, the second follows the pointer it holds. The list is
    // copied, which leaves the one behind the pointer intact.
    return **blocks;
}

std::vector<dovel_edit::text::editor::TextEditorFont> Document::text_editor_fonts(std::size_t page) const {
    if (!editor) return {};
    auto fonts = dovel_edit::text::editor::text_editor_fonts(editor->cos, page);
    if (!fonts) return {};
    return std::move(*fonts);
}

// Failures come back as text here, so an empty list means that the search succeeded and found
// nothing.
std::expected<std::vector<std::uint64_t>, std::string> Document::model_3d_annotations(std::uint64_t page) const {
    if (!editor) return std::unexpected(std::string("the document can't be read"));
    auto found = dovel_annot::model3d::model_3d_annotations(editor->cos, page);
    if (!found) return std::unexpected(found.error().message());
    return std::move(*found);
}

std::expected<dovel_annot::model3d::Model3d, std::string> Document::model_3d(std::uint64_t page,
                                                                             std::uint64_t index) const {
    if (!editor) return std::unexpected(std::string("the document can't be read"));
    auto model = dovel_annot::model3d::model_3d(editor->cos, page, index);
    if (!model) return std::unexpected(model.error().message());
    return std::move(*model);
}

std::expected<dovel_edit::text::session::ParagraphLayout, std::string> Document::text_edit_layout(
    std::size_t page, std::size_t paragraph, std::string_view text,
    const dovel_edit::text::blocks::BlockStyle& style) const {
    if (!editor) return std::unexpected(std::string("the document can't be read"));
    // The session lasts for this call only, so each call lays out just the text and style it is
    // given.
    auto session = dovel_edit::text::session::TextSession::open(editor->cos, page, paragraph);
    if (!session) return std::unexpected(session.error().message());
    auto laid = session->layout(text, style);
    if (!laid) return std::unexpected(laid.error().message());
    return *laid;
}

std::expected<void, error::EditError> Document::check_copying() const {
    if (allows_copying()) return {};
    return std::unexpected(error::EditError::NotPermitted{"copying text and images"});
}

std::vector<text_style_bookmarks::TextStyleUse> Document::text_styles() const {
    if (!editor || !allows_copying()) return {};
    return text_style_bookmarks::styles(editor->cos);
}

std::optional<SecuritySummary> Document::security_summary() const {
    if (!editor) return std::nullopt;
    const auto& cos = editor->cos;
    const bool pending = cos.security_changed;
    // With a security change pending, the handler for the output is described instead of the one
    // the file was opened with. If that handler is null, there is no summary, even though the
    // opened file may be encrypted.
    const dovel_crypt::SecurityHandler* handler =
        pending ? cos.output_security.get() : cos.security.get();
    if (!handler) return std::nullopt;
    SecuritySummary out;
    out.method = method_text(handler->dict());
    out.permissions = handler->permissions();
    // Clearing the owner flag also makes full_access false for a pending change.
    if (pending) out.permissions.owner = false;
    out.full_access = out.permissions.owner && !pending;
    out.pending = pending;
    return out;
}

std::vector<std::string> Document::repair_log() const {
    if (!editor || !editor->cos.notes) return {};
    return *editor->cos.notes;
}

std::vector<std::size_t> Document::revision_ends() const {
    if (!editor) return {};
    return editor->cos.revision_ends();
}

std::vector<std::string> Document::unreadable_objects() const {
    if (!editor) return {};
    // Every object is tried first, so that the list names each object of
    // the document that can't be read, not only those some reading reached.
    const auto& cos = editor->cos;
    auto reader = cos.object_reader();
    // The objects read are dropped; the loop is run for the failures it brings out, so it has to
    // finish before the list is asked for.
    for (std::uint32_t n : cos.object_numbers()) (void)reader.try_get(n, cos.generation(n));
    return cos.unreadable_objects();
}

// Gives the own form only while the file is still its layout, no object is modified and no
// security change is pending; otherwise null. The document keeps ownership of the pointer.
const OwnForm* Document::unchanged_own_form() const {
    if (!xfa_own_form || !editor) return nullptr;
    const auto& cos = editor->cos;
    const bool as_opened = cos.file == xfa_own_form->layout && cos.modified_objects().empty() &&
                           !cos.security_changed;
    return as_opened ? xfa_own_form.get() : nullptr;
}

// The order matters: an unchanged own form wins over the editor's saved bytes, and the file bytes
// serve only when there is no editor.
Bytes Document::saved_bytes() const {
    if (const OwnForm* own = unchanged_own_form()) return own->bytes;
    return editor ? editor->saved_bytes : file_bytes;
}

std::size_t Document::redaction_marks() const {
    // The annotation list alone where the rest of the summary is not
    // asked for.
    if (auto counted = pending_redaction_marks()) return *counted;
    // The two info() calls supply the begin and end of one range, so both must return the same
    // stored list and not a fresh copy.
    return static_cast<std::size_t>(
        std::count_if(info().annotations.begin(), info().annotations.end(),
                      [](const auto& a) { return a.subtype == "Redact"; }));
}

dovel_redact::sanitize::Counts Document::hidden_info() const {
    return hidden_info_of(dovel_redact::sanitize::all_kinds());
}

dovel_redact::sanitize::Counts Document::hidden_info_of(std::span<const dovel_redact::sanitize::Hidden> kinds) const {
    if (!editor) return {};
    return dovel_redact::sanitize::scan_only(editor->cos, kinds);
}

std::optional<dovel_annot::info::Props> Document::comment_props(std::size_t page, std::size_t position) const {
    if (!editor) return std::nullopt;
    return dovel_annot::info::props(editor->cos, page, position);
}

std::optional<std::pair<dovel_forms::Widget, dovel_forms::appearance::Overflow>> Document::field_overflow(
    std::string_view name) const {
    // One name in means exactly one slot out, even without an editor, so front() always has an
    // element.
    return std::move(field_overflows({std::string(name)}).front());
}

// The result runs parallel to the names. A slot stays empty when the name is unknown or none of
// its widgets overflows, and all do without an editor or fields.
std::vector<std::optional<std::pair<dovel_forms::Widget, dovel_forms::appearance::Overflow>>>
Document::field_overflows(const std::vector<std::string>& names) const {
    std::vector<std::optional<std::pair<dovel_forms::Widget, dovel_forms::appearance::Overflow>>> out(names.size());
    if (!editor || !fields) return out;
    std::unordered_map<std::string_view, const dovel_forms::Field*> first;
    // With duplicate field names emplace keeps the first. The keys are views into the fields' own
    // names, so the fields must stay unchanged while the map is in use.
    for (const auto& f : *fields) first.emplace(f.name, &f);
    // Named so that it lives until the function returns; an unnamed temporary would end on this
    // line, before the loop.
    const dovel_forms::appearance::FontCacheScope fonts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto found = first.find(names[i]);
        if (found == first.end()) continue;
        for (const auto& w : found->second->widgets) {
            // The first overflowing widget is reported and the rest are not tried: if the second
            // of three overflows, the third is never measured.
            if (auto o = dovel_forms::appearance::value_overflow(editor->cos, *found->second, w)) {
                out[i] = std::pair{w, *o};
                break;
            }
        }
    }
    return out;
}

// Scans on the first call and keeps the result in marker_scan. Later calls return the same scan,
// so it must be reset for edits to show, and a reset ends the use of references handed out
// earlier.
const dovel_edit::added::types::MarkerScan& Document::added() const {
    if (!marker_scan) {
        if (editor) {
            marker_scan = dovel_edit::added::store::scan_markers(editor->cos);
        } else {
            // A document without an editor is read from its file bytes.
            marker_scan.emplace();
            // When the bytes are missing or don't open, the empty scan set above stays, so the
            // final dereference holds and the opening is not tried again.
            if (file_bytes)
                if (auto cos = dovel_cos::document::Document::open(file_bytes))
                    marker_scan = dovel_edit::added::store::scan_markers(*cos);
        }
    }
    return *marker_scan;
}

std::vector<dovel_edit::images::PageImage> Document::page_images(std::uint64_t page) const {
    if (!editor) return {};
    auto listed = dovel_edit::images::page_images(editor->cos, page);
    return listed ? std::move(*listed) : std::vector<dovel_edit::images::PageImage>{};
}

std::expected<dovel_create::extract::ImageFile, std::string> Document::page_image_file(std::uint64_t page,
                                                                                       std::uint64_t image) const {
    // An encrypted document without an editor passes this test but is stopped by the next, since
    // allows_copying is false for it. Past both checks the editor is therefore present, which the
    // last line needs.
    if (!editor && !encrypted()) return std::unexpected(std::string("the document can't be read"));
    if (!allows_copying()) return std::unexpected(check_copying().error().message());
    const auto listed = page_images(page);
    // Indexes count from 0 and the message from 1: with two images on page 0, image 2 gives "page
    // 1 has no image 3". A page whose images can't be listed ends here too.
    if (image >= listed.size()) return std::unexpected(fmt::format("page {} has no image {}", page + 1, image + 1));
    const auto& entry = listed[image];
    if (entry.form)
        return std::unexpected(std::string(
            "grouped Form artwork is not a bitmap; Save Image As is only available for raster images"));
    if (!entry.reference) return std::unexpected(std::string("the image has no object"));
    return dovel_create::extract::image_file(editor->cos, entry.reference->num, entry.reference->generation);
}

dovel_forms::actions::TriggerActions Document::field_actions(const std::string& name) const {
    if (!editor) return {};
    auto actions = dovel_forms::actions::field_actions(editor->cos, name);
    // A failed lookup looks the same to the caller as a field without actions.
    if (!actions) return {};
    return std::move(*actions);
}

std::vector<std::pair<std::string, std::string>> Document::document_scripts() const {
    if (!editor) return {};
    return dovel_forms::scripting::document_scripts_named(editor->cos);
}

}  // namespace dovel_engine::document
