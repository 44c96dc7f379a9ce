/*
 * Builds carbel's error values and turns them into text. Each factory sets a kind and fills the
 * payload fields that go with it; the other fields keep their defaults, so a payload accessor
 * means something only after the caller has looked at the kind. message() picks the text from the
 * kind, and debug() wraps message() and appends details that the plain text leaves out. Adding a
 * kind therefore means deciding which factory fills it, what message() says and whether debug()
 * must add to it.
 */
#include "carbel/error.h"

#include <fmt/format.h>

namespace carbel::error {

// Leaves every payload at its default. A kind whose text prints a payload would show that default:
// ObjectNotFound built here reads "object ID 0 0 not found".
Error Error::simple(Kind kind) { return Error(kind); }

// The kind is not checked against the payload, so the caller must pick one that reads text_. A
// kind that uses number_ or id_ would ignore the text.
Error Error::text(Kind kind, std::string text) {
    Error e(kind);
    e.text_ = std::move(text);
    return e;
}

// Both views are copied into the error's own strings, so the arguments need not outlive the call.
// The found type goes into text_, which other kinds use for their single text.
Error Error::object_type(std::string_view expected, std::string_view found) {
    Error e(Kind::ObjectType);
    e.expected_ = expected;
    e.text_ = found;
    return e;
}

Error Error::dict_type(std::string_view expected, std::string found) {
    Error e(Kind::DictType);
    e.expected_ = expected;
    e.text_ = std::move(found);
    return e;
}

// The nested kind decides which half of the payload counts: debug() reads limit for
// MemoryLimitExceeded and message for the rest.
Error Error::decompress(DecompressError d) {
    Error e(Kind::Decompress);
    e.decompress_ = std::move(d);
    return e;
}

// parse_ defaults to EndOfInput, so parse_kind() on an error of another kind also gives
// EndOfInput. Check kind() first; xref_ and decryption_ work the same way with their own first
// enumerators.
Error Error::parse(ParseErrorKind k) {
    Error e(Kind::Parse);
    e.parse_ = k;
    return e;
}

Error Error::decryption(encryption::DecryptionError d) {
    Error e(Kind::Decryption);
    e.decryption_ = d;
    return e;
}

Error Error::xref(XrefErrorKind k) {
    Error e(Kind::Xref);
    e.xref_ = k;
    return e;
}

Error Error::number(Kind kind, std::uint64_t n) {
    Error e(kind);
    e.number_ = n;
    return e;
}

Error Error::id(Kind kind, ObjectId id) {
    Error e(kind);
    e.id_ = id;
    return e;
}

// The signed code shares the unsigned number_ field. A code of -1 is stored as
// 18446744073709551615, and message() and signed_number() cast it back to -1; number() returns the
// large value.
Error Error::encoding_code(std::int64_t code) {
    Error e(Kind::InvalidEncodingDifferenceCode);
    e.number_ = static_cast<std::uint64_t>(code);
    return e;
}

std::string Error::message() const {
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added without a text.
    switch (kind_) {
        case Kind::Unimplemented:
            return fmt::format("missing feature of carbel: {}; please open an issue at {} to let the developers know of your usecase",
                               text_, kIssueTracker);
        case Kind::ObjectType:
            return fmt::format("object has wrong type; expected type {} but found type {}", expected_, text_);
        case Kind::DictType: return "dictionary has wrong type: ";
        case Kind::AlreadyEncrypted: return "PDF document is already encrypted";
        case Kind::CharacterEncoding: return "invalid character encoding";
        case Kind::Decompress: return "couldn't decompress stream";
        case Kind::Parse: return "couldn't parse input";
        case Kind::Decryption: return "decryption error";
        case Kind::DictKey: return fmt::format("missing required dictionary key \"{}\"", text_);
        case Kind::InvalidInlineImage: return fmt::format("invalid inline image: {}", text_);
        case Kind::InvalidOutline: return fmt::format("invalid document outline: {}", text_);
        case Kind::InvalidStream: return fmt::format("invalid stream: {}", text_);
        case Kind::InvalidObjectStream: return fmt::format("invalid object stream: {}", text_);
        // The offset is left out here and added by debug().
        case Kind::InvalidOffset: return "invalid byte offset";
        case Kind::IO: return "IO error";
        case Kind::NoOutline: return "PDF document does not have an outline";
        case Kind::NotEncrypted: return "PDF document is not encrypted";
        case Kind::InvalidPassword: return "invalid password for encrypted PDF";
        case Kind::MissingXrefEntry: return "missing xref entry";
        case Kind::ObjectNotFound: return fmt::format("object ID {} {} not found", id_.number, id_.generation);
        case Kind::ReferenceCycle: return fmt::format("reference cycle with object ID {} {}", id_.number, id_.generation);
        case Kind::PageNumberNotFound: return "page number not found";
        case Kind::NumericCast: return fmt::format("numberic type cast failed: {}", text_);
        case Kind::ReferenceLimit: return "dereferencing object reached limit, may indicate a reference cycle";
        case Kind::RecursionLimit:
            return "object graph traversal reached the nesting-depth limit, may indicate a reference cycle";
        case Kind::TextStringDecode: return "decoding text string failed";
        case Kind::Xref: return "failed parsing cross reference table";
        case Kind::IndirectObject: return fmt::format("invalid indirect object at byte offset {}", number_);
        case Kind::ObjectIdMismatch: return "found object ID does not match expected object ID";
        case Kind::Syntax: return fmt::format("syntax error in content stream: {}", text_);
        case Kind::ToUnicodeCMap: return "failed parsing ToUnicode CMap";
        case Kind::TryFromInt: return "converting integer";
        case Kind::UnsupportedSecurityHandler: return "unsupported security handler";
        case Kind::InvalidEncodingDifferenceCode:
            return fmt::format("invalid encoding difference code: {}", static_cast<std::int64_t>(number_));
        case Kind::InvalidEncodingDifferenceGlyph: return fmt::format("invalid encoding difference glyph name: {}", text_);
    }
    // Reached only when kind_ holds a value outside the enumerators.
    return {};
}

// The views refer to string literals and stay valid for the whole run. A value outside the
// enumerators gives an empty view.
std::string_view decryption_error_name(encryption::DecryptionError e) {
    using D = encryption::DecryptionError;
    switch (e) {
        case D::MissingEncryptDictionary: return "MissingEncryptDictionary";
        case D::MissingVersion: return "MissingVersion";
        case D::MissingRevision: return "MissingRevision";
        case D::MissingOwnerPassword: return "MissingOwnerPassword";
        case D::MissingUserPassword: return "MissingUserPassword";
        case D::MissingPermissions: return "MissingPermissions";
        case D::MissingFileID: return "MissingFileID";
        case D::InvalidHashLength: return "InvalidHashLength";
        case D::InvalidKeyLength: return "InvalidKeyLength";
        case D::InvalidCipherTextLength: return "InvalidCipherTextLength";
        case D::InvalidVersion: return "InvalidVersion";
        case D::InvalidRevision: return "InvalidRevision";
        case D::InvalidType: return "InvalidType";
        case D::IncorrectPassword: return "IncorrectPassword";
        case D::UnsupportedVersion: return "UnsupportedVersion";
        case D::UnsupportedRevision: return "UnsupportedRevision";
        case D::StringPrep: return "StringPrep";
        case D::Padding: return "Padding";
    }
    return "";
}

std::string Error::debug() const {
    switch (kind_) {
        case Kind::Decompress:
            // A limit error carries a number and no text. With a limit of 1000 the record reads
            // "couldn't decompress stream (output limit 1000 exceeded)".
            if (decompress_.kind == DecompressError::Kind::MemoryLimitExceeded)
                return fmt::format("{} (output limit {} exceeded)", message(), decompress_.limit);
            return fmt::format("{} ({})", message(), decompress_.message);
        // The enumerator is printed as its position, so InvalidXref appears as "parse kind 4".
        // Reordering ParseErrorKind or XrefErrorKind changes what these records mean.
        case Kind::Parse: return fmt::format("{} (parse kind {})", message(), static_cast<int>(parse_));
        case Kind::Xref: return fmt::format("{} (xref kind {})", message(), static_cast<int>(xref_));
        case Kind::Decryption: return fmt::format("{} ({})", message(), decryption_error_name(decryption_));
        // message() gives these three kinds a fixed text, so this is where their stored text gets
        // printed.
        case Kind::IO:
        case Kind::TryFromInt:
        case Kind::UnsupportedSecurityHandler: return fmt::format("{} ({})", message(), text_);
        case Kind::InvalidOffset: return fmt::format("{} ({})", message(), number_);
        // Covers kinds without payload and kinds whose message already prints it. The page of
        // PageNumberNotFound and the text of ToUnicodeCMap are not printed here either; callers
        // get them from number() and text().
        default: return message();
    }
}

}  // namespace carbel::error
