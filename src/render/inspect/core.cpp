/*
 * Opens a PDF with the renderer for its pages, version and encryption, then reads the rest of the
 * summary through an `Inspector`. The structure comes from the lazy reader first and from the
 * whole-file reader when that gives nothing; a document repaired by the COS store can stand in for
 * either. A reader is generally accepted when it finds as many pages as the renderer did.
 * `merge_structure` joins both halves, and `PendingStructure` lets a caller put the second half
 * off until `finish`. Text is paid for from byte allowances, so the order in which parts are read
 * decides which of them run short.
 */
#include "render/inspect/core.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>

#include "carbel/reader.h"
#include "cos/document/lent_decodes.h"
#include "cos/object.h"
#include "cos/utf8.h"
#include "lurra/syntax/crypto/error.h"
#include "lurra/syntax/pdf.h"
#include "render/inspect/navigation.h"
#include "render/raster.h"
#include "platform/error.h"

namespace dovel_render::inspect::core {

namespace {

using lurra_syntax::pdf::Pdf;
using model::PageInfo;
using structure::array_of;
using structure::bool_of;
using structure::dict_or_stream;
using structure::entry;
using structure::name_of;
using structure::string_of;

// `page_info` treats a page side no longer than this as empty and shows a Letter page instead.
constexpr float kDegenerate = 0.000244140625f;  // 2^-12
constexpr float kLetterWidth = 612, kLetterHeight = 792;

// Swaps a null handle for a shared empty buffer, so that callers may dereference the result. The
// reference is to the argument itself or to the static, so it must not outlive the argument.
const Bytes& non_null(const Bytes& bytes) {
    static const Bytes kEmpty(std::make_shared<const std::vector<std::uint8_t>>());
    return bytes ? bytes : kEmpty;
}

// Works inside a catch block only, where std::current_exception has something to return.
std::string current_fault() { return raster::panic_message(std::current_exception()); }

// Maps each way the renderer can refuse a file to an OpenError, thrown exceptions included, so
// nothing escapes to the callers.
std::expected<std::shared_ptr<const Pdf>, OpenError> open_render(const Bytes& bytes,
                                                                 const std::optional<std::string>& password,
                                                                 std::shared_ptr<const lurra_syntax::xref::DictDonor> earlier = nullptr) {
    using lurra_syntax::crypto::DecryptionError;
    try {
        // A missing password and an empty one look the same to the parser. They differ in the
        // error below, where a missing one asks for a password and a given one is reported as
        // wrong.
        std::string_view pw = password ? std::string_view(*password) : std::string_view();
        // The renderer's view of the same bytes, sharing their owner (and
        // knowing them mapped where they are).
        auto pdf = Pdf::new_with_password(
            raster::file_data(non_null(bytes)), std::span(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()),
            std::move(earlier));
        if (pdf) return std::move(*pdf);
        const auto& f = pdf.error();
        if (f.kind == lurra_syntax::xref::OpenFailure::Kind::Unreadable) {
            return std::unexpected(OpenError::not_pdf("no readable page tree or cross-reference data was found"));
        }
        if (f.error == DecryptionError::PasswordProtected) {
            return std::unexpected(password ? OpenError::wrong_password() : OpenError::password_required());
        }
        return std::unexpected(OpenError::other(
            fmt::format("encryption not supported: {}", lurra_syntax::crypto::name_of(f.error))));
    } catch (...) {
        const std::string why = current_fault();
        // Running out of memory says nothing about the file, so it is not reported as a broken
        // PDF.
        if (why == dovel_platform::kOutOfMemoryMessage) return std::unexpected(OpenError::other(why));
        return std::unexpected(OpenError::not_pdf(fmt::format("the parser crashed: {}", why)));
    }
}

// Relies on the 1.x enumerators being consecutive from Pdf10: the one seven places after it gives
// "1.7". 2.0 does not follow that pattern and is handled first.
std::string version_text(lurra_syntax::pdf::PdfVersion v) {
    using V = lurra_syntax::pdf::PdfVersion;
    if (v == V::Pdf20) return "2.0";
    return fmt::format("1.{}", static_cast<int>(v) - static_cast<int>(V::Pdf10));
}

// The next representable float away from zero for a positive value, towards
// zero for a negative one.
float bump(float m) {
    if (!std::isfinite(m)) return m;
    // Zero takes the second branch and stays zero.
    return m > 0 ? std::nextafter(m, INFINITY) : std::nextafter(m, 0.0f);
}

// The page box is the crop box cut to the media box, in unrotated page units, while width and
// height are scaled and turned as shown. Media 0 0 600 800 with crop 100 100 400 900 gives the box
// 100 100 400 800; with one quarter turn and a unit of 1 the page is 700 wide and 300 high.
PageInfo page_info(const lurra_syntax::page::Page& page, std::size_t i) {
    const auto& m = page.media_box();
    const auto& c = page.crop_box();
    const double x0 = std::fmax(m.x0, c.x0);
    // The outer fmax keeps the far edge from falling below the near one, so boxes that do not
    // overlap give a zero width, not a negative one, and end up as Letter below.
    const double x1 = std::fmax(x0, std::fmin(m.x1, c.x1));
    const double y0 = std::fmax(m.y0, c.y0);
    const double y1 = std::fmax(y0, std::fmin(m.y1, c.y1));
    PageInfo p;
    p.label = fmt::format("{}", i + 1);
    p.box = {static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)};
    double w = x1 - x0, h = y1 - y0;
    const float u = page.user_unit();
    if (std::fabs(static_cast<float>(w)) <= kDegenerate || std::fabs(static_cast<float>(h)) <= kDegenerate) {
        w = kLetterWidth;
        h = kLetterHeight;
    } else {
        // The smallest side that is still 1 after scaling by the user unit. With a unit of 2, a
        // side of 0.25 is raised to 0.5 and shown as 1.
        float unit_inverse = 1.0f / u;
        // Rounding can leave the product just under 1, which the last check of this function would
        // turn into a Letter page; one step up avoids that.
        if (u * unit_inverse < 1.0f) unit_inverse = bump(unit_inverse);
        w = std::fmax(w, static_cast<double>(unit_inverse));
        h = std::fmax(h, static_cast<double>(unit_inverse));
    }
    const float shown_w = static_cast<float>(w) * u;
    const float shown_h = static_cast<float>(h) * u;
    // The rotation counts quarter turns, and the mask brings it into 0 to 3: 5 becomes 1, or 90
    // degrees.
    const unsigned q = page.rotation() & 3u;
    p.rotation = static_cast<std::uint16_t>(q * 90);
    p.width = (q & 1) ? shown_h : shown_w;
    p.height = (q & 1) ? shown_w : shown_h;
    // Catches what scaling can still produce, such as an infinite side. The box and the rotation
    // keep their values; only the shown size is replaced.
    if (!std::isfinite(p.width) || !std::isfinite(p.height) || p.width < 1.0f || p.height < 1.0f) {
        p.width = kLetterWidth;
        p.height = kLetterHeight;
    }
    return p;
}

// The lazy attempt's summary; or, when the COS store had to repair the file,
// no summary but the repaired document.
struct LazyOutcome {
    std::optional<DocInfo> summary;
    std::unique_ptr<structure::LazyStructure> repaired;
};

// The lazy reader over the caller's opening where it reads as the reader's
// own would, else over an opening of its own.
std::expected<std::unique_ptr<structure::LazyStructure>, std::string> lazy_reader(
    const Bytes& bytes, const std::optional<std::string>& password, const dovel_cos::document::Document* opening) {
    // An opening of other bytes must not be borrowed. When borrowing fails, the code goes on to an
    // opening of its own.
    if (opening && opening->file == bytes) {
        if (auto borrowed = structure::LazyStructure::borrowing(*opening, structure::Repaired::Kept)) return borrowed;
    }
    return structure::LazyStructure::make(bytes, password, structure::Repaired::Kept);
}

// The lazy attempt's summary from its reader and an inspector whose page
// walk found `pages`.
std::optional<DocInfo> lazy_fill(const structure::LazyStructure& lazy, Inspector& inspector,
                                 const std::vector<PageInfo>& pages) {
    try {
        DocInfo info;
        info.pages = pages;
        inspector.fill(info);
        // A read that fails during the walk may show only in this flag, so it is checked after
        // `fill`; otherwise a summary with gaps would pass as complete.
        if (lazy.failed()) return std::nullopt;
        info.lazily_read = true;
        // A plain tree read through the caller's opening has the same pages
        // for every walk of that opening.
        if (lazy.borrowed() && inspector.plain_tree()) info.tree_pages = inspector.pages().size();
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

// Ends in one of three ways: a summary, a repaired document for the caller to weigh, or nothing.
// An exception counts as nothing, which sends the caller to the whole-file reader.
LazyOutcome lazy_attempt(const Bytes& bytes, const std::optional<std::string>& password,
                         const std::vector<PageInfo>& pages, const dovel_cos::document::Document* opening) {
    try {
        auto lazy = lazy_reader(bytes, password, opening);
        if (!lazy) return {};
        if ((*lazy)->repaired()) return {std::nullopt, std::move(*lazy)};
        Inspector inspector(**lazy);
        // Page indexes in the summary must mean the renderer's pages, so a differing count rules
        // this reader out.
        if (inspector.page_index().size() != pages.size()) return {};
        return {lazy_fill(**lazy, inspector, pages), nullptr};
    } catch (...) {
        return {};
    }
}

// The document information and the tagged flag as the COS store's repair
// found them (its trailer and catalog); what it does not find stays as the
// whole-file reader read it.
void repaired_information(const structure::LazyStructure& repaired, DocInfo& info) {
    Inspector inspector(repaired);
    inspector.information(info);
    if (auto catalog = repaired.catalog()) inspector.tagging(info, **catalog);
}

// The whole summary read from the COS store's repaired document, when its
// page walk finds the renderer's pages.
std::optional<DocInfo> repaired_summary(const structure::LazyStructure& repaired, const std::vector<PageInfo>& pages) {
    Inspector inspector(repaired);
    if (inspector.page_index().size() != pages.size()) return std::nullopt;
    DocInfo info;
    info.pages = pages;
    inspector.fill(info);
    return info;
}

}  // namespace

namespace {

// The whole-file reader's load of the bytes (the first step of
// `after_lazy`).
auto whole_file_read(const Bytes& bytes, const std::optional<std::string>& password) {
    carbel::reader::ReadOptions options;
    options.decode_limit = kWholeFileDecodeLimit;
    options.password = password;
    carbel::reader::Reader reader(bytes.owner(), *bytes, options);
    return std::move(reader).read(nullptr);
}
using WholeRead = decltype(whole_file_read(std::declval<const Bytes&>(),
                                           std::declval<const std::optional<std::string>&>()));

// The structure pass after the lazy attempt `lazy` gave no summary.
// `read`, when given, is the whole-file reader's load of the bytes made
// already.
StructurePass after_lazy(const Bytes& bytes, const std::optional<std::string>& password,
                         const std::vector<PageInfo>& pages, LazyOutcome lazy,
                         std::optional<WholeRead> read = std::nullopt) {
    // Leaves with exactly one of `summary`, `failure` and `fault` set; `merge_structure` relies on
    // that to choose its note.
    StructurePass out;
    try {
        auto doc = read ? std::move(*read) : whole_file_read(bytes, password);
        // A whole-file load that fails, or ends without the password it needs
        // (holding nothing), leaves the store's repaired document if any.
        std::optional<std::string> failure;
        if (!doc) {
            failure = doc.error().message();
        } else if (doc->trailer.has("Encrypt") && !doc->encryption_state) {
            failure = "PDF is encrypted and requires a password";
        }
        if (failure) {
            if (lazy.repaired) out.summary = repaired_summary(*lazy.repaired, pages);
            // The failure is kept only if the repaired document could not replace the reader.
            if (!out.summary) out.failure = std::move(failure);
            return out;
        }
        structure::WholeFile whole(*doc);
        Inspector inspector(whole);
        // Where the whole-file reader misses pages the store's repair found,
        // the repaired document is read instead.
        if (lazy.repaired && inspector.page_index().size() != pages.size()) {
            // When the repaired document does not match the page count either, the whole-file
            // reading goes on and is used in spite of its own count.
            if ((out.summary = repaired_summary(*lazy.repaired, pages))) return out;
        }
        DocInfo info;
        info.pages = pages;
        inspector.fill(info);
        // Comes after `fill`, so that what the repair found overwrites the values just read.
        if (lazy.repaired) repaired_information(*lazy.repaired, info);
        out.summary = std::move(info);
    } catch (...) {
        // The exception may come after parts of the result were set, so both are cleared to leave
        // the fault alone.
        out.summary.reset();
        out.failure.reset();
        out.fault = current_fault();
    }
    return out;
}

}  // namespace

StructurePass read_structure(const Bytes& bytes, const std::optional<std::string>& password,
                             const std::vector<PageInfo>& pages, const dovel_cos::document::Document* opening) {
    // The outcome is passed on whole, because a repaired document in it can still serve as the
    // fallback.
    auto lazy = lazy_attempt(bytes, password, pages, opening);
    if (lazy.summary) {
        StructurePass out;
        out.summary = std::move(lazy.summary);
        return out;
    }
    return after_lazy(bytes, password, pages, std::move(lazy));
}

// A summary replaces `info` completely. Anything to be kept from the renderer must be moved into
// the summary first, and notes must be added after this call.
void merge_structure(DocInfo& info, StructurePass pass, bool encrypt_entry) {
    if (pass.summary) {
        pass.summary->version = std::move(info.version);
        pass.summary->file_size = info.file_size;
        info = std::move(*pass.summary);
        return;
    }
    // Without a structure summary the renderer's view of the trailer still
    // says whether the file is encrypted.
    info.encrypted = encrypt_entry;
    // Neither case fails the opening: the pages can still be shown, and the note tells what is
    // absent.
    if (pass.failure) {
        info.notes.push_back(fmt::format(
            "Some document structure (bookmarks, comments, fields) could not be read: {}", *pass.failure));
    } else if (pass.fault) {
        info.notes.push_back(fmt::format("Document structure inspection crashed and was skipped: {}", *pass.fault));
    }
}

namespace {

bool white_only(std::string_view s) { return trim_white(s).empty(); }

}  // namespace

// ---- inspection entry ----

namespace {

constexpr std::string_view kRebuiltNote =
    "This file's last update has no link (/Prev) to its earlier revisions; its pages were found by "
    "rebuilding the cross-reference data.";

// The pending pass over the lazy reader of the bytes, when it may be put
// off (see `inspect_pending`); else, where the work done to decide that is
// the start of the whole pass, that pass; else neither.
struct Deferral {
    std::unique_ptr<PendingStructure> pending;
    std::optional<StructurePass> pass;
};

Deferral pending_pass(const Bytes& bytes, const std::optional<std::string>& password, const DocInfo& info,
                      bool encrypt_entry, const dovel_cos::document::Document* opening) {
    // Without pages nothing is put off; `inspect_opened` then runs the full pass and reports the
    // missing pages itself.
    if (info.pages.empty()) return {};
    try {
        auto lazy = lazy_reader(bytes, password, opening);
        // The caller returns the renderer's flag before the structure is read, so a reader that
        // disagrees about encryption cannot be left for later.
        if (!lazy || (*lazy)->encrypted() != encrypt_entry) return {};
        const bool repaired = (*lazy)->repaired();
        std::optional<WholeRead> read;
        if (repaired) {
            // Put off only where the pass reads the store's repaired
            // document alone: the whole-file reader fails or misses pages,
            // and the repaired document's page walk finds them. Else the
            // pass goes on now with this load.
            read = whole_file_read(bytes, password);
            // The same test as in `after_lazy`: an encrypted file loaded without its key holds
            // nothing, so it counts as a failed load.
            if (*read && !((*read)->trailer.has("Encrypt") && !(*read)->encryption_state)) {
                structure::WholeFile whole(**read);
                // Here the whole-file reader finds all the pages, so the pass would use it. It
                // runs at once with the load already made, which saves parsing the file a second
                // time.
                if (Inspector(whole).page_index().size() == info.pages.size()) {
                    return {nullptr, after_lazy(bytes, password, info.pages,
                                                LazyOutcome{std::nullopt, std::move(*lazy)}, std::move(read))};
                }
            }
        }
        // The inspector reads from the lazy structure. That object stays where it is on the heap
        // when its unique_ptr is moved below, so the inspector remains usable.
        auto inspector = std::make_unique<Inspector>(**lazy);
        if (inspector->page_index().size() != info.pages.size()) {
            // For a file that needed no repair, neither result is set and the caller starts the
            // ordinary pass.
            if (!repaired) return {};
            // Dropped before the structure it reads is moved into the outcome, which does not
            // outlive the call.
            inspector.reset();
            return {nullptr, after_lazy(bytes, password, info.pages, LazyOutcome{std::nullopt, std::move(*lazy)},
                                        std::move(read))};
        }
        auto out = std::make_unique<PendingStructure>();
        out->repaired = repaired;
        // The bytes and the password are kept because `finish` may have to fall back to the
        // whole-file reader.
        out->bytes = bytes;
        out->password = password;
        out->encrypt_entry = encrypt_entry;
        out->lazy = std::move(*lazy);
        out->inspector = std::move(inspector);
        return {std::move(out), std::nullopt};
    } catch (...) {
        // Giving neither result makes the caller run the full pass, which handles its own errors.
        return {};
    }
}

// The object streams the renderer's opening decoded, with where their
// stored data lies, for the COS reader of the same bytes to take instead of
// inflating them again (see LendDecodes); none from a store that decrypts.
// The decoded bytes are moved out of the opening, so it is only for one
// about to be dropped that nothing else holds.
using TakenContainers = std::vector<std::pair<std::span<const std::uint8_t>, std::vector<std::uint8_t>>>;

TakenContainers taken_containers(const Pdf& pdf) {
    TakenContainers out;
    const auto& store = pdf.xref;
    if (store.empty() || store.has_decryptor()) return out;
    // Filled by a first pass that only reads; the bytes are taken in a second one.
    std::vector<std::pair<std::span<const std::uint8_t>, lurra_syntax::data::Slot*>> found;
    try {
        auto& data = *store.repr()->data;
        const auto context = lurra_syntax::reader::ReaderContext::make(store, false);
        for (const auto id : data.loaded_ids()) {
            auto stream = store.fetch<lurra_syntax::object::Stream>(id, context);
            if (!stream.is_value()) continue;
            auto raw = stream.value->raw_data();
            // Only data that points into the file's own bytes is usable, since the spans returned
            // must stay valid after the opening is gone.
            if (!raw || !raw->is_borrowed() || raw->bytes().empty()) continue;
            std::size_t s;
            {
                // The lock covers just the lookup of the slot number and is released before the
                // slot itself is examined.
                std::lock_guard lock(data.slots_mutex);
                auto it = data.slots.find(id);
                if (it == data.slots.end()) continue;
                s = it->second;
            }
            const auto where = lurra_syntax::data::SegmentList::locate(s);
            lurra_syntax::data::Slot* slot = where ? data.decoded.find(where->first, where->second) : nullptr;
            // The flag is read with acquire before the bytes, so that what was written ahead of
            // setting it is visible here.
            if (!slot || !slot->loaded.load(std::memory_order_acquire) || !slot->bytes) continue;
            found.emplace_back(raw->bytes(), slot);
        }
    } catch (...) {
        // At this point `out` is still empty and no slot was touched, so a failure simply lends
        // nothing and the COS reader inflates the streams itself.
        return out;
    }
    // Taken only once every container was read: a container's read may
    // need another's bytes.
    out.reserve(found.size());
    for (auto& [stored, slot] : found) {
        out.emplace_back(stored, std::move(*slot->bytes));
        // Clears the slot as well, so it does not go on offering an emptied vector as decoded
        // data.
        slot->bytes.reset();
    }
    return out;
}

// What the COS reader is lent of the taken containers: each bytes held
// without the room its decoding reserved (dropped once the opening that
// decoded them is gone, so the copies take the room it freed).
std::vector<dovel_cos::document::LentDecode> lent_decodes(TakenContainers taken) {
    std::vector<dovel_cos::document::LentDecode> out;
    out.reserve(taken.size());
    for (auto& [stored, bytes] : taken) {
        // Copies to a tighter buffer when the spare room is over a quarter of the size: 1000 bytes
        // in a room of 1300 are shrunk, in a room of 1200 they are left.
        if (bytes.capacity() - bytes.size() > bytes.size() / 4) bytes.shrink_to_fit();
        out.push_back({stored, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))});
    }
    return out;
}

// The summary of the bytes from the renderer's opening of them (`checked`,
// or opened here when null). Written once and inlined into both callers, so
// that the one every summary runs keeps its place in the program's code.
[[gnu::always_inline]] inline std::expected<DocInfo, OpenError> inspect_opened(
    const Bytes& input, const std::optional<std::string>& password, std::unique_ptr<PendingStructure>* pending,
    std::shared_ptr<const Pdf>* opened, const dovel_cos::document::Document* opening,
    std::shared_ptr<const Pdf> checked) {
    const Bytes& bytes = non_null(input);
    // An opening handed in is used as it is, without trying the password on it; the password still
    // serves the structure readers.
    auto pdf = checked ? std::expected<std::shared_ptr<const Pdf>, OpenError>(std::move(checked))
                       : open_render(bytes, password);
    if (!pdf) return std::unexpected(pdf.error());
    DocInfo info;
    info.version = version_text((*pdf)->version());
    info.file_size = bytes->size();
    try {
        if (opened) {
            // The opening is kept for renders: its list is kept whole.
            const auto& list = (*pdf)->pages.pages();
            info.pages.reserve(list.size());
            for (std::size_t i = 0; i < list.size(); ++i) info.pages.push_back(page_info(list[i], i));
        } else {
            // Dropped below: each page is let go once its size is read.
            (*pdf)->pages.each_page(
                [&](const lurra_syntax::page::Page& page) { info.pages.push_back(page_info(page, info.pages.size())); });
        }
    } catch (...) {
        return std::unexpected(
            OpenError::not_pdf(fmt::format("the page tree could not be read: {}", current_fault())));
    }
    // This flag and the next are read now because the opening is moved away or dropped a few lines
    // down.
    const bool rebuilt = (*pdf)->unlinked_update_repaired;
    // The renderer holds a decryptor exactly when the trailer has /Encrypt.
    const bool encrypt_entry = (*pdf)->xref.decrypts();
    std::shared_ptr<const Pdf> kept;
    // Moving it out leaves `*pdf` null, so an opening meant for renders is not stripped of its
    // decoded streams below.
    if (opened) kept = std::move(*pdf);
    TakenContainers taken;
    // Being the sole owner is the condition for taking the bytes: another holder, such as a caller
    // that kept its `checked` pointer, would lose data it may still read.
    if (*pdf && pdf->use_count() == 1) taken = taken_containers(**pdf);
    // Lets go of the renderer's opening before the structure pass, so that both need not be in
    // memory together when nothing else holds it.
    pdf->reset();
    // Has to stay in scope until the function returns, as both `pending_pass` and `read_structure`
    // may open a COS reader that takes the lent data.
    const dovel_cos::document::LendDecodes lent(lent_decodes(std::move(taken)));

    std::optional<StructurePass> pass;
    if (pending) {
        auto deferral = pending_pass(bytes, password, info, encrypt_entry, opening);
        pass = std::move(deferral.pass);
        // With a pending pass the function returns early. The rebuilt note is then left to
        // `finish`, and the check for missing pages is not needed, since `pending_pass` declines
        // an empty list.
        if ((*pending = std::move(deferral.pending))) {
            // The lazy attempt, when it succeeds, reads the flag from the
            // reader that agrees with the renderer here; when it is
            // abandoned the renderer's flag stands unless the whole-file
            // reader finds a summary.
            info.encrypted = encrypt_entry;
            (*pending)->rebuilt = rebuilt;
            if (opened) *opened = std::move(kept);
            return info;
        }
    }
    // Uses the pass that `pending_pass` already had to run, if there is one, so the structure is
    // not read twice.
    merge_structure(info, pass ? std::move(*pass) : read_structure(bytes, password, info.pages, opening),
                    encrypt_entry);
    if (info.pages.empty()) return std::unexpected(OpenError::not_pdf("the document has no pages"));
    // Added after the merge, which would otherwise have replaced the notes along with the rest of
    // `info`.
    if (rebuilt) info.notes.emplace_back(kRebuiltNote);
    // Handed over on success only; on an error the caller's pointer keeps its earlier value.
    if (opened) *opened = std::move(kept);
    return info;
}

std::expected<DocInfo, OpenError> inspect_with(const Bytes& input, const std::optional<std::string>& password,
                                               std::unique_ptr<PendingStructure>* pending,
                                               std::shared_ptr<const Pdf>* opened,
                                               const dovel_cos::document::Document* opening) {
    return inspect_opened(input, password, pending, opened, opening, nullptr);
}

}  // namespace

