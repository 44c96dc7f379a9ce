// Other PDF files used as sources of pages, comments or whole documents:
// opened as COS documents for the length of one operation, never into the
// session, with every problem put as a short sentence naming the source.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/bytes.h"
#include "cos/document/document.h"
#include "create/error.h"
#include "engine/error.h"

namespace dovel_engine::sources {

using Bytes = dovel_cos::bytes::Buffer;

// The decode limit of source openings.
inline constexpr std::uint64_t kSourceDecodeLimit = 1073741824;

// The source opened with the password, when its security allows taking pages
// (owner access, or P with modify and copy at revision 2 or lower, assemble
// and copy from revision 3).
std::expected<dovel_cos::document::Document, error::SourceProblem> source_document(
    const Bytes& bytes, const std::optional<std::string>& password);

// The same, a problem as "couldn't use {name}: {problem}".
std::expected<dovel_cos::document::Document, error::EditError> open_source_with(
    const std::string& name, const Bytes& bytes, const std::optional<std::string>& password);
std::expected<dovel_cos::document::Document, error::EditError> open_source(const std::string& name,
                                                                          const Bytes& bytes);

// A source whose pages go into `target`: opened without a password; pages
// may also move between two documents protected with identical settings
// when the source allows modifying (revision 2 or lower) or assembling
// (from revision 3) but not copying.
std::expected<dovel_cos::document::Document, error::EditError> open_source_into(
    const std::string& name, const Bytes& bytes, const dovel_cos::document::Document& target);

// A source of comments: any readable PDF, no permission checked.
std::expected<dovel_cos::document::Document, error::SourceProblem> comment_source(const Bytes& bytes);

// The office converter: PDF bytes from an office document's name and bytes.
using OfficeConverter =
    std::function<std::expected<Bytes, dovel_create::CreateError>(const std::string&, const Bytes&)>;

// The converter of this build: LibreOffice, found and run as
// `dovel_create::office::office_to_pdf` does.
OfficeConverter default_office_converter();

// The converted bytes, checked to open as a source; the conversion's error,
// or "couldn't use {name}: {problem}".
std::expected<Bytes, error::EditError> office_to_pdf(const std::string& name, const Bytes& bytes,
                                                     const OfficeConverter& convert =
                                                         default_office_converter());

}  // namespace dovel_engine::sources
