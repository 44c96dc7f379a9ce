// The validation of one signature: the byte range, the digest of the signed
// bytes, the CMS signature value and its time-stamp token, the signer's
// chain against the trusted certificates, the revocation evidence the
// document keeps in /DSS, the changes made after signing, and the verdict.
// Document time stamps and legacy adbe.x509.rsa_sha1 signatures have paths
// of their own that end in the same last stage.
//
// Nothing here fails: every problem becomes a finding (rendered in English
// when made) and, where it decides the outcome, the verdict of the entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cos/document/document.h"
#include "sign/der.h"
#include "sign/keys.h"
#include "sign/pdf.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/types.h"
#include "sign/x509.h"

namespace dovel_sign::pdf::validate {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using listing::Bytes;
using listing::DigestCache;

// Where a signature dictionary is kept: the indirect object holding it,
// either the dictionary itself or a field whose /V it is given directly
// (`under_v`); no holder when the field is itself a direct object.
struct SigPlace {
    std::optional<ObjRef> holder;
    bool under_v = false;
};

// What every step of one validation reads.
struct ValidationContext {
    const Document& document;  // the whole current file as opened
    const Bytes& bytes;        // the file's bytes; their length is the file length
    std::span<const x509::Certificate> trusted;
    SignatureInfo& info;  // the entry being filled
    DigestCache& cache;
    // Where the dictionary is kept; without it the byte range is not
    // checked against the dictionary's own /Contents.
    std::optional<SigPlace> place = std::nullopt;

    std::uint64_t file_length() const { return bytes->size(); }
};

// What the signature-value check hands to the last stage.
struct VerifiedSigner {
    x509::Certificate certificate;
    std::vector<x509::Certificate> carried;
    std::uint64_t signed_length = 0;
    std::optional<der::Time> signing_time;
    std::optional<der::Time> unverified_timestamp;
};

// The byte range of a signature as checked: the first range's length, the
// second range's start and its end.
struct ByteRange {
    std::uint64_t l1 = 0;
    std::uint64_t o2 = 0;
    std::uint64_t e = 0;
};

// The CMS path: fills the entry from the signature dictionary (a copy of
// the field's /V).
void validate_into(ValidationContext& ctx, const Dict& dictionary);
// The last stage of a signature whose value checked out.
void finish_validation(ValidationContext& ctx, const VerifiedSigner& signer);
// Sets `certified` and `certify` and keeps at most one certification finding.
void set_certification(const Document& doc, const Dict& dictionary, SignatureInfo& info);
// The first /Reference entry whose /TransformMethod is directly DocMDP.
std::optional<Dict> docmdp_reference(const Document& doc, const Dict& dictionary);
// The permission level of a DocMDP reference: /TransformParams /P clamped
// to 1..3, 2 when missing or not a whole number.
std::uint8_t docmdp_level(const Document& doc, const Dict& reference);
// The bytes between the angle brackets of a hexadecimal string decoded
// (white space but NUL left out, an odd last digit followed by 0); none
// when another byte is met.
std::optional<keys::Bytes> unhex(std::span<const std::uint8_t> text);

// Document time stamps.
void validate_doc_timestamp(const Document& doc, const Bytes& bytes, std::uint64_t file_length,
                            const Dict& dictionary, SignatureInfo& info, DigestCache& cache,
                            std::span<const x509::Certificate> trusted,
                            const std::optional<SigPlace>& place = std::nullopt);
// A time stamp whose dictionary lacks the /Type /DocTimeStamp (or /Sig) a
// document time stamp must have: /SubFilter /ETSI.RFC3161 given directly.
bool is_untyped_timestamp(const Dict& dictionary);
// Validates it as a document time stamp, the missing /Type said in a
// finding first; such a stamp is at best of unknown validity.
void validate_untyped_timestamp(const Document& doc, const Bytes& bytes, std::uint64_t file_length,
                                const Dict& dictionary, SignatureInfo& info, DigestCache& cache,
                                std::span<const x509::Certificate> trusted,
                                const std::optional<SigPlace>& place = std::nullopt);
// Legacy adbe.x509.rsa_sha1 signatures, after the byte range, the contents
// and the revision count of the CMS path.
void validate_x509_rsa_sha1(ValidationContext& ctx, const Dict& dictionary, const ByteRange& range,
                            keys::View contents);

void reject(SignatureInfo& info, types::Detail finding);
void cannot_check(SignatureInfo& info, std::string text);

// Limits of the revocation evidence read under one key of /DSS.
inline constexpr std::size_t kMaxEvidenceStreams = 1024;
inline constexpr std::uint64_t kMaxEvidenceBytes = 2097152;    // one stream, decoded
inline constexpr std::uint64_t kEvidenceAllowance = 67108864;  // all streams of one key

// The streams listed under one key ("CRLs" or "OCSPs") of /DSS, each
// referenced object read once, within the limits above.
class DssEvidence {
  public:
    DssEvidence(const Document& doc, const Dict& dss, std::string_view key);
    // The next item's decoded bytes; none at the end or once exhausted.
    std::optional<std::vector<std::uint8_t>> next();
    bool exhausted() const { return exhausted_; }
    std::size_t read() const { return read_; }