// ---- inspection entry ----

std::expected<DocInfo, OpenError> inspect(const Bytes& input, const std::optional<std::string>& password,
                                          std::shared_ptr<const Pdf>* opened,
                                          const dovel_cos::document::Document* opening) {
    // A null `pending` means that the structure is read in full before this returns.
    return inspect_with(input, password, nullptr, opened, opening);
}

std::expected<DocInfo, OpenError> inspect_pending(const Bytes& input, const std::optional<std::string>& password,
                                                  std::unique_ptr<PendingStructure>& pending,
                                                  std::shared_ptr<const Pdf>* opened,
                                                  const dovel_cos::document::Document* opening) {
    // Cleared first, so after the call a non-null `pending` belongs to this input and means that
    // `finish` is still due. A null one after success means the summary is complete.
    pending.reset();
    return inspect_with(input, password, &pending, opened, opening);
}

std::expected<DocInfo, OpenError> inspect_pending_checked(const Bytes& input, const std::optional<std::string>& password,
                                                          std::unique_ptr<PendingStructure>* pending,
                                                          std::shared_ptr<const Pdf> checked,
                                                          const dovel_cos::document::Document* opening) {
    if (pending) pending->reset();
    // No opening is handed back here. If the caller gave up its own pointer to `checked`, its
    // decoded streams can be reused for the structure pass.
    return inspect_opened(input, password, pending, nullptr, opening, std::move(checked));
}

