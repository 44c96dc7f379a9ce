// Signing in the session: the prepared copy that is signed, the signing
// date, adopting the stored signed file, and revalidation when the trusted
// certificates change.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/display.h"
#include "engine/doc_state.h"
#include "engine/draws_text.h"
#include "engine/session.h"
#include "forms/appearance/field_appearance.h"
#include "forms/appearances.h"
#include "forms/read/reader.h"
#include "platform/clock.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"

namespace dovel_engine::session {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
using error::EditError;

// Forms one search for text in an appearance may examine.
constexpr std::uint8_t kDrawsTextNesting = 16;

// The regenerated document keeps the earlier normal appearance of the text,
// combo and list widgets whose own appearance shows text where the fitting
// builder would draw anew.
void keep_text_appearances(const Document& before, Document& regenerated) {
    using dovel_forms::FieldKind;
    for (const auto& field : dovel_forms::read::enumerate(before).fields) {
        if (field.kind != FieldKind::Text && field.kind != FieldKind::Combo && field.kind != FieldKind::List) {
            continue;
        }
        for (const auto& widget : field.widgets) {
            // Any missing link in the chain from widget to /AP to /N skips the widget, as does an
            // /N that is not a stream. Such a widget keeps what the regeneration gave it.
            const auto dict = before.dict(Object(widget.reference));
            const Object* ap = dict ? dict->get("AP") : nullptr;
            const auto ap_dict = ap ? before.dict(*ap) : std::nullopt;
            const Object* n = ap_dict ? ap_dict->get("N") : nullptr;
            const auto normal = n ? before.resolve(*n) : nullptr;
            if (!normal || !normal->as_stream()) continue;
            // The budget starts afresh for each widget, so a deeply nested appearance does not use
            // up what the next one may examine.
            std::uint8_t budget = kDrawsTextNesting;
            if (!save::stream_draws_text(before, *normal->as_stream(), budget)) continue;
            (void)dovel_forms::appearance::field_appearance_fit(before, field, widget, field.values, true);
            // The widget is read again from the regenerated document and has just its /AP
            // replaced, so whatever else the regeneration wrote there stays. References inside the
            // old /AP keep their object numbers: /N 5 0 R still names object 5.
            auto now = regenerated.dict(Object(widget.reference));
            if (!now) continue;
            now->set("AP", *ap);
            (void)regenerated.set_existing(widget.reference.num, widget.reference.generation, Object(std::move(*now)));
        }
    }
}

// Whether `bytes` are the update's own file byte for byte: its kept bytes,
// the line end that joins, then what it appends. A mapped file's pages are
// let go as they are compared.
bool holds_update(const document::Bytes& bytes, const dovel_sign::pdf::signing::SignedUpdate& update) {
    const auto& file = update.file;
    // Sizes are compared first because the subspan calls below do no bounds checks of their own.
    // With unequal sizes they could reach past the end of `bytes`.
    if (!bytes || bytes->size() != file.size()) return false;
    const std::span<const std::uint8_t> all = *bytes;
    std::size_t at = 0;
    if (file.kept) {
        const std::span<const std::uint8_t> kept = *file.kept;
        // The last piece may be short. With pieces of 4 and 10 kept bytes, the loop compares 4, 4
        // and 2 bytes at 0, 4 and 8.
        for (; at < kept.size(); at += dovel_cos::writer::kJoinPiece) {
            const std::size_t length = std::min(dovel_cos::writer::kJoinPiece, kept.size() - at);
            const auto piece = kept.subspan(at, length);
            const auto same_place = all.subspan(at, length);
            const bool same = std::equal(piece.begin(), piece.end(), same_place.begin());
            // Both sides are let go before the result is looked at, so a mismatch releases its
            // pages too.
            file.kept.drop_resident(piece);
            bytes.drop_resident(same_place);
            if (!same) return false;
        }
        // The loop steps by whole pieces and can overshoot: in the example above it ends at 12,
        // while the rest of the file starts at 10.
        at = kept.size();
        // The position moves past the line end just when the update has one; otherwise the
        // appended part follows the kept bytes directly.
        if (file.join && all[at++] != '\n') return false;
    }
    // Without kept bytes the position is still 0, and the whole file is compared with the appended
    // part.
    const auto tail = all.subspan(at);
    return std::equal(tail.begin(), tail.end(), file.appended.begin(), file.appended.end());
}

}  // namespace