  private:
    const Document& document_;
    std::vector<Object> remaining_;
    std::size_t at_ = 0;
    std::unordered_set<std::uint64_t> seen_;  // number << 16 | generation
    std::size_t read_ = 0;
    std::uint64_t allowance_ = kEvidenceAllowance;
    bool exhausted_ = false;
};

// Whether every byte of `rest` is PDF white space (NUL, tab, line feed,
// form feed, carriage return, space).
bool only_white_space(std::span<const std::uint8_t> rest);
// The revision a signed range ending at `e` signed, numbered as the
// document's revisions are everywhere (each ends at its end-of-file marker,
// `Document::revision_ends`): the first revision that ends at or after `e`,
// so that opening that revision gives the signed version; the last one when
// `e` lies beyond every end; at least 1.
std::uint32_t revision_at(const Document& doc, std::uint64_t e);

// ---- findings ----

inline constexpr std::string_view kNoByteRange = "The signature has no valid byte range.";
inline constexpr std::string_view kRangeMismatch =
    "The signature's byte range does not match the file.";
inline constexpr std::string_view kRangeNotExcluding =
    "The signature's byte range does not exclude exactly its contents.";
inline constexpr std::string_view kNotHex = "The signature contents are not hexadecimal.";
inline constexpr std::string_view kRangeNotOwnContents =
    "The signature's byte range does not leave out its own contents: it was taken from another "
    "signature or made for other bytes, so it signs nothing of this signature's own.";
inline constexpr std::string_view kRangeBeforeOwnDictionary =
    "The signature's byte range ends before its own dictionary, so it signs nothing of its own.";
inline constexpr std::string_view kCouldNotRead = "The signature could not be read ({}).";
inline constexpr std::string_view kCannotCheck = "Dovel can't check this signature yet: {}.";
inline constexpr std::string_view kTokenNotVerified =
    "The signature's timestamp token could not be verified ({}).";
inline constexpr std::string_view kTokenNotCovering =
    "The signature's timestamp token does not cover the signature value.";
inline constexpr std::string_view kTsaNotForStamping =
    "The timestamp authority's certificate is not issued for time stamping.";
inline constexpr std::string_view kNoContentType =
    "The signature's signed attributes have no content type, which CMS requires; it was read "
    "anyway.";
inline constexpr std::string_view kContentTypeNotData =
    "The signature's signed attributes name a content type other than data, so it is not a "
    "signature of the document.";
inline constexpr std::string_view kNoMessageDigest =
    "The signature's signed attributes have no message digest, so the signature does not cover the "
    "document.";
inline constexpr std::string_view kAltered =
    "The document has been altered or corrupted since the signature was applied.";
inline constexpr std::string_view kNoSignerCertificate =
    "The signer's certificate is not in the signature.";
inline constexpr std::string_view kValueMismatch =
    "The signature value does not match the signer's certificate: the signature is corrupt.";
inline constexpr std::string_view kCouldNotCheck = "The signature could not be checked ({}).";
inline constexpr std::string_view kCertificationNotNamed =
    "This signature carries certification permissions, but the document does not name it as its "
    "certification, so it is checked as an approval signature.";
inline constexpr std::string_view kRevoked = "The signer's certificate has been revoked ({}).";
inline constexpr std::string_view kNotRevoked =
    "The document's embedded revocation information shows that the signer's certificate has not "
    "been revoked.";
inline constexpr std::string_view kNotModified =
    "This document has not been modified since this signature was applied.";
inline constexpr std::string_view kModifiedAllowed =
    "The document has been modified since this signature was applied, but the changes are "
    "permitted ({}).";
inline constexpr std::string_view kModifiedDisallowed =
    "The document has been altered since this signature was applied in ways it does not permit "
    "({}).";
inline constexpr std::string_view kNotValidAtSigning =
    "The signer's certificate was not valid at the time of signing.";
inline constexpr std::string_view kIdentityValid = "The signer's identity is valid.";
inline constexpr std::string_view kIdentityUnknown =
    "The signer's identity is unknown because it has not been included in your list of trusted "
    "certificates and none of its parent certificates are trusted certificates.";
inline constexpr std::string_view kEmbeddedTimestamp =
    "The signature includes an embedded timestamp.";
inline constexpr std::string_view kSignerClock =
    "Signing time is from the clock on the signer's computer.";
inline constexpr std::string_view kTrustedTime =
    "The embedded timestamp token is valid and its authority is trusted; trusted time is {}.";
inline constexpr std::string_view kUnverifiedTimestamp =
    "The signature carries an unverified timestamp ({}): the timestamp authority is not in your "
    "list "
    "of trusted certificates, so the signing time claimed by the signer is used instead.";
// Arguments of kCouldNotCheck.
inline constexpr std::string_view kTooMuchEvidence =
    "the /DSS holds more revocation evidence than Dovel reads";
inline constexpr std::string_view kTooManySignatures =
    "the document holds more than 256 signatures, and Dovel checks the first 256";

// Document time stamps.
inline constexpr std::string_view kTsUntyped =
    "This timestamp's dictionary has no /Type /DocTimeStamp, which a document timestamp must "
    "have; it was checked as a document timestamp anyway.";
inline constexpr std::string_view kTsNoByteRange = "The timestamp has no valid byte range.";
inline constexpr std::string_view kTsRangeMismatch =
    "The timestamp's byte range does not match the file.";
inline constexpr std::string_view kTsRangeNotExcluding =
    "The timestamp's byte range does not exclude exactly its contents.";
inline constexpr std::string_view kTsNotHex = "The timestamp contents are not hexadecimal.";
inline constexpr std::string_view kTsRangeNotOwnContents =
    "The timestamp's byte range does not leave out its own contents: it was taken from another "
    "signature or made for other bytes, so it signs nothing of this timestamp's own.";
inline constexpr std::string_view kTsRangeBeforeOwnDictionary =
    "The timestamp's byte range ends before its own dictionary, so it signs nothing of its own.";
inline constexpr std::string_view kTsUnreadable = "The timestamp token could not be read ({}).";
inline constexpr std::string_view kTsAltered =
    "The document has been altered or corrupted since the timestamp was applied.";
inline constexpr std::string_view kTsaNotValid =
    "The timestamp authority's certificate was not valid at the time of timestamping.";
inline constexpr std::string_view kTsNotModified =
    "This document has not been modified since this timestamp was applied.";
inline constexpr std::string_view kTsModifiedAllowed =
    "The document has been modified since this timestamp was applied, but the changes are "
    "permitted "
    "({}).";
inline constexpr std::string_view kTsModifiedDisallowed =
    "The document has been altered since this timestamp was applied in ways it does not permit "
    "({}).";
inline constexpr std::string_view kTsTrusted =
    "The timestamp token is valid and its authority is trusted.";
inline constexpr std::string_view kTsUntrusted =
    "The timestamp token is valid, but the timestamp authority is not in your list of trusted "
    "certificates.";

// Legacy signatures.
inline constexpr std::string_view kLegacyFormat =
    "The signature uses the legacy adbe.x509.rsa_sha1 format.";
inline constexpr std::string_view kLegacySubFilter = "adbe.x509.rsa_sha1";
inline constexpr std::string_view kCouldNotVerify = "The signature could not be verified ({}).";

}  // namespace dovel_sign::pdf::validate