PendingStructure::PendingStructure() = default;
PendingStructure::PendingStructure(PendingStructure&&) noexcept = default;
PendingStructure& PendingStructure::operator=(PendingStructure&&) noexcept = default;
PendingStructure::~PendingStructure() = default;

// Completes the `info` that came with this object, whose page list it takes over. The lazy reader
// and the inspector are gone afterwards, so questions such as `count_annotations` have to be asked
// before.
void PendingStructure::finish(DocInfo& info) {
    const std::vector<PageInfo> pages = info.pages;
    StructurePass pass;
    if (repaired) {
        // The store's repaired document read whole, as `after_lazy` reads
        // it when the whole-file reader fails.
        try {
            DocInfo summary;
            summary.pages = pages;
            inspector->fill(summary);
            pass.summary = std::move(summary);
        } catch (...) {
            // A repaired document has no further fallback here, so the exception ends up as a
            // note.
            pass.fault = current_fault();
        }
        // The inspector goes before the structure it reads from.
        inspector.reset();
        lazy.reset();
    } else {
        if (lazy && inspector) pass.summary = lazy_fill(*lazy, *inspector, pages);
        inspector.reset();
        lazy.reset();
        // Both lazy objects are released by now, so the whole-file load does not add to their
        // memory. The empty outcome says that no repaired document is at hand.
        if (!pass.summary) pass = after_lazy(bytes, password, pages, LazyOutcome{});
    }
    merge_structure(info, std::move(pass), encrypt_entry);
    if (rebuilt) info.notes.emplace_back(kRebuiltNote);
}

