// Applying redaction marks all-or-nothing, and clearing marks without
// applying them.
//
// `apply` works on a copy of the document: the content under the marks
// leaves every stream that draws on the marked pages, the annotations and
// fields under the marks go, the overlays are drawn, what no longer draws is
// unlinked, a second walk proves nothing readable is left under the marks,
// the redacted words are scrubbed from metadata and shared JBIG2 data is
// unshared. Only when every step succeeds does the copy replace the
// caller's document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "redact/elsewhere.h"
#include "redact/error.h"
#include "redact/mark.h"
#include "redact/metadata.h"

namespace dovel_redact {

using metadata::IdentificationOutcome;

// What a page's marks took away whole: an image that is not cleared pixel
// by pixel (JPEG, inline, masked) and a path go whole once a mark touches
// them, also where most of them lay outside it.
struct RemovedWhole {
    std::size_t page = 0;  // 0-based
    std::uint64_t images = 0;
    std::uint64_t paths = 0;
    friend bool operator==(const RemovedWhole&, const RemovedWhole&) = default;
};

// The report of a successful application.
struct Applied {
    std::vector<ObjRef> created;  // the overlay streams placed, one per page that got one
    elsewhere::Leftovers leftovers;
    std::uint64_t patterns_pruned = 0;
    std::uint64_t marks_applied = 0;
    std::uint64_t pages_redacted = 0;
    std::uint64_t glyphs_removed = 0;
    std::uint64_t images_removed = 0;
    std::uint64_t images_cleared = 0;
    std::uint64_t images_unshared = 0;
    std::uint64_t paths_removed = 0;
    std::uint64_t paths_clipped = 0;  // kept, clipped out of the marks that partly cover them
    std::uint64_t forms_rewritten = 0;
    std::uint64_t forms_removed = 0;
    std::uint64_t annotations_removed = 0;
    std::uint64_t fields_removed = 0;
    std::uint64_t properties_cleaned = 0;
    std::uint64_t tags_cleaned = 0;
    std::uint64_t metadata_removed = 0;
    std::uint64_t thumbnails_removed = 0;    // redacted pages' /Thumb images
    std::uint64_t private_data_removed = 0;  // redacted pages' /PieceInfo
    // Form fields' descriptions (/TU) that held the words, replaced by the
    // first overlay text of the marks (removed when no mark has one).
    std::uint64_t descriptions_replaced = 0;
    IdentificationOutcome pdfa = IdentificationOutcome::Untouched;
    IdentificationOutcome pdfua = IdentificationOutcome::Untouched;
    bool xfa_removed = false;
    // The pages on which images or paths were removed whole, in page order.
    std::vector<RemovedWhole> removed_whole;
};

// Applies the marks on the chosen pages (0-based; all marks without a
// list). The document changes only on success.
std::expected<Applied, RedactError> apply(Document& doc, std::optional<std::span<const std::size_t>> pages);
// The same on the document given, which a refusal may leave half changed.
std::expected<Applied, RedactError> apply_within(Document& doc, std::optional<std::span<const std::size_t>> pages,
                                                 dovel_cos::budget::ImageBudget& images);

// The default file name of the redacted copy of a file.
std::string redacted_file_name(std::string_view name);

// Takes the marks on the chosen pages (all without a list) off their pages
// with their pop-ups and replies, without applying them; grouped members
// are released. Gives the number of marks cleared.
std::expected<std::uint64_t, RedactError> clear_marks(Document& doc, std::optional<std::span<const std::size_t>> pages);

}  // namespace dovel_redact
