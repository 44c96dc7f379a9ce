// X.509 distinguished names.
//
// A `Name` keeps its exact DER encoding, which every comparison uses (names
// compare as DER bytes, never normalised), beside a flat, ordered list of
// its attributes as text, which display uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sign/der.h"

namespace dovel_sign::x509 {

using der::Bytes;
using der::Result;

struct Name {
    Bytes der;  // the whole Name element
    // Every attribute of every RDN in encoding order: (dotted OID, value).
    std::vector<std::pair<std::string, std::string>> attributes;

    // Reads a Name. Odd attribute shapes are skipped and values of
    // non-string types become empty texts; only the SEQUENCE tag, unreadable
    // children and an attribute type that is not an OID are refused.
    static Result<Name> parse(const der::Tlv& element);
    // The name of a new certificate: country (two letters only), organization,
    // unit, common name and e-mail, each an RDN of its own when not blank.
    static Name build(std::string_view common_name, std::string_view unit,
                      std::string_view organization, std::string_view email,
                      std::string_view country);

    // "C=DE, O=Example, CN=Alice": short types or dotted OIDs, stored order,
    // values unescaped.
    std::string display() const;
    // The first commonName, else the first organizationName, else display().
    std::string display_name() const;
    // The first emailAddress.
    std::optional<std::string> email() const;

    friend bool operator==(const Name& a, const Name& b) { return a.der == b.der; }
};

inline constexpr std::string_view kCommonName = "2.5.4.3";
inline constexpr std::string_view kCountryName = "2.5.4.6";
inline constexpr std::string_view kLocalityName = "2.5.4.7";
inline constexpr std::string_view kStateOrProvinceName = "2.5.4.8";
inline constexpr std::string_view kOrganizationName = "2.5.4.10";
inline constexpr std::string_view kOrganizationalUnitName = "2.5.4.11";
inline constexpr std::string_view kEmailAddress = "1.2.840.113549.1.9.1";

}  // namespace dovel_sign::x509