// Signs in memory and hands the bytes out once check_signed has read them back. The open document
// is not switched to them: that is left to mark_signed, after the caller has stored the file.
std::expected<document::Bytes, EditError> Session::sign(DocId id, const dovel_sign::pkcs12::DigitalId& signer,
                                                        dovel_sign::pdf::types::SignOptions request) {
    auto update = sign_update(id, signer, std::move(request));
    if (!update) return std::unexpected(update.error());
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(dovel_cos::writer::joined(std::move(update->file)));
    if (auto read = check_signed(id, *update, bytes); !read) return std::unexpected(read.error());
    return bytes;
}

std::expected<dovel_sign::pdf::signing::SignedUpdate, EditError> Session::sign_update(
    DocId id, const dovel_sign::pkcs12::DigitalId& signer, dovel_sign::pdf::types::SignOptions request) {
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
    // An empty date stands for the present moment as the session sees it; a date the caller gave
    // is kept.
    if (request.date.empty()) request.date = signing_date();
    auto cleared = doc_state::writable(doc->editor->cos);
    if (!cleared) return std::unexpected(cleared.error());
    const Document& base = cleared->get();
    // Regenerated appearances go into a document of their own, so signing does not alter the one
    // being edited.
    std::optional<Document> regenerated;
    // Appearances are redrawn just before a first signature. Once a signature exists, redrawing
    // would change content that it already covers.
    if (dovel_forms::appearances::need_appearances(base) && !dovel_sign::pdf::signing::has_signatures(base)) {
        regenerated = dovel_forms::appearances::with_field_appearances(base);
        if (regenerated) keep_text_appearances(base, *regenerated);
    }
    // When the regeneration yields nothing, signing goes on with the base document.
    auto update = dovel_sign::pdf::signing::sign_update(regenerated ? *regenerated : base, signer, request, nullptr);
    if (!update) return std::unexpected(EditError::from_sign(update.error()));
    return std::move(*update);
}

// Kept apart from sign_update so that the bytes checked can be the ones really written. The check
// reads them against the session's document and the update, and changes neither.
std::expected<void, EditError> Session::check_signed(DocId id, const dovel_sign::pdf::signing::SignedUpdate& update,
                                                     document::Bytes written) const {
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
    auto read = dovel_sign::pdf::signing::check_reads_back(doc->editor->cos, update, std::move(written));
    if (!read) return std::unexpected(EditError::from_sign(read.error()));
    return {};
}

