#include "engine/display.h"

#include <algorithm>
#include <fmt/format.h>

#include "annot/draw.h"
#include "cos/document/open.h"
#include "cos/incremental.h"
#include "cos/update_memo.h"
#include "engine/doc_state.h"
#include "engine/open.h"
#include "engine/session.h"
#include "forms/appearance/toolkit.h"
#include "forms/appearances.h"
#include "organize/pages.h"
#include "render/raster.h"
#include "sign/pdf/listing.h"
#include "sign/status_layers.h"

namespace dovel_engine::display {

namespace status_layers = dovel_sign::status_layers;

namespace {

// The document's signature fields as the listing names them, none checked:
// each field whose /V is a signature dictionary counts as signed, so any
// widget the checked listing would find layered is found here too. Files
// without a layered appearance are then drawn without validating their
// signatures.
Signatures unchecked_fields(const dovel_cos::document::Document& cos) {
    Signatures out;
    for (const auto& field : dovel_sign::pdf::listing::walk_sig_fields(cos).fields) {
        dovel_sign::pdf::SignatureInfo info;
        info.field = field.name;
        info.signed_ = field.signature(cos).has_value();
        out.push_back(std::move(info));
    }
    return out;
}

void clear_marks(Signatures& signatures) {
    for (auto& s : signatures) s.verdict_shown = false;
}

// The annotations the pages up to and including `last` list, in page order,
// for a copy that shows only page `last`: none when its page tree does not
// reach that page, or when the document needed repairs and the renderer's
// reading of its pages (`read`) is not given or differs, where the pages a
// renderer counts may not be these.
std::optional<std::vector<dovel_cos::object::ObjRef>> annotations_through(
    const dovel_cos::document::Document& cos, std::size_t last,
    const std::vector<dovel_render::raster::PageAnnotations>* read) {
    const bool repaired = cos.notes && !cos.notes->empty();
    if (repaired && (!read || read->size() != last + 1)) return std::nullopt;
    const auto pages = dovel_organize::walk_through(cos, last);
    if (!pages || pages->size() <= last) return std::nullopt;
    std::vector<dovel_cos::object::ObjRef> out;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        const auto& item = (*pages)[i];
        const auto page = cos.get(item.first.num, item.first.generation);
        const auto* d = page ? page->as_dict() : nullptr;
        const auto* entry = d ? d->get("Annots") : nullptr;
        const auto held = entry ? cos.resolve(*entry) : nullptr;
        const auto* annots = held ? held->as_array() : nullptr;
        const std::size_t from = out.size();
        bool all_refs = true;
        if (annots)
            for (const auto& a : *annots) {
                if (const auto r = a.as_ref()) out.push_back(*r);
                else all_refs = false;
            }
        if (!repaired || i > last) continue;
        // The same page object listing the same annotations, in order.
        const auto& shown = (*read)[i];
        if (!all_refs || shown.page != std::pair<std::int32_t, std::int32_t>(
                                           item.first.num, static_cast<std::int32_t>(item.first.generation)))
            return std::nullopt;
        if (shown.annots.size() != out.size() - from) return std::nullopt;
        for (std::size_t k = 0; k < shown.annots.size(); ++k) {
            const auto& r = out[from + k];
            if (shown.annots[k] != std::pair<std::int32_t, std::int32_t>(r.num, static_cast<std::int32_t>(r.generation)))
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

dovel_cos::writer::WriteOptions display_copy_options() {
    dovel_cos::writer::WriteOptions options;
    options.id_seed = session::kFileIdSeed;
    options.object_streams = true;
    return options;
}

std::expected<std::vector<std::uint8_t>, dovel_cos::CosError> edited_update(
    const dovel_cos::document::Document& cos, std::shared_ptr<dovel_cos::writer::SaveMemo> memo) {
    auto options = display_copy_options();
    options.memo = std::move(memo);
    if (!cos.fresh_id) return dovel_cos::writer::write_incremental(cos, options);
    auto unstamped = cos.clone();
    unstamped.fresh_id = false;
    return dovel_cos::writer::write_incremental(unstamped, options);
}

Bytes display_bytes(history::Editor* editor, const Bytes& file_bytes, Signatures& signatures,
                    const dovel_sign::status_layers::StatusCaptions& captions) {
    clear_marks(signatures);
    if (!editor) return file_bytes;
    // Every field drawn here measures text with the form's few DR fonts:
    // each is read once for the whole copy, not once per widget.
    const dovel_forms::appearance::FontCacheScope fonts;
    // The fields are read (or found kept) on the document itself, so that
    // the reading kept afterwards was made where the next edit happens; the
    // copies below differ from it only in comments and added objects.
    (void)editor->field_cache.fields_for(editor->cos);
    auto drawn =
        dovel_annot::draw::with_missing_appearances_cached(editor->cos, editor->annotation_cache);
    if (auto fields = dovel_forms::appearances::with_field_appearances_cached(drawn ? *drawn : editor->cos,
                                                                              editor->field_cache)) {
        drawn = std::move(fields);
    }
    if (drawn) {
        status_layers::show_status_layers(*drawn, signatures, captions);
        return write_display_copy(editor->cos, file_bytes, *drawn, signatures, editor->display_memo.get());
    }
    if (!status_layers::has_status_layers(editor->cos, signatures)) return file_bytes;
    auto copy = editor->cos.clone();
    if (!status_layers::show_status_layers(copy, signatures, captions)) return file_bytes;
    return write_display_copy(editor->cos, file_bytes, copy, signatures);
}

Bytes write_display_copy(dovel_cos::document::Document& cos, const Bytes& file_bytes,
                         const dovel_cos::document::Document& copy, Signatures& signatures,
                         dovel_cos::writer::UpdateMemo* memo) {
    auto written = memo ? dovel_cos::writer::write_incremental(copy, display_copy_options(), *memo)
                        : dovel_cos::writer::write_incremental(copy, display_copy_options());
    if (written) return std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
    clear_marks(signatures);
    std::string note = fmt::format(
        "the display copy could not be written, so pages show the file as stored ({})",
        written.error().message());
    const bool known = cos.notes && std::find(cos.notes->begin(), cos.notes->end(), note) !=
                                        cos.notes->end();
    if (!known) cos.note_repair(std::move(note));
    return file_bytes;
}

bool carry_verdict_marks(const Signatures& previous, Signatures& next) {
    if (previous.size() != next.size()) return false;
    for (std::size_t i = 0; i < previous.size(); ++i) {
        const auto& a = previous[i];
        const auto& b = next[i];
        if (a.field != b.field || a.revision != b.revision || a.verdict != b.verdict) return false;
    }
    for (std::size_t i = 0; i < previous.size(); ++i) next[i].verdict_shown = previous[i].verdict_shown;
    return true;
}

Bytes display_bytes_for(const Bytes& bytes, const std::optional<std::string>& password, bool draw_verdicts,
                        std::optional<std::size_t> page,
                        const std::vector<dovel_render::raster::PageAnnotations>* read) {
    auto shown = doc_state::guard([&]() -> Bytes {
        auto cos = dovel_cos::document::Document::open_as(
            bytes, dovel_cos::document::Credentials::password(password), open::kOpenDecodeLimit);
        if (!cos) return bytes;
        // The copy's own signatures, checked against no trusted certificate,
        // when some widget may take status layers.
        Signatures signatures;
        bool layers = false;
        if (draw_verdicts && status_layers::has_status_layers(*cos, unchecked_fields(*cos))) {
            signatures = dovel_sign::pdf::listing::list(*cos, bytes, dovel_sign::pdf::types::TrustStore{});
            layers = status_layers::has_status_layers(*cos, signatures);
        }
        // The copy is read back at once and never saved: the appearances
        // drawn for it, their glyph procedures and its update's tables are
        // not compressed only to be inflated again.
        const dovel_cos::object::PlainStreamsScope plain;
        auto drawn = dovel_annot::draw::with_missing_appearances(*cos);
        {
            // As in an open document's copy: each DR font is read once for
            // all the fields drawn, not once per widget; the fonts are let
            // go before the copy is written.
            const dovel_forms::appearance::FontCacheScope fonts;
            // A copy for one page draws the fields of that page (and of the
            // pages before it, which a renderer counting the tree otherwise
            // could show in its place), not those of the pages after it.
            const auto shown = page ? annotations_through(*cos, *page, read) : std::nullopt;
            const auto& source = drawn ? *drawn : *cos;
            if (auto fields = shown ? dovel_forms::appearances::with_field_appearances_of(source, *shown)
                                    : dovel_forms::appearances::with_field_appearances(source)) {
                drawn = std::move(fields);
            }
        }
        const dovel_sign::status_layers::StatusCaptions defaults;
        if (!drawn) {
            if (!layers) return bytes;
            auto copy = cos->clone();
            if (!status_layers::show_status_layers(copy, signatures, defaults)) return bytes;
            drawn = std::move(copy);
        } else if (layers) {
            status_layers::show_status_layers(*drawn, signatures, defaults);
        }
        auto options = display_copy_options();
        options.uncompressed = true;
        auto written = dovel_cos::writer::write_incremental(*drawn, options);
        if (!written) return bytes;
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
    });
    return shown ? *shown : bytes;
}

std::optional<std::string> render_password_for(const Bytes& bytes,
                                               const std::optional<std::string>& password) {
    if (!password) return std::nullopt;
    auto cos = dovel_cos::document::Document::open_as(
        bytes, dovel_cos::document::Credentials::password(password), open::kOpenDecodeLimit);
    if (cos) {
        if (auto recovered = document::recovered_render_password(*cos)) return recovered;
    }
    return password;
}

}  // namespace dovel_engine::display
