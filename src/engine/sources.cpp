/*
 * Opens other files as sources for the session, to take their pages or their comments, and turns
 * office files into PDF. Each PDF goes through one opening step that maps parse failures to a
 * SourceProblem; page sources then pass a permission check, while comment sources do not. Pages
 * bound for a known target get one more chance, when both files share the same security. The
 * variants that take a file name turn the problem into an EditError for that name.
 */
#include "engine/sources.h"

#include <algorithm>

#include "cos/document/open.h"
#include "create/office.h"
#include "crypt/handler.h"
#include "crypt/types.h"
#include "engine/doc_state.h"

namespace dovel_engine::sources {

namespace {

using dovel_cos::CosError;
using dovel_cos::document::Credentials;
using dovel_cos::document::Document;
using error::SourceProblem;

// The purpose of the reading decides how a wrong password is reported: page sources get a problem
// of its own, comment sources the general message.
enum class Reading { Pages, Comments };

std::expected<Document, SourceProblem> opened(const Bytes& bytes,
                                              const std::optional<std::string>& password,
                                              Reading reading) {
    // There are two layers of failure. The outer one means the guarded call did not complete and
    // gives a fixed text; the inner one is the parser's own error, which is told apart below.
    auto parsed = doc_state::guard([&] {
        return Document::open_as(bytes, Credentials::password(password), kSourceDecodeLimit);
    });
    if (!parsed) return std::unexpected(SourceProblem::Message{"the file could not be read"});
    if (*parsed) return std::move(**parsed);
    const CosError& e = parsed->error();
    if (e.is<CosError::PasswordRequired>()) return std::unexpected(SourceProblem::PasswordProtected{});
    if (e.is<CosError::WrongPassword>() && reading == Reading::Pages) {
        return std::unexpected(SourceProblem::WrongPassword{});
    }
    return std::unexpected(SourceProblem::Message{e.message()});
}

// The handler's bit that lets pages move without copying: modify at revision
// 2 or lower, assemble from revision 3.
std::int32_t moving_bit(const dovel_crypt::Permissions& p) {
    return p.revision <= 2 ? dovel_crypt::kPermModify : dovel_crypt::kPermAssemble;
}



// All the bits asked for must be granted, not just one of them. That matters where moving and
// copying are combined: a file that grants one of the two is refused.
bool has(const dovel_crypt::Permissions& p, std::int32_t bits) { return (p.bits & bits) == bits; }

// The first three rules and the fourth: no handler or no restriction, owner
// access, or the moving bit together with copying.
bool may_take_pages(const Document& doc) {
    if (!doc.security) return true;
    const auto p = doc.security->permissions();
    if (has(p, dovel_crypt::kPermAllGrants) || p.owner) return true;
    return has(p, moving_bit(p) | dovel_crypt::kPermCopy);
}

// The security the target's next save writes, when it is encrypted.
const dovel_crypt::SecurityHandler* target_handler(const Document& target) {
    // A pending security change counts before the present security. The result is null when the
    // next save writes no encryption.
    return target.security_changed ? target.output_security.get() : target.security.get();
}

// The dictionaries and the file keys must both match; either one alone does not settle it.
bool same_security(const dovel_crypt::SecurityHandler& a, const dovel_crypt::SecurityHandler& b) {
    return a.dict() == b.dict() && std::ranges::equal(a.file_key(), b.file_key());
}

}  // namespace

std::expected<Document, SourceProblem> source_document(const Bytes& bytes,
                                                       const std::optional<std::string>& password) {
    // A problem found while opening is passed on as it is, so the permission check runs on a
    // document that really opened.
    auto doc = opened(bytes, password, Reading::Pages);
    if (!doc) return doc;
    if (!may_take_pages(*doc)) return std::unexpected(SourceProblem::CopyingNotAllowed{});
    return doc;
}

std::expected<Document, error::EditError> open_source_with(const std::string& name,
                                                           const Bytes& bytes,
                                                           const std::optional<std::string>& password) {
    auto doc = source_document(bytes, password);
    if (!doc) return std::unexpected(doc.error().for_source(name));
    return std::move(*doc);
}

std::expected<Document, error::EditError> open_source(const std::string& name, const Bytes& bytes) {
    return open_source_with(name, bytes, std::nullopt);
}

std::expected<Document, error::EditError> open_source_into(const std::string& name,
                                                           const Bytes& bytes,
                                                           const Document& target) {
    // No password can be given here, so a source that needs one is reported as protected.
    auto doc = opened(bytes, std::nullopt, Reading::Pages);
    if (!doc) return std::unexpected(doc.error().for_source(name));
    if (may_take_pages(*doc)) return std::move(*doc);
    const auto p = doc->security->permissions();
    const dovel_crypt::SecurityHandler* theirs = target_handler(target);
    // The one exception: the source allows moving but not copying, and the target will be saved
    // under the very same security, so the pages stay under the protection they had. A target
    // saved without encryption has no handler and is refused.
    if (has(p, moving_bit(p)) && !has(p, dovel_crypt::kPermCopy) && theirs &&
        same_security(*doc->security, *theirs)) {
        return std::move(*doc);
    }
    return std::unexpected(SourceProblem(SourceProblem::CopyingNotAllowed{}).for_source(name));
}

std::expected<Document, SourceProblem> comment_source(const Bytes& bytes) {
    // Permissions to copy or move pages are not asked about, since no pages are taken.
    return opened(bytes, std::nullopt, Reading::Comments);
}

OfficeConverter default_office_converter() {
    return [](const std::string& name, const Bytes& bytes) -> std::expected<Bytes, dovel_create::CreateError> {
        // Null bytes are converted as an empty file, so they end in the converter's own result and
        // are not dereferenced.
        static const std::vector<std::uint8_t> kNone;
        auto pdf = dovel_create::office::office_to_pdf(name, bytes ? *bytes : kNone);
        if (!pdf) return std::unexpected(std::move(pdf.error()));
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(*pdf));
    };
}

std::expected<Bytes, error::EditError> office_to_pdf(const std::string& name, const Bytes& bytes,
                                                     const OfficeConverter& convert) {
    auto converted = convert(name, bytes);
    if (!converted) return std::unexpected(error::EditError(converted.error()));
    // The converted PDF must pass the same checks as any page source before it is handed out. The
    // document opened for this is dropped, and the caller gets the bytes.
    if (auto checked = open_source_with(name, *converted, std::nullopt); !checked) {
        return std::unexpected(checked.error());
    }
    return std::move(*converted);
}

}  // namespace dovel_engine::sources
