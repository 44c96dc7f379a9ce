// Test-only: opening a corpus file with both the COS store and the
// renderer's opener, with the password its manifest note gives, for the
// corpus comparisons of the two readers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "lurra/syntax/pdf.h"

namespace lurra_syntax::corpus_compare {

using FileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The COS store's document, opened with the password when there is one.
inline std::expected<dovel_cos::document::Document, dovel_cos::CosError> open_cos(
    const FileBytes& bytes, const std::optional<std::string>& password) {
    return password ? dovel_cos::document::Document::open_with_password(bytes, *password)
                    : dovel_cos::document::Document::open(bytes);
}

// The renderer's document through its own opener (index, repair,
// decryption); no password is the empty one.
inline std::expected<std::shared_ptr<const pdf::Pdf>, xref::OpenFailure> open_renderer(
    const FileBytes& bytes, const std::optional<std::string>& password) {
    const std::string p = password.value_or("");
    return pdf::Pdf::new_with_password(
        bytes, byte_reader::Bytes(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
}

// Whether the file names an /Encrypt dictionary (direct or indirect).
inline bool encrypted(const dovel_cos::document::Document& doc) {
    return doc.trailer.get("Encrypt") != nullptr;
}

}  // namespace lurra_syntax::corpus_compare
