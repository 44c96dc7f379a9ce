// Opening a PDF held in memory for rendering: the header version, the
// cross-reference chain or the whole-file repair scan, the decryption
// set-up and the page list. The result is shared read-only by every render
// thread.
//
// Mapping of names: `Pdf::new_with_password` gives a `shared_ptr<const Pdf>`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "lurra/syntax/data.h"
#include "lurra/syntax/page/cached.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::pdf {

using data::PdfData;
using xref::OpenFailure;

// Bytes at the start of the file searched for "%PDF-".
inline constexpr std::size_t HEADER_WINDOW = 2000;

// The enumerator's name ("Pdf17").
std::string_view name_of(PdfVersion v);

// The version of the "%PDF-" header in the first 2,000 bytes, or nothing.
std::optional<PdfVersion> find_version(byte_reader::Bytes file);

struct Pdf {
    page::cached::CachedPages pages;
    xref::XRef xref;
    PdfData file;
    bool unlinked_update_repaired = false;
    // The store was built by the repair scan, the cross-reference chain
    // being unreadable (a later opening of these bytes plus an update may
    // start from its map: xref::fallback_over).
    bool scanned_for_unreadable_chain = false;
    PdfVersion header_version = PdfVersion::Pdf10;

    // The catalog's /Version when it has one, else the header's.
    PdfVersion version() const;

    // Copies of the page dictionaries this opening read from object streams,
    // by number, and of the object streams it decoded so far, for a later
    // opening; null when there are none. They hold nothing of this opening.
    std::shared_ptr<const xref::DictDonor> page_dicts() const;

    // Opens the document; the password is empty when none was given. No
    // input ends the process: an escaped exception becomes `Unreadable`.
    // `earlier`, the page dictionaries of an opening of other bytes (an
    // earlier version of the same document, say), only saves work: the page
    // walk takes those of them that stand as the same bytes under the same
    // identifier in an object stream now, instead of reading them again, and
    // the result is the same as without them. Nothing of `earlier` is kept.
    // `under`, an opening of bytes `file` may begin with (a copy of a file
    // with an update added), only saves work as well: where both need the
    // repair scan, the map of `under`'s scan stands for the scan of its
    // bytes (xref::fallback_over).
    static std::expected<std::shared_ptr<const Pdf>, OpenFailure> new_with_password(
        PdfData file, byte_reader::Bytes password, std::shared_ptr<const xref::DictDonor> earlier = nullptr,
        const Pdf* under = nullptr);
};

}  // namespace lurra_syntax::pdf
