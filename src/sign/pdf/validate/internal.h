// Pieces shared by the validation paths.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sign/pdf/validate.h"

namespace dovel_sign::pdf::validate::internal {

// The findings of the byte-range rules of one path.
struct RangeFindings {
    std::string_view no_range;
    std::string_view mismatch;
    std::string_view not_excluding;
    std::string_view not_hex;
    std::string_view not_own;
    std::string_view before_own;
};
inline constexpr RangeFindings kSignatureRange{kNoByteRange, kRangeMismatch, kRangeNotExcluding,
                                               kNotHex, kRangeNotOwnContents,
                                               kRangeBeforeOwnDictionary};
inline constexpr RangeFindings kTimestampRange{kTsNoByteRange, kTsRangeMismatch,
                                               kTsRangeNotExcluding, kTsNotHex,
                                               kTsRangeNotOwnContents, kTsRangeBeforeOwnDictionary};

// Entries of a signature dictionary read to find its /Contents in the file.
inline constexpr std::size_t kMaxDictionaryEntries = 4096;

// Where the /Contents value of a signature dictionary lies in the file
// ([start, end): from its "<" to past its ">"), and the offset of the
// object that holds the dictionary.
struct ContentsSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t object = 0;
};
// Read from the file's bytes at the holder's cross-reference entry; none
// when the holder is unknown, compressed, free or not found there.
std::optional<ContentsSpan> own_contents(const Document& doc, std::span<const std::uint8_t> bytes,
                                         const SigPlace& place);

// The byte range and the decoded contents of a signature dictionary, or
// none after rejecting the entry with the finding that applies.
std::optional<std::pair<ByteRange, keys::Bytes>> read_range(const Document& doc,
                                                            const Dict& dictionary,
                                                            std::span<const std::uint8_t> bytes,
                                                            SignatureInfo& info,
                                                            const RangeFindings& findings,
                                                            const std::optional<SigPlace>& place);

// The signer named by the certificate a signature value carries, whatever
// else fails: the value is read from the dictionary's /Contents string and
// parsed as CMS (a time-stamp token is one too); when its signer's
// certificate is found, `signer` and `certificate` are set from it.
void name_signer_from_contents(const Document& doc, const Dict& dictionary, SignatureInfo& info);
// Sets `signer` and `certificate` from the signer's certificate.
void name_signer(SignatureInfo& info, const x509::Certificate& cert);

// A finding from a note text (the notes of parsing and checking).
types::Detail note(std::string_view text);
// The change kinds as the argument of a modification finding.
types::Fill change_list(const std::vector<std::string>& changes);

// What changed after the end `e` of a signed range: none when the rest of
// the file is only white space; otherwise the classification against the
// signed revision. With `certification`, the signature is looked for in the
// signed revision and its certification set again from there.
std::optional<types::Modification> changes_after(const Document& doc, const Bytes& bytes,
                                                 DigestCache& cache, std::uint64_t e,
                                                 SignatureInfo* certification);

// The outcome of checking a signature value with `cert`: true when it
// matched (the check's notes appended); otherwise the entry is settled
// (the certificate kept; an unsupported key or scheme can't be checked,
// another error gives `error_finding`, a mismatch `mismatch_finding`).
bool value_matches(SignatureInfo& info, const x509::Certificate& cert,
                   const der::Result<bool>& verified, const keys::Notes& notes,
                   std::string_view error_finding, std::string_view mismatch_finding);

// Whether some certificate of `chain` has the DER bytes of a trusted one.
bool reaches_trusted(std::span<const x509::Certificate* const> chain,
                     std::span<const x509::Certificate> trusted);

// Copies of `first` followed by copies of `second`.
std::vector<x509::Certificate> pool_of(std::span<const x509::Certificate> first,
                                       std::span<const x509::Certificate> second);

}  // namespace dovel_sign::pdf::validate::internal