// Counts from the pending reader without touching the caller's summary: the annotations go into a
// temporary DocInfo. No value means that the answer is unknown, which is different from a count of
// zero.
std::optional<std::size_t> PendingStructure::count_annotations(const std::vector<PageInfo>& pages,
                                                               std::string_view subtype) {
    if (repaired || !lazy || !inspector || lazy->failed()) return std::nullopt;
    try {
        // `fill` lists no annotation without a catalog; a catalog that does
        // not read fails the lazy pass.
        if (!lazy->catalog() || lazy->failed()) return std::nullopt;
        DocInfo read;
        read.pages = pages;
        std::uint64_t allowance = kFillAllowance;
        inspector->annotations(read, allowance);
        // Checked again after the walk, because a read that broke off would give too small a
        // count.
        if (lazy->failed()) return std::nullopt;
        return static_cast<std::size_t>(std::count_if(read.annotations.begin(), read.annotations.end(),
                                                      [&](const auto& a) { return a.subtype == subtype; }));
    } catch (...) {
        return std::nullopt;
    }
}

// Answers false only when the catalog was read and has no /OCProperties. Each doubtful case gives
// true, so a caller may skip work on false but must not take true as proof of layers.
bool PendingStructure::may_list_layers() {
    if (repaired || !lazy || !inspector || lazy->failed()) return true;
    try {
        auto catalog = lazy->catalog();
        if (!catalog || lazy->failed()) return true;
        return (*catalog)->has("OCProperties");
    } catch (...) {
        return true;
    }
}

