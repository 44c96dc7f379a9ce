// The listing and validation result of one signature field.
//
// `signed_` stands for the record's "signed" (a C++ keyword). A copy of a
// record is a deep copy: certificates and findings are held by value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sign/der.h"
#include "sign/pdf/types.h"
#include "sign/x509.h"

namespace dovel_sign::pdf {

struct SignatureInfo {
    // Full field name; the entries that no field holds use
    // "DocumentTimestamp" and "UnreadFields".
    std::string field;
    bool signed_ = false;  // the field holds a signature dictionary in /V
    types::Status verdict = types::Status::Unknown;
    // The signer: the display name of the signer certificate's subject once
    // the certificate is found, else /Name.
    std::optional<std::string> signer;
    // The name the signature dictionary claims (/Name), shown beside the
    // certificate's.
    std::optional<std::string> claimed_signer;
    std::optional<x509::Certificate> certificate;
    std::vector<x509::Certificate> chain;  // the signer's own certificate first
    std::optional<std::string> date;       // /M as text, not parsed
    std::optional<std::string> reason;
    std::optional<std::string> location;
    std::optional<std::string> contact;
    bool certified = false;
    // The DocMDP level 1 to 3 whenever the dictionary has a DocMDP
    // reference (also when `certified` is false); 0 without one.
    std::uint8_t certify = 0;
    std::optional<std::uint32_t> page;                // of the first widget, 0-based
    std::optional<std::array<double, 4>> rect;        // [x1 y1 x2 y2], normalised
    bool visible = false;                             // the first widget is shown
    bool verdict_shown = false;                       // its status layer is drawn
    std::uint32_t revision = 0;  // revisions the signature covers; 0 until set
    std::optional<std::string> sub_filter;
    std::optional<std::string> algorithm;
    bool timestamp = false;
    std::optional<der::Time> timestamp_time;
    types::Modification::Kind modification = types::Modification::Kind::None;
    std::vector<std::string> changes;
    std::vector<types::Detail> details;
    // The end of the signed part of the file: the third and fourth numbers
    // of /ByteRange added; 0 when unsigned or unreadable.
    std::uint64_t signed_length = 0;
    std::optional<der::Time> claimed_time;
    bool doc_timestamp = false;
    std::uint8_t digest_alg = keys::DigestAlg::kNone;
};

}  // namespace dovel_sign::pdf
