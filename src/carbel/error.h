// The one error type of the inspection reader: a kind, its payload and a
// fixed message per kind. Payloads that the message does not print stay
// available to callers that inspect the kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace carbel {

// The identity of an indirect object; compares by number, then generation.
struct ObjectId {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    auto operator<=>(const ObjectId&) const = default;
    bool operator==(const ObjectId&) const = default;
};

struct ObjectIdHash {
    std::size_t operator()(const ObjectId& id) const noexcept {
        return std::hash<std::uint64_t>{}(std::uint64_t{id.number} << 16 | id.generation);
    }
};

}  // namespace carbel

namespace carbel::encryption {

// The error of the standard security handler.
enum class DecryptionError : std::uint8_t {
    MissingEncryptDictionary,
    MissingVersion,
    MissingRevision,
    MissingOwnerPassword,
    MissingUserPassword,
    MissingPermissions,
    MissingFileID,
    InvalidHashLength,
    InvalidKeyLength,
    InvalidCipherTextLength,
    InvalidVersion,
    InvalidRevision,
    InvalidType,
    IncorrectPassword,
    UnsupportedVersion,
    UnsupportedRevision,
    StringPrep,
    Padding,
};

}  // namespace carbel::encryption

namespace carbel::error {

// The address named by the message of `Unimplemented`.
inline constexpr std::string_view kIssueTracker = "https://dovel.invalid/issues";

enum class ParseErrorKind : std::uint8_t { EndOfInput, InvalidContentStream, InvalidFileHeader, InvalidTrailer, InvalidXref };
enum class XrefErrorKind : std::uint8_t { Start, PrevStart, StreamStart };

struct DecompressError {
    enum class Kind : std::uint8_t { Ascii85, AsciiHex, Predictor, MemoryLimitExceeded };
    Kind kind = Kind::Ascii85;
    std::string message;      // Ascii85, AsciiHex, Predictor
    std::uint64_t limit = 0;  // MemoryLimitExceeded
};

class Error {
public:
    enum class Kind : std::uint8_t {
        Unimplemented,
        ObjectType,
        DictType,
        AlreadyEncrypted,
        CharacterEncoding,
        Decompress,
        Parse,
        Decryption,
        DictKey,
        InvalidInlineImage,
        InvalidOutline,
        InvalidStream,
        InvalidObjectStream,
        InvalidOffset,
        IO,
        NoOutline,
        NotEncrypted,
        InvalidPassword,
        MissingXrefEntry,
        ObjectNotFound,
        ReferenceCycle,
        PageNumberNotFound,
        NumericCast,
        ReferenceLimit,
        RecursionLimit,
        TextStringDecode,
        Xref,
        IndirectObject,
        ObjectIdMismatch,
        Syntax,
        ToUnicodeCMap,
        TryFromInt,
        UnsupportedSecurityHandler,
        InvalidEncodingDifferenceCode,
        InvalidEncodingDifferenceGlyph,
    };

    // Kinds without payload (AlreadyEncrypted, CharacterEncoding, NoOutline,
    // NotEncrypted, InvalidPassword, MissingXrefEntry, ReferenceLimit,
    // RecursionLimit, TextStringDecode, ObjectIdMismatch).
    static Error simple(Kind kind);
    // Kinds whose payload is one text: Unimplemented, DictKey,
    // InvalidInlineImage, InvalidOutline, InvalidStream, InvalidObjectStream,
    // IO, NumericCast, Syntax, ToUnicodeCMap, TryFromInt,
    // UnsupportedSecurityHandler (the bytes), InvalidEncodingDifferenceGlyph.
    static Error text(Kind kind, std::string text);
    static Error object_type(std::string_view expected, std::string_view found);
    static Error dict_type(std::string_view expected, std::string found);
    static Error decompress(DecompressError e);
    static Error parse(ParseErrorKind k);
    static Error decryption(encryption::DecryptionError e);
    static Error xref(XrefErrorKind k);
    // InvalidOffset, IndirectObject (offset), PageNumberNotFound (page).
    static Error number(Kind kind, std::uint64_t n);
    // ObjectNotFound, ReferenceCycle.
    static Error id(Kind kind, ObjectId id);
    static Error encoding_code(std::int64_t code);

    Kind kind() const { return kind_; }
    // The display text of the kind (fixed; some kinds fill in their payload).
    std::string message() const;
    // The message with the payload, for diagnostic records.
    std::string debug() const;

    // Payload access.
    const std::string& text() const { return text_; }
    const std::string& expected() const { return expected_; }
    std::uint64_t number() const { return number_; }
    std::int64_t signed_number() const { return static_cast<std::int64_t>(number_); }
    ObjectId object_id() const { return id_; }
    ParseErrorKind parse_kind() const { return parse_; }
    XrefErrorKind xref_kind() const { return xref_; }
    const DecompressError& decompress_error() const { return decompress_; }
    encryption::DecryptionError decryption_error() const { return decryption_; }

private:
    explicit Error(Kind k) : kind_(k) {}
    Kind kind_;
    std::string text_;
    std::string expected_;
    std::uint64_t number_ = 0;
    ObjectId id_;
    ParseErrorKind parse_ = ParseErrorKind::EndOfInput;
    XrefErrorKind xref_ = XrefErrorKind::Start;
    DecompressError decompress_;
    encryption::DecryptionError decryption_ = encryption::DecryptionError::MissingEncryptDictionary;
};

std::string_view decryption_error_name(encryption::DecryptionError e);

}  // namespace carbel::error