// Reads the form fields, the XFA kind, the fonts and the script flag again from new bytes. `info`
// is written only after the last check, so a false result leaves it as it was.
bool reread_field_parts(const Bytes& input, const std::optional<std::string>& password, DocInfo& info) {
    if (!info.lazily_read) return false;
    try {
        auto lazy = structure::LazyStructure::make(non_null(input), password, structure::Repaired::Kept);
        // A file that now needs repair may read differently from the earlier summary, so it is
        // declined.
        if (!lazy || (*lazy)->repaired()) return false;
        Inspector inspector(**lazy);
        // The kept parts of the summary point at pages by index, so the page count has to be the
        // same.
        if (inspector.page_index().size() != info.pages.size()) return false;
        auto catalog_result = (*lazy)->catalog();
        if (!catalog_result) return false;
        const Dictionary& catalog = **catalog_result;
        // The document information spends the text allowance before the
        // fields do, as in `fill`.
        DocInfo fresh;
        inspector.information(fresh);
        inspector.read_fields(fresh, catalog);
        inspector.xfa_kind(fresh, catalog, !fresh.fields.empty());
        inspector.fonts(fresh);
        // Gathers the script flag from the same three places that `fill` checks outside the page
        // annotations: the fields, the /Names dictionary and the opening action.
        bool script = fresh.has_javascript;
        if (const Object* names = inspector.get(catalog, "Names")) {
            if (const Dictionary* n = dict_or_stream(*names); n && n->has("JavaScript")) script = true;
        }
        if (const Object* open = inspector.get(catalog, "OpenAction")) {
            if (const Dictionary* a = dict_or_stream(*open); a && inspector.name(*a, "S") == "JavaScript") {
                script = true;
            }
        }
        // A flag set before that the fields, names and opening action no
        // longer explain may come from a link.
        if (info.has_javascript && !script) return false;
        // Last check before writing, since each of the reads above may have failed without
        // throwing.
        if ((*lazy)->failed()) return false;
        info.fields = std::move(fresh.fields);
        info.xfa_dynamic = fresh.xfa_dynamic;
        info.fonts = std::move(fresh.fonts);
        info.has_javascript = script;
        return true;
    } catch (...) {
        return false;
    }
}