// Makes the stored signed file the session's document. Without an update, or when the bytes differ
// from it, the file is still adopted, but no digest is reused and mark_saved is not told that a
// signature is the sole addition.
std::expected<void, EditError> Session::mark_signed(DocId id, document::Bytes bytes,
                                                    std::optional<std::filesystem::path> path,
                                                    const dovel_sign::pdf::signing::SignedUpdate* update) {
    const document::Document* held = get(id);
    const bool as_signed = held && update && holds_update(bytes, *update);
    // The digest has to be in the cache before mark_saved, so that the signature listing made for
    // the adopted file finds it instead of hashing the file again.
    if (as_signed && held->digest_cache) {
        // The range holds offset and length pairs, and the cache takes the end of the first part,
        // then the start and end of the second. For [0, 840, 960, 240] that is 840, 960 and 1200.
        const auto& r = update->range;
        held->digest_cache->store(update->alg, bytes, bytes->size(), static_cast<std::uint64_t>(r[1]),
                                  static_cast<std::uint64_t>(r[2]), static_cast<std::uint64_t>(r[2] + r[3]),
                                  update->digest);
    }
    // A document with no change of its own, signed over its own file's
    // bytes: the stored file is that file and an update that adds a
    // signature and nothing else.
    const auto same_bytes = [](const document::Bytes& a, const document::Bytes& b) {
        // Compares addresses, not contents, so it costs nothing on a large file. Equal bytes held
        // elsewhere count as different, which merely gives up the shortcut.
        return a && b && a->data() == b->data() && a->size() == b->size();
    };
    // Each condition rules out another source of change: a file that is not the update, other kept
    // bytes, modified objects, changed security, or a content refresh still waiting.
    const bool signature_only = as_signed && held->editor && same_bytes(update->file.kept, held->editor->cos.file) &&
                                held->editor->cos.modified_objects().empty() && !held->editor->cos.security_changed &&
                                !held->content_refresh_pending;
    // `bytes` is moved away here, so every use of it has to come earlier.
    if (auto saved = mark_saved(id, std::move(bytes), std::move(path), false, signature_only); !saved) return saved;
    // Looked up again instead of relying on `held`, which was fetched before the document was
    // marked as saved.
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (doc->editor) {
        // The history leads back to states from before the signature, so after adoption there is
        // nothing to undo or redo.
        doc->editor->undo.clear();
        doc->editor->redo.clear();
    }
    return {};
}

std::string Session::signing_date() const {
    const std::int64_t now = system_seconds();
    // A set offset wins. With a set clock and no offset the date is in UTC, so the result does not
    // hang on the machine's time zone; otherwise the local offset at this moment is used.
    const std::int64_t offset = utc_offset_ ? utc_offset_() : clock_ ? 0 : dovel_platform::local_utc_offset(now);
    const std::int64_t seconds = clock_ ? clock_() : std::max<std::int64_t>(now, 0);
    // The date shows local time, so the offset is added before formatting: 86400 with -5400 gives
    // 81000, which is 22:30 on 1 January 1970.
    std::string date = dovel_cos::writer::pdf_date(seconds + offset);
    while (!date.empty() && date.back() == 'Z') date.pop_back();
    if (offset == 0) return date + "Z";
    // The sign is written on its own, so hours and minutes come from the magnitude: 5400 gives 1
    // and 1800 / 60 = 30, hence -01'30'. Dividing the negative value would put a second minus sign
    // in the text.
    const std::int64_t magnitude = std::llabs(offset);
    return fmt::format("{}{}{:02}'{:02}'", date, offset > 0 ? '+' : '-', magnitude / 3600, magnitude % 3600 / 60);
}

void Session::revalidate(document::Document& doc, std::shared_ptr<const dovel_sign::pdf::types::TrustStore> store) {
    // The store is replaced before the early return, so a document without signatures holds the
    // current one too.
    doc.trust_store = std::move(store);
    if (!doc.signatures || doc.signatures->empty() || !doc.editor || !doc.trust_store) return;
    if (!doc.status_captions) doc.status_captions = status_captions_;
    // New trust changes verdicts, not the bytes that were signed, so digests already in the cache
    // can serve again.
    auto signatures = dovel_sign::pdf::listing::list_cached(doc.editor->cos, doc.file_bytes, *doc.trust_store,
                                                             *doc.digest_cache);
    // The display copy is built from the new list before that list is moved into the document.
    // Swapping the two steps would build it from a moved-from list.
    doc.display_bytes = display::display_bytes(&*doc.editor, doc.file_bytes, signatures, *doc.status_captions);
    doc.signatures = std::make_shared<const display::Signatures>(std::move(signatures));
    show_released(doc);
}

void Session::set_trusted_certificates(dovel_sign::pdf::types::TrustStore store) {
    // All open documents share this one store, and the session keeps it for those opened later.
    trust_store_ = std::make_shared<const dovel_sign::pdf::types::TrustStore>(std::move(store));
    for (auto& doc : documents_) revalidate(doc, trust_store_);
}

}  // namespace dovel_engine::session