std::expected<void, OpenError> check_pages(const Bytes& bytes, const std::optional<std::string>& password,
                                           std::size_t expected, std::shared_ptr<const Pdf>* opened,
                                           std::shared_ptr<const lurra_syntax::xref::DictDonor> earlier,
                                           std::size_t* counted) {
    // Preset so that a file that does not open leaves the expected count here; the real one
    // replaces it once the pages are known.
    if (counted) *counted = expected;
    auto pdf = open_render(bytes, password, std::move(earlier));
    if (!pdf) return std::unexpected(pdf.error());
    const std::size_t found = (*pdf)->pages.len();
    if (counted) *counted = found;
    if (found == expected) {
        // Given out only when the count matches, so the caller never receives the opening of a
        // rejected edit.
        if (opened) *opened = *pdf;
        return {};
    }
    return std::unexpected(
        OpenError::not_pdf(fmt::format("the edit changed the page count from {} to {}", expected, found)));
}

// ---- text helpers ----

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
    // Valid input is copied in one go; the loop below is needed for malformed bytes only.
    if (dovel_cos::utf8::valid(bytes)) return std::string(structure::bytes_view(bytes));
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto s = dovel_cos::utf8::step(bytes);
        dovel_cos::utf8::append(s.c, out);
        // Progress depends on `step` reporting the bytes it used, which may be more than one for a
        // character.
        bytes = bytes.subspan(s.used);
    }
    return out;
}

bool is_white(char32_t c) {
    // ASCII is decided without ICU: the space and the range from tab to carriage return. Other
    // control characters, NUL included, are not white.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// The result is a view into `text` and must not outlive it. The text is decoded from front to back
// because a white character may take several bytes; in " a b " the first non-white starts at 1 and
// the last ends at 4, which gives "a b".
std::string_view trim_white(std::string_view text) {
    auto span = [](std::string_view s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    std::size_t begin = 0, end = 0, pos = 0;
    bool seen = false;
    auto rest = span(text);
    while (!rest.empty()) {
        auto s = dovel_cos::utf8::step(rest);
        if (!is_white(s.c)) {
            if (!seen) begin = pos;
            seen = true;
            end = pos + s.used;
        }
        pos += s.used;
        rest = rest.subspan(s.used);
    }
    // Text without a non-white character gives an empty view at its end, still pointing into the
    // same buffer.
    if (!seen) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

namespace {

// Removes NUL characters at both ends only. `trim_white` would keep them, as they are not white.
std::string_view trim_nul(std::string_view s) {
    while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return s;
}

// Names are read as UTF-8 and strings through `text_string`. Another kind of object, an unresolved
// reference too, gives no value, so callers resolve first.
std::optional<std::string> decoded(const Object& object) {
    if (auto n = name_of(object)) {
        return lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(n->data()), n->size()));
    }
    if (auto s = string_of(object)) return navigation::text_string(*s);
    return std::nullopt;
}

// The length as stored, before decoding, which can differ from the length of the text.
std::size_t raw_length(const Object& object) {
    if (auto n = name_of(object)) return n->size();
    if (auto s = string_of(object)) return s->size();
    return 0;
}

}  // namespace

std::optional<std::string> trimmed_text(const Object& object) {
    auto text = decoded(object);
    if (!text) return std::nullopt;
    // NULs are removed first, so that blanks just inside them become the ends and are trimmed too.
    return std::string(trim_white(trim_nul(*text)));
}

// Charges the larger of the stored and the decoded length. With 10 left and a stored length of 6,
// a text of 8 is returned and leaves 2, while a text of 12 is refused and leaves 4.
std::optional<std::string> charge(std::size_t raw, std::string text, std::uint64_t& allowance) {
    if (text.size() > allowance) {
        // A refused text still costs its stored length, because it was decoded; repeated refusals
        // therefore use the allowance up. The min keeps the unsigned value from wrapping below
        // zero.
        allowance -= std::min<std::uint64_t>(allowance, raw);
        return std::nullopt;
    }
    allowance -= std::min<std::uint64_t>(allowance, std::max(raw, text.size()));
    return text;
}

std::optional<std::string> spend(std::span<const std::uint8_t> bytes, std::uint64_t& allowance) {
    // Too long as stored, so it is refused before any decoding and nothing is charged.
    if (bytes.size() > allowance) return std::nullopt;
    return charge(bytes.size(), lossy_utf8(bytes), allowance);
}

// Like `spend`, but for bytes that hold a PDF text string instead of UTF-8.
std::optional<std::string> spend_text_string(std::span<const std::uint8_t> bytes, std::uint64_t& allowance) {
    if (bytes.size() > allowance) return std::nullopt;
    return charge(bytes.size(), navigation::text_string(bytes), allowance);
}

// Shows D:YYYYMMDDHHmm as YYYY-MM-DD HH:mm and drops whatever follows the minutes, such as seconds
// and the time zone.
std::string pretty_date(std::string_view text) {
    std::string_view s = text;
    while (s.starts_with("D:")) s.remove_prefix(2);
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // The first twelve bytes must be digits. A UTF-8 continuation byte right after them would mean
    // cutting into a malformed character, so such text is not reformatted.
    if (s.size() >= 12 && (s.size() == 12 || !continuation(s[12])) &&
        std::all_of(s.begin(), s.begin() + 12, [](char c) { return c >= '0' && c <= '9'; })) {
        return fmt::format("{}-{}-{} {}:{}", s.substr(0, 4), s.substr(4, 2), s.substr(6, 2), s.substr(8, 2),
                           s.substr(10, 2));
    }
    // Text in another form is returned untouched, with its "D:" prefix.
    return std::string(text);
}

// ---- link counting ----

namespace {
// Kept per thread, so counting on one thread does not change how others read.
thread_local bool t_counting_links = false;
}  // namespace

// Remembers the state found and restores it at the end, so when an inner scope closes, the outer
// one is still counting. Scopes must end in reverse order on the thread that opened them.
CountingLinks::CountingLinks() : outer_(t_counting_links) { t_counting_links = true; }
CountingLinks::~CountingLinks() { t_counting_links = outer_; }
bool CountingLinks::active() { return t_counting_links; }

// ---- Inspector ----

Inspector::Inspector(const structure::Structure& structure)
    : page_ids_(structure.page_ids(&plain_tree_)), structure_(structure) {
    page_index_.reserve(page_ids_.size());
    // A page id listed twice keeps its last position and one entry: ids A, B, A give A the index 2
    // and a map of size 2. The comparisons of `page_index().size()` with the renderer's count
    // therefore count distinct pages.
    for (std::size_t i = 0; i < page_ids_.size(); ++i) page_index_.insert_or_assign(page_ids_[i], i);
}

// Reads the destinations once and hands out the same map afterwards; `dests_reads_` counts the
// actual reads, not the calls.
const NamedDests& Inspector::named_destinations() const {
    if (named_destinations_) return *named_destinations_;
    ++dests_reads_;
    // Set before the tree is looked up, so a document without one is remembered as having no
    // destinations.
    named_destinations_.emplace();
    const Dictionary* root = dests_tree();
    if (!root) return *named_destinations_;
    NodeSet seen;
    // An allowance of its own, so that looking up destinations takes nothing from the one that
    // `fill` spends on text.
    std::uint64_t allowance = kFillAllowance;
    name_tree_raw(*root, seen, 0, *named_destinations_, allowance);
    return *named_destinations_;
}

// A reference that leads nowhere is returned itself, never a null. The typed accessors then find
// no dictionary, name or string in it, so a broken reference acts like a value of the wrong type.
const Object& Inspector::resolve(const Object& object) const {
    const Object* reached = structure_.follow(object);
    return reached ? *reached : object;
}

const Dictionary* Inspector::dict(const Object& object) const { return dict_or_stream(resolve(object)); }

const Object* Inspector::get(const Dictionary& d, std::string_view key) const {
    const Object* v = entry(d, key);
    // Null means that the key is absent; a value that cannot be followed still gives a pointer,
    // see `resolve`.
    return v ? &resolve(*v) : nullptr;
}

std::optional<std::string> Inspector::name(const Dictionary& d, std::string_view key) const {
    const Object* v = get(d, key);
    auto n = v ? name_of(*v) : std::nullopt;
    if (!n) return std::nullopt;
    return lossy_utf8(std::span(reinterpret_cast<const std::uint8_t*>(n->data()), n->size()));
}

std::optional<std::string> Inspector::text(const Dictionary& d, std::string_view key) const {
    const Object* v = get(d, key);
    if (!v) return std::nullopt;
    std::optional<std::string> out;
    // Typewriter text keeps its outer blanks and line breaks and loses only the NULs at its ends,
    // as its layout is part of the content. Other texts are trimmed.
    if (key == "Contents" && name(d, "Subtype") == "FreeText" && name(d, "IT") == "FreeTextTypeWriter") {
        auto t = decoded(*v);
        if (t) out = std::string(trim_nul(*t));
    } else {
        out = trimmed_text(*v);
    }
    // Blank text counts as no text, for the typewriter case too.
    if (!out || white_only(*out)) return std::nullopt;
    return out;
}

// Has three outcomes: a text, no value when the entry is missing, not textual or blank, and
// Refused when the allowance does not cover it. Callers that treat the last two alike must test
// both layers, as in `t && *t`.
Budgeted Inspector::budgeted_text_within(const Dictionary& d, std::string_view key,
                                         std::uint64_t& allowance) const {
    const Object* v = get(d, key);
    if (!v || (!name_of(*v) && !string_of(*v))) return std::optional<std::string>();
    const std::size_t raw = raw_length(*v);
    // Tested before decoding, and nothing is charged, so a shorter text can still be read
    // afterwards.
    if (raw > allowance) return std::unexpected(Refused{});
    // Always holds a value, because the check at the top let only names and strings through.
    auto t = trimmed_text(*v);
    auto charged = charge(raw, std::move(*t), allowance);
    if (!charged) return std::unexpected(Refused{});
    if (charged->empty()) return std::optional<std::string>();
    return charged;
}

// Reads the trailer's /Info dictionary. The six named fields are not charged, while custom
// properties draw on the inspector's `text_allowance`, which is why this runs before the form
// fields.
void Inspector::information(DocInfo& info) {
    if (const Object* i = entry(structure_.trailer(), "Info")) {
        if (const Dictionary* d = structure::dictionary_of(resolve(*i))) {
            info.title = text(*d, "Title");
            info.author = text(*d, "Author");
            info.subject = text(*d, "Subject");
            info.keywords = text(*d, "Keywords");
            info.creator = text(*d, "Creator");
            info.producer = text(*d, "Producer");
            info.custom_properties.clear();
            static constexpr std::string_view kKnown[] = {"Title",   "Author",       "Subject",
                                                          "Keywords", "Creator",     "Producer",
                                                          "CreationDate", "ModDate", "Trapped"};
            for (const auto& e : d->entries()) {
                // Limits the properties kept, not the entries looked at.
                if (info.custom_properties.size() >= kMaxCustomProperties) break;
                const std::string_view key_bytes = e.key.view();
                if (std::find(std::begin(kKnown), std::end(kKnown), key_bytes) != std::end(kKnown)) continue;
                auto s = string_of(resolve(e.value));
                if (!s) continue;
                const std::size_t raw = s->size() + key_bytes.size();
                // Compares the stored sizes first, so a value that cannot fit is never decoded. It
                // is skipped, and smaller ones after it may still be taken.
                if (raw > text_allowance) continue;
                // The string is copied within the same expression, while the temporary that the
                // trimmed view points into is still alive.
                std::string value(trim_white(navigation::text_string(*s)));
                if (value.empty()) continue;
                std::string key = lossy_utf8(
                    std::span(reinterpret_cast<const std::uint8_t*>(key_bytes.data()), key_bytes.size()));
                // Key and value are charged together, like any budgeted text.
                if (key.size() + value.size() > text_allowance) {
                    // The same rule as in `charge`: a property refused after decoding costs its
                    // stored length.
                    text_allowance -= std::min<std::uint64_t>(text_allowance, raw);
                    continue;
                }
                text_allowance -= std::min<std::uint64_t>(text_allowance,
                                                          std::max(raw, key.size() + value.size()));
                info.custom_properties.emplace_back(std::move(key), std::move(value));
            }
        }
    }
}

// Without a /MarkInfo entry the flag stays as it was, so `repaired_information` does not erase
// what the other reader found. With one, only a /Marked that is true sets it.
void Inspector::tagging(DocInfo& info, const Dictionary& catalog) const {
    if (const Object* mark = get(catalog, "MarkInfo")) {
        const Dictionary* m = dict_or_stream(*mark);
        const Object* marked = m ? get(*m, "Marked") : nullptr;
        info.tagged = marked && bool_of(*marked) == true;
    }
}

// Fills the summary in an order that matters: shared allowances are spent from top to bottom, and
// later steps use the results of earlier ones. `info.pages` must be set before the call.
void Inspector::fill(DocInfo& info) {
    info.encrypted = structure_.encrypted();
    // Needs only the trailer, so title and author are available even when the catalog does not
    // read and the function stops below.
    information(info);
    auto catalog_result = structure_.catalog();
    if (!catalog_result) return;
    const Dictionary& catalog = **catalog_result;
    tagging(info, catalog);
    page_labels(info);
    info.base_uri.reset();
    if (const Object* uri = get(catalog, "URI")) {
        const Dictionary* u = dict_or_stream(*uri);
        const Object* base = u ? get(*u, "Base") : nullptr;
        auto s = base ? string_of(*base) : std::nullopt;
        // A base address that is too long or not valid UTF-8 is left unset instead of being cut or
        // altered, as links would otherwise resolve against a different address.
        if (s && s->size() <= kMaxBaseUri && dovel_cos::utf8::valid(*s)) {
            info.base_uri = std::string(structure::bytes_view(*s));
        }
    }
    // Shared by the outline, the annotations and the embedded files in that order, so a very large
    // outline leaves less text for the other two.
    std::uint64_t fill_allowance = kFillAllowance;
    outline(info, fill_allowance);
    annotations(info, fill_allowance);
    transitions(info);
    read_fields(info, catalog);
    // Takes whether fields were found, so it has to follow `read_fields`.
    xfa_kind(info, catalog, !info.fields.empty());
    layers(info, catalog);
    fonts(info);
    // Runs after `annotations`, which puts the attachments found on pages ahead of those from the
    // name tree.
    embedded_files(info, catalog, fill_allowance);
    if (const Object* names = get(catalog, "Names")) {
        // The flag is only ever raised here and below, so a script found earlier is not forgotten.
        if (const Dictionary* n = dict_or_stream(*names); n && n->has("JavaScript")) info.has_javascript = true;
    }
    // The attachment list must be complete by now, because the initial document is stored as an
    // index into it.
    portfolio(info, catalog);
    if (const Object* open = get(catalog, "OpenAction")) {
        if (const Dictionary* a = dict_or_stream(*open); a && name(*a, "S") == "JavaScript") {
            info.has_javascript = true;
        }
    }
    open_destination(info, catalog);
}

}  // namespace dovel_render::inspect::core
